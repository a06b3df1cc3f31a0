/*
 * Builds the expected model input as a plain chain of crop, scale, convert, turn and place, each
 * stage writing a buffer sized for that frame. Beside it, a runner drives PrepareModelInput, the
 * code under comparison, for a given format. The runner keeps one set of workspace buffers across
 * runs, so bytes left by one frame are still there when the next is processed.
 */
#include "imgproctest/ModelInputReference.h"

#include <utility>

#include "imgproc/ColorConvert.h"
#include "imgproc/CropResize.h"
#include "imgproc/RotateKernels.h"
#include "imgproc/RotateRGB.h"

namespace imgproctest {

std::vector<uint8_t> ReferenceInput(const imgproc::Frame& f, const imgproc::InputFormat& format) {
  const uint8_t* frame = f.nv12;
  const int width = f.width;
  const int height = f.height;
  const int left = f.box.left;
  const int top = f.box.top;
  const int right = f.box.right;
  const int bottom = f.box.bottom;
  const int angle = f.angle;
  const int inputWidth = format.width;
  const int inputHeight = format.height;
  const float* mean = format.mean;
  const float* stdDev = format.std;
  const float inputMin = format.rangeMin;
  const float inputMax = format.rangeMax;
  // The size is measured from the rounded origin, not from the box's own edge: edges 33 and 334
  // give cropX 32 and cropW 302.
  const int cropX = (left / 2) * 2;
  const int cropY = (top / 2) * 2;
  const int cropW = ((right - cropX) / 2) * 2;
  const int cropH = ((bottom - cropY) / 2) * 2;
  const float sw = static_cast<float>(inputWidth) / static_cast<float>(cropW);
  const float sh = static_cast<float>(inputHeight) / static_cast<float>(cropH);
  // The smaller ratio keeps the unturned image within the input: a 300 x 500 crop for 224 x 224
  // has ratios 0.747 and 0.448 and becomes 134 x 224. The angle plays no part, so a quarter turn
  // can make the image exceed the input.
  const float s = sw > sh ? sh : sw;
  int resizeW = (static_cast<int>(s * static_cast<float>(cropW)) / 2) * 2;
  int resizeH = (static_cast<int>(s * static_cast<float>(cropH)) / 2) * 2;

  std::vector<uint8_t> crop(static_cast<size_t>(cropW) * cropH * 3 / 2);
  // An empty vector differs in size from a real input, so a failed crop shows up as a mismatch.
  if (CropYUV(frame, crop.data(), cropX, cropY, width, height, cropW, cropH) != 0) return {};
  std::vector<uint8_t> resized(static_cast<size_t>(resizeW) * resizeH * 3 / 2);
  ResizeNV12_C(resized.data(), crop.data(), resizeW, resizeH, resizeW, cropW, cropH, cropW);
  std::vector<uint8_t> rgb(static_cast<size_t>(resizeW) * resizeH * 3);
  cvtNV12ToRGBNormU8Padding_C(resized.data(), rgb.data(), resizeW, resizeH, resizeW, resizeH, mean,
                              stdDev, inputMin, inputMax - inputMin, format.pixelMax, 0);
  std::vector<uint8_t> rotated(rgb.size(), 0);
  if (angle == 90) {
    imgproc::Rotate90_C(rgb.data(), 3 * resizeW, rotated.data(), 3 * resizeH, resizeW, resizeH, 3);
    // The turn needs the unturned size, so the swap comes after it; the placement below uses the
    // turned size.
    std::swap(resizeW, resizeH);
  } else if (angle == 270) {
    imgproc::Rotate270_C(rgb.data(), 3 * resizeW, rotated.data(), 3 * resizeH, resizeW, resizeH, 3);
    std::swap(resizeW, resizeH);
  } else if (angle == 180) {
    imgproc::Rotate180_C(rgb.data(), rotated.data(), resizeW, resizeH);
  } else {
    rotated = rgb;
  }
  std::vector<uint8_t> input(static_cast<size_t>(inputWidth) * inputHeight * 3, 0);
  // The division truncates toward zero and can go negative: width 226 on 224 gives -1 and loses a
  // column on each side, while 224 on 223 gives 0 and loses only the last column. Rows are not
  // centred; those past inputHeight are cut.
  const int padX = (inputWidth - resizeW) / 2;
  for (int i = 0; i < inputHeight; ++i) {
    for (int j = 0; j < inputWidth; ++j) {
      if (j >= padX && j < padX + resizeW && i < resizeH) {
        for (int c = 0; c < 3; ++c) {
          input[3 * (static_cast<size_t>(i) * inputWidth + j) + c] =
              rotated[3 * (static_cast<size_t>(i) * resizeW + (j - padX)) + c];
        }
      }
    }
  }
  return input;
}

imgproc::InputFormat DefaultFormat(int width, int height) {
  return imgproc::InputFormat{width,
                              height,
                              {122.770935f, 116.746010f, 104.093735f},
                              {68.5005341f, 66.6321564f, 70.3231659f},
                              -2.0f,
                              2.5f,
                              255.0f};
}

ModelInputRunner::ModelInputRunner(const imgproc::InputFormat& format)
    : mFormat(format),
      mCrop(imgproc::kNV12BufferSize),
      mResized(imgproc::kNV12BufferSize),
      mRgb(imgproc::kRGBBufferSize),
      mRotated(imgproc::kRGBBufferSize) {}

std::vector<uint8_t> ModelInputRunner::Run(const imgproc::Frame& frame, bool dumps, int32_t* result,
                                           uint8_t stale) {
  // Prefilling with stale lets a caller recognise bytes that PrepareModelInput left unwritten.
  std::vector<uint8_t> input(static_cast<size_t>(mFormat.width) * mFormat.height * 3, stale);
  const imgproc::Workspace workspace{mCrop.data(), mResized.data(), mRgb.data(), mRotated.data()};
  *result =
      imgproc::PrepareModelInput(frame, mFormat, workspace, input.data(), dumps, mObserveSteps);
  return input;
}

}  // namespace imgproctest
