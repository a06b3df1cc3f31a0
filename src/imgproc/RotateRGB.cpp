#include "imgproc/RotateRGB.h"

#include <cstring>

#include "imgproc/RotateKernels.h"

namespace imgproc {

namespace {

enum class Turn { k90, k180, k270 };

constexpr int32_t kBlock = 8;
constexpr uint32_t kRgbBytes = 3;

struct Geometry {
  const uint8_t* src;
  int64_t srcStride;
  uint8_t* dst;
  int64_t dstStride;
  int32_t width;   // of the source
  int32_t height;  // of the source
};

bool NothingToMove(const uint8_t* src, const uint8_t* dst, int32_t width, int32_t height) {
  return src == nullptr || dst == nullptr || width <= 0 || height <= 0;
}

// Moves the source pixels x0 <= x < x1, y0 <= y < y1 to where the turn maps
// them. kFixedBytes, when not 0, is the pixel size known at compile time.
// Moves the source pixels x0 <= x < x1, y0 <= y < y1 to where the turn maps
// them. kFixedBytes, when not 0, is the pixel size known at compile time.
// The geometry is copied to locals: the byte stores could alias it.
template <Turn kTurn, uint32_t kFixedBytes>
void MovePixels(const Geometry& g, uint32_t pixelBytes, int32_t x0, int32_t x1, int32_t y0,
                int32_t y1) {
  const int64_t bytes = kFixedBytes != 0 ? kFixedBytes : pixelBytes;
  const uint8_t* const src = g.src;
  uint8_t* const dst = g.dst;
  const int64_t srcStride = g.srcStride;
  const int64_t dstStride = g.dstStride;
  const int64_t width = g.width;
  const int64_t height = g.height;
  for (int64_t y = y0; y < y1; ++y) {
    for (int64_t x = x0; x < x1; ++x) {
      int64_t dx = 0;
      int64_t dy = 0;
      switch (kTurn) {
        case Turn::k90:
          dx = height - 1 - y;
          dy = x;
          break;
        case Turn::k270:
          dx = y;
          dy = width - 1 - x;
          break;
        case Turn::k180:
          dx = width - 1 - x;
          dy = height - 1 - y;
          break;
      }
      std::memcpy(dst + dy * dstStride + bytes * dx, src + y * srcStride + bytes * x,
                  static_cast<size_t>(bytes));
    }
  }
}

template <Turn kTurn>
void MoveRegion(const Geometry& g, uint32_t pixelBytes, int32_t x0, int32_t x1, int32_t y0,
                int32_t y1) {
  switch (pixelBytes) {
    case 1:
      MovePixels<kTurn, 1>(g, pixelBytes, x0, x1, y0, y1);
      break;
    case 2:
      MovePixels<kTurn, 2>(g, pixelBytes, x0, x1, y0, y1);
      break;
    case kRgbBytes:
      MovePixels<kTurn, kRgbBytes>(g, pixelBytes, x0, x1, y0, y1);
      break;
    default:
      MovePixels<kTurn, 0>(g, pixelBytes, x0, x1, y0, y1);
      break;
  }
}

int32_t FullBlocks(int32_t size) { return size - size % kBlock; }

}  // namespace

void Rotate90_C(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                int32_t width, int32_t height, uint32_t bytesPerPixel) {
  if (NothingToMove(src, dst, width, height)) return;
  const Geometry g{src, srcStride, dst, dstStride, width, height};
  MoveRegion<Turn::k90>(g, bytesPerPixel, 0, width, 0, height);
}

void Rotate270_C(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                 int32_t width, int32_t height, uint32_t bytesPerPixel) {
  if (NothingToMove(src, dst, width, height)) return;
  const Geometry g{src, srcStride, dst, dstStride, width, height};
  MoveRegion<Turn::k270>(g, bytesPerPixel, 0, width, 0, height);
}

void Rotate180_C(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  if (NothingToMove(src, dst, width, height)) return;
  const int64_t stride = int64_t{kRgbBytes} * width;
  const Geometry g{src, stride, dst, stride, width, height};
  MoveRegion<Turn::k180>(g, kRgbBytes, 0, width, 0, height);
}

// The kernel arguments for the strip of source rows y0 .. y0 + 7.
struct StripArgs {
  const uint8_t* src;
  ptrdiff_t srcStride;
  uint8_t* dst;
  ptrdiff_t dstStride;
};

namespace {

// The scalar strip transpose: every pixel of the strip on its own.
template <ptrdiff_t kBytes>
void TransposeStrip(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                    int32_t blocks) {
  for (ptrdiff_t r = 0; r < kBlock; ++r) {
    for (ptrdiff_t x = 0; x < ptrdiff_t{kBlock} * blocks; ++x) {
      std::memcpy(dst + x * dstStride + kBytes * r, src + r * srcStride + kBytes * x, kBytes);
    }
  }
}

}  // namespace

void TransposeStrip3_C(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                       int32_t blocks) {
  TransposeStrip<3>(src, srcStride, dst, dstStride, blocks);
}

void TransposeStrip2_C(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                       int32_t blocks) {
  TransposeStrip<2>(src, srcStride, dst, dstStride, blocks);
}

void TransposeStrip1_C(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                       int32_t blocks) {
  TransposeStrip<1>(src, srcStride, dst, dstStride, blocks);
}

void ReversePixels3_C(const uint8_t* src, uint8_t* dst, ptrdiff_t groups) {
  const ptrdiff_t count = kBlock * groups;
  for (ptrdiff_t i = 0; i < count; ++i) {
    std::memcpy(dst + kRgbBytes * (count - 1 - i), src + kRgbBytes * i, kRgbBytes);
  }
}

KernelRegistry<RotateKernel> RotateKernels() {
  return KernelRegistry<RotateKernel>(kRotateKernelList);
}

namespace {

// Moves the full blocks of a quarter turn strip by strip, then the pixels
// outside the full blocks by the mapping.
template <Turn kTurn, typename StripAt>
void QuarterTurn(TransposeStripFn transposeStrip, uint32_t pixelBytes, const Geometry& g,
                 StripAt stripAt) {
  const int32_t fullWidth = FullBlocks(g.width);
  const int32_t fullHeight = FullBlocks(g.height);
  if (g.width < kBlock || g.height < kBlock) {
    // No whole block fits one way: pixel by pixel.
    if (fullWidth > 0) {
      for (int32_t y0 = 0; y0 < fullHeight; y0 += kBlock) {
        const StripArgs a = stripAt(y0);
        transposeStrip(a.src, a.srcStride, a.dst, a.dstStride, fullWidth / kBlock);
      }
    }
    MoveRegion<kTurn>(g, pixelBytes, fullWidth, g.width, 0, fullHeight);
    MoveRegion<kTurn>(g, pixelBytes, 0, g.width, fullHeight, g.height);
    return;
  }
  // The columns and rows past the whole blocks go as one more block that
  // ends with the image and overlaps the one before: its pixels move to the
  // same places with the same values, so the result is the mapping's.
  const ptrdiff_t bytes = pixelBytes;
  const ptrdiff_t lastColumn = g.width - kBlock;
  for (int32_t strip = 0; strip < fullHeight + kBlock; strip += kBlock) {
    if (strip >= fullHeight && fullHeight == g.height) break;
    const int32_t y0 = strip < fullHeight ? strip : g.height - kBlock;
    const StripArgs a = stripAt(y0);
    transposeStrip(a.src, a.srcStride, a.dst, a.dstStride, fullWidth / kBlock);
    if (fullWidth < g.width) {
      transposeStrip(a.src + bytes * lastColumn, a.srcStride, a.dst + lastColumn * a.dstStride,
                     a.dstStride, 1);
    }
  }
}

// A quarter turn is a transpose with one of the two directions reversed: the
// clockwise turn walks each strip's source rows from the bottom up, the
// counter-clockwise one writes the destination rows from the bottom up.
void QuarterTurn90(TransposeStripFn transposeStrip, uint32_t pixelBytes, const uint8_t* src,
                   int64_t srcStride, uint8_t* dst, int64_t dstStride, int32_t width,
                   int32_t height) {
  if (NothingToMove(src, dst, width, height)) return;
  const Geometry g{src, srcStride, dst, dstStride, width, height};
  const int64_t bytes = pixelBytes;
  QuarterTurn<Turn::k90>(transposeStrip, pixelBytes, g, [&](int32_t y0) {
    return StripArgs{src + (y0 + kBlock - 1) * srcStride, -srcStride,
                     dst + bytes * (height - kBlock - y0), dstStride};
  });
}

void QuarterTurn270(TransposeStripFn transposeStrip, uint32_t pixelBytes, const uint8_t* src,
                    int64_t srcStride, uint8_t* dst, int64_t dstStride, int32_t width,
                    int32_t height) {
  if (NothingToMove(src, dst, width, height)) return;
  const Geometry g{src, srcStride, dst, dstStride, width, height};
  const int64_t bytes = pixelBytes;
  QuarterTurn<Turn::k270>(transposeStrip, pixelBytes, g, [&](int32_t y0) {
    return StripArgs{src + y0 * srcStride, srcStride, dst + (width - 1) * dstStride + bytes * y0,
                     -dstStride};
  });
}

TransposeStripFn PlaneTranspose(const RotateKernel& kernels, uint32_t bytesPerPixel) {
  return bytesPerPixel == 1 ? kernels.transposeStrip1 : kernels.transposeStrip2;
}

}  // namespace

void Rotate90With(const RotateKernel& kernels, const uint8_t* src, int64_t srcStride, uint8_t* dst,
                  int64_t dstStride, int32_t width, int32_t height) {
  QuarterTurn90(kernels.transposeStrip, kRgbBytes, src, srcStride, dst, dstStride, width, height);
}

void Rotate270With(const RotateKernel& kernels, const uint8_t* src, int64_t srcStride, uint8_t* dst,
                   int64_t dstStride, int32_t width, int32_t height) {
  QuarterTurn270(kernels.transposeStrip, kRgbBytes, src, srcStride, dst, dstStride, width, height);
}

void RotatePlane90With(const RotateKernel& kernels, uint32_t bytesPerPixel, const uint8_t* src,
                       int64_t srcStride, uint8_t* dst, int64_t dstStride, int32_t width,
                       int32_t height) {
  QuarterTurn90(PlaneTranspose(kernels, bytesPerPixel), bytesPerPixel, src, srcStride, dst,
                dstStride, width, height);
}

void RotatePlane270With(const RotateKernel& kernels, uint32_t bytesPerPixel, const uint8_t* src,
                        int64_t srcStride, uint8_t* dst, int64_t dstStride, int32_t width,
                        int32_t height) {
  QuarterTurn270(PlaneTranspose(kernels, bytesPerPixel), bytesPerPixel, src, srcStride, dst,
                 dstStride, width, height);
}

// Both images being packed, the half turn reverses the sequence of all
// width * height pixels: pixel i goes to pixel count - 1 - i. The kernels
// move the first whole groups of 8, the last count mod 8 pixels follow one
// at a time.
void Rotate180With(const RotateKernel& kernels, const uint8_t* src, uint8_t* dst, int32_t width,
                   int32_t height) {
  if (NothingToMove(src, dst, width, height)) return;
  const int64_t count = int64_t{width} * height;
  const int64_t grouped = count - count % kBlock;
  if (grouped > 0) {
    kernels.reversePixels(src, dst + kRgbBytes * (count - grouped), grouped / kBlock);
  }
  for (int64_t i = grouped; i < count; ++i) {
    std::memcpy(dst + kRgbBytes * (count - 1 - i), src + kRgbBytes * i, kRgbBytes);
  }
}

}  // namespace imgproc

void RotateRGB90(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                 int32_t width, int32_t height, uint32_t bytesPerPixel) {
  const imgproc::RotateKernel& kernels = imgproc::RotateKernels().Preferred();
  if (bytesPerPixel == 3) {
    imgproc::Rotate90With(kernels, src, srcStride, dst, dstStride, width, height);
  } else if (bytesPerPixel == 1 || bytesPerPixel == 2) {
    imgproc::RotatePlane90With(kernels, bytesPerPixel, src, srcStride, dst, dstStride, width,
                               height);
  } else {
    imgproc::Rotate90_C(src, srcStride, dst, dstStride, width, height, bytesPerPixel);
  }
}

void RotateRGB270(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                  int32_t width, int32_t height, uint32_t bytesPerPixel) {
  const imgproc::RotateKernel& kernels = imgproc::RotateKernels().Preferred();
  if (bytesPerPixel == 3) {
    imgproc::Rotate270With(kernels, src, srcStride, dst, dstStride, width, height);
  } else if (bytesPerPixel == 1 || bytesPerPixel == 2) {
    imgproc::RotatePlane270With(kernels, bytesPerPixel, src, srcStride, dst, dstStride, width,
                                height);
  } else {
    imgproc::Rotate270_C(src, srcStride, dst, dstStride, width, height, bytesPerPixel);
  }
}

void RotateRGB180(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  imgproc::Rotate180With(imgproc::RotateKernels().Preferred(), src, dst, width, height);
}
