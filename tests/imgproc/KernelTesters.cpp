/*
 * Runs an image operation twice on the same source bytes, once through a scalar reference and once
 * through the kernel or public function under test, and reports where the destinations differ. A
 * tester turns its settings into a geometry, which yields a Comparison: source bytes, buffer
 * sizes, a predicate for the writable bytes and the reference call. The tester then adds the call
 * under test and hands the whole to Compare, which runs it under both guard placements. Planar
 * resize and the row-pair tests need several source buffers, so they loop over the placements
 * themselves. Mismatches are recorded as non-fatal failures, so later runs still go ahead.
 */
#include "KernelTesters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>

#include "common/Frames.h"
#include "common/GuardedBuffer.h"
#include "imgproc/ColorConvert.h"
#include "imgproc/CropResize.h"

namespace kerneltest {

using testsupport::GuardedBuffer;
using testsupport::GuardedPlacement;
using testsupport::RandomBytes;

// Both factors must not be negative, since they are widened to size_t before the product.
// Multiplying by 3 before halving keeps the odd cases large enough: stride 5 and height 3 give 45
// / 2 = 22 bytes, which hold 15 luma bytes and the single chroma row of 5.
size_t Nv12Size(int32_t stride, int32_t height) {
  return static_cast<size_t>(stride) * static_cast<size_t>(height) * 3 / 2;
}

std::vector<GatherVariant> GatherVariants() { return VariantsOf(imgproc::GatherKernels()); }

std::vector<ConvertVariant> ConvertVariants() { return VariantsOf(imgproc::ConvertKernels(), 1); }

std::vector<ConvertVariant> RowPairVariants() { return VariantsOf(imgproc::ConvertKernels()); }

std::vector<RotateVariant> RotateVariants() { return VariantsOf(imgproc::RotateKernels()); }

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
  // The builder functions below fill in everything except `variant`. It has to be assigned before
  // Compare runs, because calling an empty std::function throws.
  KernelCall reference;
  KernelCall variant;
};

// `rowBytes` is a divisor and must not be 0. With rows of 120 bytes, offset 130 reads as row 1,
// byte 10.
std::string Where(size_t offset, size_t rowBytes) {
  std::ostringstream text;
  text << "byte " << offset << " (row " << offset / rowBytes << ", byte " << offset % rowBytes
       << ")";
  return text.str();
}

// The first differing byte and the number of differing bytes, so a failure
// says where instead of printing two buffers.
void ExpectSameBytes(const uint8_t* expected, const uint8_t* actual, size_t size, size_t rowBytes) {
  size_t differing = 0;
  size_t first = 0;
  for (size_t i = 0; i < size; ++i) {
    if (expected[i] != actual[i]) {
      if (differing == 0) first = i;
      ++differing;
    }
  }
  if (differing == 0) return;
  // The int{} conversions make the stream print numbers; a bare uint8_t would come out as a
  // character.
  ADD_FAILURE() << differing << " of " << size
                << " destination bytes differ from the reference's; the first is "
                << Where(first, rowBytes) << ": reference " << int{expected[first]} << ", variant "
                << int{actual[first]};
}

void ExpectSameBytes(const GuardedBuffer& expected, const GuardedBuffer& actual, size_t rowBytes) {
  ExpectSameBytes(expected.data(), actual.data(), expected.size(), rowBytes);
}

const char* PlacementName(GuardedPlacement placement) {
  return placement == GuardedPlacement::kEndAtGuard ? "buffers end at a guard page"
                                                    : "buffers start after a guard page";
}

// The reference itself keeps to the bytes it may write, so that a variant
// equal to it does too.
void ExpectOnlyAllowedBytesWritten(const GuardedBuffer& expected, const Comparison& c) {
  // This relies on the destination having been filled with kUntouched before the reference ran. It
  // stops at the first stray byte, so one bad row does not flood the log.
  for (size_t i = 0; i < expected.size(); ++i) {
    if (!c.mayWrite(i) && expected.data()[i] != kUntouched) {
      ADD_FAILURE() << "the reference wrote " << Where(i, c.destinationRowBytes)
                    << ", which is outside the image";
      return;
    }
  }
}

// One run under one placement. Both destinations get the same size, placement, offset and fill, so
// the two calls differ only in the code that runs.
void CompareOnce(const Comparison& c, GuardedPlacement placement) {
  GuardedBuffer src(c.source.size(), placement, c.sourceOffset);
  src.CopyFrom(c.source);
  GuardedBuffer expected(c.destinationSize, placement, c.destinationOffset, kUntouched);
  GuardedBuffer actual(c.destinationSize, placement, c.destinationOffset, kUntouched);
  c.reference(src.data(), expected.data());
  // Checked before the variant runs, so a stray write by the reference is reported as the
  // reference's own and not only as a mismatch.
  ExpectOnlyAllowedBytesWritten(expected, c);
  c.variant(src.data(), actual.data());
  ExpectSameBytes(expected, actual, c.destinationRowBytes);
  // Both calls read the same buffer, so this one check at the end covers the reference and the
  // variant alike.
  EXPECT_EQ(src.Bytes(), c.source) << "the source changed";
}

// Each run sits in a block of its own so that its trace is gone before the next one starts;
// otherwise failures of the second run would carry both placement texts.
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

// Widths and heights are in samples of the luma plane, strides in bytes. The same stride serves
// the luma and the chroma rows of an image.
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
    // A destination with a single column or row has no complete 2 x 2 group and so no chroma
    // sample; everything after its luma rows has to stay untouched.
    if (g.dstW < 2 || g.dstH < 2) return false;
    const size_t chroma = offset - lumaBytes;
    return chroma / stride < static_cast<size_t>(g.dstH / 2) &&
           chroma % stride < static_cast<size_t>(2 * (g.dstW / 2));
  };
}

KernelCall ResizeReference(const ResizeGeometry& g) {
  return [g](const uint8_t* src, uint8_t* dst) {
    // The resize functions take the destination first, the reverse of KernelCall's order. Both are
    // byte pointers, and only the const on the source keeps a swap from compiling.
    EXPECT_EQ(ResizeNV12_C(dst, src, g.dstW, g.dstH, g.dstStride, g.srcW, g.srcH, g.srcStride), 0);
  };
}

// Leaves `variant` empty for the caller. The source depends only on its size and the seed, so two
// comparisons built from the same arguments hold the same bytes.
Comparison ResizeComparison(const ResizeGeometry& g, size_t srcOffset, size_t dstOffset,
                            uint32_t seed) {
  Comparison c;
  c.source = RandomBytes(Nv12Size(g.srcStride, g.srcH), seed);
  c.sourceOffset = srcOffset;
  c.destinationSize = Nv12Size(g.dstStride, g.dstH);
  c.destinationOffset = dstOffset;
  // The fallback of 1 keeps the divisor in Where valid when the stride is 0.
  c.destinationRowBytes = g.dstStride > 0 ? static_cast<size_t>(g.dstStride) : 1;
  c.mayWrite = ResizeMayWrite(g);
  c.reference = ResizeReference(g);
  return c;
}

}  // namespace

void ResizeKernelTester::Test(const imgproc::GatherKernel& kernel) const {
  const ResizeGeometry g{mSrcWidth, mSrcHeight, src_stride(), mDstWidth, mDstHeight, dst_stride()};
  Comparison c = ResizeComparison(g, mSrcOffset, mDstOffset, mSeed);
  // The geometry is copied but the kernel is held by reference. That is enough because Compare
  // finishes before this method returns.
  c.variant = [g, &kernel](const uint8_t* src, uint8_t* dst) {
    EXPECT_EQ(imgproc::ResizeNV12With(kernel, dst, src, g.dstW, g.dstH, g.dstStride, g.srcW, g.srcH,
                                      g.srcStride),
              0);
  };
  Compare(c);
}

// Checks the contiguous entry point through Compare, then the planar one by hand, since a
// KernelCall carries a single source pointer and the planar call needs two.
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
  // Only the source, sizes and reference of this comparison are used; its `variant` stays empty,
  // so it must not be passed to Compare. The check for bytes outside the image is not repeated, as
  // the block above already made it for the same geometry and seed.
  Comparison c = ResizeComparison(g, mSrcOffset, mDstOffset, mSeed);
  const size_t stride = static_cast<size_t>(g.srcStride);
  const int32_t chromaRows = g.srcH / 2;
  // The last row counts only its samples, not its stride, so a read into the padding behind it
  // leaves the plane. For a 5 x 4 source with stride 8, luma is 8 * 3 + 5 = 29 bytes and chroma 8
  // * 1 + 4 = 12. Testing for zero rows first avoids a negative row count turning into a huge
  // size.
  const size_t lumaSize =
      g.srcH > 0 ? stride * static_cast<size_t>(g.srcH - 1) + static_cast<size_t>(g.srcW) : 0;
  const size_t chromaSize = chromaRows > 0 ? stride * static_cast<size_t>(chromaRows - 1) +
                                                 2 * static_cast<size_t>(g.srcW / 2)
                                           : 0;
  // In the contiguous image chroma starts after full luma rows, padding included: at 32 in the
  // example above, not at 29.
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
    // The reference reads the contiguous bytes straight from the vector; only the planar call gets
    // guarded source planes.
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
const std::array<NormParams, 6> kTestNorms = {{
    kEngineNorm,
    kIdentityNorm,
    {"steep", {128, 100, 150}, {8, 4, 2}, -1.0f, 2.0f, 255.0f},
    {"falling", {10, 200, 90}, {-50, 70, -90}, 0.5f, 3.0f, 255.0f},
    {"narrow", {0.5f, 1.5f, 2.5f}, {255, 127, 63}, 0.25f, 1.0f, 100.0f},
    {"huge scale", {0, 0, 0}, {1e-30f, 1e-30f, 1e-30f}, 0.0f, 1.0f, 255.0f},
}};

namespace {

// All sizes are in pixels; a canvas row is 3 * canvasWidth bytes with no extra stride. The
// parameters are held by value, so a closure that copies the geometry also owns the arrays it
// passes on.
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
  // Each factor is widened before it is multiplied, so a large canvas does not overflow 32-bit
  // arithmetic.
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

// An empty image means none was given. One of the wrong size is reported and then replaced by
// random bytes, because the conversions take no source length and would otherwise read a buffer
// that does not match the geometry. A 42 x 5 image needs 42 * 5 * 3 / 2 = 315 bytes.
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

// No kernel is named here, so the run covers just the one the public function picks on the current
// CPU.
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
  // Reached only by a value outside the enumerators. With no default label, compilers can warn
  // when a new turn is missing from the switch.
  return "?";
}

// Strides are in bytes; the destination size is in pixels as it stands after the turn.
struct RotateKernelTester::Layout {
  int64_t srcStride;
  int64_t dstStride;
  int32_t dstWidth;
  int32_t dstHeight;
};

// A quarter turn swaps the sides: a 20 x 12 image becomes 12 x 20, with packed strides of 60 and
// 36 bytes. Zero and negative strides both select packed rows. The half turn keeps the sides and
// always uses packed rows, as its functions take no stride.
RotateKernelTester::Layout RotateKernelTester::LayoutFor(Turn turn) const {
  if (turn == Turn::k180) return Layout{3 * int64_t{mWidth}, 3 * int64_t{mWidth}, mWidth, mHeight};
  return Layout{mSrcStride > 0 ? mSrcStride : 3 * int64_t{mWidth},
                mDstStride > 0 ? mDstStride : 3 * int64_t{mHeight}, mHeight, mWidth};
}

namespace {

// Rows of `bytes`-byte pixels, the buffer ending with the last pixel.
size_t ImageBytes(int32_t width, int32_t height, int64_t stride, uint32_t bytes) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<size_t>(stride * (height - 1) + int64_t{bytes} * width);
}

struct TurnGeometry {
  uint32_t bytes;  // per pixel; the half turn takes 3 only
  int32_t width, height;
  int64_t srcStride, dstStride;
  int32_t dstWidth, dstHeight;
};

// A turn of `g` against its reference, the variant left to the caller.
Comparison TurnComparison(const TurnGeometry& g, Turn turn, size_t srcOffset, size_t dstOffset,
                          uint32_t seed) {
  Comparison c;
  c.source = RandomBytes(ImageBytes(g.width, g.height, g.srcStride, g.bytes), seed);
  c.sourceOffset = srcOffset;
  c.destinationSize = ImageBytes(g.dstWidth, g.dstHeight, g.dstStride, g.bytes);
  c.destinationOffset = dstOffset;
  c.destinationRowBytes = static_cast<size_t>(g.dstStride);
  // Testing the column is enough, because the buffer ends with the last pixel and so has no rows
  // below the image. With 12 pixels of 3 bytes and stride 48, bytes 0 to 35 of a row may change
  // and 36 to 47 are gap. A stride of 0 arises only for an empty image, whose buffer has no
  // offsets to test.
  c.mayWrite = [g](size_t offset) {
    return offset % static_cast<size_t>(g.dstStride) <
           size_t{g.bytes} * static_cast<size_t>(g.dstWidth);
  };
  c.reference = [turn, g](const uint8_t* src, uint8_t* dst) {
    switch (turn) {
      case Turn::k90:
        imgproc::Rotate90_C(src, g.srcStride, dst, g.dstStride, g.width, g.height, g.bytes);
        break;
      case Turn::k270:
        imgproc::Rotate270_C(src, g.srcStride, dst, g.dstStride, g.width, g.height, g.bytes);
        break;
      case Turn::k180:
        // Neither strides nor a pixel size are passed, so this case is valid only for packed
        // 3-byte pixels.
        imgproc::Rotate180_C(src, dst, g.width, g.height);
        break;
    }
  };
  return c;
}

}  // namespace

// A null `kernels` selects the public functions, anything else the given set. Layout and reference
// are shared, so both routes are held to the same expectation.
void RotateKernelTester::Run(const imgproc::RotateKernel* kernels, Turn turn) const {
  SCOPED_TRACE(std::string("turn ") + TurnName(turn));
  const Layout l = LayoutFor(turn);
  const int32_t w = mWidth;
  const int32_t h = mHeight;
  Comparison c =
      TurnComparison(TurnGeometry{3, w, h, l.srcStride, l.dstStride, l.dstWidth, l.dstHeight}, turn,
                     mSrcOffset, mDstOffset, mSeed);
  if (kernels != nullptr) {
    // Only the pointer is captured, so the kernel set has to live until Compare returns.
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

// --------------------------------------------------------------- plane turn

void PlaneRotateTester::Test(const imgproc::RotateKernel& kernels, Turn turn) const {
  SCOPED_TRACE(std::string("turn ") + TurnName(turn));
  // Refused before anything is built: the half-turn reference handles 3-byte pixels only, and the
  // call below treats every turn other than k90 as k270.
  if (turn == Turn::k180 || (mBytesPerPixel != 1 && mBytesPerPixel != 2)) {
    ADD_FAILURE() << "the plane turns are quarter turns of 1- or 2-byte pixels";
    return;
  }
  const uint32_t bytes = mBytesPerPixel;
  // Width and height are passed again in swapped order as the destination size. For 17 x 23 pixels
  // of 2 bytes, the packed strides are 34 and 46 bytes and the destination is 23 x 17.
  const TurnGeometry g{bytes,
                       mWidth,
                       mHeight,
                       mSrcStride > 0 ? mSrcStride : int64_t{bytes} * mWidth,
                       mDstStride > 0 ? mDstStride : int64_t{bytes} * mHeight,
                       mHeight,
                       mWidth};
  Comparison c = TurnComparison(g, turn, mSrcOffset, mDstOffset, mSeed);
  c.variant = [&kernels, turn, g](const uint8_t* src, uint8_t* dst) {
    if (turn == Turn::k90) {
      imgproc::RotatePlane90With(kernels, g.bytes, src, g.srcStride, dst, g.dstStride, g.width,
                                 g.height);
    } else {
      imgproc::RotatePlane270With(kernels, g.bytes, src, g.srcStride, dst, g.dstStride, g.width,
                                  g.height);
    }
  };
  Compare(c);
}

// ----------------------------------------------------------------- row pair

const char* FormulaName(Formula formula) { return formula == Formula::kBlock ? "block" : "tail"; }

namespace {

// The reference conversion of a 2-row image (two luma rows, then the chroma
// row) of `width` columns with one formula for every column.
std::vector<uint8_t> OneFormulaReference(const std::vector<uint8_t>& image, int32_t width,
                                         const NormParams& norm, int32_t swapRB, Formula formula) {
  const size_t w = static_cast<size_t>(width);
  std::vector<uint8_t> out(6 * w);
  // Copies `pieceWidth` columns from `first` on into a small image `canvasWidth` wide and converts
  // that. `first` must be even: the chroma row holds two bytes for every two columns, so an odd
  // start would swap the roles of the pair's bytes.
  auto convertPiece = [&](int32_t first, int32_t pieceWidth, int32_t canvasWidth) {
    const size_t pw = static_cast<size_t>(canvasWidth);
    // Zeros give the columns added on the right a defined value. Their converted pixels are
    // dropped below.
    std::vector<uint8_t> piece(3 * pw, 0);
    for (size_t row = 0; row < 3; ++row) {
      std::memcpy(&piece[row * pw], &image[row * w + static_cast<size_t>(first)],
                  static_cast<size_t>(pieceWidth));
    }
    std::vector<uint8_t> rgb(6 * pw);
    EXPECT_EQ(cvtNV12ToRGBNormU8Padding_C(piece.data(), rgb.data(), canvasWidth, 2, canvasWidth, 2,
                                          norm.mean, norm.std, norm.rangeMin, norm.rangeSpan,
                                          norm.pixelMax, swapRB),
              0);
    // Only the piece's real columns are copied back; source and target rows differ in length
    // whenever the piece was widened.
    for (size_t row = 0; row < 2; ++row) {
      std::memcpy(&out[row * 3 * w + 3 * static_cast<size_t>(first)], &rgb[row * 3 * pw],
                  3 * static_cast<size_t>(pieceWidth));
    }
  };
  if (formula == Formula::kBlock) {
    // Rounds the width up to a multiple of 16, so no column is left over for the tail formula: 40
    // becomes 55 / 16 * 16 = 48, and the last 8 columns are discarded after the conversion.
    convertPiece(0, width, (width + 15) / 16 * 16);
  } else {
    // 14 is the largest even width below 16, so a piece never holds a whole block and each one
    // starts on a chroma pair. A width of 40 splits into 14, 14 and 12.
    for (int32_t first = 0; first < width; first += 14) {
      convertPiece(first, std::min(14, width - first), std::min(14, width - first));
    }
  }
  return out;
}

}  // namespace

// The image is three rows of `width` bytes and the expected result two rows of 3 * `width`. The
// reference runs on plain vectors, so only the kernel's run is guarded.
void RowPairKernelTester::Test(const imgproc::ConvertKernel& kernel) const {
  const std::vector<uint8_t> image = RandomBytes(3 * static_cast<size_t>(mWidth), mSeed);
  std::vector<uint8_t> expected(6 * static_cast<size_t>(mWidth));
  EXPECT_EQ(cvtNV12ToRGBNormU8Padding_C(image.data(), expected.data(), mWidth, 2, mWidth, 2,
                                        mNorm.mean, mNorm.std, mNorm.rangeMin, mNorm.rangeSpan,
                                        mNorm.pixelMax, mSwapRB),
            0);
  Run(kernel, image, expected, nullptr);
}

void RowPairKernelTester::TestUpright(const imgproc::ConvertKernel& kernel, Formula formula) const {
  SCOPED_TRACE(std::string(FormulaName(formula)) + " formula");
  const std::vector<uint8_t> image = RandomBytes(3 * static_cast<size_t>(mWidth), mSeed);
  // The pointer to the parameter stays valid for the whole call; being non-null, it makes Run take
  // the upright path.
  Run(kernel, image, OneFormulaReference(image, mWidth, mNorm, mSwapRB, formula), &formula);
}

// `image` must hold exactly three rows, since the third one takes whatever follows the second. A
// null `upright` selects ConvertRowPair, otherwise its value picks the formula.
void RowPairKernelTester::Run(const imgproc::ConvertKernel& kernel,
                              const std::vector<uint8_t>& image,
                              const std::vector<uint8_t>& expected, const Formula* upright) const {
  const size_t rowBytes = static_cast<size_t>(mWidth);
  const std::vector<uint8_t> rows[3] = {
      std::vector<uint8_t>(image.begin(), image.begin() + rowBytes),
      std::vector<uint8_t>(image.begin() + rowBytes, image.begin() + 2 * rowBytes),
      std::vector<uint8_t>(image.begin() + 2 * rowBytes, image.end())};
  for (GuardedPlacement placement :
       {GuardedPlacement::kEndAtGuard, GuardedPlacement::kStartAfterGuard}) {
    SCOPED_TRACE(PlacementName(placement));
    GuardedBuffer y0(rowBytes, placement, mSrcOffset);
    GuardedBuffer y1(rowBytes, placement, mSrcOffset);
    GuardedBuffer uv(rowBytes, placement, mSrcOffset);
    y0.CopyFrom(rows[0]);
    y1.CopyFrom(rows[1]);
    uv.CopyFrom(rows[2]);
    GuardedBuffer out0(3 * rowBytes, placement, mDstOffset, kUntouched);
    GuardedBuffer out1(3 * rowBytes, placement, mDstOffset, kUntouched);
    imgproc::PairConversion conversion{};
    // The preparation takes only the kernel, width and normalisation, none of which depend on the
    // placement, so a refusal ends the test instead of trying the second one.
    if (!imgproc::PreparePairConversion(kernel, mWidth, mNorm.mean, mNorm.std, mNorm.rangeMin,
                                        mNorm.rangeSpan, mNorm.pixelMax, mSwapRB, conversion)) {
      ADD_FAILURE() << "PreparePairConversion refused the normalisation " << mNorm.name;
      return;
    }
    // The members are filled by position: both luma rows, the chroma row, then the two destination
    // rows.
    const imgproc::RowPair pair{y0.data(), y1.data(), uv.data(), out0.data(), out1.data()};
    if (upright == nullptr) {
      imgproc::ConvertRowPair(conversion, pair);
    } else {
      imgproc::ConvertUprightRowPair(conversion, pair, *upright == Formula::kBlock);
    }
    // Both rows as one image, so that a difference is named by its row.
    std::vector<uint8_t> actual = out0.Bytes();
    const std::vector<uint8_t> second = out1.Bytes();
    actual.insert(actual.end(), second.begin(), second.end());
    // The destination rows began as kUntouched, so a byte the kernel skipped is compared as 0xA5
    // with the reference's value. At width 40 a difference at byte 130 is named as row 1, byte 10.
    ExpectSameBytes(expected.data(), actual.data(), expected.size(), 3 * rowBytes);
    EXPECT_TRUE(y0.Bytes() == rows[0] && y1.Bytes() == rows[1] && uv.Bytes() == rows[2])
        << "a source row changed";
  }
}

}  // namespace kerneltest
