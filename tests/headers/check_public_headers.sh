#!/usr/bin/env bash
# Compiles the public headers (src/records/include) in every language mode a
# caller may use, compile-only: C99, gnu99, C11 and C17 with -pedantic, and
# C++11 to C++20 with -Wold-style-cast -pedantic, all with
# -Wall -Wextra -Werror; then, in each mode, that the layout checks stop a
# compile whose records have the wrong layout.
# Usage: check_public_headers.sh --include DIR --source FILE
#          --compilers "CC CXX [FLAG...]" [--compilers ...]
set -euo pipefail

include="" source="" pairs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --include) include=$2 ;;
    --source) source=$2 ;;
    --compilers) pairs+=("$2") ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qxaa-headers.XXXXXX")
trap 'rm -rf "${work}"' EXIT
warnings=(-Wall -Wextra -Werror -pedantic)
c_modes=(c99 gnu99 c11 c17)
cxx_modes=(c++11 c++14 c++17 c++20)
failures=0 compiles=0

# compile COMPILER... -- FLAG...: 0 when it compiles, else 1 with its output
# in ${work}/out.
compile() {
  compiles=$((compiles + 1))
  "$@" -fsyntax-only -I"${include}" "${source}" >"${work}/out" 2>&1
}

for pair in "${pairs[@]}"; do
  read -r -a words <<<"${pair}"
  cc=${words[0]} cxx=${words[1]} extra=("${words[@]:2}")
  runs=()
  for mode in "${c_modes[@]}"; do runs+=("${cc} -x c -std=${mode}"); done
  for mode in "${cxx_modes[@]}"; do runs+=("${cxx} -x c++ -std=${mode} -Wold-style-cast"); done
  for run in "${runs[@]}"; do
    read -r -a command <<<"${run}"
    if ! compile "${command[@]}" "${extra[@]}" "${warnings[@]}"; then
      echo "FAIL: ${run} ${extra[*]}: the headers do not compile"
      cat "${work}/out"
      failures=$((failures + 1))
    fi
    if compile "${command[@]}" "${extra[@]}" "${warnings[@]}" -DQXAA_WIDEN_INT32; then
      echo "FAIL: ${run} ${extra[*]}: a wrong record layout compiles"
      failures=$((failures + 1))
    elif ! grep -qE 'qxaa_layout_check_|static.assert|offset' "${work}/out"; then
      echo "FAIL: ${run} ${extra[*]}: a wrong record layout fails, but not on a layout check:"
      cat "${work}/out"
      failures=$((failures + 1))
    fi
  done
done
if [ "${failures}" -ne 0 ]; then
  echo "${failures} of ${compiles} compiles went wrong"
  exit 1
fi
echo "public headers: ${compiles} compiles as expected"
