/*
 * Turns the box of an NV12 frame into normalised model input through libyuv, and sets beside it
 * the bare cost of touching the same bytes. The LibyuvChain constructor fixes the geometry, buffer
 * sizes and per-column factors, which the steps then just read. Pixels go from the frame to
 * mScaled, through mPlanar if there is a turn, into the caller's input, and are normalised there
 * in place. Each step reads what the one before it left, so the order Scale, RotateAndConvert,
 * Normalise matters on the first pass.
 */
#include "LibyuvChain.h"

#include <libyuv.h>

#include <algorithm>
#include <cstring>

namespace framebench {

namespace {
// Keeps the copies into the scratch row: nothing reads them.
inline void Touch(const uint8_t* bytes) { asm volatile("" : : "r"(bytes) : "memory"); }
}  // namespace

// In the AVX2-only build the mask changes libyuv's process-wide CPU flags, so it also governs
// libyuv calls made later outside this object.
LibyuvChain::LibyuvChain(const FrameCase& c, const Normalisation& norm) : mCase(c) {
#if QXAA_BENCH_AVX2_ONLY
  // An AVX2 machine's libyuv: its AVX-512 rows left out.
  libyuv::MaskCpuFlags(~(libyuv::kCpuHasAVX512BW | libyuv::kCpuHasAVX512VL |
                         libyuv::kCpuHasAVX512VNNI | libyuv::kCpuHasAVX512VBMI |
                         libyuv::kCpuHasAVX512VBMI2 | libyuv::kCpuHasAVX512VBITALG |
                         libyuv::kCpuHasAVX512VPOPCNTDQ));
#endif
  // The engine's geometry: the even crop, the scale that fits it onto the
  // input, even sizes, the turn, centred and top-aligned.
  mCropX = (c.left / 2) * 2;
  mCropY = (c.top / 2) * 2;
  // Measured from the rounded-down left edge, not from c.left: a box from 101 to 501 starts at 100
  // and is (501 - 100) / 2 * 2 = 400 wide. The even start makes the chroma offset land on a U
  // byte.
  mCropWidth = ((c.right - mCropX) / 2) * 2;
  mCropHeight = ((c.bottom - mCropY) / 2) * 2;
  const float s = std::min(static_cast<float>(kInputWidth) / static_cast<float>(mCropWidth),
                           static_cast<float>(kInputHeight) / static_cast<float>(mCropHeight));
  // Truncates to whole pixels first, then to even, so neither side can round up past the fit. Even
  // sides also keep the 3 / 2 buffer sizes below exact.
  mScaledWidth = (static_cast<int>(s * static_cast<float>(mCropWidth)) / 2) * 2;
  mScaledHeight = (static_cast<int>(s * static_cast<float>(mCropHeight)) / 2) * 2;
  const bool quarter = c.angle == 90 || c.angle == 270;
  mUprightWidth = quarter ? mScaledHeight : mScaledWidth;
  mUprightHeight = quarter ? mScaledWidth : mScaledHeight;
  mFirst = (kInputWidth - mUprightWidth) / 2;  // the cases all fit the input
  mScaled.resize(static_cast<size_t>(mScaledWidth) * mScaledHeight * 3 / 2);
  mPlanar.resize(static_cast<size_t>(mScaledWidth) * mScaledHeight * 3 / 2);

  const float k = 255.0f / (norm.rangeMax - norm.rangeMin);
  mScale.resize(3 * static_cast<size_t>(mUprightWidth));
  mOffset.resize(mScale.size());
  // One factor per byte of an image row, repeating with the channel, so the loop in Normalise
  // needs no channel lookup.
  for (size_t j = 0; j < mScale.size(); ++j) {
    const int ch = static_cast<int>(j % 3);
    const float inv = 1.0f / norm.std[ch];
    mScale[j] = k * inv;
    // Expands k * ((x - mean) / std - rangeMin) into scale * x - offset: a normalised value of
    // rangeMin lands on 0 and one of rangeMax on 255.
    mOffset[j] = k * ((inv * norm.mean[ch]) + norm.rangeMin);
  }
}

void LibyuvChain::Scale(const uint8_t* frame) {
  const FrameCase& c = mCase;
  const uint8_t* y = frame + static_cast<ptrdiff_t>(mCropY) * c.width + mCropX;
  const uint8_t* uv = frame + static_cast<ptrdiff_t>(c.width) * c.height +
                      static_cast<ptrdiff_t>(mCropY / 2) * c.width + mCropX;
  uint8_t* scaledY = mScaled.data();
  uint8_t* scaledUV = scaledY + static_cast<ptrdiff_t>(mScaledWidth) * mScaledHeight;
  libyuv::NV12Scale(y, c.width, uv, c.width, mCropWidth, mCropHeight, scaledY, mScaledWidth,
                    scaledUV, mScaledWidth, mScaledWidth, mScaledHeight, libyuv::kFilterNone);
}

void LibyuvChain::RotateAndConvert(uint8_t* input) {
  const int w = mScaledWidth;
  const int h = mScaledHeight;
  const uint8_t* scaledY = mScaled.data();
  const uint8_t* scaledUV = scaledY + static_cast<ptrdiff_t>(w) * h;
  uint8_t* target = input + 3 * mFirst;
  const int targetStride = 3 * kInputWidth;
  if (mCase.angle == 0) {
    libyuv::NV12ToRAW(scaledY, w, scaledUV, w, target, targetStride, w, h);
    return;
  }
  const int ow = mUprightWidth;
  const int oh = mUprightHeight;
  uint8_t* planeY = mPlanar.data();
  uint8_t* planeU = planeY + static_cast<ptrdiff_t>(ow) * oh;
  uint8_t* planeV = planeU + static_cast<ptrdiff_t>(ow / 2) * (oh / 2);
  const libyuv::RotationMode mode = mCase.angle == 90    ? libyuv::kRotate90
                                    : mCase.angle == 180 ? libyuv::kRotate180
                                                         : libyuv::kRotate270;
  // Width and height here are those of the image before the turn, while the strides written are
  // those of the upright one. U and V come out as separate planes, hence I420 in the next call.
  libyuv::NV12ToI420Rotate(scaledY, w, scaledUV, w, planeY, ow, planeU, ow / 2, planeV, ow / 2, w,
                           h, mode);
  libyuv::I420ToRAW(planeY, ow, planeU, ow / 2, planeV, ow / 2, target, targetStride, ow, oh);
}

// Works in place, so a second call without a new RotateAndConvert maps bytes that are already
// mapped. The borders are cleared here because the conversion writes just the image area.
void LibyuvChain::Normalise(uint8_t* input) {
  const size_t rowBytes = 3 * static_cast<size_t>(kInputWidth);
  const size_t left = 3 * static_cast<size_t>(mFirst);
  const size_t imageBytes = 3 * static_cast<size_t>(mUprightWidth);
  const float* scale = mScale.data();
  const float* offset = mOffset.data();
  for (int i = 0; i < mUprightHeight; ++i) {
    uint8_t* row = input + static_cast<size_t>(i) * rowBytes;
    std::memset(row, 0, left);
    uint8_t* pixels = row + left;
    for (size_t j = 0; j < imageBytes; ++j) {
      float u = scale[j] * static_cast<float>(pixels[j]) - offset[j];
      u = u < 0.0f ? 0.0f : u;
      u = u > 255.0f ? 255.0f : u;
      // Drops the fraction: 127.9 becomes 127. The clamps come first so the value fits a byte.
      pixels[j] = static_cast<uint8_t>(static_cast<int>(u));
    }
    std::memset(pixels + imageBytes, 0, rowBytes - left - imageBytes);
  }
  // Relies on the upright image being no taller than the input; a negative difference would wrap
  // to a huge size_t.
  const size_t below = static_cast<size_t>(kInputHeight - mUprightHeight) * rowBytes;
  std::memset(input + static_cast<size_t>(mUprightHeight) * rowBytes, 0, below);
}

void LibyuvChain::Run(const uint8_t* frame, uint8_t* input) {
  Scale(frame);
  RotateAndConvert(input);
  Normalise(input);
}

CopyFloor::CopyFloor(const FrameCase& c) : mCase(c), mRow(static_cast<size_t>(c.width)) {}

void CopyFloor::Run(const uint8_t* frame, uint8_t* input) {
  const FrameCase& c = mCase;
  const int cropX = (c.left / 2) * 2;
  const int cropY = (c.top / 2) * 2;
  const size_t cropWidth = static_cast<size_t>(((c.right - cropX) / 2) * 2);
  const int cropHeight = ((c.bottom - cropY) / 2) * 2;
  const uint8_t* luma = frame + static_cast<ptrdiff_t>(cropY) * c.width + cropX;
  const uint8_t* chroma = frame + static_cast<ptrdiff_t>(c.width) * c.height +
                          static_cast<ptrdiff_t>(cropY / 2) * c.width + cropX;
  for (int r = 0; r < cropHeight; ++r) {
    std::memcpy(mRow.data(), luma + static_cast<ptrdiff_t>(r) * c.width, cropWidth);
    Touch(mRow.data());
  }
  // Chroma has half as many rows, but each is as many bytes wide as a luma row, since it holds
  // cropWidth / 2 pairs of U and V.
  for (int r = 0; r < cropHeight / 2; ++r) {
    std::memcpy(mRow.data(), chroma + static_cast<ptrdiff_t>(r) * c.width, cropWidth);
    Touch(mRow.data());
  }
  std::memset(input, 0, static_cast<size_t>(kInputWidth) * kInputHeight * 3);
  Touch(input);
}

}  // namespace framebench
