#!/usr/bin/env bash
# Runs clang-tidy 14 with the checks of .clang-tidy over every source file of
# src/, using a build's compile_commands.json (default: the host preset's,
# configured first). Prints each finding once (a header's findings come from
# every file that includes it), then the count by check; the full output,
# notes included, is kept in <build>/clang-tidy.log. Exits 1 on any finding.
#
#   bash tools/run-clang-tidy.sh [build directory]
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-}"
if [ -z "${build}" ]; then
  build=build/host
  cmake --preset host >/dev/null
fi
if [ ! -f "${build}/compile_commands.json" ]; then
  echo "run-clang-tidy: no ${build}/compile_commands.json" >&2
  exit 2
fi

jobs="${QXAA_JOBS:-$(nproc)}"
log="${build}/clang-tidy.log"
# The compiler's own warnings are the builds' business (-Werror there); here
# only the clang-tidy checks speak.
find src -name '*.cpp' -print0 | sort -z |
  xargs -0 -n 1 -P "${jobs}" clang-tidy-14 -p "${build}" --quiet --extra-arg=-Wno-everything \
    >"${log}" 2>&1 || true

findings=$(grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error): .*\[[^]]+\]$' "${log}" |
  sed -E "s|^$(pwd)/||; s/,-warnings-as-errors\]$/]/" | sort -u -t: -k1,1 -k2,2n -k3,3n || true)
# A file that does not compile leaves no finding but an error of its own.
failures=$(grep -E '^Error while processing|^Found compiler error' "${log}" | sort -u || true)

if [ -z "${findings}" ] && [ -z "${failures}" ]; then
  echo "run-clang-tidy: no findings"
  exit 0
fi
if [ -n "${findings}" ]; then
  echo "${findings}"
  echo
  echo "run-clang-tidy: findings by check"
  echo "${findings}" | sed -E 's/.*\[([^]]+)\]$/\1/' | sort | uniq -c | sort -rn
  echo "run-clang-tidy: $(echo "${findings}" | wc -l) findings (full output: ${log})"
fi
if [ -n "${failures}" ]; then
  echo "${failures}"
  echo "run-clang-tidy: some files could not be analysed (see ${log})"
fi
exit 1
