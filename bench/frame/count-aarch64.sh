#!/usr/bin/env bash
# Instruction counts of the frame benchmark's steps on AArch64, under qemu
# with tools/a64count (per repetition, start-up cancelled), and the ratios:
# the whole engine frame against the libyuv chain (Debian's arm64 libyuv),
# the copy floor against the chain, the frame without an engine run against
# a copy of the 1920 x 1080 frame; then the device capture's cost on the
# 1920 x 1080, box 640 x 480 case. With --capture, only the capture's table
# (about four minutes). Needs the aarch64 preset built:
#   cmake --preset aarch64 && cmake --build --preset aarch64
#   bash bench/frame/count-aarch64.sh [--capture] [build/aarch64]
set -euo pipefail
cd "$(dirname "$0")/../.."
only_capture=0
if [ "${1:-}" = --capture ]; then
  only_capture=1
  shift
fi
build=${1:-build/aarch64}
driver="${build}/bench/frame/frame_count"
count() {  # step case [from to]
  python3 tools/a64count/a64count.py delta --from "${3:-10}" --to "${4:-20}" -L / -- \
    "${driver}" "$1" "$2" '{n}'
}
cases=$(qemu-aarch64 -L / "${driver}" | sed -n 's/^case //p')
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# Capture off and on for one kind of frame, info logs on and off (into
# /dev/null): 100 to 200 frames, so that the capture's flushes (one write
# call per 64 KiB) fall inside the difference.
capture_table() {  # case
  local kind logs off on
  printf '%-40s %10s %10s %10s %9s\n' "capture on, $1" off on more on/off
  for kind in engine noengine; do
    for logs in 1 0; do
      off=$(QXAA_BENCH_LOGS=${logs} count "${kind}" "$1" 100 200)
      on=$(QXAA_BENCH_LOGS=${logs} count "${kind}.capture" "$1" 100 200)
      printf '%-40s %10.0f %10.0f %10.0f %8sx\n' \
        "${kind}, info logs $([ "${logs}" = 1 ] && echo on || echo off)" \
        "${off}" "${on}" "$(awk -v a="${on}" -v b="${off}" 'BEGIN { print a - b }')" \
        "$(ratio "${on}" "${off}")"
    done
  done
}
if [ "${only_capture}" = 1 ]; then
  capture_table "$(echo "${cases}" | sed -n 2p)"
  exit 0
fi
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
capture_table "${first}"
