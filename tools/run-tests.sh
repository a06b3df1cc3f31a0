#!/usr/bin/env bash
# Installs what is missing, then builds and tests every preset: host (which
# also builds Android.bp's module under Soong's device flags), asan
# (AddressSanitizer + UndefinedBehaviorSanitizer), aarch64 (under qemu),
# clang (the host build with clang 14), clang-aarch64 (the AArch64 build with
# clang 14, under qemu), device-x86_64 and device-aarch64 (the device
# configuration against Debian's liblog and libcutils: the library and its
# own smoke tests), tsan (the thread tests under ThreadSanitizer) and fuzz
# (each libFuzzer target for a few seconds on its seeds), then clang-tidy
# over src/; after the host preset, the commands the documentation shows
# (tools/check-doc-commands.sh). Presets given as arguments replace the list.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-deps.sh

# QXAA_JOBS caps the parallel build and test jobs (default: every CPU).
jobs=${QXAA_JOBS:-$(nproc)}
presets=("$@")
if [ "${#presets[@]}" -eq 0 ]; then
  presets=(host asan aarch64 clang clang-aarch64 device-x86_64 device-aarch64 tsan fuzz)
fi

status=0
for preset in "${presets[@]}"; do
  echo "=== preset ${preset}: configure and build (${SECONDS} s)"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  echo "=== preset ${preset}: test (${SECONDS} s)"
  if ! ctest --preset "${preset}" -j "${jobs}"; then
    status=1
  fi
  # The commands README.md and docs/ show, run against the host build.
  if [ "${preset}" = host ]; then
    echo "=== documented commands (${SECONDS} s)"
    if ! bash tools/check-doc-commands.sh build/host; then
      status=1
    fi
  fi
done

# src/ stays clean under the project's clang-tidy checks, on the x86-64 and
# the AArch64 sources alike.
for preset in host aarch64; do
  if [[ " ${presets[*]} " == *" ${preset} "* ]]; then
    echo "=== clang-tidy on src/ (${preset}) (${SECONDS} s)"
    if ! bash tools/run-clang-tidy.sh "build/${preset}"; then
      status=1
    fi
  fi
done
echo "=== done (${SECONDS} s)"
exit "${status}"
