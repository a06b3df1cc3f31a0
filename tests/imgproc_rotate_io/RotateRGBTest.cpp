/*
 * Checks the rotations of packed-pixel images by comparing them with a plain reference and by
 * looking at where individual pixels land. Images live in a Canvas, whose guard bytes and row gaps
 * start with a known value, so stray writes can be found afterwards. The reference, the public
 * functions and each available kernel set are wrapped in one callable type, which lets a single
 * parameterized test run them all on the same random source and compare whole buffers. The
 * remaining tests call the public functions directly, on coordinate-coded pixels, a small worked
 * example, round trips and inputs that must leave the destination alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "imgproc/RotateRGB.h"

namespace {

// Named by clockwise angle, so k270 is the quarter turn counter-clockwise.
enum class Turn { k90, k180, k270 };

const char* TurnName(Turn turn) {
  switch (turn) {
    case Turn::k90:
      return "90";
    case Turn::k180:
      return "180";
    case Turn::k270:
      return "270";
  }
  // Each enumerator returns above; this covers any other value, for which control would otherwise
  // run off the end of a function that must return something.
  return "?";
}

// An image in a buffer with guard bytes before and after it and, between
// rows, the gap of a stride wider than the pixels.
constexpr size_t kGuardBytes = 64;
// Every new Canvas is filled with this value, and a byte outside the pixels that no longer holds
// it counts as a stray write.
constexpr uint8_t kUntouched = 0xA5;

// One allocation holds 64 guard bytes, then height rows of stride bytes, then 64 guard bytes. The
// stride counts bytes, not pixels, and the last row has its gap too.
struct Canvas {
  int32_t width;
  int32_t height;
  int64_t stride;
  std::vector<uint8_t> bytes;

  // Stride and height must not be negative, since the casts would turn them into enormous sizes. A
  // stride of 96 with 16 rows takes 128 + 1536 = 1664 bytes.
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
  // The standard fixes the output of mt19937 for a given seed, so an image is the same on every
  // platform. The gaps are filled with random bytes as well, so gap bytes copied by mistake are
  // likely to show up as differences.
  std::mt19937 random(seed);
  uint8_t* const end = image.pixels() + s * h;
  for (uint8_t* p = image.pixels(); p != end; ++p) *p = static_cast<uint8_t>(random());
  return image;
}

// A rotation under test: turn, source, destination.
using Rotation = std::function<void(Turn, const Canvas&, Canvas&)>;

// The half turn takes no strides, here and in the two wrappers below, so both of its images must
// have rows without gaps.
Rotation ReferenceRotation() {
  return [](Turn turn, const Canvas& src, Canvas& dst) {
    switch (turn) {
      case Turn::k90:
        rotatergb::Rotate90Reference(src.pixels(), src.stride, dst.pixels(), dst.stride, src.width,
                                     src.height, 3);
        break;
      case Turn::k270:
        rotatergb::Rotate270Reference(src.pixels(), src.stride, dst.pixels(), dst.stride, src.width,
                                      src.height, 3);
        break;
      case Turn::k180:
        rotatergb::Rotate180Reference(src.pixels(), dst.pixels(), src.width, src.height);
        break;
    }
  };
}

Rotation PublicRotation() {
  return [](Turn turn, const Canvas& src, Canvas& dst) {
    switch (turn) {
      case Turn::k90:
        RotateRGB90(src.pixels(), src.stride, dst.pixels(), dst.stride, src.width, src.height, 3);
        break;
      case Turn::k270:
        RotateRGB270(src.pixels(), src.stride, dst.pixels(), dst.stride, src.width, src.height, 3);
        break;
      case Turn::k180:
        RotateRGB180(src.pixels(), dst.pixels(), src.width, src.height);
        break;
    }
  };
}

// The lambda keeps a reference to the kernel set, not a copy, so the set must outlive the returned
// rotation.
Rotation KernelRotation(const rotatergb::RotateKernels& kernels) {
  return [&kernels](Turn turn, const Canvas& src, Canvas& dst) {
    switch (turn) {
      case Turn::k90:
        rotatergb::Rotate90With(kernels, src.pixels(), src.stride, dst.pixels(), dst.stride,
                                src.width, src.height);
        break;
      case Turn::k270:
        rotatergb::Rotate270With(kernels, src.pixels(), src.stride, dst.pixels(), dst.stride,
                                 src.width, src.height);
        break;
      case Turn::k180:
        rotatergb::Rotate180With(kernels, src.pixels(), dst.pixels(), src.width, src.height);
        break;
    }
  };
}

// Every optimised path of this build and CPU, and the public functions.
std::vector<std::pair<std::string, Rotation>> OptimisedRotations() {
  std::vector<std::pair<std::string, Rotation>> rotations;
  rotations.emplace_back("public", PublicRotation());
  const rotatergb::KernelList list = rotatergb::AvailableKernels();
  for (int i = 0; i < list.count; ++i) {
    // The dereferenced entry is the kernel set itself, so the rotation refers to that and not to
    // the local list, which is gone once this function returns.
    rotations.emplace_back(list.items[i]->name, KernelRotation(*list.items[i]));
  }
  return rotations;
}

// A quarter turn exchanges width and height, and the extra stride applies to it alone. A 24 x 16
// source with 1 extra byte gets a 16 x 24 destination with a stride of 49; for the half turn the
// size stays and the rows are packed.
Canvas DestinationFor(Turn turn, const Canvas& src, int64_t extraStride) {
  if (turn == Turn::k180) return Canvas(src.width, src.height, 3 * int64_t{src.width});
  return Canvas(src.height, src.width, 3 * int64_t{src.height} + extraStride);
}

// Bytes outside the destination's pixels (guards and row gaps) that changed.
size_t WritesOutside(const Canvas& dst) {
  size_t changed = 0;
  for (size_t i = 0; i < dst.bytes.size(); ++i) {
    // Offsets count from the first pixel, so the front guard is negative and the rear guard starts
    // at stride * height. Both are ruled out before the remainder is taken, which then gives the
    // position within the row. With 12 pixels and a stride of 84, remainders 0 to 35 are pixels
    // and 36 to 83 are gap.
    const int64_t offset = static_cast<int64_t>(i) - static_cast<int64_t>(kGuardBytes);
    const bool inside = offset >= 0 && offset < dst.stride * dst.height &&
                        offset % dst.stride < 3 * int64_t{dst.width};
    if (!inside && dst.bytes[i] != kUntouched) ++changed;
  }
  return changed;
}

struct SizeCase {
  int32_t width;
  int32_t height;
  int64_t extraSrcStride;  // bytes beyond 3 * width (quarter turns only)
  int64_t extraDstStride;  // bytes beyond 3 * height (quarter turns only)
};

// The extra strides belong in the name because some sizes occur twice: 20x12_s0_d0 and
// 20x12_s3_d48 would otherwise clash.
std::string SizeName(const SizeCase& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + "_s" +
         std::to_string(c.extraSrcStride) + "_d" + std::to_string(c.extraDstStride);
}

void PrintTo(const SizeCase& c, std::ostream* os) { *os << SizeName(c); }

class RotateAgainstReference : public ::testing::TestWithParam<SizeCase> {};

// Random images: every optimised path gives the reference's bytes, guards
// and row gaps included, and writes nothing outside the destination pixels.
TEST_P(RotateAgainstReference, BitExactWithGuards) {
  const SizeCase& size = GetParam();
  for (Turn turn : {Turn::k90, Turn::k180, Turn::k270}) {
    SCOPED_TRACE(std::string("turn ") + TurnName(turn));
    // The half turn has no stride parameter, so a gap in the source would be read as pixels.
    const int64_t extraSrc = turn == Turn::k180 ? 0 : size.extraSrcStride;
    const Canvas src = RandomImage(size.width, size.height, 3 * int64_t{size.width} + extraSrc,
                                   static_cast<uint32_t>(size.width * 1000 + size.height));
    Canvas expected = DestinationFor(turn, src, size.extraDstStride);
    ReferenceRotation()(turn, src, expected);
    // The reference is held to the same rule first: if it wrote outside its pixels, the buffer
    // comparison below would demand the same stray bytes from every other path.
    ASSERT_EQ(WritesOutside(expected), 0u);
    for (const auto& [name, rotation] : OptimisedRotations()) {
      SCOPED_TRACE(name);
      // A fresh destination for each path keeps one path's output from hiding pixels that the next
      // one fails to write.
      Canvas actual = DestinationFor(turn, src, size.extraDstStride);
      rotation(turn, src, actual);
      // The separate count tells a stray write from a wrong pixel, which the comparison of whole
      // buffers would report alike. Neither check ends the test, so the other paths still run.
      EXPECT_EQ(WritesOutside(actual), 0u);
      EXPECT_TRUE(actual.bytes == expected.bytes);
    }
  }
}

// The sizes run from a single pixel to a full frame, wide and tall, with and without row gaps.
// SizeCase{24, 16, 24, 1} gives quarter turns a source stride of 96 and a destination stride of
// 49.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RotateAgainstReference,
    ::testing::Values(SizeCase{1, 1, 0, 0}, SizeCase{3, 2, 0, 0}, SizeCase{7, 7, 0, 0},
                      SizeCase{5, 40, 0, 0}, SizeCase{40, 5, 0, 0}, SizeCase{8, 8, 0, 0},
                      SizeCase{16, 8, 0, 0}, SizeCase{8, 16, 0, 0}, SizeCase{20, 12, 0, 0},
                      SizeCase{33, 17, 0, 0}, SizeCase{17, 33, 7, 5}, SizeCase{24, 16, 24, 1},
                      SizeCase{20, 12, 3, 48}, SizeCase{224, 168, 0, 0}, SizeCase{224, 168, 13, 24},
                      SizeCase{640, 480, 0, 0}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return SizeName(info.param); });

// Pixels that carry their own coordinates (x, y, tag) show where each one
// lands.
Canvas CoordinateImage(int32_t width, int32_t height, int32_t pixelBytes) {
  Canvas image(width, height, int64_t{pixelBytes} * width);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = image.pixels() + y * image.stride + pixelBytes * x;
      // Byte 0 is the column, the later bytes are the row plus 16 times the byte index, so
      // exchanged bytes within a pixel show as well. Pixel (3, 2) with 3 bytes is 3, 18, 34; with
      // 1 byte it is just 3.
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

  // The turned images are h wide and w high, which is why r runs to w and c to h in the loops
  // below.
  Canvas d90(h, w, bpp * h);
  Canvas d270(h, w, bpp * h);
  RotateRGB90(src.pixels(), src.stride, d90.pixels(), d90.stride, w, h, m.pixelBytes);
  RotateRGB270(src.pixels(), src.stride, d270.pixels(), d270.stride, w, h, m.pixelBytes);
  for (int32_t r = 0; r < w; ++r) {
    for (int32_t c = 0; c < h; ++c) {
      // For 16 x 8, destination (0, 0) must hold source (0, 7), the bottom-left corner, after the
      // clockwise turn and source (15, 0), the top-right corner, after the other. The assertion
      // stops at the first wrong pixel instead of reporting each one.
      ASSERT_EQ(0, std::memcmp(d90.Pixel(c, r, m.pixelBytes), src.Pixel(r, h - 1 - c, m.pixelBytes),
                               m.pixelBytes))
          << "90 at " << c << "," << r;
      ASSERT_EQ(0, std::memcmp(d270.Pixel(c, r, m.pixelBytes),
                               src.Pixel(w - 1 - r, c, m.pixelBytes), m.pixelBytes))
          << "270 at " << c << "," << r;
    }
  }
  // RotateRGB180 takes no pixel size and is checked with 3-byte pixels only, so the 1- and 4-byte
  // cases end here.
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
  // Each pixel repeats its number in all three bytes, so the first byte of every third is enough
  // to identify it.
  const auto numbers = [](const std::vector<uint8_t>& image) {
    std::vector<int> n;
    for (size_t i = 0; i < image.size(); i += 3) n.push_back(image[i]);
    return n;
  };
  // 18 bytes fit either shape: three rows of 6 bytes after a quarter turn, two rows of 9 after the
  // half turn. Each call overwrites the previous result completely.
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
    // The strides leave no gaps, which the whole-buffer comparisons rely on: random gap bytes in
    // the source would not come back through the turns. The guards hold the same value in every
    // canvas and so compare equal.
    const Canvas src = RandomImage(w, h, 3 * int64_t{w}, 7);
    Canvas turned(h, w, 3 * int64_t{h});
    Canvas back(w, h, 3 * int64_t{w});
    RotateRGB90(src.pixels(), src.stride, turned.pixels(), turned.stride, w, h, 3);
    // The turned image is h wide and w high, so the sizes go in exchanged.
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
    // The destination keeps its real 16 x 16 size whatever the case asks for, since a negative
    // size could not be allocated and a zero one would leave no pixels to watch.
    Canvas dst(16, 16, 48);
    // The null case has valid sizes, so the missing source alone must stop the move.
    const uint8_t* from = c.nullSrc ? nullptr : src.pixels();
    RotateRGB90(from, 48, dst.pixels(), 48, c.width, c.height, 3);
    RotateRGB270(from, 48, dst.pixels(), 48, c.width, c.height, 3);
    RotateRGB180(from, dst.pixels(), c.width, c.height);
    // All 2 * 64 + 48 * 16 = 896 bytes must still hold the fill value after the three calls,
    // guards included.
    EXPECT_EQ(dst.bytes, std::vector<uint8_t>(dst.bytes.size(), kUntouched))
        << c.width << "x" << c.height;
  }
}

}  // namespace
