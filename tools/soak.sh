#!/usr/bin/env bash
# The long soak: one handle through 100 000 frames of 1920 x 1080 (a Reset
# every 1 000) in the optimised host build; resident memory, heap in use and
# open descriptors must end as they started. Arguments go to qxaa-soak
# (--frames N, --reset-every N, --width W --height H).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "${QXAA_JOBS:-$(nproc)}" --target qxaa-soak
exec build/host/tools/soak/qxaa-soak "$@"
