#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "KernelTesters.h"
#include "common/Frames.h"
#include "common/TestSupport.h"
#include "imgproc/CropResize.h"
#include "imgproc/CropResizeKernels.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kerneltest::kUntouched;
using kerneltest::Nv12Size;
using kerneltest::ResizeKernelTester;
using testsupport::RandomBytes;

std::string Pointer(const void* p) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", p);
  return text;
}

// ---------------------------------------------------------------- CropYUV

// Luma byte of (x, y) and chroma byte b of pair k in chroma row q, distinct
// for the frame sizes used here.
uint8_t LumaAt(int32_t x, int32_t y) { return static_cast<uint8_t>(x + 7 * y); }
uint8_t ChromaAt(int32_t byte, int32_t q) { return static_cast<uint8_t>(200 - byte - 11 * q); }

Bytes PositionFrame(int32_t w, int32_t h) {
  Bytes frame(Nv12Size(w, h));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) frame[y * w + x] = LumaAt(x, y);
  }
  for (int32_t q = 0; q < h / 2; ++q) {
    for (int32_t b = 0; b < w; ++b) frame[w * h + q * w + b] = ChromaAt(b, q);
  }
  return frame;
}

TEST(CropYUV, WholeFrameIsAnExactCopy) {
  const int32_t w = 64, h = 48;
  const Bytes src = RandomBytes(Nv12Size(w, h), 1);
  Bytes dst(src.size(), 0);
  ASSERT_EQ(CropYUV(src.data(), dst.data(), 0, 0, w, h, w, h), 0);
  EXPECT_EQ(dst, src);
}

struct CropCase {
  int32_t left, top, dstW, dstH;
  int32_t firstChromaRow;
};

TEST(CropYUV, RowsComeFromTheOriginAndChromaFromHalfTheTopRow) {
  const int32_t w = 32, h = 20;
  const Bytes src = PositionFrame(w, h);
  const CropCase cases[] = {
      {0, 0, 8, 4, 0},    {4, 2, 10, 6, 1}, {6, 6, 8, 8, 3},
      {6, 7, 8, 8, 3},  // an odd top (never passed by the engine) also starts at chroma row 3
      {10, 12, 22, 8, 6}, {0, 0, 32, 2, 0},
  };
  for (const CropCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "left " << c.left << " top " << c.top << " " << c.dstW << "x" << c.dstH);
    Bytes dst(Nv12Size(c.dstW, c.dstH), 0);
    ASSERT_EQ(CropYUV(src.data(), dst.data(), c.left, c.top, w, h, c.dstW, c.dstH), 0);
    for (int32_t r = 0; r < c.dstH; ++r) {
      for (int32_t x = 0; x < c.dstW; ++x) {
        ASSERT_EQ(dst[r * c.dstW + x], LumaAt(c.left + x, c.top + r)) << x << "," << r;
      }
    }
    for (int32_t q = 0; q < c.dstH / 2; ++q) {
      for (int32_t b = 0; b < c.dstW; ++b) {
        ASSERT_EQ(dst[c.dstW * c.dstH + q * c.dstW + b], ChromaAt(c.left + b, c.firstChromaRow + q))
            << b << "," << q;
      }
    }
  }
}

TEST(CropYUV, RowsBelowTheFrameAreNotCopied) {
  // top + dstH past the frame (outside the caller's promise): only the rows
  // inside the frame are copied, the rest of the destination stays.
  const int32_t w = 16, h = 8;
  const Bytes src = PositionFrame(w, h);
  Bytes dst(Nv12Size(4, 4), kUntouched);
  ASSERT_EQ(CropYUV(src.data(), dst.data(), 2, 6, w, h, 4, 4), 0);
  EXPECT_EQ(dst[0], LumaAt(2, 6));
  EXPECT_EQ(dst[4], LumaAt(2, 7));
  EXPECT_EQ(dst[8], kUntouched);
  EXPECT_EQ(dst[16], ChromaAt(2, 3));
  EXPECT_EQ(dst[20], kUntouched);
}

TEST(CropYUV, ZeroHeightCopiesNothing) {
  const Bytes src = PositionFrame(16, 8);
  Bytes dst(16, kUntouched);
  EXPECT_EQ(CropYUV(src.data(), dst.data(), 0, 0, 16, 8, 4, 0), 0);
  EXPECT_EQ(dst, Bytes(16, kUntouched));
}

struct RefusedCrop {
  const char* name;
  bool nullSrc, nullDst;
  int32_t srcW, srcH, dstW, dstH;
  const char* message;  // after the prefix; %s stands for the two pointers' text
};

TEST(CropYUV, RefusalsAreLoggedAndReturnMinusOne) {
  const Bytes src = PositionFrame(16, 8);
  Bytes dst(Nv12Size(16, 8), kUntouched);
  const RefusedCrop cases[] = {
      {"null src", true, false, 16, 8, 4, 4, "nullptr"},
      {"null dst", false, true, 16, 8, 4, 4, "nullptr"},
      {"odd width", false, false, 16, 8, 5, 4, "nullptr"},
      {"odd height", false, false, 16, 8, 4, 3, "nullptr"},
      {"wider than the source", false, false, 16, 8, 18, 4,
       "invalid param: srcW 16, srcH 8, dstW 18, dstH 4."},
      {"taller than the source", false, false, 16, 8, 4, 10,
       "invalid param: srcW 16, srcH 8, dstW 4, dstH 10."},
  };
  for (const RefusedCrop& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t* s = c.nullSrc ? nullptr : src.data();
    uint8_t* d = c.nullDst ? nullptr : dst.data();
    const testsupport::LogCapture log;
    EXPECT_EQ(CropYUV(s, d, 0, 0, c.srcW, c.srcH, c.dstW, c.dstH), -1);
    const std::string text = std::string(c.message) == "nullptr"
                                 ? "src " + Pointer(s) + " or dst " + Pointer(d) + " is nullptr."
                                 : c.message;
    EXPECT_EQ(testsupport::MaskLineNumbers(log.Lines()),
              std::vector<std::string>{"E/PXM.QxActionAssessment.ImgProcessUtils: [CropYUV      , "
                                       "###] " +
                                       text});
  }
  EXPECT_EQ(dst, Bytes(dst.size(), kUntouched));
}

TEST(CropYUV, ZeroWidthFailsAtTheFirstRowCopy) {
  const Bytes src = PositionFrame(16, 8);
  Bytes dst(8, kUntouched);
  const testsupport::LogCapture log;
  EXPECT_EQ(CropYUV(src.data(), dst.data(), 0, 0, 16, 8, 0, 4), -1);
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The number after "Line" repeats the prefix's line number.
  int prefixLine = -1, messageLine = -2, end = 0;
  ASSERT_EQ(std::sscanf(lines[0].c_str(),
                        "E/PXM.QxActionAssessment.ImgProcessUtils: [CropYUV      , %d] Line %d: "
                        "memcpyRet failed!%n",
                        &prefixLine, &messageLine, &end),
            2)
      << lines[0];
  EXPECT_EQ(static_cast<size_t>(end), lines[0].size()) << lines[0];
  EXPECT_EQ(prefixLine, messageLine);
}

// ------------------------------------------------------------- ResizeNV12

// ------------------------------------------------- variants and reference

// A destination row is gathered in blocks of 16 bytes (16 luma samples, 8
// chroma pairs) from one to four 16-byte source loads, the loads growing
// with the scale factor; rows whose blocks would need more loads, and blocks
// whose loads would pass the end of the source row, go sample by sample.
// Destination widths cover every block residue (dstW mod 16) below one
// block, at one block, one block and two more, and several blocks with
// tails; factors cover one to four loads and beyond. Sources narrower than
// a block's loads (strong upscaling) leave the kernel only the blocks whose
// loads still fit in the row.
struct ResizeShape {
  int32_t srcW, srcH, srcStride;
  int32_t dstW, dstH, dstStride;
  size_t srcOffset = 1;
  size_t dstOffset = 3;
};

const ResizeShape kResizeShapes[] = {
    // Upscaling and equal sizes: one load per block.
    {2, 2, 2, 82, 2, 82},  // column 41 samples column 0 (see the value test below)
    {2, 480, 2, 2, 224, 2, 0, 0},
    {14, 6, 14, 14, 6, 14},  // below one block
    {16, 4, 16, 16, 4, 16, 0, 0},
    {18, 4, 18, 18, 4, 18},
    {37, 9, 40, 224, 5, 226},  // odd source sizes, odd destination height
    {20, 8, 20, 34, 6, 40, 5, 9},
    {64, 64, 80, 64, 64, 72},
    {16, 16, 16, 240, 200, 256, 15, 1},
    {96, 40, 100, 130, 18, 130},
    // Downscaling: two, three and four loads.
    {40, 4, 40, 36, 4, 36},
    {60, 8, 60, 30, 4, 30, 0, 0},
    {80, 4, 88, 40, 4, 44},
    {90, 6, 90, 58, 4, 58},
    {96, 10, 100, 46, 6, 46},
    {34, 18, 40, 30, 16, 30},
    {300, 500, 300, 134, 224, 134},
    {150, 6, 150, 50, 4, 50, 7, 5},
    {120, 6, 120, 44, 4, 48},
    {250, 64, 256, 64, 32, 66},
    {248, 6, 248, 62, 6, 62, 0, 0},
    // More than four loads: every sample on its own.
    {300, 6, 300, 60, 4, 60},
    {1280, 720, 1280, 60, 34, 64},
    // The engine's square and landscape crops.
    {400, 400, 400, 224, 224, 224},
    {640, 480, 640, 224, 168, 224},
    // Destinations without chroma, and more columns than one table piece.
    {2, 2, 2, 1, 1, 1},
    {8, 8, 8, 1, 6, 4},
    {8, 8, 8, 6, 1, 6},
    {4096, 4, 4096, 4000, 2, 4000},
    // Empty sources: nothing to sample, nothing read.
    {0, 4, 0, 4, 4, 4, 0, 0},
    {4, 0, 4, 4, 4, 4, 0, 0},
};

std::string ResizeShapeName(const ResizeShape& s) {
  std::string name = std::to_string(s.srcW) + "x" + std::to_string(s.srcH) + "s" +
                     std::to_string(s.srcStride) + "_to_" + std::to_string(s.dstW) + "x" +
                     std::to_string(s.dstH) + "s" + std::to_string(s.dstStride);
  if (s.srcOffset != 1 || s.dstOffset != 3) {
    name += "_o" + std::to_string(s.srcOffset) + "_" + std::to_string(s.dstOffset);
  }
  return name;
}

void PrintTo(const ResizeShape& s, std::ostream* os) { *os << ResizeShapeName(s); }

ResizeKernelTester TesterFor(const ResizeShape& s, uint32_t seed) {
  return ResizeKernelTester()
      .src_width(s.srcW)
      .src_height(s.srcH)
      .src_stride(s.srcStride)
      .dst_width(s.dstW)
      .dst_height(s.dstH)
      .dst_stride(s.dstStride)
      .src_offset(s.srcOffset)
      .dst_offset(s.dstOffset)
      .seed(seed);
}

uint32_t SeedOf(const ResizeShape& s) {
  return static_cast<uint32_t>(s.srcW * 7919 + s.srcH * 131 + s.dstW * 17 + s.dstH);
}

using ResizeParam = std::tuple<kerneltest::GatherVariant, ResizeShape>;

class ResizeAgainstReference : public testing::TestWithParam<ResizeParam> {};

TEST_P(ResizeAgainstReference, SameBytes) {
  const imgproc::GatherKernel& kernel = *std::get<0>(GetParam()).kernel;
  if (!imgproc::IsSupported(kernel)) GTEST_SKIP() << kernel.name << " is not supported by this CPU";
  const ResizeShape& shape = std::get<1>(GetParam());
  TesterFor(shape, SeedOf(shape)).Test(kernel);
}

INSTANTIATE_TEST_SUITE_P(ResizeKernels, ResizeAgainstReference,
                         testing::Combine(testing::ValuesIn(kerneltest::GatherVariants()),
                                          testing::ValuesIn(kResizeShapes)),
                         [](const testing::TestParamInfo<ResizeParam>& info) {
                           return std::string(std::get<0>(info.param).kernel->name) + "_" +
                                  ResizeShapeName(std::get<1>(info.param));
                         });

class ResizeRandomShapes : public testing::TestWithParam<kerneltest::GatherVariant> {};

// Even sizes up to 400 x 120 in both directions, strides padded by up to 9.
TEST_P(ResizeRandomShapes, SameBytes) {
  const imgproc::GatherKernel& kernel = *GetParam().kernel;
  if (!imgproc::IsSupported(kernel)) GTEST_SKIP() << kernel.name << " is not supported by this CPU";
  std::mt19937 rng(20240601);
  auto even = [&](int lo, int hi) { return 2 * std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto pad = [&]() { return std::uniform_int_distribution<int>(0, 9)(rng); };
  for (uint32_t i = 0; i < 60; ++i) {
    ResizeShape s;
    s.srcW = even(1, 200);
    s.srcH = even(1, 60);
    s.dstW = even(1, 200);
    s.dstH = even(1, 60);
    s.srcStride = s.srcW + pad();
    s.dstStride = s.dstW + pad();
    s.srcOffset = i % 4;
    s.dstOffset = i % 3;
    SCOPED_TRACE(ResizeShapeName(s));
    TesterFor(s, 100 + i).Test(kernel);
  }
}

INSTANTIATE_TEST_SUITE_P(ResizeKernels, ResizeRandomShapes,
                         testing::ValuesIn(kerneltest::GatherVariants()),
                         [](const testing::TestParamInfo<kerneltest::GatherVariant>& info) {
                           return std::string(info.param.kernel->name);
                         });

class ResizePublic : public testing::TestWithParam<ResizeShape> {};

// ResizeNV12 and ResizeNV12Planes run the variant they choose.
TEST_P(ResizePublic, SameBytesAsTheReference) {
  TesterFor(GetParam(), SeedOf(GetParam())).TestPublic();
}

const ResizeShape kPublicResizeShapes[] = {
    {400, 400, 400, 224, 224, 224, 0, 0},
    {640, 480, 640, 224, 168, 224},
    {37, 9, 40, 224, 5, 226},
    {250, 64, 256, 64, 32, 66},
    {8, 8, 8, 6, 1, 6},
};

INSTANTIATE_TEST_SUITE_P(Public, ResizePublic, testing::ValuesIn(kPublicResizeShapes),
                         [](const testing::TestParamInfo<ResizeShape>& info) {
                           return ResizeShapeName(info.param);
                         });

// ------------------------------------------------------------ value tests

// Source luma (x, y) and chroma pair (k, q) hold values naming their
// position, so the destination shows which sample each position took.
Bytes NamedSamples(int32_t w, int32_t h) {
  Bytes src(Nv12Size(w, h));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) src[y * w + x] = static_cast<uint8_t>(w > 1 ? x : y);
  }
  for (int32_t q = 0; q < h / 2; ++q) {
    for (int32_t k = 0; k < w / 2; ++k) {
      src[w * h + q * w + 2 * k] = static_cast<uint8_t>(100 + k);
      src[w * h + q * w + 2 * k + 1] = static_cast<uint8_t>(200 + q);
    }
  }
  return src;
}

struct SampleCase {
  const char* name;
  int32_t srcW, srcH, dstW, dstH;
  std::vector<int32_t> lumaColumns;  // source column of destination columns 0..
  std::vector<int32_t> chromaPairs;  // source pair of destination pairs 0..
};

TEST(ResizeNV12, ColumnsAndPairsSampleTruncatedSinglePrecisionPositions) {
  const SampleCase cases[] = {
      // 6 -> 4: luma positions 0, 1.5, 3, 4.5; pairs from 3 -> 2 at 0, 1.5.
      // Pairs follow the halved sizes, not the luma positions.
      {"6 to 4", 6, 2, 4, 2, {0, 1, 3, 4}, {0, 1}},
      // Upscaling repeats samples; the last ones take the last source column.
      {"4 to 10", 4, 2, 10, 2, {0, 0, 0, 1, 1, 2, 2, 2, 3, 3}, {0, 0, 0, 1, 1}},
      {"2 to 6", 2, 2, 6, 2, {0, 0, 0, 1, 1, 1}, {0, 0, 0}},
  };
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes src = NamedSamples(c.srcW, c.srcH);
    Bytes dst(Nv12Size(c.dstW, c.dstH), kUntouched);
    ASSERT_EQ(ResizeNV12(dst.data(), src.data(), c.dstW, c.dstH, c.dstW, c.srcW, c.srcH, c.srcW),
              0);
    for (size_t x = 0; x < c.lumaColumns.size(); ++x) {
      EXPECT_EQ(dst[x], c.lumaColumns[x]) << "column " << x;
    }
    for (size_t k = 0; k < c.chromaPairs.size(); ++k) {
      EXPECT_EQ(dst[c.dstW * c.dstH + 2 * k], 100 + c.chromaPairs[k]) << "pair " << k;
      EXPECT_EQ(dst[c.dstW * c.dstH + 2 * k + 1], 200) << "pair " << k;
    }
  }
}

TEST(ResizeNV12, TwoColumnsToEightyTwoSampleColumnZeroAtColumn41) {
  // 2 / 82 * 41 is 0.99999994 in single precision.
  const Bytes src = NamedSamples(2, 2);
  Bytes dst(Nv12Size(82, 2), kUntouched);
  ASSERT_EQ(ResizeNV12(dst.data(), src.data(), 82, 2, 82, 2, 2, 2), 0);
  EXPECT_EQ(dst[40], 0);
  EXPECT_EQ(dst[41], 0);
  EXPECT_EQ(dst[42], 1);
}

TEST(ResizeNV12, Row119Of480To224SamplesRow254) {
  // 480 / 224 * 119 is 254.999985 in single precision.
  const int32_t srcW = 1, srcH = 480;
  const Bytes src = NamedSamples(srcW, srcH);  // luma byte = row & 0xFF
  Bytes dst(224 + 8, kUntouched);
  ASSERT_EQ(ResizeNV12(dst.data(), src.data(), 1, 224, 1, srcW, srcH, srcW), 0);
  EXPECT_EQ(dst[119], 254);
  EXPECT_EQ(dst[120], static_cast<uint8_t>(257));
  // A width of 1 writes no chroma.
  EXPECT_EQ(dst[224], kUntouched);
}

TEST(ResizeNV12, SizeOneWritesLumaOnly) {
  const Bytes src = RandomBytes(Nv12Size(8, 8), 5);
  const ResizeShape shapes[] = {{8, 8, 8, 1, 4, 1}, {8, 8, 8, 4, 1, 4}, {8, 8, 8, 1, 1, 1}};
  for (const ResizeShape& s : shapes) {
    SCOPED_TRACE(testing::Message() << s.dstW << "x" << s.dstH);
    Bytes dst(64, kUntouched);
    ASSERT_EQ(ResizeNV12(dst.data(), src.data(), s.dstW, s.dstH, s.dstStride, s.srcW, s.srcH,
                         s.srcStride),
              0);
    const size_t luma = static_cast<size_t>(s.dstW) * s.dstH;
    EXPECT_EQ(Bytes(dst.begin() + luma, dst.end()), Bytes(dst.size() - luma, kUntouched));
  }
}

TEST(ResizeNV12, AnEmptySourceLeavesTheDestinationAlone) {
  // There is no sample to take; reading one would step before the buffer.
  Bytes src(8, 1);
  const ResizeShape shapes[] = {{0, 4, 0, 4, 4, 4}, {4, 0, 4, 4, 4, 4}, {0, 0, 0, 2, 2, 2}};
  for (const ResizeShape& s : shapes) {
    SCOPED_TRACE(testing::Message() << s.srcW << "x" << s.srcH);
    Bytes dst(Nv12Size(s.dstStride, s.dstH), kUntouched);
    ASSERT_EQ(ResizeNV12(dst.data(), src.data() + 4, s.dstW, s.dstH, s.dstStride, s.srcW, s.srcH,
                         s.srcStride),
              0);
    EXPECT_EQ(dst, Bytes(dst.size(), kUntouched));
  }
}

}  // namespace
