#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "KernelTesters.h"
#include "common/Frames.h"
#include "imgproc/RotateRGB.h"

namespace {

// An image in a buffer with guard bytes before and after it and, between
// rows, the gap of a stride wider than the pixels.
constexpr size_t kGuardBytes = 64;
using kerneltest::kUntouched;

struct Canvas {
  int32_t width;
  int32_t height;
  int64_t stride;
  std::vector<uint8_t> bytes;

  Canvas(int32_t w, int32_t h, int64_t s)
      : width(w),
        height(h),
        stride(s),
        bytes(2 * kGuardBytes + static_cast<size_t>(s) * static_cast<size_t>(h), kUntouched) {}
  uint8_t* pixels() { return bytes.data() + kGuardBytes; }
  const uint8_t* pixels() const { return bytes.data() + kGuardBytes; }
  const uint8_t* Pixel(int32_t x, int32_t y, int32_t pixelBytes = 3) const {
    return pixels() + y * stride + pixelBytes * x;
  }
};

// Random rows (row gaps included); the guards keep kUntouched.
Canvas RandomImage(int32_t w, int32_t h, int64_t s, uint32_t seed) {
  Canvas image(w, h, s);
  testsupport::FillRandom(image.pixels(), static_cast<size_t>(s * h), seed);
  return image;
}

// ------------------------------------------------- variants and reference

// The quarter turns move strips of 8 source rows in 8 x 8 pixel blocks (the
// AVX2 and NEON sets two blocks at once, a lone last block on its own), the
// pixels right of the last full block and below the last full strip one at
// a time. Sizes cover below one block, one block, one block and one more,
// odd and even block counts with every leftover, strides padded on either
// side.
struct RotateShape {
  int32_t width;
  int32_t height;
  int64_t extraSrcStride;  // bytes beyond 3 * width
  int64_t extraDstStride;  // bytes beyond 3 * height
  size_t srcOffset = 1;
  size_t dstOffset = 3;
};

const RotateShape kQuarterTurnShapes[] = {
    {1, 1, 0, 0, 0, 0}, {3, 2, 0, 0},     {7, 7, 0, 0},   {5, 40, 0, 0},   {40, 5, 0, 0},
    {8, 8, 0, 0, 0, 0}, {9, 9, 0, 0},     {16, 8, 0, 0},  {8, 16, 0, 0},   {24, 8, 0, 0, 5, 7},
    {20, 12, 0, 0},     {33, 17, 0, 0},   {17, 33, 7, 5}, {24, 16, 24, 1}, {20, 12, 3, 48},
    {31, 15, 0, 0},     {26, 14, 0, 0},   {14, 11, 5, 3}, {47, 23, 1, 2},  {224, 168, 0, 0},
    {224, 168, 13, 24}, {640, 480, 0, 0},
};

// The half turn reverses the sequence of all pixels, 8 at a time (the AVX2
// and NEON sets 16 at a time, NEON 128 at a time), the last count mod 8 one
// at a time. Pixel counts cover every leftover 0 .. 7, no group, one group,
// odd and even group counts, and more than 16 groups.
const RotateShape kHalfTurnShapes[] = {
    {1, 1, 0, 0, 0, 0}, {3, 2, 0, 0},     {7, 1, 0, 0},         {8, 1, 0, 0, 0, 0},
    {5, 2, 0, 0},       {11, 1, 0, 0},    {3, 4, 0, 0},         {13, 1, 0, 0},
    {5, 3, 0, 0},       {7, 7, 0, 0},     {8, 8, 0, 0},         {20, 12, 0, 0},
    {25, 7, 0, 0},      {33, 17, 0, 0},   {17, 33, 0, 0, 4, 6}, {24, 16, 0, 0},
    {224, 168, 0, 0},   {640, 480, 0, 0},
};

using kerneltest::RotateKernelTester;
using kerneltest::Turn;

std::string RotateShapeName(const RotateShape& s) {
  std::string name = std::to_string(s.width) + "x" + std::to_string(s.height);
  if (s.extraSrcStride != 0 || s.extraDstStride != 0) {
    name += "_s" + std::to_string(s.extraSrcStride) + "_d" + std::to_string(s.extraDstStride);
  }
  if (s.srcOffset != 1 || s.dstOffset != 3) {
    name += "_o" + std::to_string(s.srcOffset) + "_" + std::to_string(s.dstOffset);
  }
  return name;
}

void PrintTo(const RotateShape& s, std::ostream* os) { *os << RotateShapeName(s); }

RotateKernelTester TesterFor(const RotateShape& s) {
  return RotateKernelTester()
      .width(s.width)
      .height(s.height)
      .src_stride(3 * int64_t{s.width} + s.extraSrcStride)
      .dst_stride(3 * int64_t{s.height} + s.extraDstStride)
      .src_offset(s.srcOffset)
      .dst_offset(s.dstOffset)
      .seed(static_cast<uint32_t>(s.width * 1000 + s.height));
}

using RotateParam = std::tuple<kerneltest::RotateVariant, RotateShape>;

std::string RotateParamName(const testing::TestParamInfo<RotateParam>& info) {
  return std::string(std::get<0>(info.param).kernel->name) + "_" +
         RotateShapeName(std::get<1>(info.param));
}

class QuarterTurnAgainstReference : public testing::TestWithParam<RotateParam> {};

TEST_P(QuarterTurnAgainstReference, SameBytes) {
  const imgproc::RotateKernel& kernels = *std::get<0>(GetParam()).kernel;
  if (!imgproc::IsSupported(kernels))
    GTEST_SKIP() << kernels.name << " is not supported by this CPU";
  const RotateKernelTester tester = TesterFor(std::get<1>(GetParam()));
  tester.Test(*std::get<0>(GetParam()).kernel, Turn::k90);
  tester.Test(*std::get<0>(GetParam()).kernel, Turn::k270);
}

INSTANTIATE_TEST_SUITE_P(RotateKernels, QuarterTurnAgainstReference,
                         testing::Combine(testing::ValuesIn(kerneltest::RotateVariants()),
                                          testing::ValuesIn(kQuarterTurnShapes)),
                         RotateParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(QuarterTurnAgainstReference);

class HalfTurnAgainstReference : public testing::TestWithParam<RotateParam> {};

TEST_P(HalfTurnAgainstReference, SameBytes) {
  const imgproc::RotateKernel& kernels = *std::get<0>(GetParam()).kernel;
  if (!imgproc::IsSupported(kernels))
    GTEST_SKIP() << kernels.name << " is not supported by this CPU";
  TesterFor(std::get<1>(GetParam())).Test(*std::get<0>(GetParam()).kernel, Turn::k180);
}

INSTANTIATE_TEST_SUITE_P(RotateKernels, HalfTurnAgainstReference,
                         testing::Combine(testing::ValuesIn(kerneltest::RotateVariants()),
                                          testing::ValuesIn(kHalfTurnShapes)),
                         RotateParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(HalfTurnAgainstReference);

class RotatePublic : public testing::TestWithParam<RotateShape> {};

// RotateRGB90 / RotateRGB180 / RotateRGB270 with 3-byte pixels run the set
// they choose.
TEST_P(RotatePublic, SameBytesAsTheReference) {
  const RotateKernelTester tester = TesterFor(GetParam());
  for (Turn turn : {Turn::k90, Turn::k180, Turn::k270}) tester.TestPublic(turn);
}

INSTANTIATE_TEST_SUITE_P(Public, RotatePublic,
                         testing::Values(RotateShape{20, 12, 3, 48}, RotateShape{33, 17, 0, 0},
                                         RotateShape{224, 168, 13, 24}),
                         [](const testing::TestParamInfo<RotateShape>& info) {
                           return RotateShapeName(info.param);
                         });

// ------------------------------------------------------------ value tests

// Pixels that carry their own coordinates (x, y, tag) show where each one
// lands.
Canvas CoordinateImage(int32_t width, int32_t height, int32_t pixelBytes) {
  Canvas image(width, height, int64_t{pixelBytes} * width);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = image.pixels() + y * image.stride + pixelBytes * x;
      for (int32_t b = 0; b < pixelBytes; ++b) p[b] = static_cast<uint8_t>(b == 0 ? x : y + 16 * b);
    }
  }
  return image;
}

struct MappingCase {
  int32_t width;
  int32_t height;
  int32_t pixelBytes;
};

std::string MappingName(const MappingCase& m) {
  return std::to_string(m.width) + "x" + std::to_string(m.height) + "_bpp" +
         std::to_string(m.pixelBytes);
}
void PrintTo(const MappingCase& m, std::ostream* os) { *os << MappingName(m); }

class RotateMapping : public ::testing::TestWithParam<MappingCase> {};

// Destination pixel (c, r) of a quarter turn clockwise holds source pixel
// (r, H - 1 - c), of the counter-clockwise turn (W - 1 - r, c), of the half
// turn (W - 1 - c, H - 1 - r).
TEST_P(RotateMapping, EveryPixelFromItsSource) {
  const MappingCase& m = GetParam();
  const Canvas src = CoordinateImage(m.width, m.height, m.pixelBytes);
  const int32_t w = m.width;
  const int32_t h = m.height;
  const int64_t bpp = m.pixelBytes;

  Canvas d90(h, w, bpp * h);
  Canvas d270(h, w, bpp * h);
  RotateRGB90(src.pixels(), src.stride, d90.pixels(), d90.stride, w, h, m.pixelBytes);
  RotateRGB270(src.pixels(), src.stride, d270.pixels(), d270.stride, w, h, m.pixelBytes);
  for (int32_t r = 0; r < w; ++r) {
    for (int32_t c = 0; c < h; ++c) {
      ASSERT_EQ(0, std::memcmp(d90.Pixel(c, r, m.pixelBytes), src.Pixel(r, h - 1 - c, m.pixelBytes),
                               m.pixelBytes))
          << "90 at " << c << "," << r;
      ASSERT_EQ(0, std::memcmp(d270.Pixel(c, r, m.pixelBytes),
                               src.Pixel(w - 1 - r, c, m.pixelBytes), m.pixelBytes))
          << "270 at " << c << "," << r;
    }
  }
  if (m.pixelBytes != 3) return;
  Canvas d180(w, h, 3 * int64_t{w});
  RotateRGB180(src.pixels(), d180.pixels(), w, h);
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t c = 0; c < w; ++c) {
      ASSERT_EQ(0, std::memcmp(d180.Pixel(c, r), src.Pixel(w - 1 - c, h - 1 - r), 3))
          << "180 at " << c << "," << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RotateMapping,
                         ::testing::Values(MappingCase{16, 8, 3}, MappingCase{20, 12, 3},
                                           MappingCase{5, 3, 3}, MappingCase{9, 11, 4},
                                           MappingCase{6, 13, 1}),
                         [](const ::testing::TestParamInfo<MappingCase>& info) {
                           return MappingName(info.param);
                         });

// The 3 x 2 image numbered 1 2 3 / 4 5 6, listed row by row after each turn.
TEST(RotateRGB, ThreeByTwoExample) {
  const std::vector<uint8_t> src = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6};
  const auto numbers = [](const std::vector<uint8_t>& image) {
    std::vector<int> n;
    for (size_t i = 0; i < image.size(); i += 3) n.push_back(image[i]);
    return n;
  };
  std::vector<uint8_t> dst(18, 0);
  RotateRGB90(src.data(), 9, dst.data(), 6, 3, 2, 3);
  EXPECT_EQ(numbers(dst), (std::vector<int>{4, 1, 5, 2, 6, 3}));
  RotateRGB270(src.data(), 9, dst.data(), 6, 3, 2, 3);
  EXPECT_EQ(numbers(dst), (std::vector<int>{3, 6, 2, 5, 1, 4}));
  RotateRGB180(src.data(), dst.data(), 3, 2);
  EXPECT_EQ(numbers(dst), (std::vector<int>{6, 5, 4, 3, 2, 1}));
}

// 90 then 270 (with the sizes exchanged) and 180 twice give the image back.
TEST(RotateRGB, RoundTrips) {
  for (const auto& [w, h] :
       std::vector<std::pair<int32_t, int32_t>>{{224, 168}, {20, 12}, {7, 3}, {1, 9}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Canvas src = RandomImage(w, h, 3 * int64_t{w}, 7);
    Canvas turned(h, w, 3 * int64_t{h});
    Canvas back(w, h, 3 * int64_t{w});
    RotateRGB90(src.pixels(), src.stride, turned.pixels(), turned.stride, w, h, 3);
    RotateRGB270(turned.pixels(), turned.stride, back.pixels(), back.stride, h, w, 3);
    EXPECT_TRUE(back.bytes == src.bytes);

    Canvas half(w, h, 3 * int64_t{w});
    Canvas again(w, h, 3 * int64_t{w});
    RotateRGB180(src.pixels(), half.pixels(), w, h);
    RotateRGB180(half.pixels(), again.pixels(), w, h);
    EXPECT_TRUE(again.bytes == src.bytes);
  }
}

// Empty or negative sizes and null images move nothing.
TEST(RotateRGB, NothingToMove) {
  const Canvas src = RandomImage(16, 16, 48, 3);
  struct Case {
    int32_t width;
    int32_t height;
    bool nullSrc;
  };
  for (const Case& c : {Case{0, 16, false}, Case{16, 0, false}, Case{-8, 16, false},
                        Case{16, -8, false}, Case{16, 16, true}}) {
    Canvas dst(16, 16, 48);
    const uint8_t* from = c.nullSrc ? nullptr : src.pixels();
    RotateRGB90(from, 48, dst.pixels(), 48, c.width, c.height, 3);
    RotateRGB270(from, 48, dst.pixels(), 48, c.width, c.height, 3);
    RotateRGB180(from, dst.pixels(), c.width, c.height);
    EXPECT_EQ(dst.bytes, std::vector<uint8_t>(dst.bytes.size(), kUntouched))
        << c.width << "x" << c.height;
  }
}

}  // namespace
