#!/usr/bin/env bash
# Runs a device build (no sysroot mapping: it opens its files at their
# device paths) through qxaa-replay, with its log lines written by the real
# liblog to standard error.
#
#   device_smoke.sh demo|missing-configuration --replay TOOL --library LIB
#                   --expected LOG [--emulator "qemu-aarch64 -L /"]
#
# Each case runs in a private mount namespace whose root is the machine's
# own, bound directory by directory, with fresh /odm and /vendor, so nothing
# is written into the machine's directories:
#   demo                   qxaa-replay writes the demo's configuration, model
#                          and text features to /odm and replays the demo
#                          through Init, 67 frames, a Reset and Deinit; the
#                          published best moments must be the expected ones.
#                          The library must import the platform's functions
#                          (no host stand-in inside). Skipped (77) where no
#                          namespace can be had.
#   missing-configuration  with /odm empty, Init fails; the liblog lines must
#                          be those of LOG, letter for letter (time, process
#                          and source line numbers aside). Without a
#                          namespace it runs on the machine's own /odm, and is
#                          skipped where that holds the configuration.
set -euo pipefail

if [ "${1:-}" = "--enter-root" ]; then
  # Inside the namespace: a root of our own, then the command in it.
  work=$2
  shift 2
  root=${work}/root
  mkdir -p "${root}"
  mount -t tmpfs qxaa-device-root "${root}"
  for entry in /* /.[!.]*; do
    [ -e "${entry}" ] || [ -L "${entry}" ] || continue
    name=${entry#/}
    case "${name}" in odm | vendor) continue ;; esac
    if [ -L "${entry}" ]; then
      cp -P "${entry}" "${root}/${name}"
    elif [ -d "${entry}" ]; then
      mkdir "${root}/${name}"
      mount --rbind "${entry}" "${root}/${name}"
    elif [ -f "${entry}" ]; then
      touch "${root}/${name}"
      mount --bind "${entry}" "${root}/${name}"
    fi
  done
  mkdir "${root}/odm" "${root}/vendor"
  mount --bind "${work}/odm" "${root}/odm"
  mount --bind "${work}/vendor" "${root}/vendor"
  exec chroot "${root}" "$@"
fi

case_name=${1:-}
shift || true
replay="" library="" expected="" emulator=""
while [ $# -gt 0 ]; do
  case "$1" in
    --replay) replay=$2 ;;
    --library) library=$2 ;;
    --expected) expected=$2 ;;
    --emulator) emulator=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
read -r -a run <<<"${emulator}"
# The namespace's command starts in its root directory.
replay=$(realpath "${replay}")
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

work=$(mktemp -d "${TMPDIR:-/tmp}/qxaa-device.XXXXXX")
trap 'rm -rf "${work}"' EXIT
mkdir "${work}/odm" "${work}/vendor"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
finish() {
  if [ "${failures}" -ne 0 ]; then
    echo "${failures} check(s) failed"
    exit 1
  fi
  echo "device build, ${case_name}: all checks passed"
  exit 0
}

# A namespace is to be had where a mount can be made inside one.
namespace_error=""
if ! namespace_error=$(unshare --mount --propagation private \
    mount -t tmpfs qxaa-probe "${work}/vendor" 2>&1); then
  namespace_error=${namespace_error:-unshare failed}
fi
# Runs the command with the demo's directories at /odm and /vendor.
in_device_root() {
  unshare --mount --propagation private bash "${self}" --enter-root "${work}" "$@"
}

# liblog's lines on a workstation: "<tag> <P> MM-DD hh:mm:ss <pid> <tid> <message>".
# The time, the ids and the source line in the message's "[function, line]"
# prefix change from run to run and from edit to edit; the rest is compared.
# So do the build's revision, branch and time in the version line.
log_lines() {
  sed -nE -e 's/(Last Commit: )[0-9a-f]{40} (Compiled at ).* (From branch ).*$/\1<revision> \2<time> \3<branch>/' \
    -e 's/^(PXM\.QxActionAssessment\.[^ ]+) ([VDIWEF]) [0-9]{2}-[0-9]{2} [0-9:.]+ +[0-9]+ +[0-9]+ \[(.{13}), *[0-9]+\] /\1 \2 [\3] /p' "$1"
}

expect_line() {
  if ! grep -qE "$1" "$2"; then fail "no log line like: $1"; fi
}

case "${case_name}" in
  demo)
    if [ -n "${namespace_error}" ]; then
      echo "no private mount namespace here (${namespace_error}); missing-configuration checks the log"
      exit 77
    fi
    # No stand-in inside: the platform's functions are imported.
    imports=$(readelf --dyn-syms -W "${library}" | awk '$7 == "UND" {print $8}' | sed 's/@.*//')
    for symbol in __android_log_vprint atrace_setup atrace_begin_body atrace_end_body \
        __system_property_get NNModelRun; do
      grep -qx "${symbol}" <<<"${imports}" || fail "the library does not import ${symbol}"
    done
    needed=$(readelf -d "${library}" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
    for lib in liblog.so.0 libcutils.so.0 libZyNNAdapter.so; do
      grep -qx "${lib}" <<<"${needed}" || fail "the library does not link ${lib}"
    done

    # The tool writes the grey-frame sysroot and its scripted demo; the
    # device files then go to the private /odm and /vendor.
    "${run[@]}" "${replay}" --write-script-sysroot "${work}/stage" >"${work}/stage.out" 2>&1 ||
      fail "qxaa-replay did not write the script sysroot"
    cp -R "${work}/stage/odm/." "${work}/odm/"
    if [ -d "${work}/stage/vendor" ]; then cp -R "${work}/stage/vendor/." "${work}/vendor/"; fi
    status=0
    in_device_root "${run[@]}" "${replay}" --script "${work}/stage/demo-script.txt" --sysroot / \
      --expect "${work}/stage/demo-expected.json" --no-progress --log "${work}/replay.log" \
      >"${work}/out" 2>"${work}/err" || status=$?
    log_lines "${work}/err" >"${work}/log"
    if [ "${status}" -ne 0 ] || ! grep -q '^ *OK: ' "${work}/err"; then
      cat "${work}/out" "${work}/err"
      fail "the demo exited with ${status}"
    fi
    [ -f "${work}/odm/etc/camera/semanticEngine/qxactionassessment/default_config.xml" ] ||
      fail "the demo's configuration did not land in the private /odm"
    expect_line '^PXM\.QxActionAssessment\.Interface I \[ActionAssessA\] Enter ActionAssessAlgoInit!$' "${work}/log"
    expect_line '^PXM\.QxActionAssessment\.ActionAlgo I \[Init         \] Load default xml success!$' "${work}/log"
    expect_line '^PXM\.QxActionAssessment\.ActionPostProcess I \[Process      \] AnimalAction Capture Results: timeStamp:36, bmScore:0\.95[0-9]*, bmID:33, cls:0,' "${work}/log"
    expect_line '^PXM\.QxActionAssessment\.Interface I \[ActionAssessA\] Exit ActionAssessAlgoDeinit!' "${work}/log"
    # The host stand-in's format would mean the stand-in, not liblog, wrote.
    if grep -qE '^[VDIWEF]/PXM\.' "${work}/err"; then fail "log lines in the host stand-in's format"; fi
    finish
    ;;
  missing-configuration)
    echo "0 128 9.8 0 0 0,0,64,64" >"${work}/one-frame.txt"
    status=0
    if [ -z "${namespace_error}" ]; then
      in_device_root "${run[@]}" "${replay}" --script "${work}/one-frame.txt" --sysroot / \
        --no-progress --log "${work}/replay.log" >"${work}/out" 2>"${work}/err" || status=$?
    else
      if [ -e /odm/etc/camera/semanticEngine/qxactionassessment/default_config.xml ]; then
        echo "this machine holds the configuration at its device path; nothing to check"
        exit 77
      fi
      echo "no private mount namespace here (${namespace_error}): the machine's own /odm"
      "${run[@]}" "${replay}" --script "${work}/one-frame.txt" --sysroot "${work}/odm" \
        --no-progress --log "${work}/replay.log" >"${work}/out" 2>"${work}/err" || status=$?
    fi
    [ "${status}" -eq 1 ] || fail "qxaa-replay exited with ${status}, not 1 (Init failed)"
    # The library's lines of the failed Init; the tool's own check of the
    # device files, which reads them as the library does, logs around them.
    log_lines "${work}/err" |
      sed -n '/Enter ActionAssessAlgoInit!$/,/algo Init failed! ret = /p' >"${work}/log"
    if ! diff -u "${expected}" "${work}/log"; then
      cat "${work}/err"
      fail "the log lines are not those of ${expected}"
    fi
    finish
    ;;
  *)
    echo "usage: device_smoke.sh demo|missing-configuration --replay TOOL --library LIB ..." >&2
    exit 2
    ;;
esac
