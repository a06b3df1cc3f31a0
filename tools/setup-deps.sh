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
