#!/usr/bin/env bash
# The main job: installs what is missing, builds the host preset and replays
# the demo through libQxActionAssessment.so: a synthetic clip stored as an
# FFV1 video and decoded with the FFmpeg libraries, its detector and gravity
# metadata, and an encrypted device sysroot whose model makes known frames
# the best moments. Prints the summary and where the report is; fails unless
# the published best moments are the known ones. Arguments go to
# qxaa-replay (for example --jsonl - to see every frame).
#
# --onnx (first argument): the same demo with the engine's model as an ONNX
# graph run by ONNX Runtime in the NN adapter stand-in: the demo's files are
# written out, the QXNN model is turned into its ONNX twin
# (tools/onnx/qxnn_onnx.py) and the engine configuration names the twin;
# nothing else changes, and the best moments must be the same.
set -euo pipefail
cd "$(dirname "$0")/.."

onnx=0
if [ "${1:-}" = --onnx ]; then
  onnx=1
  shift
fi

bash tools/setup-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "${QXAA_JOBS:-$(nproc)}"

out=build/host/demo
mkdir -p "${out}"
replay=build/host/tools/replay/qxaa-replay
if [ "${onnx}" = 0 ]; then
  exec "${replay}" --demo --report "${out}/report.html" \
    --summary "${out}/summary.json" --log "${out}/qxaa-replay.log" "$@"
fi

demo="${out}/onnx"
rm -rf "${demo}"
"${replay}" --write-demo "${demo}" 2>/dev/null
engine="${demo}/sysroot/odm/etc/camera/semanticEngine/qxactionassessment"
/usr/bin/python3 tools/onnx/qxnn_onnx.py twin "${engine}/action_assessment.qxnn" \
  "${engine}/action_assessment.onnx"
rm "${engine}/action_assessment.qxnn"
sed -i 's/name="action_assessment.qxnn"/name="action_assessment.onnx"/' \
  "${engine}/action_assessment_config.xml"
exec "${replay}" --video "${demo}/demo.mkv" --meta "${demo}/demo.meta.jsonl" \
  --sysroot "${demo}/sysroot" --expect "${demo}/demo.expected.json" \
  --report "${out}/report-onnx.html" --summary "${out}/summary-onnx.json" \
  --log "${out}/qxaa-replay-onnx.log" "$@"
