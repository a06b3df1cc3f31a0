#!/usr/bin/env bash
# run-fuzz-target.sh TARGET CORPUS SECONDS: runs one libFuzzer target on its
# seed corpus for SECONDS, keeping the inputs it finds in a temporary
# directory (the seeds stay as they are), and prints its execution count.
# A crash, a leak or a sanitizer report fails the run; the input that caused
# it is left in the current directory (crash-*, leak-*, timeout-*).
set -euo pipefail
target=$1
corpus=$2
seconds=$3
work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
status=0
"${target}" "${work}" "${corpus}" -max_total_time="${seconds}" -timeout=20 -rss_limit_mb=3072 \
  -print_final_stats=1 2>"${work}/log" || status=$?
grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|Done )" "${work}/log" || true
if [ "${status}" -ne 0 ]; then
  tail -n 60 "${work}/log"
fi
exit "${status}"
