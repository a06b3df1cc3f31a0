#!/usr/bin/env bash
# A build of the library alone, as on a machine without the tools' packages
# (tests/package/CMakeLists.txt passes the arguments):
#  1. a fresh build tree configured with QXAA_BUILD_TOOLS, QXAA_BUILD_TESTS
#     and QXAA_BUILD_BENCH off and the tools' packages (nlohmann-json,
#     OpenSSL, pkg-config and so libpng and FFmpeg, GoogleTest) hidden from
#     CMake; it builds, and installs the library, its NN adapter stand-in,
#     the headers, the CMake package and the pkg-config file, and nothing
#     else (no decryption stand-in: it needs OpenSSL);
#  2. the same tree configured with the tools, only the library target
#     built: `cmake --install` installs what was built and no more.
set -euo pipefail

source="" libdir="" version="" cmake=cmake generator=Ninja c_compiler=cc cxx_compiler=c++ jobs=2
while [ $# -gt 0 ]; do
  case "$1" in
    --source) source=$2 ;;
    --libdir) libdir=$2 ;;
    --version) version=$2 ;;
    --cmake) cmake=$2 ;;
    --generator) generator=$2 ;;
    --c-compiler) c_compiler=$2 ;;
    --cxx-compiler) cxx_compiler=$2 ;;
    --jobs) jobs=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
major=${version%%.*}

work=$(mktemp -d "${TMPDIR:-/tmp}/qxaa-library-alone.XXXXXX")
trap 'rm -rf "${work}"' EXIT
build=${work}/build
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# run LOG COMMAND...: the command's output goes to LOG, shown if it fails.
run() {
  local log=$1
  shift
  if ! "$@" >"${log}" 2>&1; then
    cat "${log}"
    return 1
  fi
}

tools_packages=(nlohmann_json OpenSSL PkgConfig GTest benchmark)
hidden=()
shown=()
for package in "${tools_packages[@]}"; do
  hidden+=("-DCMAKE_DISABLE_FIND_PACKAGE_${package}=ON")
  shown+=("-DCMAKE_DISABLE_FIND_PACKAGE_${package}=OFF")
done
# Unoptimised: the test is about what configures, builds and installs.
configure=(-S "${source}" -B "${build}" -G "${generator}"
  "-DCMAKE_C_COMPILER=${c_compiler}" "-DCMAKE_CXX_COMPILER=${cxx_compiler}"
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0
  -DQXAA_BUILD_TESTS=OFF -DQXAA_BUILD_BENCH=OFF)

package_dir=${libdir}/cmake/QxActionAssessment
expected=(
  "${libdir}/libQxActionAssessment.so"
  "${libdir}/libQxActionAssessment.so.${major}"
  "${libdir}/libQxActionAssessment.so.${version}"
  "${libdir}/qxactionassessment/host/libZyNNAdapter.so"
  "${libdir}/qxactionassessment/host/libQxaaHostPlatform.so"
  include/QxActionAssessment.h
  include/QxActionAssessmentResult.h
  include/qxactionassessment/NNAdapterLayoutCheck.c
  "${package_dir}/QxActionAssessmentConfig.cmake"
  "${package_dir}/QxActionAssessmentConfigVersion.cmake"
  "${package_dir}/QxActionAssessmentTargets.cmake"
  "${package_dir}/QxActionAssessmentTargets-debug.cmake"
  "${libdir}/pkgconfig/qxactionassessment.pc"
)
# check_install PREFIX WHAT: cmake --install into PREFIX, the files exactly
# the expected ones.
check_install() {
  local prefix=$1 what=$2
  if ! run "${work}/install.log" "${cmake}" --install "${build}" --prefix "${prefix}"; then
    fail "${what}: cmake --install failed"
    return
  fi
  diff -u <(printf '%s\n' "${expected[@]}" | sort) \
      <(cd "${prefix}" && find . \( -type f -o -type l \) -printf '%P\n' | sort) ||
    fail "${what}: the installed files (- expected, + installed)"
}

echo "--- the library alone, the tools' packages hidden"
if ! PKG_CONFIG_LIBDIR=${work}/no-pkg-config run "${work}/configure.log" \
    "${cmake}" "${configure[@]}" -DQXAA_BUILD_TOOLS=OFF "${hidden[@]}"; then
  fail "the library alone does not configure without the tools' packages"
else
  grep -q 'the decryption stand-in libTessel.so is left out' "${work}/configure.log" ||
    fail "configure did not say that the decryption stand-in is left out"
  if run "${work}/build.log" "${cmake}" --build "${build}" -j "${jobs}"; then
    check_install "${work}/alone" "the library alone"
  else
    fail "the library alone does not build"
  fi
fi

echo "--- with the tools configured, only the library built"
if run "${work}/configure-tools.log" "${cmake}" "${configure[@]}" -DQXAA_BUILD_TOOLS=ON \
    "${shown[@]}" &&
    run "${work}/build-tools.log" "${cmake}" --build "${build}" -j "${jobs}" \
      --target QxActionAssessment; then
  check_install "${work}/library-target" "only the library target built"
else
  fail "the tree does not configure with the tools, or its library does not build"
fi

if [ "${failures}" -ne 0 ]; then
  echo "${failures} check(s) failed"
  exit 1
fi
echo "the library alone: configured, built and installed without the tools' packages"
