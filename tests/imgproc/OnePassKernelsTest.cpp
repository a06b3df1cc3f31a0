// The pieces of the one-pass model input held against the references: the
// row pairs of ResizeNV12RowPairs against ResizeNV12_C's image, ConvertRowPair
// and ConvertUprightRowPair of every kernel against
// cvtNV12ToRGBNormU8Padding_C, and the quarter turns of 1- and 2-byte planes
// of every kernel set against the plain mapping, at every width class, with
// every input and output ending right before an inaccessible page (a read or
// write past the end faults). One case per kernel and shape, named by both.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "KernelTesters.h"
#include "common/Frames.h"
#include "common/GuardedBuffer.h"
#include "imgproc/ColorConvertKernels.h"
#include "imgproc/CropResize.h"
#include "imgproc/CropResizeKernels.h"
#include "imgproc/RotateKernels.h"

namespace {

using kerneltest::Formula;
using kerneltest::PlaneRotateTester;
using kerneltest::RowPairKernelTester;
using kerneltest::Turn;
using testsupport::GuardedBuffer;
using testsupport::GuardedPlacement;

// ------------------------------------------------------- resize row pairs

struct ScaleCase {
  // Every listed size is even, source and destination alike: NV12 stores one U, V byte pair for
  // each 2 x 2 block of pixels, so a chroma plane has half as many rows as the luma plane and rows
  // of the same byte length.
  int srcW;
  int srcH;
  int dstW;
  int dstH;
};

std::string ScaleCaseName(const ScaleCase& c) {
  return std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + "_to_" + std::to_string(c.dstW) +
         "x" + std::to_string(c.dstH);
}

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << ScaleCaseName(c); }

// The list mixes shrinking, enlarging and equal sizes. {66, 48, 2048, 2} widens the rows while
// dropping most of them, and {4096, 4, 2048, 4} halves the width alone, so the two axes are also
// exercised independently of each other.
const ScaleCase kScaleCases[] = {
    {400, 400, 224, 224}, {300, 500, 134, 224},   {640, 480, 224, 168}, {480, 640, 168, 224},
    {40, 70, 128, 224},   {2, 2, 2, 2},           {2, 2, 16, 16},       {18, 6, 18, 6},
    {1920, 1080, 34, 18}, {1920, 1080, 640, 360}, {100, 30, 14, 4},     {66, 48, 2048, 2},
    {4096, 4, 2048, 4},
};

// What the sink saw: each pair's rows, in order.
struct Collected {
  // dstW is the number of bytes copied from every row, chroma included: dstW / 2 chroma samples of
  // two bytes each fill dstW bytes again.
  explicit Collected(int width) : dstW(width) {}
  int dstW;
  int pairs = 0;
  bool inOrder = true;
  std::vector<uint8_t> luma;
  std::vector<uint8_t> chroma;
};

// The sink for ResizeNV12RowPairs, which passes its last argument back as context; that must
// therefore point to a Collected. The rows are copied out, so the comparison after the scale does
// not depend on the row pointers staying valid.
bool Collect(void* context, int32_t pair, const uint8_t* luma0, const uint8_t* luma1,
             const uint8_t* chroma) {
  Collected& c = *static_cast<Collected*>(context);
  // The number is compared before the count goes up, so pairs must arrive as 0, 1, 2 and so on. If
  // pair 2 came right after pair 0, pairs would be 1 and inOrder would turn false for good.
  if (pair != c.pairs) c.inOrder = false;
  ++c.pairs;
  // Appending luma0 before luma1 rebuilds the luma plane top to bottom without gaps, the layout
  // the reference image has.
  c.luma.insert(c.luma.end(), luma0, luma0 + c.dstW);
  c.luma.insert(c.luma.end(), luma1, luma1 + c.dstW);
  c.chroma.insert(c.chroma.end(), chroma, chroma + c.dstW);
  // True asks for the next pair; Stop below returns false to end the scale early.
  return true;
}

class ResizeRowPairs : public testing::TestWithParam<ScaleCase> {};

// The pairs handed to the sink are the rows of the whole scale.
TEST_P(ResizeRowPairs, AreTheRowsOfTheWholeScale) {
  const ScaleCase& c = GetParam();
  // The seed comes from the case alone, so a failing case sees the same bytes on every run: 400
  // wide to 224 gives 400224.
  const uint32_t seed = static_cast<uint32_t>(c.srcW * 1000 + c.dstW);
  // The rectangle sits at the bottom-right of a frame 6 columns wider,
  // each plane ending at a guard page.
  const int stride = c.srcW + 6;
  // The last row of the rectangle ends on the last byte before the guard page. For 400 x 400 the
  // stride is 406, the last row starts at 399 * 406 + 6 = 162000 and ends at 162400, which is the
  // buffer size, so reading one byte further faults.
  GuardedBuffer luma(testsupport::RandomBytes(static_cast<size_t>(stride) * c.srcH, seed),
                     GuardedPlacement::kEndAtGuard);
  GuardedBuffer chroma(
      testsupport::RandomBytes(static_cast<size_t>(stride) * (c.srcH / 2), seed + 1),
      GuardedPlacement::kEndAtGuard);
  // The left margin is an even number of bytes, so the same offset works in both planes: 6 luma
  // pixels in one, 3 whole U, V pairs in the other. An odd offset would start the chroma rows on a
  // V byte.
  const uint8_t* srcY = luma.data() + 6;
  const uint8_t* srcUV = chroma.data() + 6;

  // The reference scales the cut-out rectangle.
  std::vector<uint8_t> crop(static_cast<size_t>(c.srcW) * c.srcH * 3 / 2);
  // Packs the rows to a stride of srcW, which is the stride given to the reference for its source.
  for (int r = 0; r < c.srcH; ++r) {
    std::memcpy(&crop[static_cast<size_t>(r) * c.srcW], srcY + r * stride, c.srcW);
  }
  for (int r = 0; r < c.srcH / 2; ++r) {
    // Chroma rows follow the srcH luma rows directly, so row r starts at srcW * (srcH + r); for
    // 400 x 400 the first one is at byte 160000.
    std::memcpy(&crop[static_cast<size_t>(c.srcW) * (c.srcH + r)], srcUV + r * stride, c.srcW);
  }
  std::vector<uint8_t> expected(static_cast<size_t>(c.dstW) * c.dstH * 3 / 2);
  // A failed reference ends the test here, as comparing against its unfilled output would say
  // nothing about the row pairs.
  ASSERT_EQ(
      ResizeNV12_C(expected.data(), crop.data(), c.dstW, c.dstH, c.dstW, c.srcW, c.srcH, c.srcW),
      0);

  Collected collected(c.dstW);
  // The scratch memory is exactly three rows of dstW bytes, 672 for a width of 224, and ends at a
  // guard page, so needing even one byte more faults.
  GuardedBuffer scratch(3 * static_cast<size_t>(c.dstW), GuardedPlacement::kEndAtGuard);
  ASSERT_TRUE(imgproc::ResizeNV12RowPairs(c.dstW, c.dstH, srcY, srcUV, c.srcW, c.srcH, stride,
                                          scratch.data(), Collect, &collected));
  EXPECT_TRUE(collected.inOrder);
  EXPECT_EQ(collected.pairs, c.dstH / 2);
  const size_t lumaBytes = static_cast<size_t>(c.dstW) * c.dstH;
  // The expected image is split where its luma ends: at 224 x 224 the first 50176 bytes are luma
  // and the remaining 25088 chroma. Comparing whole vectors also catches missing or surplus rows.
  EXPECT_EQ(collected.luma, std::vector<uint8_t>(expected.begin(), expected.begin() + lumaBytes));
  EXPECT_EQ(collected.chroma, std::vector<uint8_t>(expected.begin() + lumaBytes, expected.end()));
}

INSTANTIATE_TEST_SUITE_P(ResizeNV12RowPairs, ResizeRowPairs, testing::ValuesIn(kScaleCases),
                         [](const testing::TestParamInfo<ScaleCase>& info) {
                           return ScaleCaseName(info.param);
                         });

bool Stop(void*, int32_t, const uint8_t*, const uint8_t*, const uint8_t*) { return false; }

// Too wide, zero wide and a single row, which makes no pair, must each be refused before the sink
// is called. The last call has valid sizes, so its false result comes from the sink's own answer.
TEST(ResizeNV12RowPairs, RefusesWhatOneRowTableCannotCoverAndStopsWhenAsked) {
  std::vector<uint8_t> frame(64 * 64 * 3 / 2, 7);
  std::vector<uint8_t> scratch(3 * 4096);
  Collected collected(4096);
  const uint8_t* uv = frame.data() + 64 * 64;
  EXPECT_FALSE(imgproc::ResizeNV12RowPairs(imgproc::kMaxRowPairWidth + 2, 4, frame.data(), uv, 64,
                                           64, 64, scratch.data(), Collect, &collected));
  EXPECT_FALSE(imgproc::ResizeNV12RowPairs(0, 4, frame.data(), uv, 64, 64, 64, scratch.data(),
                                           Collect, &collected));
  EXPECT_FALSE(imgproc::ResizeNV12RowPairs(4, 1, frame.data(), uv, 64, 64, 64, scratch.data(),
                                           Collect, &collected));
  // The three refused calls share one collector, so a pair delivered by any of them shows up here.
  EXPECT_EQ(collected.pairs, 0);
  // A null context is fine because Stop never looks at it.
  EXPECT_FALSE(imgproc::ResizeNV12RowPairs(4, 4, frame.data(), uv, 64, 64, 64, scratch.data(), Stop,
                                           nullptr));
}

// -------------------------------------------------- row-pair conversions

// Widths below, at and past whole 16-column blocks.
const int32_t kRowPairWidths[] = {2, 8, 14, 16, 18, 30, 32, 34, 48, 62, 64, 66, 100, 134, 224, 640};
const int32_t kUprightWidths[] = {2, 8, 14, 16, 18, 30, 32, 34, 48, 62, 100, 134, 224};

std::string KernelName(const kerneltest::ConvertVariant& variant) { return variant.kernel->name; }

using RowPairParam = std::tuple<kerneltest::ConvertVariant, int32_t, int32_t>;

class RowPairAgainstReference : public testing::TestWithParam<RowPairParam> {};

// Every normalisation.
TEST_P(RowPairAgainstReference, SameBytes) {
  const imgproc::ConvertKernel& kernel = *std::get<0>(GetParam()).kernel;
  // The variants are listed without regard to the running CPU, so support is checked before the
  // kernel runs; executing instructions the CPU lacks would kill the whole test program instead of
  // skipping one case.
  if (!imgproc::IsSupported(kernel)) GTEST_SKIP() << kernel.name << " is not supported by this CPU";
  const int32_t width = std::get<1>(GetParam());
  const int32_t swapRB = std::get<2>(GetParam());
  // The seed goes up by one per normalisation, so each gets different pixels: width 16 with swapRB
  // 1 starts at 161, then 162.
  uint32_t seed = static_cast<uint32_t>(width * 10 + swapRB);
  for (const kerneltest::NormParams& norm : kerneltest::kTestNorms) {
    SCOPED_TRACE(norm.name);
    RowPairKernelTester().width(width).norm(norm).swap_rb(swapRB).seed(seed++).Test(kernel);
  }
}

// Each combination of kernel, width and channel order becomes a test of its own, with a name
// ending such as _w16_swap1. The names have to stay unique within the suite, so a new parameter
// must also go into the name.
INSTANTIATE_TEST_SUITE_P(RowPairKernels, RowPairAgainstReference,
                         testing::Combine(testing::ValuesIn(kerneltest::RowPairVariants()),
                                          testing::ValuesIn(kRowPairWidths), testing::Values(0, 1)),
                         [](const testing::TestParamInfo<RowPairParam>& info) {
                           return KernelName(std::get<0>(info.param)) + "_w" +
                                  std::to_string(std::get<1>(info.param)) + "_swap" +
                                  std::to_string(std::get<2>(info.param));
                         });

using UprightParam = std::tuple<kerneltest::ConvertVariant, int32_t, Formula>;

class UprightRowPairAgainstReference : public testing::TestWithParam<UprightParam> {};

// Rows of an upright image take one formula throughout, as the scaled
// image's column they were: every normalisation, both channel orders.
TEST_P(UprightRowPairAgainstReference, SameBytes) {
  const imgproc::ConvertKernel& kernel = *std::get<0>(GetParam()).kernel;
  if (!imgproc::IsSupported(kernel)) GTEST_SKIP() << kernel.name << " is not supported by this CPU";
  const int32_t width = std::get<1>(GetParam());
  const Formula formula = std::get<2>(GetParam());
  // The two formulas start from different seeds, for width 16 at 160 for kBlock and 165 for kTail.
  uint32_t seed = static_cast<uint32_t>(width * 10 + (formula == Formula::kBlock ? 0 : 5));
  for (const kerneltest::NormParams& norm : kerneltest::kTestNorms) {
    // The channel order is looped over here, not made a test parameter, so the trace has to carry
    // it for a failure to be identifiable.
    for (int32_t swapRB = 0; swapRB <= 1; ++swapRB) {
      SCOPED_TRACE(testing::Message() << norm.name << " swapRB " << swapRB);
      RowPairKernelTester().width(width).norm(norm).swap_rb(swapRB).seed(seed++).TestUpright(
          kernel, formula);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RowPairKernels, UprightRowPairAgainstReference,
                         testing::Combine(testing::ValuesIn(kerneltest::RowPairVariants()),
                                          testing::ValuesIn(kUprightWidths),
                                          testing::Values(Formula::kBlock, Formula::kTail)),
                         [](const testing::TestParamInfo<UprightParam>& info) {
                           return KernelName(std::get<0>(info.param)) + "_w" +
                                  std::to_string(std::get<1>(info.param)) + "_" +
                                  kerneltest::FormulaName(std::get<2>(info.param));
                         });

// ----------------------------------------------------------- plane turns

struct PlaneShape {
  int32_t width;
  int32_t height;
};

// Sizes below, at and past whole 8 x 8 blocks.
const PlaneShape kPlaneShapes[] = {{1, 1},   {7, 3},     {8, 8},     {9, 8},   {8, 9},  {16, 24},
                                   {17, 23}, {134, 224}, {224, 134}, {31, 64}, {64, 31}};

void PrintTo(const PlaneShape& s, std::ostream* os) { *os << s.width << "x" << s.height; }

using PlaneParam = std::tuple<kerneltest::RotateVariant, uint32_t, PlaneShape>;

class PlaneQuarterTurnAgainstReference : public testing::TestWithParam<PlaneParam> {};

// Both quarter turns, rows with gaps after them.
TEST_P(PlaneQuarterTurnAgainstReference, SameBytes) {
  const imgproc::RotateKernel& kernels = *std::get<0>(GetParam()).kernel;
  if (!imgproc::IsSupported(kernels))
    GTEST_SKIP() << kernels.name << " is not supported by this CPU";
  // Pixels of 1 or 2 bytes, the values instantiated below.
  const uint32_t bytes = std::get<1>(GetParam());
  const PlaneShape& s = std::get<2>(GetParam());
  // The destination stride is built from the height because a quarter turn makes each source
  // column a row. For 134 x 224 with 2 bytes the strides are 2 * 134 + 3 = 271 and 2 * 224 + 5 =
  // 453; being odd, they also put successive rows at alternating odd and even addresses.
  const PlaneRotateTester tester = PlaneRotateTester()
                                       .bytes_per_pixel(bytes)
                                       .width(s.width)
                                       .height(s.height)
                                       .src_stride(int64_t{bytes} * s.width + 3)
                                       .dst_stride(int64_t{bytes} * s.height + 5)
                                       .seed(static_cast<uint32_t>(s.width * 1000 + s.height));
  tester.Test(kernels, Turn::k90);
  tester.Test(kernels, Turn::k270);
}

INSTANTIATE_TEST_SUITE_P(RotateKernels, PlaneQuarterTurnAgainstReference,
                         testing::Combine(testing::ValuesIn(kerneltest::RotateVariants()),
                                          testing::Values(1u, 2u), testing::ValuesIn(kPlaneShapes)),
                         [](const testing::TestParamInfo<PlaneParam>& info) {
                           const PlaneShape& s = std::get<2>(info.param);
                           return std::string(std::get<0>(info.param).kernel->name) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "byte_" +
                                  std::to_string(s.width) + "x" + std::to_string(s.height);
                         });

}  // namespace
