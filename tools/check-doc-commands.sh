#!/usr/bin/env bash
# Runs every command that README.md and docs/*.md show in a code block
# (fenced or indented) whose first word is one of the project's own tools or
# scripts, against the host build, and fails naming the file, line and
# command of each one that fails. A documented command cannot go stale.
#
#   bash tools/check-doc-commands.sh [BUILD_DIR]     (default build/host)
#
# Blocks run in document order, in one scratch directory per file, so a
# command may use what an earlier one of the same file wrote. The project's
# scripts and preset commands run at the top of the source tree (where the
# presets are); every other command runs in the scratch directory, which
# links the source tree's top-level entries and has BUILD_DIR as build/host.
#
# A synopsis (a command with "[...]") is not run: each option it shows must
# appear in its tool's usage text instead.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
top=$PWD
build=${1:-build/host}
case "${build}" in /*) ;; *) build=${top}/${build} ;; esac

# Placeholders of the documentation and what they become (sed -E, applied in
# order; @W@ is the file's scratch directory).
substitutions=(
  's#(^|[ =])P(/| |$)#\1@W@/prefix\2#g'  # P: an install prefix
  's#(^|[ =])P(/| |$)#\1@W@/prefix\2#g'  # (again, for adjacent ones)
  's#/tmp/demo#@W@/tmp-demo#g'           # the example's sysroot
)

# Commands not run, each with its reason: an extended regular expression
# matched against the whole command, a tab, the reason.
exceptions=(
  $'^bash tools/run-tests\\.sh\tthe test command itself: it runs this check'
  $'ctest --preset\ta preset\'s whole test suite: run-tests.sh runs it'
  $'--preset (asan|aarch64|clang|clang-aarch64|device-x86_64|device-aarch64|tsan|fuzz)( |$)\tanother preset\'s build: run-tests.sh builds each preset'
  $'^bash bench/frame/count-aarch64\\.sh\tup to twenty minutes of instruction counts under qemu'
  $'bench/frame/frame_bench( |$)\ta minute of timing per run; CI builds the benchmarks without running them'
  $'--y4m clip\\.y4m\tno YUV4MPEG2 clip at hand (the host build writes its demo as video); tests/tools replays one'
  $'--nv12 jumps\\.nv12\tthe reader\'s own labelled clips; tests/features builds features from labelled clips'
  $'build/aarch64/\tthe aarch64 preset\'s build, which run-tests.sh makes after this check'
  $'-B build/lib |--build build/lib\tthe library alone: package.LibraryAloneWithoutTheToolsPackages configures, builds and installs exactly this in the host tests'
)

# The tools a command may start with, by name, and where the build has them.
tool_path() {
  case "$1" in
    qxaa-replay) echo "${build}/tools/replay/qxaa-replay" ;;
    qxaa-check) echo "${build}/tools/check/qxaa-check" ;;
    qxaa-tune) echo "${build}/tools/tune/qxaa-tune" ;;
    qxaa-features) echo "${build}/tools/features/qxaa-features" ;;
    qxaa-soak) echo "${build}/tools/soak/qxaa-soak" ;;
    qxnn) echo "${build}/tools/qxnn/qxnn" ;;
    qxe1) echo "${build}/tools/qxe1/qxe1" ;;
    *) return 1 ;;
  esac
}

# Prints "<line>\t<command>" for each command of a file's code blocks:
# continuation lines (a trailing backslash, or a line of a synopsis that does
# not start with a command word) are joined, trailing " # ..." comments cut.
extract() {
  awk '
    function command_word(text,   n, w, i) {
      n = split(text, w, " ")
      for (i = 1; i <= n && w[i] ~ /^[A-Z_][A-Z0-9_]*=/; i++) {}
      if (i > n || w[i] == "\\") return i > 1
      if (w[i] == "bash" && (w[i + 1] ~ /^(tools|bench)\//)) return 1
      if (w[i] == "cmake" || w[i] == "ctest") return 1
      return w[i] ~ /(^|\/)(qxaa-[a-z]+|qxnn|qxe1)$/ || w[i] ~ /^(build|P)\//
    }
    function flush_command() {
      if (cmd != "") print cmd_line "\t" cmd
      cmd = ""
    }
    function end_block() { flush_command(); in_block = 0; is_commands = -1; joining = 0 }
    function code_line(text, number,   stripped) {
      sub(/^[ \t]+/, "", text)
      if (text == "") return
      if (is_commands == -1) is_commands = command_word(text)
      if (!is_commands) return
      stripped = text
      sub(/[ \t]+#[ \t].*$/, "", stripped)
      if (joining || (cmd ~ /\[/ && !command_word(stripped))) {
        cmd = cmd " " stripped
      } else {
        flush_command()
        cmd = stripped
        cmd_line = number
      }
      joining = sub(/[ \t]*\\$/, "", cmd)
    }
    BEGIN { fenced = 0; in_block = 0; is_commands = -1; prev_blank = 1 }
    /^[ \t]*```/ {
      if (fenced) { end_block(); fenced = 0 } else { fenced = 1; is_commands = -1 }
      prev_blank = 0
      next
    }
    fenced { code_line($0, NR); next }
    /^(    |\t)/ && (prev_blank || in_block) { in_block = 1; code_line($0, NR); prev_blank = 0; next }
    /^[ \t]*$/ { if (in_block) end_block(); prev_blank = 1; next }
    { if (in_block) end_block(); prev_blank = 0 }
    END { end_block() }
  ' "$1"
}

# Succeeds when every --option of a synopsis appears in its tool's usage.
check_synopsis() {
  local command=$1 word path options usage option missing=""
  word=${command%% *}
  if ! path=$(tool_path "${word##*/}"); then
    echo "no usage text known for ${word}"
    return 1
  fi
  usage=$("${path}" --help 2>&1)
  options=$(grep -oE -- '--[a-z][a-z0-9-]*' <<<"${command}" | sort -u)
  for option in ${options}; do
    grep -qE -- "${option}([^a-z0-9-]|$)" <<<"${usage}" || missing+=" ${option}"
  done
  if [ -n "${missing}" ]; then
    echo "options not in ${word##*/} --help:${missing}"
    return 1
  fi
}

# Runs the documentation's commands of one file; counts into the globals.
check_file() {
  local file=$1 scratch entry line command expanded reason rule pattern cwd output
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/qxaa-doc-commands.XXXXXX") || return 1
  for entry in "${top}"/* "${top}"/.clang-format "${top}"/.clang-tidy; do
    [ -e "${entry}" ] && [ "${entry##*/}" != build ] && ln -s "${entry}" "${scratch}/"
  done
  mkdir -p "${scratch}/build"
  ln -s "${build}" "${scratch}/build/host"
  while IFS=$'\t' read -r line command; do
    reason=""
    for rule in "${exceptions[@]}"; do
      pattern=${rule%%$'\t'*}
      if grep -qE -- "${pattern}" <<<"${command}"; then
        reason=${rule#*$'\t'}
        break
      fi
    done
    if [ -n "${reason}" ]; then
      echo "--- ${file}:${line}: not run (${reason}): ${command}"
      skipped=$((skipped + 1))
      continue
    fi
    if [[ "${command}" == *"["* ]]; then
      if output=$(check_synopsis "${command}"); then
        echo "--- ${file}:${line}: synopsis, options checked: ${command}"
        checked=$((checked + 1))
      else
        echo "FAILED ${file}:${line}: ${command}: ${output}"
        failed=$((failed + 1))
      fi
      continue
    fi
    expanded=${command}
    for rule in "${substitutions[@]}"; do
      expanded=$(sed -E -e "${rule//@W@/${scratch}}" <<<"${expanded}")
    done
    case "${expanded}" in
      "cmake --preset"* | "cmake --build --preset"* | "ctest --preset"* | "bash tools/"* | "bash bench/"*)
        cwd=${top} ;;
      *) cwd=${scratch} ;;
    esac
    echo "--- ${file}:${line}: ${command}"
    if ! output=$(cd "${cwd}" && bash -c "${expanded}" </dev/null 2>&1); then
      echo "${output}" | tail -n 20
      echo "FAILED ${file}:${line}: ${command}"
      failed=$((failed + 1))
    else
      ran=$((ran + 1))
    fi
  done < <(extract "${file}")
  rm -rf "${scratch}"
}

ran=0
checked=0
skipped=0
failed=0
for file in README.md docs/*.md; do
  check_file "${file}"
done
echo "doc commands: ${ran} run, ${checked} synopses checked, ${skipped} not run, ${failed} failed"
[ "${failed}" -eq 0 ]
