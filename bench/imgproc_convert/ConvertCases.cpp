/*
 * Builds resize and conversion workloads by name and runs the library, its scalar reference,
 * single kernels and libyuv on equal input. CaseNames joins step, implementation and crop into
 * names, and MakeCase finds a name by building the same strings again, so the two must change
 * together. The case it returns owns its random input and its output buffers, made in the
 * constructor, so that Run holds just the measured work. The case classes choose the routine
 * inside Run from the implementation name and the kernel pointer.
 */
#include "ConvertCases.h"

#include <libyuv.h>

#include <cstdint>
#include <random>

#include "imgproc/ColorConvert.h"
#include "imgproc/ColorConvertKernels.h"
#include "imgproc/CropResize.h"
#include "imgproc/CropResizeKernels.h"

namespace convertbench {
namespace {

constexpr int32_t kInputSide = 224;

struct Size {
  int32_t width;
  int32_t height;
};

// FitToInput turns these into 224 x 224 and 224 x 168. Both sides are even, as the NV12 buffer
// sizes need.
const Size kCrops[] = {{400, 400}, {640, 480}};

std::string CropName(Size crop) {
  return std::to_string(crop.width) + "x" + std::to_string(crop.height);
}

// The engine's fit: the smaller single-precision factor, sizes truncated to
// even numbers.
Size FitToInput(Size crop) {
  // For 640 x 480 the factors are 224 / 640 = 0.35 and 224 / 480 = 0.467; the smaller wins and
  // gives 224 x 168, so the longer side just fits.
  const float sw = static_cast<float>(kInputSide) / static_cast<float>(crop.width);
  const float sh = static_cast<float>(kInputSide) / static_cast<float>(crop.height);
  const float s = sw > sh ? sh : sw;
  return Size{static_cast<int32_t>(s * static_cast<float>(crop.width)) / 2 * 2,
              static_cast<int32_t>(s * static_cast<float>(crop.height)) / 2 * 2};
}

// The fixed seed gives the implementations of one crop the same bytes to work on, so their timings
// differ by code and not by data.
std::vector<uint8_t> RandomNv12(Size size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> bytes(static_cast<size_t>(size.width) * size.height * 3 / 2);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(byte(rng));
  return bytes;
}

// The engine's normalisation parameters.
const float kMean[3] = {122.770935f, 116.74601f, 104.093735f};
const float kStd[3] = {68.500534f, 66.632156f, 70.323166f};
constexpr float kRangeMin = -2.0f;
// The width of the range, not its upper end: from -2.0 the range reaches 2.5. The conversion
// functions take the span in this position.
constexpr float kRangeSpan = 4.5f;
constexpr float kPixelMax = 255.0f;

// Scales one whole random NV12 image to the fitted size, with rows packed at the image width. A
// kernel pointer is given just for the "kernel-" names; the others leave it null.
class ResizeCase : public Case {
 public:
  ResizeCase(const std::string& implementation, Size crop,
             const imgproc::GatherKernel* kernel = nullptr)
      : mImplementation(implementation),
        mKernel(kernel),
        mSrc(crop),
        mDst(FitToInput(crop)),
        mSrcBytes(RandomNv12(crop, 1)),
        mDstBytes(static_cast<size_t>(mDst.width) * mDst.height * 3 / 2) {}

  void Run() override {
    const uint8_t* src = mSrcBytes.data();
    const uint8_t* srcUv = src + static_cast<size_t>(mSrc.width) * mSrc.height;
    uint8_t* dst = mDstBytes.data();
    uint8_t* dstUv = dst + static_cast<size_t>(mDst.width) * mDst.height;
    if (mImplementation == "ours") {
      ResizeNV12(dst, src, mDst.width, mDst.height, mDst.width, mSrc.width, mSrc.height,
                 mSrc.width);
    } else if (mImplementation == "reference") {
      ResizeNV12_C(dst, src, mDst.width, mDst.height, mDst.width, mSrc.width, mSrc.height,
                   mSrc.width);
    } else if (mKernel != nullptr) {
      // Reached after the two library names have failed to match, which the "kernel-" prefix
      // ensures for a kernel case.
      imgproc::ResizeNV12With(*mKernel, dst, src, mDst.width, mDst.height, mDst.width, mSrc.width,
                              mSrc.height, mSrc.width);
    } else if (mImplementation == "libyuv") {
      libyuv::NV12Scale(src, mSrc.width, srcUv, mSrc.width, mSrc.width, mSrc.height, dst,
                        mDst.width, dstUv, mDst.width, mDst.width, mDst.height,
                        libyuv::kFilterNone);
    } else {
      // Takes whatever no branch above has claimed, so a name added to kResizeImplementations
      // without its own branch would run this one under the wrong label.
      libyuv::ScalePlane(src, mSrc.width, mSrc.width, mSrc.height, dst, mDst.width, mDst.width,
                         mDst.height, libyuv::kFilterNone);
      // Widths count U and V pairs but strides count bytes: a 224 x 168 target is 112 x 84 pairs
      // with a stride of 224.
      libyuv::UVScale(srcUv, mSrc.width, mSrc.width / 2, mSrc.height / 2, dstUv, mDst.width,
                      mDst.width / 2, mDst.height / 2, libyuv::kFilterNone);
    }
  }

 private:
  std::string mImplementation;
  const imgproc::GatherKernel* mKernel;
  // Members are initialised in the order declared here: mDst must stay ahead of mDstBytes, whose
  // size is worked out from it.
  Size mSrc;
  Size mDst;
  std::vector<uint8_t> mSrcBytes;
  std::vector<uint8_t> mDstBytes;
};

// The same float formula as the library, one byte at a time.
void NormalisePass(const uint8_t* in, uint8_t* out, size_t pixels,
                   const imgproc::NormConstants& norm) {
  for (size_t i = 0; i < pixels; ++i) {
    for (int32_t ch = 0; ch < 3; ++ch) {
      out[3 * i + ch] = imgproc::NormaliseValue(in[3 * i + ch], norm.scale[ch], norm.offset[ch]);
    }
  }
}

// Converts an image that already has the fitted size. Its pixels are random rather than the output
// of a ResizeCase, so the conversion is measured alone.
class ConvertCase : public Case {
 public:
  ConvertCase(const std::string& implementation, Size crop,
              const imgproc::ConvertKernel* kernel = nullptr)
      : mImplementation(implementation),
        mKernel(kernel),
        mImage(FitToInput(crop)),
        mYuv(RandomNv12(mImage, 2)),
        mRgb(static_cast<size_t>(mImage.width) * mImage.height * 3),
        mPlainRgb(mRgb.size()) {
    // Folds the parameters into a scale and an offset per channel. For channel 0, k = 255 / 4.5 =
    // 56.67, the scale is 56.67 / 68.5 = 0.827 and the offset 56.67 * (1.792 - 2) = -11.77.
    const float k = kPixelMax / kRangeSpan;
    for (int32_t ch = 0; ch < 3; ++ch) {
      const float inv = 1.0f / kStd[ch];
      mNorm.scale[ch] = k * inv;
      mNorm.offset[ch] = k * ((inv * kMean[ch]) + kRangeMin);
    }
  }

  // The library's routes are handed the mean, deviation and range as they are; mNorm serves the
  // libyuv route, where normalising is a pass of its own.
  void Run() override {
    const int32_t w = mImage.width;
    const int32_t h = mImage.height;
    if (mImplementation == "ours") {
      cvtNV12ToRGBNormU8Padding(mYuv.data(), mRgb.data(), w, h, w, h, kMean, kStd, kRangeMin,
                                kRangeSpan, kPixelMax, 0);
    } else if (mImplementation == "reference") {
      cvtNV12ToRGBNormU8Padding_C(mYuv.data(), mRgb.data(), w, h, w, h, kMean, kStd, kRangeMin,
                                  kRangeSpan, kPixelMax, 0);
    } else if (mKernel != nullptr) {
      imgproc::ConvertNV12ToRGBNormWith(*mKernel, mYuv.data(), mRgb.data(), w, h, w, h, kMean, kStd,
                                        kRangeMin, kRangeSpan, kPixelMax, 0);
    } else {
      // Writes plain colour bytes to a buffer of their own, which the second pass reads. The
      // timing therefore covers two walks over the image.
      libyuv::NV12ToRGB24(mYuv.data(), w, mYuv.data() + static_cast<size_t>(w) * h, w,
                          mPlainRgb.data(), 3 * w, w, h);
      NormalisePass(mPlainRgb.data(), mRgb.data(), static_cast<size_t>(w) * h, mNorm);
    }
  }

 private:
  std::string mImplementation;
  const imgproc::ConvertKernel* mKernel;
  // mImage sizes the buffers below it and mRgb sizes mPlainRgb, so this order of declaration must
  // stay.
  Size mImage;
  std::vector<uint8_t> mYuv;
  std::vector<uint8_t> mRgb;
  std::vector<uint8_t> mPlainRgb;
  imgproc::NormConstants mNorm;
};

const char* const kResizeImplementations[] = {"ours", "reference", "libyuv", "libyuv_planes"};
const char* const kConvertImplementations[] = {"ours", "reference", "libyuv"};

// Kernel variants this CPU runs, named "kernel-<name>".
std::vector<const imgproc::GatherKernel*> GatherVariants() {
  std::vector<const imgproc::GatherKernel*> variants;
  const imgproc::KernelRegistry<imgproc::GatherKernel> kernels = imgproc::GatherKernels();
  const int32_t count = kernels.size();
  for (int32_t i = 0; i < count; ++i) {
    // The pointers are used after the local registry object is gone, so the kernels must live in
    // storage that outlasts it.
    if (imgproc::IsSupported(kernels[i])) variants.push_back(&kernels[i]);
  }
  return variants;
}

std::vector<const imgproc::ConvertKernel*> ConvertVariants() {
  std::vector<const imgproc::ConvertKernel*> variants;
  const imgproc::KernelRegistry<imgproc::ConvertKernel> kernels = imgproc::ConvertKernels();
  const int32_t count = kernels.size();
  for (int32_t i = 0; i < count; ++i) {
    if (imgproc::IsSupported(kernels[i])) variants.push_back(&kernels[i]);
  }
  return variants;
}

// The prefix keeps a kernel's name apart from the fixed names: one called "reference" would be
// listed as "kernel-reference" and still run through its kernel pointer.
std::string KernelName(const char* name) { return std::string("kernel-") + name; }

}  // namespace

// Lists the resize names of both crops before the convert names. Kernels the CPU can't run are
// left out, so the list can differ between machines.
std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  for (const Size& crop : kCrops) {
    for (const char* impl : kResizeImplementations) {
      names.push_back(std::string("resize/") + impl + "/" + CropName(crop));
    }
    for (const imgproc::GatherKernel* k : GatherVariants()) {
      names.push_back("resize/" + KernelName(k->name) + "/" + CropName(crop));
    }
  }
  for (const Size& crop : kCrops) {
    for (const char* impl : kConvertImplementations) {
      names.push_back(std::string("convert/") + impl + "/" + CropName(crop));
    }
    for (const imgproc::ConvertKernel* k : ConvertVariants()) {
      names.push_back("convert/" + KernelName(k->name) + "/" + CropName(crop));
    }
  }
  return names;
}

// Compares whole strings instead of parsing, so a near miss such as a different crop gives null.
// "convert/ours/640x480" matches on the second crop and yields a ConvertCase on a 224 x 168 image.
std::unique_ptr<Case> MakeCase(const std::string& name) {
  for (const Size& crop : kCrops) {
    const std::string suffix = "/" + CropName(crop);
    for (const char* impl : kResizeImplementations) {
      if (name == "resize/" + std::string(impl) + suffix) {
        return std::make_unique<ResizeCase>(impl, crop);
      }
    }
    for (const imgproc::GatherKernel* k : GatherVariants()) {
      if (name == "resize/" + KernelName(k->name) + suffix) {
        return std::make_unique<ResizeCase>(KernelName(k->name), crop, k);
      }
    }
    for (const char* impl : kConvertImplementations) {
      if (name == "convert/" + std::string(impl) + suffix) {
        return std::make_unique<ConvertCase>(impl, crop);
      }
    }
    for (const imgproc::ConvertKernel* k : ConvertVariants()) {
      if (name == "convert/" + KernelName(k->name) + suffix) {
        return std::make_unique<ConvertCase>(KernelName(k->name), crop, k);
      }
    }
  }
  return nullptr;
}

}  // namespace convertbench
