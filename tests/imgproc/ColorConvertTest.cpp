/*
 * Tests the conversion of NV12 images to normalised 8-bit RGB on a canvas that may be larger than
 * the image. Parameterised suites run the vector kernels over many shapes and over an image with
 * every chroma pair, leaving the comparison to ConvertKernelTester. The value tests build small
 * images and pass them through ConvertChecked, which runs the reference and the public function on
 * equally filled canvases, then look at chosen bytes of the result. Canvases are filled with
 * kUntouched first, so a byte that was not written can be recognised. The refusal test calls the
 * public function directly and compares its return value, the canvas and the log line.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "KernelTesters.h"
#include "common/Frames.h"
#include "common/TestSupport.h"
#include "imgproc/ColorConvert.h"
#include "imgproc/ColorConvertKernels.h"

namespace {

using Bytes = std::vector<uint8_t>;

using kerneltest::ConvertKernelTester;
using kerneltest::kUntouched;
using Norm = kerneltest::NormParams;
const Norm& kEngine = kerneltest::kEngineNorm;
const Norm& kIdentity = kerneltest::kIdentityNorm;

// The yuv bytes are width * height luma samples followed by half as many chroma bytes, with U
// before V in each pair.
struct Image {
  int32_t width, height;
  Bytes yuv;
};

Image RandomImage(int32_t width, int32_t height, uint32_t seed) {
  return Image{width, height, testsupport::RandomFrame(width, height, seed)};
}

// An image whose every luma sample is y and every chroma pair (u, v).
Image UniformImage(int32_t width, int32_t height, uint8_t y, uint8_t u, uint8_t v) {
  // The cast comes first so that the whole product is computed in size_t. A 40 x 2 image takes 80
  // luma and 40 chroma bytes, 120 in all.
  Image image{width, height, Bytes(static_cast<size_t>(width) * height * 3 / 2)};
  const size_t luma = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < image.yuv.size(); ++i) {
    image.yuv[i] = i < luma ? y : ((i - luma) % 2 == 0 ? u : v);
  }
  return image;
}

struct Canvas {
  int32_t width, height;
  Bytes bytes;
  // Rows are packed with 3 bytes per pixel and no padding: on a canvas 44 wide, pixel (2, 1)
  // starts at byte 3 * (44 + 2) = 138.
  const uint8_t* Pixel(int32_t x, int32_t y) const { return &bytes[3 * (y * width + x)]; }
};

Canvas FreshCanvas(int32_t width, int32_t height) {
  return Canvas{width, height, Bytes(3 * static_cast<size_t>(width) * height, kUntouched)};
}

using ConvertFn = int32_t (*)(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t,
                              const float*, const float*, float, float, float, int32_t);

// The reference and the public function share one signature, so this single call serves both and
// they cannot be given different arguments by mistake.
int32_t Convert(ConvertFn fn, const Image& image, Canvas* canvas, const Norm& norm,
                int32_t swapRB) {
  return fn(image.yuv.data(), canvas->bytes.data(), image.width, image.height, canvas->width,
            canvas->height, norm.mean, norm.std, norm.rangeMin, norm.rangeSpan, norm.pixelMax,
            swapRB);
}

// Converts with the public function and checks it against the reference.
Canvas ConvertChecked(const Image& image, int32_t canvasWidth, int32_t canvasHeight,
                      const Norm& norm, int32_t swapRB = 0) {
  // Both canvases start with the same fill, so comparing all bytes also catches a write outside
  // the image rectangle by just one of the two functions.
  Canvas expected = FreshCanvas(canvasWidth, canvasHeight);
  Canvas actual = FreshCanvas(canvasWidth, canvasHeight);
  EXPECT_EQ(Convert(cvtNV12ToRGBNormU8Padding_C, image, &expected, norm, swapRB), 0);
  EXPECT_EQ(Convert(cvtNV12ToRGBNormU8Padding, image, &actual, norm, swapRB), 0);
  EXPECT_EQ(actual.bytes, expected.bytes);
  return actual;
}

// Formats a pointer with %p, as the expected log messages need it. Null pointers are not passed
// here; the messages spell them as (nil), the glibc form.
std::string Pointer(const void* p) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", p);
  return text;
}

// Copies the three bytes into a vector, so that gtest compares them by value and prints them when
// they differ.
std::vector<uint8_t> PixelBytes(const Canvas& canvas, int32_t x, int32_t y) {
  return std::vector<uint8_t>(canvas.Pixel(x, y), canvas.Pixel(x, y) + 3);
}

// ------------------------------------------------- variants and reference

// The vector kernels take 16 columns of a row pair at a time (the table
// kernel 16 blocks per piece); the columns after the last full block go
// through the scalar tail. Widths (even, as NV12 needs) cover below one
// block, one block, one block and one pair more, and several blocks (up to
// more than one piece) with every tail; heights one row (nothing converted),
// one pair, odd heights (the last row left) and several pairs. Canvases wider
// or taller than the image leave bytes that must stay untouched; packed
// canvases end at the guard page.
struct ConvertShape {
  int32_t width, height, canvasWidth, canvasHeight;
  // Used when a shape gives only its four sizes. Both offsets go to the tester's src_offset and
  // dst_offset.
  size_t srcOffset = 1;
  size_t dstOffset = 3;
};

std::vector<ConvertShape> ConvertShapes() {
  const int32_t widths[] = {2,  8,  14, 16, 18,  30,  32,  34,  40,
                            52, 62, 64, 70, 106, 124, 224, 256, 278};
  std::vector<ConvertShape> shapes;
  size_t offset = 0;
  for (int32_t w : widths) {
    // The two remainders repeat together only after 20 steps, so the 18 widths each get a
    // different pair of offsets. Index 4 (width 18) gets 0 and 4, index 5 (width 30) gets 1 and 0.
    shapes.push_back({w, 2, w, 2, offset % 4, offset % 5});
    // The same width with an odd height, on a canvas three columns wider and one row taller. Width
    // 16 becomes 16 x 5 on 19 x 6, where rows 4 and 5 and columns 16 to 18 must stay untouched.
    shapes.push_back({w, 5, w + 3, 6});
    ++offset;
  }
  // Shapes the loop does not reach: single rows, height 3, taller images and a width beyond two
  // table pieces, since 528 = 2 * 256 + 16.
  const ConvertShape extra[] = {
      {34, 1, 34, 1},   {224, 1, 227, 2}, {18, 3, 18, 3, 0, 0},   {62, 3, 62, 4},   {40, 8, 40, 8},
      {278, 8, 281, 9}, {14, 6, 15, 6},   {528, 4, 528, 4, 0, 0}, {100, 8, 103, 8},
  };
  shapes.insert(shapes.end(), std::begin(extra), std::end(extra));
  return shapes;
}

// The name becomes part of a gtest name, which must be unique and hold only letters, digits and
// underscores. {14, 6, 15, 6} gives w14_h6_c15x6, and a packed canvas adds no suffix. The offsets
// are left out, so two shapes in one list must not differ in their offsets alone.
std::string ConvertShapeName(const ConvertShape& s) {
  std::string name = "w" + std::to_string(s.width) + "_h" + std::to_string(s.height);
  if (s.canvasWidth != s.width || s.canvasHeight != s.height) {
    name += "_c" + std::to_string(s.canvasWidth) + "x" + std::to_string(s.canvasHeight);
  }
  return name;
}

// gtest finds this overload by argument-dependent lookup and prints the shape's name in failure
// messages instead of its raw bytes.
void PrintTo(const ConvertShape& s, std::ostream* os) { *os << ConvertShapeName(s); }

using ConvertParam = std::tuple<kerneltest::ConvertVariant, ConvertShape>;

class ConvertAgainstReference : public testing::TestWithParam<ConvertParam> {};

// Every normalisation, both channel orders.
TEST_P(ConvertAgainstReference, SameBytes) {
  const imgproc::ConvertKernel& kernel = *std::get<0>(GetParam()).kernel;
  if (!imgproc::IsSupported(kernel)) GTEST_SKIP() << kernel.name << " is not supported by this CPU";
  const ConvertShape& s = std::get<1>(GetParam());
  // The seed depends only on the shape and the position in the loops below, so a failure can be
  // repeated. A 40 x 8 image starts at 40008, and each normalisation and channel order then gets
  // the next number.
  uint32_t seed = static_cast<uint32_t>(s.width * 1000 + s.height);
  for (const Norm& norm : kerneltest::kTestNorms) {
    for (int32_t swapRB = 0; swapRB <= 1; ++swapRB) {
      SCOPED_TRACE(testing::Message() << norm.name << " swapRB " << swapRB);
      ConvertKernelTester()
          .width(s.width)
          .height(s.height)
          .canvas_width(s.canvasWidth)
          .canvas_height(s.canvasHeight)
          .src_offset(s.srcOffset)
          .dst_offset(s.dstOffset)
          .norm(norm)
          .swap_rb(swapRB)
          .seed(seed++)
          .Test(kernel);
    }
  }
}

// Every variant is paired with every shape. The kernel name has to lead the test name, because the
// shape part repeats for each kernel.
INSTANTIATE_TEST_SUITE_P(ConvertKernels, ConvertAgainstReference,
                         testing::Combine(testing::ValuesIn(kerneltest::ConvertVariants()),
                                          testing::ValuesIn(ConvertShapes())),
                         [](const testing::TestParamInfo<ConvertParam>& info) {
                           return std::string(std::get<0>(info.param).kernel->name) + "_" +
                                  ConvertShapeName(std::get<1>(info.param));
                         });
// Targets without a vector path have no variant beside the reference.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ConvertAgainstReference);

// Chroma pair (k, q) of a 512 x 512 image is (U, V) = (k, q), so every pair
// occurs once, with luma 0 and 255 (the ends of every sum) and two others.
Bytes EveryChromaPairImage() {
  const int32_t side = 512;
  Bytes yuv(static_cast<size_t>(side) * side * 3 / 2);
  uint8_t* luma = yuv.data();
  uint8_t* chroma = luma + side * side;
  // Half of 512 is 256, so k and q each run through all byte values. For k = 3, q = 2 the pair is
  // at chroma bytes 1030 and 1031, and its four luma samples are at 2054, 2055, 2566 and 2567.
  for (int32_t q = 0; q < side / 2; ++q) {
    for (int32_t k = 0; k < side / 2; ++k) {
      chroma[q * side + 2 * k] = static_cast<uint8_t>(k);
      chroma[q * side + 2 * k + 1] = static_cast<uint8_t>(q);
      luma[2 * q * side + 2 * k] = 0;
      luma[2 * q * side + 2 * k + 1] = 255;
      // The casts keep the sum modulo 256: k = 3, q = 2 gives 133 here and 386 - 256 = 130 on the
      // next line. As 37 and 91 are odd, each formula takes all 256 luma values while k runs along
      // a row.
      luma[(2 * q + 1) * side + 2 * k] = static_cast<uint8_t>(k * 37 + q * 11);
      luma[(2 * q + 1) * side + 2 * k + 1] = static_cast<uint8_t>(k * 91 + q * 53 + 7);
    }
  }
  return yuv;
}

class ConvertEveryChromaPair : public testing::TestWithParam<kerneltest::ConvertVariant> {};

TEST_P(ConvertEveryChromaPair, SameBytes) {
  const imgproc::ConvertKernel& kernel = *GetParam().kernel;
  if (!imgproc::IsSupported(kernel)) GTEST_SKIP() << kernel.name << " is not supported by this CPU";
  const Bytes image = EveryChromaPairImage();
  for (const Norm& norm : {kIdentity, kEngine}) {
    SCOPED_TRACE(norm.name);
    // A width of 512 is exactly 32 blocks of 16 columns, so no pair falls into the scalar tail and
    // the vector code sees all of them.
    ConvertKernelTester().width(512).height(512).image(image).norm(norm).Test(kernel);
  }
}

INSTANTIATE_TEST_SUITE_P(ConvertKernels, ConvertEveryChromaPair,
                         testing::ValuesIn(kerneltest::ConvertVariants()),
                         [](const testing::TestParamInfo<kerneltest::ConvertVariant>& info) {
                           return std::string(info.param.kernel->name);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ConvertEveryChromaPair);

class ConvertPublic : public testing::TestWithParam<ConvertShape> {};

// cvtNV12ToRGBNormU8Padding runs the variant it chooses.
TEST_P(ConvertPublic, SameBytesAsTheReference) {
  const ConvertShape& s = GetParam();
  for (int32_t swapRB = 0; swapRB <= 1; ++swapRB) {
    SCOPED_TRACE(testing::Message() << "swapRB " << swapRB);
    ConvertKernelTester()
        .width(s.width)
        .height(s.height)
        .canvas_width(s.canvasWidth)
        .canvas_height(s.canvasHeight)
        .norm(kEngine)
        .swap_rb(swapRB)
        .TestPublic();
  }
}

// The shapes take a packed canvas of whole blocks, a tail with an odd height, a width below one
// block and a width of more than one table piece.
INSTANTIATE_TEST_SUITE_P(Public, ConvertPublic,
                         testing::Values(ConvertShape{224, 224, 224, 224, 0, 0},
                                         ConvertShape{40, 5, 44, 7}, ConvertShape{14, 6, 15, 6},
                                         ConvertShape{278, 8, 281, 9}),
                         [](const testing::TestParamInfo<ConvertShape>& info) {
                           return ConvertShapeName(info.param);
                         });

// ------------------------------------------------------------ value tests

struct FixedPointCase {
  uint8_t y, u, v;
  // The expected RGB bytes for a column inside a full block of 16 and for one in the scalar tail.
  // They can differ by rounding, as in the second case, where green is 231 in a block and 230 in
  // the tail.
  std::vector<uint8_t> block, tail;
};

TEST(ConvertNV12ToRGBNorm, BlockAndTailColumnsUseTheirOwnFormula) {
  // Only the second case tells the two formulas apart; the others fix values on which they agree.
  // Luma 0 and 16 with neutral chroma both give 0, the lower end of the range.
  const FixedPointCase cases[] = {
      {128, 128, 128, {131, 131, 131}, {131, 131, 131}},
      {255, 255, 128, {255, 231, 255}, {255, 230, 255}},
      {0, 128, 128, {0, 0, 0}, {0, 0, 0}},
      {16, 128, 128, {0, 0, 0}, {0, 0, 0}},
  };
  for (const FixedPointCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.y} << "," << int{c.u} << "," << int{c.v});
    // Width 40: columns 0-31 are block columns, 32-39 tail columns.
    const Canvas wide = ConvertChecked(UniformImage(40, 2, c.y, c.u, c.v), 40, 2, kIdentity);
    for (int32_t row = 0; row < 2; ++row) {
      // Columns 0 and 31 are the ends of the two full blocks and 32 and 39 the ends of the tail,
      // so a boundary moved by even one column shows up.
      EXPECT_EQ(PixelBytes(wide, 0, row), c.block);
      EXPECT_EQ(PixelBytes(wide, 31, row), c.block);
      EXPECT_EQ(PixelBytes(wide, 32, row), c.tail);
      EXPECT_EQ(PixelBytes(wide, 39, row), c.tail);
    }
    // Below one block every column is a tail column.
    const Canvas narrow = ConvertChecked(UniformImage(14, 2, c.y, c.u, c.v), 14, 2, kIdentity);
    EXPECT_EQ(PixelBytes(narrow, 0, 0), c.tail);
    EXPECT_EQ(PixelBytes(narrow, 13, 1), c.tail);
  }
}

TEST(ConvertNV12ToRGBNorm, EngineParametersNormaliseEachChannel) {
  // Y = U = V = 128 gives 131 in every channel, Y = 0 with neutral chroma 0.
  const struct {
    uint8_t y;
    std::vector<uint8_t> rgb;
  } cases[] = {{128, {120, 125, 135}}, {0, {11, 14, 29}}};
  // One expectation serves both widths, because the block and tail formulas agree on these two
  // grey inputs.
  for (const auto& c : cases) {
    for (int32_t width : {16, 8}) {  // a block column and a tail column
      const Canvas canvas =
          ConvertChecked(UniformImage(width, 2, c.y, 128, 128), width, 2, kEngine);
      EXPECT_EQ(PixelBytes(canvas, 0, 0), c.rgb) << int{c.y} << " width " << width;
    }
  }
}

TEST(ConvertNV12ToRGBNorm, SwapRBWritesBlueFirstWithBlueParameters) {
  // Each channel has its own mean and deviation. With equal ones, a kernel that swapped the bytes
  // but left the parameters in place would still pass.
  const Norm norm = {"distinct", {10, 60, 110}, {30, 40, 50}, -1.0f, 6.0f, 255.0f};
  const Image image = RandomImage(40, 4, 77);
  const Canvas rgb = ConvertChecked(image, 40, 4, norm, 0);
  const Canvas bgr = ConvertChecked(image, 40, 4, norm, 1);
  size_t differing = 0;
  for (size_t i = 0; i < rgb.bytes.size(); i += 3) {
    EXPECT_EQ(bgr.bytes[i], rgb.bytes[i + 2]);
    EXPECT_EQ(bgr.bytes[i + 1], rgb.bytes[i + 1]);
    EXPECT_EQ(bgr.bytes[i + 2], rgb.bytes[i]);
    differing += rgb.bytes[i] != rgb.bytes[i + 2];
  }
  // Guards against an image on which a swap would not show. The canvas has 480 bytes or 160
  // pixels, so red and blue must differ in more than 80 of them, over half.
  EXPECT_GT(differing, rgb.bytes.size() / 6);
  // Any value other than 0 swaps.
  EXPECT_EQ(ConvertChecked(image, 40, 4, norm, 2).bytes, bgr.bytes);
}

TEST(ConvertNV12ToRGBNorm, OutOfRangeValuesSaturateInEveryColumn) {
  const Image image = RandomImage(40, 2, 5);
  // rangeMin far above the values: every u is negative.
  const Norm low = {"low", {0, 0, 0}, {1, 1, 1}, 300.0f, 1.0f, 255.0f};
  // rangeMin far below: every u is above 255.
  const Norm high = {"high", {0, 0, 0}, {1, 1, 1}, -10.0f, 1.0f, 255.0f};
  // Width 40 has block and tail columns, and the packed canvas leaves no byte outside the image,
  // so all 240 bytes must be at the limit.
  EXPECT_EQ(ConvertChecked(image, 40, 2, low).bytes, Bytes(3 * 40 * 2, 0));
  EXPECT_EQ(ConvertChecked(image, 40, 2, high).bytes, Bytes(3 * 40 * 2, 255));
}

TEST(ConvertNV12ToRGBNorm, OnlyTheImageRectangleOfTheCanvasIsWritten) {
  const struct {
    // rowsWritten is the height rounded down to an even number, because rows are converted in
    // pairs that share one chroma row: 5 gives 4 and 1 gives 0.
    int32_t width, height, canvasWidth, canvasHeight, rowsWritten;
  } cases[] = {
      {40, 4, 40, 4, 4},  // packed
      {40, 5, 44, 7, 4},  // odd height: the last row is left
      {20, 1, 20, 1, 0},  // a single row converts nothing
      {14, 6, 15, 6, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << " on " << c.canvasWidth << "x" << c.canvasHeight);
    const Canvas canvas =
        ConvertChecked(RandomImage(c.width, c.height, 9), c.canvasWidth, c.canvasHeight, kIdentity);
    for (int32_t y = 0; y < c.canvasHeight; ++y) {
      for (int32_t x = 0; x < c.canvasWidth; ++x) {
        const bool inside = x < c.width && y < c.rowsWritten;
        // Identity parameters never give 0xA5 for all three bytes of a
        // random pixel in practice; the outside must be exactly untouched.
        const bool untouched = PixelBytes(canvas, x, y) == Bytes(3, kUntouched);
        if (!inside) {
          // ASSERT ends the test at the first wrong pixel instead of reporting each one of a wrong
          // area.
          ASSERT_TRUE(untouched) << x << "," << y;
        } else {
          ASSERT_FALSE(untouched) << x << "," << y;
        }
      }
    }
  }
}

struct RefusedConvert {
  const char* name;
  // A set flag makes the call pass null for that argument in place of the real pointer.
  bool nullYuv, nullRgb, nullStd;
  int32_t width, height, canvasWidth, canvasHeight;
  Norm norm;
  std::string message;
};

TEST(ConvertNV12ToRGBNorm, RefusalsWriteNothing) {
  // Image and canvas are 42 x 4, at least as large as every size in the table, so a call that
  // failed to refuse would still stay within both buffers.
  const Image image = RandomImage(42, 4, 3);
  Canvas canvas = FreshCanvas(42, 4);
  // This address goes into an expected message below. It stays valid because the refill in the
  // loop assigns the same number of bytes and so keeps the allocation.
  const uint8_t* canvasBytes = canvas.bytes.data();
  // Only the middle deviation is zero, so a check of the first channel alone would let it pass.
  // The infinite mean below is placed the same way.
  const Norm zeroStd = {"zero std", {0, 0, 0}, {1, 0, 1}, 0.0f, 255.0f, 255.0f};
  const Norm zeroSpan = {"zero span", {0, 0, 0}, {1, 1, 1}, 0.0f, 0.0f, 255.0f};
  const Norm infinite = {
      "infinite", {0, std::numeric_limits<float>::infinity(), 0}, {1, 1, 1}, 0.0f, 255.0f, 255.0f};
  // Some rows also fix the order of the checks: width 41 on a canvas of 40 is both too wide and
  // odd, and the size message is expected. The odd width row uses a canvas of 42, so that oddness
  // is the only reason left.
  const RefusedConvert cases[] = {
      {"null image", true, false, false, 40, 4, 40, 4, kEngine,
       "invalid param: pYuv((nil)), pRgbU8(" + Pointer(canvasBytes) + ")"},
      {"null canvas", false, true, false, 40, 4, 40, 4, kEngine,
       "invalid param: pYuv(" + Pointer(image.yuv.data()) + "), pRgbU8((nil))"},
      {"wider than the canvas", false, false, false, 41, 4, 40, 4, kEngine,
       "invalid param: imgWidth(41), imgHeight(4), canvasWidth(40), canvasHeight(4)"},
      {"taller than the canvas", false, false, false, 40, 4, 40, 3, kEngine,
       "invalid param: imgWidth(40), imgHeight(4), canvasWidth(40), canvasHeight(3)"},
      {"odd width", false, false, false, 41, 4, 42, 4, kEngine,
       "invalid param: imgWidth(41) is odd, NV12 rows hold whole U, V pairs"},
      {"null deviations", false, false, true, 40, 4, 40, 4, kEngine,
       "invalid param: channelMean(%p), channelStd((nil))"},
      {"zero deviation", false, false, false, 40, 4, 40, 4, zeroStd,
       "invalid param: channelMean(0.000000, 0.000000, 0.000000), channelStd(1.000000, 0.000000, "
       "1.000000), rangeMin(0.000000), rangeSpan(255.000000), pixelMax(255.000000)"},
      {"zero span", false, false, false, 40, 4, 40, 4, zeroSpan,
       "invalid param: channelMean(0.000000, 0.000000, 0.000000), channelStd(1.000000, 1.000000, "
       "1.000000), rangeMin(0.000000), rangeSpan(0.000000), pixelMax(255.000000)"},
      {"infinite mean", false, false, false, 40, 4, 40, 4, infinite,
       "invalid param: channelMean(0.000000, inf, 0.000000), channelStd(1.000000, 1.000000, "
       "1.000000), rangeMin(0.000000), rangeSpan(255.000000), pixelMax(255.000000)"},
  };
  for (const RefusedConvert& c : cases) {
    SCOPED_TRACE(c.name);
    canvas.bytes.assign(canvas.bytes.size(), kUntouched);
    // A new capture for each case, so the lines read below come from this call alone.
    const testsupport::LogCapture log;
    EXPECT_EQ(cvtNV12ToRGBNormU8Padding(c.nullYuv ? nullptr : image.yuv.data(),
                                        c.nullRgb ? nullptr : canvas.bytes.data(), c.width,
                                        c.height, c.canvasWidth, c.canvasHeight, c.norm.mean,
                                        c.nullStd ? nullptr : c.norm.std, c.norm.rangeMin,
                                        c.norm.rangeSpan, c.norm.pixelMax, 0),
              -1);
    EXPECT_EQ(canvas.bytes, Bytes(canvas.bytes.size(), kUntouched));
    const std::vector<std::string> lines = testsupport::MaskLineNumbers(log.Lines());
    // ASSERT, because lines[0] is read below and must exist.
    ASSERT_EQ(lines.size(), 1u);
    std::string message = c.message;
    // The norm is copied into the table, so the address of its mean array is not known while the
    // table is being written. The %p in the message is replaced here by the address that was
    // passed to the call.
    const size_t mark = message.find("%p");
    if (mark != std::string::npos) message.replace(mark, 2, Pointer(c.norm.mean));
    EXPECT_EQ(lines[0],
              "E/PXM.QxActionAssessment.ImgProcessUtils: [cvtNV12ToRGBN, ###] " + message);
  }
}

}  // namespace
