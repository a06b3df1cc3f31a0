#!/usr/bin/env bash
# The main job: installs what is missing, builds the host preset and replays
# the demo through libQxActionAssessment.so: a synthetic clip stored as an
# FFV1 video and decoded with the FFmpeg libraries, its detector and gravity
# metadata, and an encrypted device sysroot whose model makes known frames
# the best moments. Prints the summary and where the report is; fails unless
# the published best moments are the known ones. Arguments go to
# qxaa-replay (for example --jsonl - to see every frame).
#
# The demo runs with the device capture switched on, and the capture it
# wrote is then replayed (qxaa-replay --capture: the library's driver and
# classifier fed from the recorded model outputs, every frame checked
# against what the library returned): the round trip must publish the same
# best moments, which it prints.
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
  # The demo's temporary directory is kept for its capture, then removed.
  work="${out}/capture-run"
  rm -rf "${work}"
  mkdir -p "${work}"
  status=0
  TMPDIR="${work}" "${replay}" --demo --report "${out}/report.html" \
    --summary "${out}/summary.json" --log "${out}/qxaa-replay.log" --keep \
    --prop vendor.camera.pxm.actionassess.capture.enable=1 "$@" || status=$?
  captures=("${work}"/qxaa-replay-*/demo/*/data/vendor/camera/img/actionassess/*.qxcap)
  if [ ! -f "${captures[0]}" ]; then
    echo "run-main: the demo wrote no capture" >&2
    rm -rf "${work}"
    exit 1
  fi
  mv "${captures[0]}" "${out}/demo.qxcap"
  rm -rf "${work}"
  "${replay}" --capture "${out}/demo.qxcap" --report "${out}/report-capture.html" \
    --summary "${out}/summary-capture.json" --log "${out}/qxaa-replay-capture.log" ||
    status=$((status == 0 ? $? : status))
  /usr/bin/python3 - "${out}/summary.json" "${out}/summary-capture.json" <<'PY' || status=1
import json, sys
def frames(path):
    with open(path) as f:
        return [m["bmID"] for m in json.load(f)["bestMoments"]]
demo, replayed = frames(sys.argv[1]), frames(sys.argv[2])
same = demo == replayed
print("run-main: round trip: the demo published frames %s; its capture, replayed, %s: %s"
      % (demo, replayed, "the same" if same else "NOT the same"), file=sys.stderr)
sys.exit(0 if same else 1)
PY
  exit "${status}"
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
