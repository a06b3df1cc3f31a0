#!/usr/bin/env bash
# tools/fuzz.sh [SECONDS] [TARGET ...]: builds the fuzz preset (clang,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) and runs each
# fuzz target (all by default: fuzz_config fuzz_parsers fuzz_process
# fuzz_model) for SECONDS (default 600), one after the other. The inputs a
# run finds are kept in build/fuzz/corpus/<target>, which starts from the
# seeds in fuzz/corpus/<target> and grows over runs; a crash, leak or
# timeout input lands in build/fuzz/findings/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(fuzz_config fuzz_parsers fuzz_process fuzz_model)
fi

bash tools/setup-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${QXAA_JOBS:-$(nproc)}"

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
findings=build/fuzz/findings
mkdir -p "${findings}"
status=0
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/${target}
  mkdir -p "${corpus}"
  echo "=== ${target}: ${seconds} s"
  if ! "build/fuzz/fuzz/${target}" "${corpus}" "fuzz/corpus/${target}" \
      -max_total_time="${seconds}" -timeout=20 -rss_limit_mb=3072 -print_final_stats=1 \
      -artifact_prefix="${findings}/${target}-" 2>"build/fuzz/${target}.log"; then
    status=1
    tail -n 60 "build/fuzz/${target}.log"
  fi
  grep -E "^(Done |stat::number_of_executed_units)" "build/fuzz/${target}.log" || true
done
exit "${status}"
