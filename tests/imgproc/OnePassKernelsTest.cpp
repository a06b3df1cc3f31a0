// The pieces of the one-pass model input held against the references: the
// row pairs of ResizeNV12RowPairs against ResizeNV12_C's image, ConvertRowPair
// and ConvertUprightRowPair of every kernel against
// cvtNV12ToRGBNormU8Padding_C, and the quarter turns of 1- and 2-byte planes
// of every kernel set against the plain mapping, at every width class, with
// every input and output ending right before an inaccessible page (a read or
// write past the end faults).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imgproc/ColorConvert.h"
#include "imgproc/ColorConvertKernels.h"
#include "imgproc/CropResize.h"
#include "imgproc/CropResizeKernels.h"
#include "imgproc/RotateKernels.h"
#include "imgproc/RotateRGB.h"

namespace {

// `size` bytes whose last one is followed by an inaccessible page.
class GuardedBytes {
 public:
  explicit GuardedBytes(size_t size) : mSize(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    mMapped = (size + page - 1) / page * page + page;
    void* base = mmap(nullptr, mMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
      mBase = nullptr;
      return;
    }
    mBase = static_cast<uint8_t*>(base);
    mprotect(mBase + mMapped - page, page, PROT_NONE);
  }
  ~GuardedBytes() {
    if (mBase != nullptr) munmap(mBase, mMapped);
  }
  uint8_t* data() const {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return mBase + (mMapped - page) - mSize;
  }
  bool ok() const { return mBase != nullptr; }

  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

 private:
  size_t mSize;
  size_t mMapped = 0;
  uint8_t* mBase = nullptr;
};

void FillRandom(uint8_t* bytes, size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(random());
}

struct ScaleCase {
  int srcW;
  int srcH;
  int dstW;
  int dstH;
};

// What the sink saw: each pair's rows, in order.
struct Collected {
  explicit Collected(int width) : dstW(width) {}
  int dstW;
  int pairs = 0;
  bool inOrder = true;
  std::vector<uint8_t> luma;
  std::vector<uint8_t> chroma;
};

bool Collect(void* context, int32_t pair, const uint8_t* luma0, const uint8_t* luma1,
             const uint8_t* chroma) {
  Collected& c = *static_cast<Collected*>(context);
  if (pair != c.pairs) c.inOrder = false;
  ++c.pairs;
  c.luma.insert(c.luma.end(), luma0, luma0 + c.dstW);
  c.luma.insert(c.luma.end(), luma1, luma1 + c.dstW);
  c.chroma.insert(c.chroma.end(), chroma, chroma + c.dstW);
  return true;
}

TEST(ResizeNV12RowPairs, PairsAreTheRowsOfTheWholeScale) {
  const ScaleCase cases[] = {
      {400, 400, 224, 224}, {300, 500, 134, 224},   {640, 480, 224, 168}, {480, 640, 168, 224},
      {40, 70, 128, 224},   {2, 2, 2, 2},           {2, 2, 16, 16},       {18, 6, 18, 6},
      {1920, 1080, 34, 18}, {1920, 1080, 640, 360}, {100, 30, 14, 4},     {66, 48, 2048, 2},
      {4096, 4, 2048, 4},
  };
  uint32_t seed = 5;
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + " to " +
                 std::to_string(c.dstW) + "x" + std::to_string(c.dstH));
    // The rectangle sits at the bottom-right of a frame 6 columns wider,
    // each plane ending at a guard page.
    const int stride = c.srcW + 6;
    GuardedBytes luma(static_cast<size_t>(stride) * c.srcH);
    GuardedBytes chroma(static_cast<size_t>(stride) * (c.srcH / 2));
    ASSERT_TRUE(luma.ok() && chroma.ok());
    FillRandom(luma.data(), static_cast<size_t>(stride) * c.srcH, seed++);
    FillRandom(chroma.data(), static_cast<size_t>(stride) * (c.srcH / 2), seed++);
    const uint8_t* srcY = luma.data() + 6;
    const uint8_t* srcUV = chroma.data() + 6;

    // The reference scales the cut-out rectangle.
    std::vector<uint8_t> crop(static_cast<size_t>(c.srcW) * c.srcH * 3 / 2);
    for (int r = 0; r < c.srcH; ++r) {
      std::memcpy(&crop[static_cast<size_t>(r) * c.srcW], srcY + r * stride, c.srcW);
    }
    for (int r = 0; r < c.srcH / 2; ++r) {
      std::memcpy(&crop[static_cast<size_t>(c.srcW) * (c.srcH + r)], srcUV + r * stride, c.srcW);
    }
    std::vector<uint8_t> expected(static_cast<size_t>(c.dstW) * c.dstH * 3 / 2);
    ResizeNV12_C(expected.data(), crop.data(), c.dstW, c.dstH, c.dstW, c.srcW, c.srcH, c.srcW);

    Collected collected(c.dstW);
    GuardedBytes scratch(3 * static_cast<size_t>(c.dstW));
    ASSERT_TRUE(imgproc::ResizeNV12RowPairs(c.dstW, c.dstH, srcY, srcUV, c.srcW, c.srcH, stride,
                                            scratch.data(), Collect, &collected));
    EXPECT_TRUE(collected.inOrder);
    EXPECT_EQ(collected.pairs, c.dstH / 2);
    const size_t lumaBytes = static_cast<size_t>(c.dstW) * c.dstH;
    EXPECT_EQ(collected.luma, std::vector<uint8_t>(expected.begin(), expected.begin() + lumaBytes));
    EXPECT_EQ(collected.chroma, std::vector<uint8_t>(expected.begin() + lumaBytes, expected.end()));
  }
}

bool Stop(void*, int32_t, const uint8_t*, const uint8_t*, const uint8_t*) { return false; }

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
  EXPECT_EQ(collected.pairs, 0);
  EXPECT_FALSE(imgproc::ResizeNV12RowPairs(4, 4, frame.data(), uv, 64, 64, 64, scratch.data(), Stop,
                                           nullptr));
}

struct Norm {
  const char* name;
  float mean[3];
  float std[3];
  float rangeMin;
  float rangeSpan;
  float pixelMax;
};

const Norm kNorms[] = {
    {"engine",
     {122.770935f, 116.746010f, 104.093735f},
     {68.5005341f, 66.6321564f, 70.3231659f},
     -2.0f,
     4.5f,
     255.0f},
    {"identity", {0, 0, 0}, {1, 1, 1}, 0.0f, 255.0f, 255.0f},
    {"steep", {128, 100, 150}, {8, 4, 2}, -1.0f, 2.0f, 255.0f},
    {"falling", {10, 200, 90}, {-50, 70, -90}, 0.5f, 3.0f, 255.0f},
    {"huge scale", {0, 0, 0}, {1e-30f, 1e-30f, 1e-30f}, 0.0f, 1.0f, 255.0f},
};

// Every kernel's ConvertRowPair on one pair of guarded rows equals the
// scalar reference's conversion of the same 2-row image.
TEST(ConvertRowPair, EveryKernelMatchesTheReferenceAtEveryWidthClass) {
  const int widths[] = {2, 8, 14, 16, 18, 30, 32, 34, 48, 62, 64, 66, 100, 134, 224, 640};
  const imgproc::KernelRegistry<imgproc::ConvertKernel> kernels = imgproc::ConvertKernels();
  const int32_t count = kernels.size();
  uint32_t seed = 9;
  for (const Norm& norm : kNorms) {
    for (int width : widths) {
      for (int32_t swapRB = 0; swapRB <= 1; ++swapRB) {
        // The reference image: two luma rows, then the chroma row.
        std::vector<uint8_t> image(3 * static_cast<size_t>(width));
        FillRandom(image.data(), image.size(), seed++);
        std::vector<uint8_t> expected(6 * static_cast<size_t>(width));
        ASSERT_EQ(cvtNV12ToRGBNormU8Padding_C(image.data(), expected.data(), width, 2, width, 2,
                                              norm.mean, norm.std, norm.rangeMin, norm.rangeSpan,
                                              norm.pixelMax, swapRB),
                  0);
        const size_t rowBytes = static_cast<size_t>(width);
        GuardedBytes y0(rowBytes), y1(rowBytes), uv(rowBytes);
        GuardedBytes out0(3 * rowBytes), out1(3 * rowBytes);
        ASSERT_TRUE(y0.ok() && y1.ok() && uv.ok() && out0.ok() && out1.ok());
        std::memcpy(y0.data(), image.data(), rowBytes);
        std::memcpy(y1.data(), image.data() + rowBytes, rowBytes);
        std::memcpy(uv.data(), image.data() + 2 * rowBytes, rowBytes);
        for (int32_t k = 0; k < count; ++k) {
          if (!imgproc::IsSupported(kernels[k])) continue;
          SCOPED_TRACE(std::string(kernels[k].name) + " " + norm.name + " width " +
                       std::to_string(width) + " swapRB " + std::to_string(swapRB));
          std::memset(out0.data(), 0xA5, 3 * rowBytes);
          std::memset(out1.data(), 0xA5, 3 * rowBytes);
          imgproc::PairConversion conversion{};
          ASSERT_TRUE(imgproc::PreparePairConversion(kernels[k], width, norm.mean, norm.std,
                                                     norm.rangeMin, norm.rangeSpan, norm.pixelMax,
                                                     swapRB, &conversion));
          imgproc::ConvertRowPair(conversion, imgproc::RowPair{y0.data(), y1.data(), uv.data(),
                                                               out0.data(), out1.data()});
          EXPECT_EQ(std::vector<uint8_t>(out0.data(), out0.data() + 3 * rowBytes),
                    std::vector<uint8_t>(expected.begin(), expected.begin() + 3 * width));
          EXPECT_EQ(std::vector<uint8_t>(out1.data(), out1.data() + 3 * rowBytes),
                    std::vector<uint8_t>(expected.begin() + 3 * width, expected.end()));
        }
      }
    }
  }
}

struct PlaneCase {
  int width;
  int height;
};

// Every kernel set turns 1- and 2-byte planes as the plain mapping does:
// sizes below, at and past whole 8 x 8 blocks, rows with gaps.
TEST(RotatePlane, EveryKernelSetMatchesTheMappingForOneAndTwoBytePixels) {
  const PlaneCase sizes[] = {{1, 1},   {7, 3},     {8, 8},     {9, 8},   {8, 9},  {16, 24},
                             {17, 23}, {134, 224}, {224, 134}, {31, 64}, {64, 31}};
  uint32_t seed = 21;
  for (uint32_t bytes : {1u, 2u}) {
    for (const PlaneCase& c : sizes) {
      for (int turn : {90, 270}) {
        const int64_t srcStride = int64_t{bytes} * c.width + 3;
        const int64_t dstStride = int64_t{bytes} * c.height + 5;
        const size_t srcBytes = static_cast<size_t>(srcStride) * c.height;
        const size_t dstBytes = static_cast<size_t>(dstStride) * c.width;
        GuardedBytes src(srcBytes);
        ASSERT_TRUE(src.ok());
        FillRandom(src.data(), srcBytes, seed++);
        std::vector<uint8_t> expected(dstBytes, 0x5A);
        if (turn == 90) {
          imgproc::Rotate90_C(src.data(), srcStride, expected.data(), dstStride, c.width, c.height,
                              bytes);
        } else {
          imgproc::Rotate270_C(src.data(), srcStride, expected.data(), dstStride, c.width, c.height,
                               bytes);
        }
        for (const imgproc::RotateKernel& kernels : imgproc::RotateKernels()) {
          if (!imgproc::IsSupported(kernels)) continue;
          SCOPED_TRACE(std::string(kernels.name) + " " + std::to_string(bytes) + "-byte " +
                       std::to_string(c.width) + "x" + std::to_string(c.height) + " turn " +
                       std::to_string(turn));
          GuardedBytes dst(dstBytes);
          ASSERT_TRUE(dst.ok());
          std::memset(dst.data(), 0x5A, dstBytes);
          if (turn == 90) {
            imgproc::RotatePlane90With(kernels, bytes, src.data(), srcStride, dst.data(), dstStride,
                                       c.width, c.height);
          } else {
            imgproc::RotatePlane270With(kernels, bytes, src.data(), srcStride, dst.data(),
                                        dstStride, c.width, c.height);
          }
          EXPECT_EQ(std::vector<uint8_t>(dst.data(), dst.data() + dstBytes), expected);
        }
      }
    }
  }
}

// The reference conversion of a 2-row image (two luma rows, then the chroma
// row) with one formula for every column: the block formula comes from a
// copy padded to whole blocks, the tail formula from pieces of at most 14
// columns, which are all tail columns.
std::vector<uint8_t> OneFormulaReference(const std::vector<uint8_t>& image, int width,
                                         const Norm& norm, int32_t swapRB, bool blockFormula) {
  const size_t w = static_cast<size_t>(width);
  std::vector<uint8_t> out(6 * w);
  auto convertPiece = [&](int first, int pieceWidth, int canvasWidth) {
    const size_t pw = static_cast<size_t>(canvasWidth);
    std::vector<uint8_t> piece(3 * pw, 0);
    for (int row = 0; row < 3; ++row) {
      std::memcpy(&piece[row * pw], &image[row * w + first], static_cast<size_t>(pieceWidth));
    }
    std::vector<uint8_t> rgb(6 * pw);
    cvtNV12ToRGBNormU8Padding_C(piece.data(), rgb.data(), canvasWidth, 2, canvasWidth, 2, norm.mean,
                                norm.std, norm.rangeMin, norm.rangeSpan, norm.pixelMax, swapRB);
    for (int row = 0; row < 2; ++row) {
      std::memcpy(&out[row * 3 * w + 3 * first], &rgb[row * 3 * pw],
                  3 * static_cast<size_t>(pieceWidth));
    }
  };
  if (blockFormula) {
    convertPiece(0, width, (width + 15) / 16 * 16);
  } else {
    for (int first = 0; first < width; first += 14) {
      convertPiece(first, std::min(14, width - first), std::min(14, width - first));
    }
  }
  return out;
}

// Rows of an upright image take one formula throughout, as the scaled
// image's column they were.
TEST(ConvertUprightRowPair, EveryKernelAppliesOneFormulaToTheWholeRow) {
  const int widths[] = {2, 8, 14, 16, 18, 30, 32, 34, 48, 62, 100, 134, 224};
  const imgproc::KernelRegistry<imgproc::ConvertKernel> kernels = imgproc::ConvertKernels();
  const int32_t count = kernels.size();
  uint32_t seed = 31;
  for (const Norm& norm : kNorms) {
    for (int width : widths) {
      for (bool blockFormula : {true, false}) {
        const int32_t swapRB = static_cast<int32_t>(seed % 2);
        std::vector<uint8_t> image(3 * static_cast<size_t>(width));
        FillRandom(image.data(), image.size(), seed++);
        const std::vector<uint8_t> expected =
            OneFormulaReference(image, width, norm, swapRB, blockFormula);
        const size_t rowBytes = static_cast<size_t>(width);
        GuardedBytes y0(rowBytes), y1(rowBytes), uv(rowBytes);
        GuardedBytes out0(3 * rowBytes), out1(3 * rowBytes);
        ASSERT_TRUE(y0.ok() && y1.ok() && uv.ok() && out0.ok() && out1.ok());
        std::memcpy(y0.data(), image.data(), rowBytes);
        std::memcpy(y1.data(), image.data() + rowBytes, rowBytes);
        std::memcpy(uv.data(), image.data() + 2 * rowBytes, rowBytes);
        for (int32_t k = 0; k < count; ++k) {
          if (!imgproc::IsSupported(kernels[k])) continue;
          SCOPED_TRACE(std::string(kernels[k].name) + " " + norm.name + " width " +
                       std::to_string(width) + (blockFormula ? " block" : " tail") + " formula");
          std::memset(out0.data(), 0xA5, 3 * rowBytes);
          std::memset(out1.data(), 0xA5, 3 * rowBytes);
          imgproc::PairConversion conversion{};
          ASSERT_TRUE(imgproc::PreparePairConversion(kernels[k], width, norm.mean, norm.std,
                                                     norm.rangeMin, norm.rangeSpan, norm.pixelMax,
                                                     swapRB, &conversion));
          imgproc::ConvertUprightRowPair(
              conversion,
              imgproc::RowPair{y0.data(), y1.data(), uv.data(), out0.data(), out1.data()},
              blockFormula);
          EXPECT_EQ(std::vector<uint8_t>(out0.data(), out0.data() + 3 * rowBytes),
                    std::vector<uint8_t>(expected.begin(), expected.begin() + 3 * width));
          EXPECT_EQ(std::vector<uint8_t>(out1.data(), out1.data() + 3 * rowBytes),
                    std::vector<uint8_t>(expected.begin() + 3 * width, expected.end()));
        }
      }
    }
  }
}

}  // namespace
