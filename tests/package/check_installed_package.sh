#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks it as an integrator
# would use it (tests/package/CMakeLists.txt passes the arguments):
#  1. the installed files, exactly, and in the ELF files no run path into
#     the build tree; on a host build the library's versioned file name and
#     SONAME, and the run path by which it finds the NN adapter stand-in in
#     lib/qxactionassessment/host; on a device build (--host-platform 0, the
#     files only) the module's SONAME, no run path and no library that
#     only a workstation's link needs (the libc shim);
#  2. the installed qxaa-replay writes the demo sysroot and replays the demo
#     through the installed library, with no environment help; on a native
#     host build the installed qxaa-tune tunes the labelled demo set;
#  3. the pkg-config file gives flags that build the example;
#  4. examples/ configured with find_package(QxActionAssessment) against the
#     prefix, built, and run on the demo sysroot: its output must be
#     examples/expected-output.txt, line for line.
set -euo pipefail

build="" source="" libdir="" version="" build_type="" host_platform=1 cmake=cmake generator=Ninja
c_compiler=cc toolchain="" c_flags="" emulator=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2 ;;
    --source) source=$2 ;;
    --libdir) libdir=$2 ;;
    --version) version=$2 ;;
    --build-type) build_type=$2 ;;
    --host-platform) host_platform=$2 ;;
    --cmake) cmake=$2 ;;
    --generator) generator=$2 ;;
    --c-compiler) c_compiler=$2 ;;
    --toolchain) toolchain=$2 ;;
    --c-flags) c_flags=$2 ;;
    --emulator) emulator=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
major=${version%%.*}

work=$(mktemp -d "${TMPDIR:-/tmp}/qxaa-package.XXXXXX")
trap 'rm -rf "${work}"' EXIT
prefix=${work}/prefix
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

echo "--- cmake --install into ${prefix}"
"${cmake}" --install "${build}" --prefix "${prefix}" >"${work}/install.log"

package_dir=${libdir}/cmake/QxActionAssessment
expected=(
  "${libdir}/libQxActionAssessment.so"
  include/QxActionAssessment.h
  include/QxActionAssessmentResult.h
  include/qxactionassessment/NNAdapterLayoutCheck.c
  "${package_dir}/QxActionAssessmentConfig.cmake"
  "${package_dir}/QxActionAssessmentConfigVersion.cmake"
  "${package_dir}/QxActionAssessmentTargets.cmake"
  "${package_dir}/QxActionAssessmentTargets-$(tr '[:upper:]' '[:lower:]' <<<"${build_type}").cmake"
  "${libdir}/pkgconfig/qxactionassessment.pc"
)
if [ "${host_platform}" = 1 ]; then
  expected+=(
    "${libdir}/libQxActionAssessment.so.${version}"
    "${libdir}/libQxActionAssessment.so.${major}"
    "${libdir}/qxactionassessment/host/libZyNNAdapter.so"
    "${libdir}/qxactionassessment/host/libTessel.so"
    "${libdir}/qxactionassessment/host/libQxaaHostPlatform.so"
    bin/qxaa-replay bin/qxaa-check bin/qxnn bin/qxe1 bin/qxaa-tune bin/qxaa-features
  )
fi
diff -u <(printf '%s\n' "${expected[@]}" | sort) \
    <(cd "${prefix}" && find . \( -type f -o -type l \) -printf '%P\n' | sort) ||
  fail "the installed files (- expected, + installed)"

dynamic() { readelf -d "$1" 2>/dev/null || true; }
runpath_of() { dynamic "$1" | sed -n 's/.*Library \(runpath\|rpath\): \[\(.*\)\]/\2/p'; }
if [ "${host_platform}" = 1 ]; then
  [ -L "${prefix}/${libdir}/libQxActionAssessment.so.${major}" ] ||
    fail "libQxActionAssessment.so.${major} is not a link to the versioned file"
  library=${prefix}/${libdir}/libQxActionAssessment.so.${version}
  soname_expected=libQxActionAssessment.so.${major}
  runpath_expected='$ORIGIN/qxactionassessment/host'
else
  library=${prefix}/${libdir}/libQxActionAssessment.so
  soname_expected=libQxActionAssessment.so
  runpath_expected=''
fi
soname=$(dynamic "${library}" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "${soname}" = "${soname_expected}" ] || fail "SONAME '${soname}', not '${soname_expected}'"
runpath=$(runpath_of "${library}")
[ "${runpath}" = "${runpath_expected}" ] ||
  fail "the library's run path is '${runpath}', not '${runpath_expected}'"
if dynamic "${library}" | grep NEEDED | grep -q shim; then
  fail "the installed library needs the libc shim: $(dynamic "${library}" | grep NEEDED | grep shim)"
fi
if [ "${host_platform}" = 1 ]; then
  tune_runpath=$(runpath_of "${prefix}/bin/qxaa-tune")
  [ "${tune_runpath}" = '$ORIGIN/../lib/qxactionassessment/host' ] ||
    fail "qxaa-tune's run path is '${tune_runpath}'"
fi
build_real=$(cd "${build}" && pwd -P)
while IFS= read -r -d '' file; do
  if dynamic "${file}" | grep -E 'R(UN)?PATH' | grep -qF -e "${build}" -e "${build_real}"; then
    fail "${file#"${prefix}"/} has a run path into the build tree"
  fi
done < <(find "${prefix}" -type f \( -path '*/bin/*' -o -name '*.so*' \) -print0)

# A device build installs no tool to run the rest with.
if [ "${host_platform}" != 1 ]; then
  if [ "${failures}" -ne 0 ]; then
    echo "${failures} check(s) failed"
    exit 1
  fi
  echo "installed device package: all checks passed"
  exit 0
fi

# The environment of a fresh shell: nothing points into the build tree.
unset QXAA_SYSROOT QXAA_LOG_FILE QXAA_PROPERTIES QXAA_TRACE_FILE LD_LIBRARY_PATH
read -r -a run <<<"${emulator}"

echo "--- the installed qxaa-replay replays the demo and writes the example's sysroot"
root=${work}/sysroot
if "${run[@]}" "${prefix}/bin/qxaa-replay" --demo --no-progress \
    --log "${work}/replay.log" >"${work}/replay.out" 2>&1; then
  grep -q '^ *OK: ' "${work}/replay.out" || fail "qxaa-replay printed no OK line"
else
  cat "${work}/replay.out"
  fail "the installed qxaa-replay failed"
fi
"${run[@]}" "${prefix}/bin/qxaa-replay" --write-script-sysroot "${root}" \
    >>"${work}/replay.out" 2>&1 || fail "qxaa-replay did not write the script sysroot"

# The tuner's own tests run in every preset; here it is enough that the
# installed one runs, so an emulated build leaves it out.
if [ "${host_platform}" = 1 ] && [ -z "${emulator}" ]; then
  echo "--- the installed qxaa-tune tunes the workbench's labelled demo set"
  "${run[@]}" "${prefix}/bin/qxaa-replay" --write-tune-demo "${work}/tune-set" \
      >>"${work}/replay.out" 2>&1 || fail "qxaa-replay did not write the tuning demo set"
  if "${run[@]}" "${prefix}/bin/qxaa-tune" --set "${work}/tune-set/set.json" \
      --out "${work}/tuned" --folds 2 --no-progress >"${work}/tune.out" 2>&1; then
    grep -q '^after: *F1 1.000' "${work}/tune.out" || fail "qxaa-tune did not reach F1 1 on the demo"
  else
    cat "${work}/tune.out"
    fail "the installed qxaa-tune failed"
  fi
fi

echo "--- pkg-config"
pc() { PKG_CONFIG_LIBDIR="${prefix}/${libdir}/pkgconfig" pkg-config "$@"; }
pc_version=$(pc --modversion qxactionassessment) || fail "pkg-config does not find the package"
[ "${pc_version}" = "${version}" ] || fail "pkg-config version '${pc_version}'"
read -r -a pc_cflags <<<"$(pc --cflags qxactionassessment)"
read -r -a pc_libs <<<"$(pc --libs qxactionassessment)"
read -r -a extra_flags <<<"${c_flags}"
compiler=("${c_compiler}")
if [ -n "${toolchain}" ]; then
  # The toolchain file's target flag, for a compiler that is told its target.
  target=$(sed -n 's/^set(CMAKE_C_COMPILER_TARGET \([^)]*\))/\1/p' "${toolchain}")
  if [ -n "${target}" ]; then compiler+=("--target=${target}"); fi
fi
if ! "${compiler[@]}" -std=c11 -Wall -Wextra -Wpedantic -Werror "${extra_flags[@]}" \
    "${pc_cflags[@]}" "${source}/examples/vendor_layer.c" -o "${work}/pkg-config-example" \
    "${pc_libs[@]}" 2>"${work}/pkg-config-build.log"; then
  cat "${work}/pkg-config-build.log"
  fail "the example does not build with the pkg-config flags"
fi

echo "--- examples/ against the installed package"
configure=(-S "${source}/examples" -B "${work}/example" -G "${generator}"
  "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${c_compiler}" -DCMAKE_BUILD_TYPE=Release)
if [ -n "${toolchain}" ]; then configure+=("-DCMAKE_TOOLCHAIN_FILE=${toolchain}"); fi
if [ -n "${c_flags}" ]; then configure+=("-DCMAKE_C_FLAGS=${c_flags}"); fi
if ! "${cmake}" "${configure[@]}" >"${work}/example-configure.log" 2>&1; then
  cat "${work}/example-configure.log"
  fail "examples/ does not configure against the installed package"
elif ! "${cmake}" --build "${work}/example" >"${work}/example-build.log" 2>&1; then
  cat "${work}/example-build.log"
  fail "examples/ does not build against the installed package"
else
  if ! QXAA_SYSROOT=${root} QXAA_LOG_FILE=${work}/example.log "${run[@]}" \
      "${work}/example/qxaa-vendor-example" "${source}/examples/frames.txt" \
      >"${work}/example.out" 2>"${work}/example.err"; then
    cat "${work}/example.err"
    fail "the example exited with a failure"
  fi
  if ! diff -u "${source}/examples/expected-output.txt" "${work}/example.out"; then
    fail "the example's output is not examples/expected-output.txt"
  fi
fi

if [ "${failures}" -ne 0 ]; then
  echo "${failures} check(s) failed"
  exit 1
fi
echo "installed package, pkg-config file and example: all checks passed"
