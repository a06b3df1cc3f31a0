#!/usr/bin/env bash
# The tuning demo: installs what is missing, builds the host preset's tools,
# writes the workbench's labelled demo set (grey clips on which the shipped
# thresholds miss some best moments and add others) and tunes the decision
# settings on it with qxaa-tune. Prints F1 before, after and held out; the
# tuned configuration files, tune.json and report.html land in
# build/host/tune-demo/result. Arguments go to qxaa-tune (for example
# --folds 3).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "${QXAA_JOBS:-$(nproc)}" --target qxaa-replay qxaa-tune

out=build/host/tune-demo
rm -rf "${out}"
mkdir -p "${out}"
build/host/tools/replay/qxaa-replay --write-tune-demo "${out}/set" >/dev/null
exec build/host/tools/tune/qxaa-tune --set "${out}/set/set.json" --out "${out}/result" "$@"
