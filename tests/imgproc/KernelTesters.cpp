#include "KernelTesters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>

#include "common/GuardedBuffer.h"
#include "imgproc/ColorConvert.h"
#include "imgproc/CropResize.h"

namespace kerneltest {

using testsupport::GuardedBuffer;
using testsupport::GuardedPlacement;

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(byte(rng));
  return bytes;
}

size_t Nv12Size(int32_t stride, int32_t height) {
  return static_cast<size_t>(stride) * static_cast<size_t>(height) * 3 / 2;
}

std::vector<GatherVariant> GatherVariants() {
  const imgproc::KernelRegistry<imgproc::GatherKernel> kernels = imgproc::GatherKernels();
  const int32_t count = kernels.size();
  std::vector<GatherVariant> variants;
  for (int32_t i = 0; i < count; ++i) variants.push_back(GatherVariant{&kernels[i]});
  return variants;
}

std::vector<ConvertVariant> ConvertVariants() {
  const imgproc::KernelRegistry<imgproc::ConvertKernel> kernels = imgproc::ConvertKernels();
  const int32_t count = kernels.size();
  std::vector<ConvertVariant> variants;
  for (int32_t i = 1; i < count; ++i) variants.push_back(ConvertVariant{&kernels[i]});
  return variants;
}

std::vector<RotateVariant> RotateVariants() {
  std::vector<RotateVariant> variants;
  for (const imgproc::RotateKernel& kernel : imgproc::RotateKernels()) {
    variants.push_back(RotateVariant{&kernel});
  }
  return variants;
}

namespace {

// One run of the reference or the variant: reads the source, writes the
// destination.
using KernelCall = std::function<void(const uint8_t* src, uint8_t* dst)>;

// What one comparison of a variant with its reference needs.
struct Comparison {
  std::vector<uint8_t> source;
  size_t sourceOffset;
  size_t destinationSize;
  size_t destinationOffset;
  // Row length of the destination in bytes, to name a differing byte.
  size_t destinationRowBytes;
  // Destination bytes the operation may write; all others must keep
  // kUntouched.
  std::function<bool(size_t offset)> mayWrite;
  KernelCall reference;
  KernelCall variant;
};

std::string Where(size_t offset, size_t rowBytes) {
  std::ostringstream text;
  text << "byte " << offset << " (row " << offset / rowBytes << ", byte " << offset % rowBytes
       << ")";
  return text.str();
}

// The first differing byte and the number of differing bytes, so a failure
// says where instead of printing two buffers.
void ExpectSameBytes(const GuardedBuffer& expected, const GuardedBuffer& actual, size_t rowBytes) {
  size_t differing = 0;
  size_t first = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected.data()[i] != actual.data()[i]) {
      if (differing == 0) first = i;
      ++differing;
    }
  }
  if (differing == 0) return;
  ADD_FAILURE() << differing << " of " << expected.size()
                << " destination bytes differ from the reference's; the first is "
                << Where(first, rowBytes) << ": reference " << int{expected.data()[first]}
                << ", variant " << int{actual.data()[first]};
}

// The reference itself keeps to the bytes it may write, so that a variant
// equal to it does too.
void ExpectOnlyAllowedBytesWritten(const GuardedBuffer& expected, const Comparison& c) {
  for (size_t i = 0; i < expected.size(); ++i) {
    if (!c.mayWrite(i) && expected.data()[i] != kUntouched) {
      ADD_FAILURE() << "the reference wrote " << Where(i, c.destinationRowBytes)
                    << ", which is outside the image";
      return;
    }
  }
}

void CompareOnce(const Comparison& c, GuardedPlacement placement) {
  GuardedBuffer src(c.source.size(), placement, c.sourceOffset);
  src.CopyFrom(c.source);
  GuardedBuffer expected(c.destinationSize, placement, c.destinationOffset, kUntouched);
  GuardedBuffer actual(c.destinationSize, placement, c.destinationOffset, kUntouched);
  c.reference(src.data(), expected.data());
  ExpectOnlyAllowedBytesWritten(expected, c);
  c.variant(src.data(), actual.data());
  ExpectSameBytes(expected, actual, c.destinationRowBytes);
  EXPECT_EQ(src.Bytes(), c.source) << "the source changed";
}

void Compare(const Comparison& c) {
  {
    SCOPED_TRACE("buffers end at a guard page");
    CompareOnce(c, GuardedPlacement::kEndAtGuard);
  }
  {
    std::ostringstream trace;
    trace << "buffers start " << c.sourceOffset << " (source) and " << c.destinationOffset
          << " (destination) bytes after a guard page";
    SCOPED_TRACE(trace.str());
    CompareOnce(c, GuardedPlacement::kStartAfterGuard);
  }
}

}  // namespace

// ------------------------------------------------------------------ resize

namespace {

struct ResizeGeometry {
  int32_t srcW, srcH, srcStride;
  int32_t dstW, dstH, dstStride;
};

// Luma rows, then chroma rows when the destination has them.
std::function<bool(size_t)> ResizeMayWrite(const ResizeGeometry& g) {
  return [g](size_t offset) {
    const size_t stride = static_cast<size_t>(g.dstStride);
    const size_t lumaBytes = stride * static_cast<size_t>(g.dstH);
    if (offset < lumaBytes) return offset % stride < static_cast<size_t>(g.dstW);
    if (g.dstW < 2 || g.dstH < 2) return false;
    const size_t chroma = offset - lumaBytes;
    return chroma / stride < static_cast<size_t>(g.dstH / 2) &&
           chroma % stride < static_cast<size_t>(2 * (g.dstW / 2));
  };
}

KernelCall ResizeReference(const ResizeGeometry& g) {
  return [g](const uint8_t* src, uint8_t* dst) {
    EXPECT_EQ(ResizeNV12_C(dst, src, g.dstW, g.dstH, g.dstStride, g.srcW, g.srcH, g.srcStride), 0);
  };
}

Comparison ResizeComparison(const ResizeGeometry& g, size_t srcOffset, size_t dstOffset,
                            uint32_t seed) {
  Comparison c;
  c.source = RandomBytes(Nv12Size(g.srcStride, g.srcH), seed);
  c.sourceOffset = srcOffset;
  c.destinationSize = Nv12Size(g.dstStride, g.dstH);
  c.destinationOffset = dstOffset;
  c.destinationRowBytes = g.dstStride > 0 ? static_cast<size_t>(g.dstStride) : 1;
  c.mayWrite = ResizeMayWrite(g);
  c.reference = ResizeReference(g);
  return c;
}

}  // namespace

void ResizeKernelTester::Test(const imgproc::GatherKernel& kernel) const {
  const ResizeGeometry g{mSrcWidth, mSrcHeight, src_stride(), mDstWidth, mDstHeight, dst_stride()};
  Comparison c = ResizeComparison(g, mSrcOffset, mDstOffset, mSeed);
  c.variant = [g, &kernel](const uint8_t* src, uint8_t* dst) {
    EXPECT_EQ(imgproc::ResizeNV12With(kernel, dst, src, g.dstW, g.dstH, g.dstStride, g.srcW, g.srcH,
                                      g.srcStride),
              0);
  };
  Compare(c);
}

void ResizeKernelTester::TestPublic() const {
  const ResizeGeometry g{mSrcWidth, mSrcHeight, src_stride(), mDstWidth, mDstHeight, dst_stride()};
  {
    SCOPED_TRACE("ResizeNV12");
    Comparison c = ResizeComparison(g, mSrcOffset, mDstOffset, mSeed);
    c.variant = [g](const uint8_t* src, uint8_t* dst) {
      EXPECT_EQ(ResizeNV12(dst, src, g.dstW, g.dstH, g.dstStride, g.srcW, g.srcH, g.srcStride), 0);
    };
    Compare(c);
  }
  // The planes copied out of the contiguous image into buffers that end with
  // each plane's last sample (row bytes beyond srcW are not part of it).
  SCOPED_TRACE("ResizeNV12Planes");
  Comparison c = ResizeComparison(g, mSrcOffset, mDstOffset, mSeed);
  const size_t stride = static_cast<size_t>(g.srcStride);
  const int32_t chromaRows = g.srcH / 2;
  const size_t lumaSize =
      g.srcH > 0 ? stride * static_cast<size_t>(g.srcH - 1) + static_cast<size_t>(g.srcW) : 0;
  const size_t chromaSize = chromaRows > 0 ? stride * static_cast<size_t>(chromaRows - 1) +
                                                 2 * static_cast<size_t>(g.srcW / 2)
                                           : 0;
  const size_t chromaPlaneOffset = stride * static_cast<size_t>(g.srcH);
  for (GuardedPlacement placement :
       {GuardedPlacement::kEndAtGuard, GuardedPlacement::kStartAfterGuard}) {
    SCOPED_TRACE(placement == GuardedPlacement::kEndAtGuard ? "planes end at a guard page"
                                                            : "planes start after a guard page");
    GuardedBuffer luma(lumaSize, placement, mSrcOffset);
    GuardedBuffer chroma(chromaSize, placement, mSrcOffset);
    std::copy(c.source.begin(), c.source.begin() + lumaSize, luma.data());
    std::copy(c.source.begin() + chromaPlaneOffset,
              c.source.begin() + chromaPlaneOffset + chromaSize, chroma.data());
    GuardedBuffer expected(c.destinationSize, placement, mDstOffset, kUntouched);
    GuardedBuffer actual(c.destinationSize, placement, mDstOffset, kUntouched);
    c.reference(c.source.data(), expected.data());
    EXPECT_EQ(ResizeNV12Planes(actual.data(), g.dstW, g.dstH, g.dstStride, luma.data(),
                               chroma.data(), g.srcW, g.srcH, g.srcStride),
              0);
    ExpectSameBytes(expected, actual, c.destinationRowBytes);
  }
}

// ----------------------------------------------------------------- convert

const NormParams kEngineNorm = {"engine",
                                {122.770935f, 116.74601f, 104.093735f},
                                {68.500534f, 66.632156f, 70.323166f},
                                -2.0f,
                                4.5f,
                                255.0f};
const NormParams kIdentityNorm = {"identity", {0, 0, 0}, {1, 1, 1}, 0.0f, 255.0f, 255.0f};

namespace {

struct ConvertGeometry {
  int32_t width, height, canvasWidth, canvasHeight;
  NormParams norm;
  int32_t swapRB;
};

// The pixels of the image's row pairs (an odd last row is left alone).
std::function<bool(size_t)> ConvertMayWrite(const ConvertGeometry& g) {
  return [g](size_t offset) {
    const size_t canvasRow = 3 * static_cast<size_t>(g.canvasWidth);
    return offset / canvasRow < static_cast<size_t>(2 * (g.height / 2)) &&
           offset % canvasRow < 3 * static_cast<size_t>(g.width);
  };
}

Comparison ConvertComparison(const ConvertGeometry& g, const std::vector<uint8_t>& source,
                             size_t srcOffset, size_t dstOffset) {
  Comparison c;
  c.source = source;
  c.sourceOffset = srcOffset;
  c.destinationSize = 3 * static_cast<size_t>(g.canvasWidth) * static_cast<size_t>(g.canvasHeight);
  c.destinationOffset = dstOffset;
  c.destinationRowBytes = g.canvasWidth > 0 ? 3 * static_cast<size_t>(g.canvasWidth) : 1;
  c.mayWrite = ConvertMayWrite(g);
  c.reference = [g](const uint8_t* src, uint8_t* dst) {
    EXPECT_EQ(cvtNV12ToRGBNormU8Padding_C(src, dst, g.width, g.height, g.canvasWidth,
                                          g.canvasHeight, g.norm.mean, g.norm.std, g.norm.rangeMin,
                                          g.norm.rangeSpan, g.norm.pixelMax, g.swapRB),
              0);
  };
  return c;
}

}  // namespace

std::vector<uint8_t> ConvertKernelTester::Source() const {
  const size_t size = Nv12Size(mWidth, mHeight);
  if (mImage.empty()) return RandomBytes(size, mSeed);
  if (mImage.size() != size) {
    ADD_FAILURE() << "the given image has " << mImage.size() << " bytes, not " << size;
    return RandomBytes(size, mSeed);
  }
  return mImage;
}

void ConvertKernelTester::Test(const imgproc::ConvertKernel& kernel) const {
  const ConvertGeometry g{mWidth, mHeight, canvas_width(), canvas_height(), mNorm, mSwapRB};
  Comparison c = ConvertComparison(g, Source(), mSrcOffset, mDstOffset);
  c.variant = [g, &kernel](const uint8_t* src, uint8_t* dst) {
    EXPECT_EQ(imgproc::ConvertNV12ToRGBNormWith(
                  kernel, src, dst, g.width, g.height, g.canvasWidth, g.canvasHeight, g.norm.mean,
                  g.norm.std, g.norm.rangeMin, g.norm.rangeSpan, g.norm.pixelMax, g.swapRB),
              0);
  };
  Compare(c);
}

void ConvertKernelTester::TestPublic() const {
  const ConvertGeometry g{mWidth, mHeight, canvas_width(), canvas_height(), mNorm, mSwapRB};
  Comparison c = ConvertComparison(g, Source(), mSrcOffset, mDstOffset);
  c.variant = [g](const uint8_t* src, uint8_t* dst) {
    EXPECT_EQ(cvtNV12ToRGBNormU8Padding(src, dst, g.width, g.height, g.canvasWidth, g.canvasHeight,
                                        g.norm.mean, g.norm.std, g.norm.rangeMin, g.norm.rangeSpan,
                                        g.norm.pixelMax, g.swapRB),
              0);
  };
  Compare(c);
}

// ------------------------------------------------------------------ rotate

const char* TurnName(Turn turn) {
  switch (turn) {
    case Turn::k90:
      return "90";
    case Turn::k180:
      return "180";
    case Turn::k270:
      return "270";
  }
  return "?";
}

struct RotateKernelTester::Layout {
  int64_t srcStride;
  int64_t dstStride;
  int32_t dstWidth;
  int32_t dstHeight;
};

RotateKernelTester::Layout RotateKernelTester::LayoutFor(Turn turn) const {
  if (turn == Turn::k180) return Layout{3 * int64_t{mWidth}, 3 * int64_t{mWidth}, mWidth, mHeight};
  return Layout{mSrcStride > 0 ? mSrcStride : 3 * int64_t{mWidth},
                mDstStride > 0 ? mDstStride : 3 * int64_t{mHeight}, mHeight, mWidth};
}

namespace {

// Rows of 3-byte pixels, the buffer ending with the last pixel.
size_t ImageBytes(int32_t width, int32_t height, int64_t stride) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<size_t>(stride * (height - 1) + 3 * int64_t{width});
}

}  // namespace

void RotateKernelTester::Run(const imgproc::RotateKernel* kernels, Turn turn) const {
  SCOPED_TRACE(std::string("turn ") + TurnName(turn));
  const Layout l = LayoutFor(turn);
  const int32_t w = mWidth;
  const int32_t h = mHeight;
  Comparison c;
  c.source = RandomBytes(ImageBytes(w, h, l.srcStride), mSeed);
  c.sourceOffset = mSrcOffset;
  c.destinationSize = ImageBytes(l.dstWidth, l.dstHeight, l.dstStride);
  c.destinationOffset = mDstOffset;
  c.destinationRowBytes = static_cast<size_t>(l.dstStride);
  c.mayWrite = [l](size_t offset) {
    return offset % static_cast<size_t>(l.dstStride) < 3 * static_cast<size_t>(l.dstWidth);
  };
  c.reference = [turn, l, w, h](const uint8_t* src, uint8_t* dst) {
    switch (turn) {
      case Turn::k90:
        imgproc::Rotate90_C(src, l.srcStride, dst, l.dstStride, w, h, 3);
        break;
      case Turn::k270:
        imgproc::Rotate270_C(src, l.srcStride, dst, l.dstStride, w, h, 3);
        break;
      case Turn::k180:
        imgproc::Rotate180_C(src, dst, w, h);
        break;
    }
  };
  if (kernels != nullptr) {
    c.variant = [kernels, turn, l, w, h](const uint8_t* src, uint8_t* dst) {
      switch (turn) {
        case Turn::k90:
          imgproc::Rotate90With(*kernels, src, l.srcStride, dst, l.dstStride, w, h);
          break;
        case Turn::k270:
          imgproc::Rotate270With(*kernels, src, l.srcStride, dst, l.dstStride, w, h);
          break;
        case Turn::k180:
          imgproc::Rotate180With(*kernels, src, dst, w, h);
          break;
      }
    };
  } else {
    c.variant = [turn, l, w, h](const uint8_t* src, uint8_t* dst) {
      switch (turn) {
        case Turn::k90:
          RotateRGB90(src, l.srcStride, dst, l.dstStride, w, h, 3);
          break;
        case Turn::k270:
          RotateRGB270(src, l.srcStride, dst, l.dstStride, w, h, 3);
          break;
        case Turn::k180:
          RotateRGB180(src, dst, w, h);
          break;
      }
    };
  }
  Compare(c);
}

void RotateKernelTester::Test(const imgproc::RotateKernel& kernels, Turn turn) const {
  Run(&kernels, turn);
}

void RotateKernelTester::TestPublic(Turn turn) const { Run(nullptr, turn); }

}  // namespace kerneltest
