#pragma once
// Testers that hold each vector variant of an image kernel against its scalar
// reference, one shape per tester:
//
//   ResizeKernelTester().src_width(37).src_height(9).src_stride(40).dst_width(224).Test(kernel);
//   ConvertKernelTester().width(42).height(5).canvas_width(48).norm(kEngineNorm).Test(kernel);
//   RotateKernelTester().width(20).height(12).dst_stride(48).Test(kernels, Turn::k90);
//   RowPairKernelTester().width(40).norm(kEngineNorm).swap_rb(1).Test(kernel);
//   PlaneRotateTester().bytes_per_pixel(2).width(17).height(23).Test(kernels, Turn::k270);
//
// Test() fills the source with random bytes (fixed seed), runs the reference
// and the variant into destinations prefilled with kUntouched, and expects
// the two destinations to be equal byte for byte, the bytes the operation
// must leave alone included. Every run happens twice: once with each buffer
// ending right before an inaccessible page (a read or write past the end
// faults at once), once with each buffer starting at its offset after an
// inaccessible page (unaligned starts; an offset of 0 also makes a read
// before the start fault). Failures are reported without stopping, under a
// trace naming the placement.
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "imgproc/ColorConvertKernels.h"
#include "imgproc/CropResizeKernels.h"
#include "imgproc/RotateKernels.h"
#include "imgproc/RotateRGB.h"

namespace kerneltest {

constexpr uint8_t kUntouched = 0xA5;

// Bytes of an NV12 image of `height` rows with row stride `stride`.
size_t Nv12Size(int32_t stride, int32_t height);

// A registry entry as a test parameter, printed by its name.
template <typename Kernel>
struct Variant {
  const Kernel* kernel;
};

template <typename Kernel>
void PrintTo(const Variant<Kernel>& variant, std::ostream* os) {
  *os << variant.kernel->name;
}

using GatherVariant = Variant<imgproc::GatherKernel>;
using ConvertVariant = Variant<imgproc::ConvertKernel>;
using RotateVariant = Variant<imgproc::RotateKernel>;

// The registry's entries from `first` on, supported here or not (a test
// skips the ones the running CPU lacks).
template <typename Kernel>
std::vector<Variant<Kernel>> VariantsOf(const imgproc::KernelRegistry<Kernel>& registry,
                                        int32_t first = 0) {
  std::vector<Variant<Kernel>> variants;
  for (int32_t i = first; i < registry.size(); ++i)
    variants.push_back(Variant<Kernel>{&registry[i]});
  return variants;
}

// Every variant the registry lists.
std::vector<GatherVariant> GatherVariants();
// The same without the first entry, which is the reference itself.
std::vector<ConvertVariant> ConvertVariants();
// Every conversion kernel, the reference included: the row-pair functions
// run the reference's kernel on their own rows, which the whole-image
// reference does not.
std::vector<ConvertVariant> RowPairVariants();
// Every rotation kernel set, the scalar one included (it is the target's
// path on a CPU without the vector ones).
std::vector<RotateVariant> RotateVariants();

// ------------------------------------------------------------------ resize

// ResizeNV12With(kernel) against ResizeNV12_C. Strides default to the widths,
// offsets (for the run with buffers after a guard page) to 1 and 3.
class ResizeKernelTester {
 public:
  ResizeKernelTester& src_width(int32_t v) {
    mSrcWidth = v;
    return *this;
  }
  ResizeKernelTester& src_height(int32_t v) {
    mSrcHeight = v;
    return *this;
  }
  ResizeKernelTester& src_stride(int32_t v) {
    mSrcStride = v;
    return *this;
  }
  ResizeKernelTester& dst_width(int32_t v) {
    mDstWidth = v;
    return *this;
  }
  ResizeKernelTester& dst_height(int32_t v) {
    mDstHeight = v;
    return *this;
  }
  ResizeKernelTester& dst_stride(int32_t v) {
    mDstStride = v;
    return *this;
  }
  ResizeKernelTester& src_offset(size_t v) {
    mSrcOffset = v;
    return *this;
  }
  ResizeKernelTester& dst_offset(size_t v) {
    mDstOffset = v;
    return *this;
  }
  ResizeKernelTester& seed(uint32_t v) {
    mSeed = v;
    return *this;
  }

  int32_t src_stride() const { return mSrcStride > 0 ? mSrcStride : mSrcWidth; }
  int32_t dst_stride() const { return mDstStride > 0 ? mDstStride : mDstWidth; }

  void Test(const imgproc::GatherKernel& kernel) const;
  // The public entry points with the variant they choose: ResizeNV12, and
  // ResizeNV12Planes with each source plane in a guarded buffer of its own
  // that ends with the plane's last sample.
  void TestPublic() const;

 private:
  int32_t mSrcWidth = 2;
  int32_t mSrcHeight = 2;
  int32_t mSrcStride = 0;
  int32_t mDstWidth = 2;
  int32_t mDstHeight = 2;
  int32_t mDstStride = 0;
  size_t mSrcOffset = 1;
  size_t mDstOffset = 3;
  uint32_t mSeed = 1;
};

// ----------------------------------------------------------------- convert

// The normalisation arguments of cvtNV12ToRGBNormU8Padding.
struct NormParams {
  const char* name;
  float mean[3];
  float std[3];
  float rangeMin;
  float rangeSpan;
  float pixelMax;
};

// The engine's parameters: an image-net style mean and deviation, the model's
// input range -2 .. 2.5 quantised to 0 .. 255.
extern const NormParams kEngineNorm;
// Values pass unchanged (up to the truncation).
extern const NormParams kIdentityNorm;
// The normalisations every conversion case runs: the two above, ramps steep
// enough to saturate both ways in every channel, falling (a negative
// deviation), narrow (a pixel maximum below 255) and a huge scale.
extern const std::array<NormParams, 6> kTestNorms;

// ConvertNV12ToRGBNormWith(kernel) against cvtNV12ToRGBNormU8Padding_C. The
// canvas defaults to the image size, the normalisation to kIdentityNorm.
class ConvertKernelTester {
 public:
  ConvertKernelTester& width(int32_t v) {
    mWidth = v;
    return *this;
  }
  ConvertKernelTester& height(int32_t v) {
    mHeight = v;
    return *this;
  }
  ConvertKernelTester& canvas_width(int32_t v) {
    mCanvasWidth = v;
    return *this;
  }
  ConvertKernelTester& canvas_height(int32_t v) {
    mCanvasHeight = v;
    return *this;
  }
  ConvertKernelTester& src_offset(size_t v) {
    mSrcOffset = v;
    return *this;
  }
  ConvertKernelTester& dst_offset(size_t v) {
    mDstOffset = v;
    return *this;
  }
  ConvertKernelTester& seed(uint32_t v) {
    mSeed = v;
    return *this;
  }
  ConvertKernelTester& norm(const NormParams& v) {
    mNorm = v;
    return *this;
  }
  ConvertKernelTester& swap_rb(int32_t v) {
    mSwapRB = v;
    return *this;
  }
  // A given image (width * height * 3 / 2 bytes) instead of random bytes.
  ConvertKernelTester& image(const std::vector<uint8_t>& v) {
    mImage = v;
    return *this;
  }

  int32_t canvas_width() const { return mCanvasWidth > 0 ? mCanvasWidth : mWidth; }
  int32_t canvas_height() const { return mCanvasHeight > 0 ? mCanvasHeight : mHeight; }

  void Test(const imgproc::ConvertKernel& kernel) const;
  // cvtNV12ToRGBNormU8Padding, with the variant it chooses.
  void TestPublic() const;

 private:
  std::vector<uint8_t> Source() const;
  int32_t mWidth = 2;
  int32_t mHeight = 2;
  int32_t mCanvasWidth = 0;
  int32_t mCanvasHeight = 0;
  size_t mSrcOffset = 1;
  size_t mDstOffset = 3;
  uint32_t mSeed = 1;
  NormParams mNorm = kIdentityNorm;
  int32_t mSwapRB = 0;
  std::vector<uint8_t> mImage;
};

// ------------------------------------------------------------------ rotate

enum class Turn { k90, k180, k270 };
const char* TurnName(Turn turn);

// The image of a turn tester: sizes in pixels, strides in bytes (0: packed
// rows), the offsets of the run with buffers after a guard page, the seed.
template <typename Tester>
class TurnShape {
 public:
  Tester& width(int32_t v) {
    mWidth = v;
    return Self();
  }
  Tester& height(int32_t v) {
    mHeight = v;
    return Self();
  }
  Tester& src_stride(int64_t v) {
    mSrcStride = v;
    return Self();
  }
  Tester& dst_stride(int64_t v) {
    mDstStride = v;
    return Self();
  }
  Tester& src_offset(size_t v) {
    mSrcOffset = v;
    return Self();
  }
  Tester& dst_offset(size_t v) {
    mDstOffset = v;
    return Self();
  }
  Tester& seed(uint32_t v) {
    mSeed = v;
    return Self();
  }

 protected:
  Tester& Self() { return static_cast<Tester&>(*this); }
  int32_t mWidth = 1;
  int32_t mHeight = 1;
  int64_t mSrcStride = 0;
  int64_t mDstStride = 0;
  size_t mSrcOffset = 1;
  size_t mDstOffset = 3;
  uint32_t mSeed = 1;
};

// Rotate90With / Rotate180With / Rotate270With against the references, for
// 3-byte pixels. The half turn takes packed images only and ignores the
// strides. Each image buffer ends with its last pixel, so the gap after the
// last row is not there to absorb a stray access.
class RotateKernelTester : public TurnShape<RotateKernelTester> {
 public:
  void Test(const imgproc::RotateKernel& kernels, Turn turn) const;
  // RotateRGB90 / RotateRGB180 / RotateRGB270, with the set they choose.
  void TestPublic(Turn turn) const;

 private:
  struct Layout;
  Layout LayoutFor(Turn turn) const;
  void Run(const imgproc::RotateKernel* kernels, Turn turn) const;
};

// RotatePlane90With / RotatePlane270With against Rotate90_C / Rotate270_C,
// for 1- or 2-byte pixels; the turn is k90 or k270. Each image buffer ends
// with its last pixel.
class PlaneRotateTester : public TurnShape<PlaneRotateTester> {
 public:
  PlaneRotateTester& bytes_per_pixel(uint32_t v) {
    mBytesPerPixel = v;
    return *this;
  }

  void Test(const imgproc::RotateKernel& kernels, Turn turn) const;

 private:
  uint32_t mBytesPerPixel = 1;
};

// ---------------------------------------------------------------- row pair

// The formula ConvertUprightRowPair applies to every column of a row pair.
enum class Formula { kBlock, kTail };
const char* FormulaName(Formula formula);

// ConvertRowPair(PreparePairConversion(kernel, ...)) on one pair of rows
// against cvtNV12ToRGBNormU8Padding_C's conversion of the same 2-row image
// (the two luma rows, then the chroma row). Each of the three source rows
// and the two destination rows is a guarded buffer of its own, so the run
// with buffers ending at a guard page faults at a read or write one byte
// past any row.
class RowPairKernelTester {
 public:
  RowPairKernelTester& width(int32_t v) {
    mWidth = v;
    return *this;
  }
  RowPairKernelTester& norm(const NormParams& v) {
    mNorm = v;
    return *this;
  }
  RowPairKernelTester& swap_rb(int32_t v) {
    mSwapRB = v;
    return *this;
  }
  RowPairKernelTester& src_offset(size_t v) {
    mSrcOffset = v;
    return *this;
  }
  RowPairKernelTester& dst_offset(size_t v) {
    mDstOffset = v;
    return *this;
  }
  RowPairKernelTester& seed(uint32_t v) {
    mSeed = v;
    return *this;
  }

  void Test(const imgproc::ConvertKernel& kernel) const;
  // ConvertUprightRowPair with `formula` for every column, against the
  // reference with that one formula throughout: the block formula from a
  // copy padded to whole blocks, the tail formula from pieces of at most 14
  // columns (all of them tail columns).
  void TestUpright(const imgproc::ConvertKernel& kernel, Formula formula) const;

 private:
  struct Rows;
  void Run(const imgproc::ConvertKernel& kernel, const std::vector<uint8_t>& image,
           const std::vector<uint8_t>& expected, const Formula* upright) const;
  int32_t mWidth = 2;
  NormParams mNorm = kIdentityNorm;
  int32_t mSwapRB = 0;
  size_t mSrcOffset = 1;
  size_t mDstOffset = 3;
  uint32_t mSeed = 1;
};

}  // namespace kerneltest
