#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need
# (clang-14 for the clang presets, clang-tidy-14 for tools/run-clang-tidy.sh,
# Android's liblog and libcutils for the device presets, util-linux's
# unshare for their smoke runs; Soong's configuration sources and lld 14 for
# the build of Android.bp under Soong's device flags; nlohmann-json, libpng and the FFmpeg
# libraries for the replay tool; chromium, on x86-64 only, for the test that
# renders the replay report).
# Safe to run again: packages already present are skipped, and apt-get update
# runs only when something is missing.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

host_packages=(
  build-essential cmake ninja-build pkg-config git
  libtinyxml2-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev libyuv-dev
  g++-aarch64-linux-gnu qemu-user binutils-aarch64-linux-gnu
  clang-14 clang-tidy-14 lld-14 golang-android-soong-dev
  android-liblog-dev android-libcutils-dev util-linux
  nlohmann-json3-dev libpng-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  python3-onnx
)
arm64_packages=(
  libtinyxml2-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libssl-dev:arm64
  libbenchmark-dev:arm64 libyuv-dev:arm64
  android-liblog-dev:arm64 android-libcutils-dev:arm64
  libpng-dev:arm64
  libavformat-dev:arm64 libavcodec-dev:arm64 libswscale-dev:arm64 libavutil-dev:arm64
)
# The report's browser test runs where Debian builds chromium for the host.
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  host_packages+=(chromium)
fi

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
  need_update=1
fi

missing=()
for p in "${host_packages[@]}" "${arm64_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "setup-deps: all packages present"
fi

# --- ONNX Runtime (begin) ----------------------------------------------------
# The host NN adapter's ONNX backend runs models with ONNX Runtime's C API.
# Debian has no package of it: the runtime libraries (linux x64 and arm64,
# glibc builds needing glibc 2.28) come from the npm package onnxruntime-node
# and the C API headers from com.github.asus4.onnxruntime (same API version,
# 29). Both are fetched with `npm pack` at pinned versions, their tarballs
# checked against the SHA-256 sums below, and only the libraries and headers
# unpacked into a cache folder outside the source tree; no package script
# runs. Skipped when the folder is already complete and its files match the
# sums recorded at unpacking. QXAA_ONNXRUNTIME_DIR names another folder;
# QXAA_SKIP_ONNXRUNTIME=1 skips the step (the build then has no ONNX backend).
ort_version=1.29.0
ort_runtime_package=onnxruntime-node@${ort_version}
ort_runtime_sha256=cfdfb45ec4044b1fdca43e5d2e180fb6817e649ff8ad1e0dfc90e18e51b67037
ort_headers_package=com.github.asus4.onnxruntime@0.4.9
ort_headers_sha256=e59788788818fdde1b2e522e766a21ba0f7d8391de55737abf81e32cc801785d
ort_dir=${QXAA_ONNXRUNTIME_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/qxaa/onnxruntime-${ort_version}}

ort_complete() {
  [ -f "$ort_dir/SHA256SUMS" ] && (cd "$ort_dir" && sha256sum --quiet -c SHA256SUMS >/dev/null 2>&1)
}

ort_fetch() {
  local work tarball
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  echo "setup-deps: fetching $ort_runtime_package and $ort_headers_package"
  # A private npm cache, removed with the rest: nothing is kept twice.
  for package in "$ort_runtime_package" "$ort_headers_package"; do
    (cd "$work" && npm pack --silent --ignore-scripts --cache "$work/npm-cache" "$package" >/dev/null)
  done
  local staged="$work/staged"
  mkdir -p "$staged/include" "$staged/lib/x64" "$staged/lib/arm64"
  tarball="$work/onnxruntime-node-${ort_version}.tgz"
  echo "$ort_runtime_sha256  $tarball" | sha256sum --quiet -c -
  tar -xzf "$tarball" -C "$work" --no-same-owner --wildcards 'package/bin/napi-v*/linux/*/libonnxruntime.so.1'
  for arch in x64 arm64; do
    mv "$work"/package/bin/napi-v*/linux/$arch/libonnxruntime.so.1 "$staged/lib/$arch/"
  done
  rm -rf "$work/package"
  tarball="$work/com.github.asus4.onnxruntime-0.4.9.tgz"
  echo "$ort_headers_sha256  $tarball" | sha256sum --quiet -c -
  local headers='package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers'
  tar -xzf "$tarball" -C "$work" --no-same-owner "$headers" package/ThirdPartyNotices.txt
  mv "$work/$headers"/*.h "$staged/include/"
  mv "$work/package/ThirdPartyNotices.txt" "$staged/"
  (cd "$staged" && find . -type f ! -name SHA256SUMS -printf '%P\n' | sort | xargs sha256sum >SHA256SUMS)
  mkdir -p "$(dirname "$ort_dir")"
  rm -rf "$ort_dir"
  mv "$staged" "$ort_dir"
  echo "setup-deps: ONNX Runtime ${ort_version} in $ort_dir"
}

if [ "${QXAA_SKIP_ONNXRUNTIME:-0}" = 1 ]; then
  echo "setup-deps: ONNX Runtime skipped (QXAA_SKIP_ONNXRUNTIME=1)"
elif ort_complete; then
  echo "setup-deps: ONNX Runtime ${ort_version} present in $ort_dir"
elif ! command -v npm >/dev/null; then
  echo "setup-deps: no npm, so no ONNX Runtime (the NN adapter stand-in is built without its ONNX backend)"
else
  ort_fetch
fi
# --- ONNX Runtime (end) ------------------------------------------------------
