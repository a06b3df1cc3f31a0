#!/usr/bin/env bash
# Instruction counts of the frame benchmark's steps on AArch64, under qemu
# with tools/a64count (per repetition, start-up cancelled), and the ratios:
# the whole engine frame against the libyuv chain (Debian's arm64 libyuv),
# the copy floor against the chain, the frame without an engine run against
# a copy of the 1920 x 1080 frame. Needs the aarch64 preset built:
#   cmake --preset aarch64 && cmake --build --preset aarch64
#   bash bench/frame/count-aarch64.sh [build/aarch64]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/aarch64}
driver="${build}/bench/frame/frame_count"
count() {  # step case
  python3 tools/a64count/a64count.py delta --from 10 --to 20 -L / -- "${driver}" "$1" "$2" '{n}'
}
cases=$(qemu-aarch64 -L / "${driver}" | sed -n 's/^case //p')
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
printf '%-30s %10s %10s %10s %10s %10s %10s %10s %9s %9s\n' case engine prepare resize convert \
  rotate libyuv floor engine/yuv floor/yuv
for c in ${cases}; do
  engine=$(count engine "$c")
  prepare=$(count prepare "$c")
  resize=$(count resize "$c")
  convert=$(count convert "$c")
  rotate=$(count rotate "$c")
  chain=$(count chain "$c")
  floor=$(count floor "$c")
  printf '%-30s %10.0f %10.0f %10.0f %10.0f %10.0f %10.0f %10.0f %8sx %8sx\n' "$c" \
    "${engine}" "${prepare}" "${resize}" "${convert}" "${rotate}" "${chain}" "${floor}" \
    "$(ratio "${engine}" "${chain}")" "$(ratio "${floor}" "${chain}")"
done
first=$(echo "${cases}" | sed -n 2p)
noengine=$(count noengine "${first}")
copy=$(count memcpy "${first}")
printf 'frame without an engine run (%s): %.0f, memcpy of the 1920 x 1080 frame %.0f: %sx\n' \
  "${first}" "${noengine}" "${copy}" "$(ratio "${noengine}" "${copy}")"
