#!/usr/bin/env bash
# The main job: installs what is missing, builds the host preset and replays
# the demo through libQxActionAssessment.so: a synthetic clip stored as an
# FFV1 video and decoded with the FFmpeg libraries, its detector and gravity
# metadata, and an encrypted device sysroot whose model makes known frames
# the best moments. Prints the summary and where the report is; fails unless
# the published best moments are the known ones. Arguments go to
# qxaa-replay (for example --jsonl - to see every frame).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "${QXAA_JOBS:-$(nproc)}"

out=build/host/demo
mkdir -p "${out}"
exec build/host/tools/replay/qxaa-replay --demo --report "${out}/report.html" \
  --summary "${out}/summary.json" --log "${out}/qxaa-replay.log" "$@"
