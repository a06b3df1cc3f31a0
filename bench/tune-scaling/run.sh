#!/usr/bin/env bash
# The tuner's time against the size of a set of generated capture clips
# (qxaa-capture-set), with one job and with N jobs, and the speed-up; each
# pair of runs must write the same tune.json but for its timings.
#
#   bash bench/tune-scaling/run.sh [--short] [--jobs N] [--build DIR]
#
# Sets of 16, 256 and 2 048 clips; --short: 16 clips with one and two jobs
# (the form CI runs). N defaults to the number of cores.
set -euo pipefail
build=build/host
sizes=(16 256 2048)
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    --short) sizes=(16); jobs=2 ;;
    --jobs) jobs=$2; shift ;;
    --build) build=$2; shift ;;
    *) echo "usage: $0 [--short] [--jobs N] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs qxaa-tune on SET with J jobs into OUT; prints the seconds it took.
tune() {
  local set=$1 jobs=$2 out=$3 start end
  start=$(date +%s.%N)
  "$build/tools/tune/qxaa-tune" --set "$set" --out "$out" --jobs "$jobs" --no-progress >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }' 
}

echo "cores: $(nproc), jobs: $jobs"
printf '%8s %12s %12s %9s\n' clips "1 job (s)" "$jobs jobs (s)" speed-up
for size in "${sizes[@]}"; do
  set_dir="$work/set-$size"
  "$build/tools/tune/qxaa-capture-set" "$set_dir" "$size" >/dev/null
  one=$(tune "$set_dir/set.json" 1 "$work/one-$size")
  many=$(tune "$set_dir/set.json" "$jobs" "$work/many-$size")
  if ! cmp -s <(grep -v seconds "$work/one-$size/tune.json") \
              <(grep -v seconds "$work/many-$size/tune.json"); then
    echo "$size clips: $jobs jobs wrote another tune.json than one job" >&2
    exit 1
  fi
  printf '%8d %12.2f %12.2f %8.1fx\n' "$size" "$one" "$many" \
    "$(awk -v a="$one" -v b="$many" 'BEGIN { print a / b }')"
done
