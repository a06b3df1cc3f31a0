// The kernels the CPU probe picks, held to the level the running CPU should
// give (QXAA_EXPECT_CPU_LEVEL: none, sse41, avx2 or avx512vbmi). The
// cpulevels tests run this under qemu-x86_64 as each CPU they emulate, so
// that a CPU model that does not give the level it stands for is caught.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "imgproc/ColorConvertKernels.h"
#include "imgproc/Cpu.h"
#include "imgproc/CropResizeKernels.h"
#include "imgproc/RotateKernels.h"
#include "imgproc/RotateRGB.h"

namespace {

struct LevelKernels {
  const char* level;
  const char* convert;
  const char* gather;
  const char* rotate;
};

const LevelKernels kLevels[] = {
    {"none", "scalar", "table", "scalar"},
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

  EXPECT_EQ(std::string(imgproc::ConvertKernels().Preferred().name), level->convert);
  EXPECT_EQ(std::string(imgproc::GatherKernels().Preferred().name), level->gather);
  EXPECT_EQ(std::string(imgproc::RotateKernels().Preferred().name), level->rotate);
}

// Masking flags off makes every family fall back as it would on a CPU
// without them; the mask is restored afterwards.
struct MaskCase {
  const char* name;
  uint32_t mask;
  const char* convert;  // expected preferred kernels, when the CPU has the
  const char* gather;   // flags the case needs (requires)
  const char* rotate;
  uint32_t requires;
};

const MaskCase kMaskCases[] = {
    {"nothing", 0, "scalar", "table", "scalar", 0},
#if defined(__x86_64__)
    {"sse41 only", imgproc::kCpuHasSSE41, "sse41", "sse41", "sse41", imgproc::kCpuHasSSE41},
    {"up to avx2", imgproc::kCpuHasSSE41 | imgproc::kCpuHasAVX2, "avx2", "sse41", "avx2",
     imgproc::kCpuHasSSE41 | imgproc::kCpuHasAVX2},
#endif
};

class CpuMask : public testing::TestWithParam<MaskCase> {
 protected:
  void TearDown() override { imgproc::MaskCpuFlags(imgproc::kDefaultCpuMask); }
};

TEST_P(CpuMask, PicksTheKernelsOfTheMaskedCpu) {
  const MaskCase& c = GetParam();
  if (!imgproc::TestCpuFlags(c.requires)) GTEST_SKIP() << "the CPU lacks the flags";
  const uint32_t before = imgproc::MaskCpuFlags(c.mask);
  EXPECT_EQ(before, imgproc::kDefaultCpuMask);
  EXPECT_EQ(imgproc::CpuFlags() & ~c.mask, 0u);
  EXPECT_EQ(std::string(imgproc::ConvertKernels().Preferred().name), c.convert);
  EXPECT_EQ(std::string(imgproc::GatherKernels().Preferred().name), c.gather);
  EXPECT_EQ(std::string(imgproc::RotateKernels().Preferred().name), c.rotate);
}

INSTANTIATE_TEST_SUITE_P(Masks, CpuMask, testing::ValuesIn(kMaskCases),
                         [](const testing::TestParamInfo<MaskCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (ch == ' ') ch = '_';
                           }
                           return name;
                         });

TEST(CpuFlags, AreProbedAlike) {
  EXPECT_EQ(imgproc::CpuFlags(), imgproc::CpuFlags());
#if defined(__aarch64__)
  EXPECT_TRUE(imgproc::TestCpuFlags(imgproc::kCpuHasNEON));
#endif
  EXPECT_TRUE(imgproc::TestCpuFlags(0));
}

}  // namespace
