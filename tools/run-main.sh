#!/usr/bin/env bash
# The main job: installs what is missing, builds the host preset and replays a
# scripted sequence of frames through libQxActionAssessment.so in a demo
# sysroot, printing the published results.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)"

if [ -x build/host/tools/replay/qxaa-replay ]; then
  exec build/host/tools/replay/qxaa-replay "$@"
fi
# Without the replay tool, a short self-check of the bottom layers.
exec ctest --preset host -L "^(safemem|diag|records|hostsim)$"
