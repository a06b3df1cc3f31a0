// The kernels the CPU probe picks, held to the level the running CPU should
// give (QXAA_EXPECT_CPU_LEVEL: none, sse41, avx2 or avx512vbmi). The
// cpulevels tests run this under qemu-x86_64 as each CPU they emulate, so
// that a CPU model that does not give the level it stands for is caught.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "imgproc/ColorConvertKernels.h"
#include "imgproc/CropResizeKernels.h"
#include "imgproc/RotateRGB.h"

namespace {

template <typename Kernel>
std::string PreferredName(const Kernel* kernels, int32_t count) {
  for (int32_t i = count - 1; i > 0; --i) {
    if (kernels[i].supported()) return kernels[i].name;
  }
  return kernels[0].name;
}

struct LevelKernels {
  const char* level;
  const char* convert;
  const char* gather;
  const char* rotate;
};

const LevelKernels kLevels[] = {
    {"none", "scalar", "table", "none"},
    {"sse41", "sse41", "sse41", "sse41"},
    {"avx2", "avx2", "sse41", "avx2"},
    {"avx512vbmi", "avx512vbmi", "avx512vbmi", "avx2"},
};

TEST(CpuLevel, PreferredKernelsAreThoseOfTheExpectedLevel) {
  const char* expected = std::getenv("QXAA_EXPECT_CPU_LEVEL");
  if (expected == nullptr) GTEST_SKIP() << "QXAA_EXPECT_CPU_LEVEL is not set";
  const LevelKernels* level = nullptr;
  for (const LevelKernels& entry : kLevels) {
    if (std::string(expected) == entry.level) level = &entry;
  }
  ASSERT_NE(level, nullptr) << "unknown level " << expected;

  int32_t count = 0;
  const imgproc::ConvertKernel* convert = imgproc::ConvertKernels(&count);
  EXPECT_EQ(PreferredName(convert, count), level->convert);
  const imgproc::GatherKernel* gather = imgproc::GatherKernels(&count);
  EXPECT_EQ(PreferredName(gather, count), level->gather);
  const rotatergb::KernelList rotate = rotatergb::AvailableKernels();
  EXPECT_EQ(std::string(rotate.count > 0 ? rotate.items[0]->name : "none"), level->rotate);
}

}  // namespace
