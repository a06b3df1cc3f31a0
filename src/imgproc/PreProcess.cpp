// The engine's input preparation: the subject's box is scaled out of the NV12
// frame, converted to normalised RGB, turned upright and placed, centred and
// top-aligned, on the zero-filled model input.
//
// The specified chain is crop, scale, convert, rotate, place. Nearest-
// neighbour scaling of a crop samples exactly the frame pixels that scaling
// the frame's rectangle in place samples, so the crop copy is skipped (which
// also frees the box from the crop buffer's 640 x 480 limit), and the
// converted or rotated image is written straight into the input tensor
// wherever it fits there whole. With the dump switch on every intermediate
// image is produced and written as well; the input tensor is the same byte
// for byte either way.
#include <algorithm>
#include <cstdint>
#include <string>

#include "diag/Log.h"
#include "diag/PropertySwitches.h"
#include "diag/Timer.h"
#include "engine/ActionAssessment.h"
#include "imgproc/ColorConvert.h"
#include "imgproc/CropResize.h"
#include "imgproc/FileIO.h"
#include "imgproc/RotateRGB.h"
#include "safemem/SafeMem.h"

namespace QXActAssessAlgo {

namespace {

constexpr const char* kTag = "ActionAssessment";
constexpr const char* kFn = "PreProcess";
constexpr int32_t kPixelBytes = 3;

void DumpRaw(const char* name, const void* data, int64_t size) {
  const std::string path = DumpDirectory + name;
  if (WriteFile(path.c_str(), data, static_cast<int32_t>(size)) != 0) {
    QXLOGW(kTag, kFn, "WriteFile Failed!");
  }
}

void DumpBmp(const std::string& name, const uint8_t* image, int32_t frameNum, int32_t width,
             int32_t height) {
  std::string path = DumpDirectory + name;
  if (SaveBmpFile(path, image, static_cast<uint32_t>(frameNum), static_cast<uint32_t>(width),
                  height, 3, 0) != 0) {
    QXLOGW(kTag, kFn, "SaveBmpFile failed!");
  }
}

// Where an imageWidth x imageHeight image lands on the input: columns
// [first, last) of rows [0, rows), taken from image column first - padX.
struct Placement {
  int32_t padX;
  int32_t first;
  int32_t last;
  int32_t rows;
};

Placement PlaceOnInput(int32_t inputWidth, int32_t inputHeight, int32_t imageWidth,
                       int32_t imageHeight) {
  Placement place;
  place.padX = (inputWidth - imageWidth) / 2;
  place.first = std::max(place.padX, 0);
  place.last = std::min(place.padX + imageWidth, inputWidth);
  place.rows = std::min(imageHeight, inputHeight);
  return place;
}

// Zero-fills every input byte outside the placed image.
bool ClearMargins(uint8_t* input, int32_t inputWidth, int32_t inputHeight, const Placement& place) {
  const size_t rowBytes = static_cast<size_t>(inputWidth) * kPixelBytes;
  const size_t leftBytes = static_cast<size_t>(place.first) * kPixelBytes;
  const size_t rightBytes = static_cast<size_t>(inputWidth - place.last) * kPixelBytes;
  for (int32_t i = 0; i < place.rows; ++i) {
    uint8_t* row = input + static_cast<size_t>(i) * rowBytes;
    if (leftBytes > 0 && memset_s(row, leftBytes, 0, leftBytes) != 0) return false;
    if (rightBytes > 0 && memset_s(row + rowBytes - rightBytes, rightBytes, 0, rightBytes) != 0) {
      return false;
    }
  }
  const size_t belowBytes = static_cast<size_t>(inputHeight - place.rows) * rowBytes;
  return belowBytes == 0 || memset_s(input + static_cast<size_t>(place.rows) * rowBytes, belowBytes,
                                     0, belowBytes) == 0;
}

// Copies the visible part of a packed image onto the input.
bool CopyPlaced(const uint8_t* image, int32_t imageWidth, uint8_t* input, int32_t inputWidth,
                const Placement& place) {
  const size_t bytes = static_cast<size_t>(place.last - place.first) * kPixelBytes;
  for (int32_t i = 0; i < place.rows; ++i) {
    uint8_t* to = input + (static_cast<size_t>(i) * inputWidth + place.first) * kPixelBytes;
    const uint8_t* from =
        image + (static_cast<size_t>(i) * imageWidth + (place.first - place.padX)) * kPixelBytes;
    if (memcpy_s(to, bytes, from, bytes) != 0) return false;
  }
  return true;
}

}  // namespace

int32_t ActionAssessment::PreProcess(const uint8_t* imageData, int32_t width, int32_t height,
                                     int32_t left, int32_t top, int32_t right, int32_t bottom,
                                     int32_t angle, uint8_t* inputTensorData, int32_t frameNum) {
  QXLOGD(kTag, kFn, "%s: Input image info: [width = %d | height = %d | rotate = %d]", kFn, width,
         height, angle);
  if (mCropImage == nullptr) {
    QXLOGE(kTag, kFn, "[%s] mCropImage is nullptr", kFn);
    return -1;
  }
  if (mResizedNV12Image == nullptr) {
    QXLOGE(kTag, kFn, "[%s] mResizedNV12Image is nullptr", kFn);
    return -1;
  }
  if (mRGBImage == nullptr) {
    QXLOGE(kTag, kFn, "[%s] mRGBImage is nullptr", kFn);
    return -1;
  }
  if (mRotateImage == nullptr) {
    QXLOGE(kTag, kFn, "[%s] mRotateImage is nullptr", kFn);
    return -1;
  }
  if (imageData == nullptr || inputTensorData == nullptr) {
    QXLOGE(kTag, kFn, "[%s] imageData %p or inputTensorData %p is nullptr", kFn,
           static_cast<const void*>(imageData), static_cast<void*>(inputTensorData));
    return -1;
  }

  // The frame: an NV12 image with row stride `width`, (width * height * 3) / 2
  // bytes. Its chroma rows hold width / 2 U, V pairs, so the width must be
  // even; an odd height only leaves the last luma row without chroma, and the
  // even crop height never reaches that row.
  const char* refusal = nullptr;
  if (width < 1 || height < 1) {
    refusal = "the frame size is not positive";
  } else if (width % 2 != 0) {
    refusal = "an NV12 frame needs an even width";
  } else if (static_cast<int64_t>(width) * height * 3 / 2 > INT32_MAX) {
    refusal = "the frame is larger than 32-bit sizes address";
  } else if (left < 0 || top < 0 || right > width || bottom > height) {
    refusal = "the box reaches outside the frame";
  }
  int32_t dstCropWidth = 0;
  int32_t dstCropHeight = 0;
  if (refusal == nullptr) {
    mCropX = (left / 2) * 2;
    mCropY = (top / 2) * 2;
    dstCropWidth = ((right - mCropX) / 2) * 2;
    dstCropHeight = ((bottom - mCropY) / 2) * 2;
    if (dstCropWidth <= 0 || dstCropHeight <= 0) {
      refusal = "the box leaves no pixels after even rounding";
    } else {
      const float sw = static_cast<float>(mInputWidth) / static_cast<float>(dstCropWidth);
      const float sh = static_cast<float>(mInputHeight) / static_cast<float>(dstCropHeight);
      const float s = sw > sh ? sh : sw;
      mResizeWidth = (static_cast<int32_t>(s * static_cast<float>(dstCropWidth)) / 2) * 2;
      mResizeHeight = (static_cast<int32_t>(s * static_cast<float>(dstCropHeight)) / 2) * 2;
      if (mResizeWidth <= 0 || mResizeHeight <= 0) {
        refusal = "the box scales to an empty image";
      }
    }
  }
  if (refusal != nullptr) {
    QXLOGE(kTag, kFn, "box (%d, %d, %d, %d) refused for the %d x %d frame: %s", left, top, right,
           bottom, width, height, refusal);
    return -1;
  }

  const bool dumps = GetPropertySwitches()->dumpFileEnable;
  const int64_t frameBytes = static_cast<int64_t>(width) * height * 3 / 2;
  if (dumps) DumpRaw("inImage.yuv", imageData, frameBytes);

  const int64_t cropBytes = static_cast<int64_t>(dstCropWidth) * dstCropHeight * 3 / 2;
  {
    TimedSection step(kTag, "cropYUVImage");
    // Only the dump needs the cut-out crop; scaling reads the frame itself.
    if (dumps && cropBytes <= static_cast<int64_t>(kNV12BufferSize)) {
      const int32_t ret = CropYUV(imageData, mCropImage, mCropX, mCropY, width, height,
                                  dstCropWidth, dstCropHeight);
      if (ret != 0) {
        step.Close();
        QXLOGE(kTag, kFn, "cropping failed!");
        return ret;
      }
    }
    step.Succeed();
  }
  if (dumps) {
    if (cropBytes <= static_cast<int64_t>(kNV12BufferSize)) {
      DumpRaw("cropImage.yuv", mCropImage, cropBytes);
    } else {
      QXLOGW(kTag, kFn, "crop %d x %d is larger than mCropImage: cropImage.yuv not written",
             dstCropWidth, dstCropHeight);
    }
  }

  {
    TimedSection step(kTag, "ResizeNV12");
    QXLOGD(kTag, kFn, "dstCropWidth %d, dstCropHeight %d, mResizeWidth %d, mResizeHeight %d",
           dstCropWidth, dstCropHeight, mResizeWidth, mResizeHeight);
    const ptrdiff_t stride = width;
    const uint8_t* lumaOrigin = imageData + mCropY * stride + mCropX;
    const uint8_t* chromaOrigin = imageData + stride * height + (mCropY / 2) * stride + mCropX;
    ResizeNV12Planes(mResizedNV12Image, mResizeWidth, mResizeHeight, mResizeWidth, lumaOrigin,
                     chromaOrigin, dstCropWidth, dstCropHeight, width);
    step.Succeed();
  }
  if (dumps) {
    DumpRaw("resizedNV12.yuv", mResizedNV12Image,
            static_cast<int64_t>(mResizeWidth) * mResizeHeight * 3 / 2);
  }

  const bool quarterTurn = angle == 90 || angle == 270;
  const bool halfTurn = angle == 180;
  const int32_t uprightWidth = quarterTurn ? mResizeHeight : mResizeWidth;
  const int32_t uprightHeight = quarterTurn ? mResizeWidth : mResizeHeight;
  const Placement place = PlaceOnInput(mInputWidth, mInputHeight, uprightWidth, uprightHeight);
  const bool wholeOnInput = place.padX >= 0 && uprightHeight <= mInputHeight;
  const size_t inputRowBytes = static_cast<size_t>(mInputWidth) * kPixelBytes;
  uint8_t* const placedOrigin = inputTensorData + static_cast<size_t>(place.first) * kPixelBytes;
  // Where the converted and the upright image go.
  const bool convertOntoInput = !dumps && wholeOnInput && !quarterTurn && !halfTurn;
  const bool rotateOntoInput =
      !dumps && wholeOnInput && (quarterTurn || (halfTurn && uprightWidth == mInputWidth));

  {
    TimedSection step(kTag, "ConvertNV12ToRGB");
    const TensorInfo& input = mInputInfos[0];
    const float rangeSpan = input.max - input.min;
    uint8_t* target = convertOntoInput ? placedOrigin : mRGBImage;
    const int32_t canvasWidth = convertOntoInput ? mInputWidth : mResizeWidth;
    const int32_t canvasHeight = convertOntoInput ? mInputHeight : mResizeHeight;
    if (cvtNV12ToRGBNormU8Padding(mResizedNV12Image, target, mResizeWidth, mResizeHeight,
                                  canvasWidth, canvasHeight, mNormMean, mNormStd, input.min,
                                  rangeSpan, static_cast<float>(mPixelMax), 0) != 0) {
      step.Close();
      QXLOGE(kTag, kFn, "conversion failed!");
      return -1;
    }
    step.Succeed();
  }
  if (dumps) DumpBmp("mRGBImage_", mRGBImage, frameNum, mResizeWidth, mResizeHeight);

  const size_t uprightBytes = static_cast<size_t>(mResizeWidth) * mResizeHeight * kPixelBytes;
  if (dumps && memset_s(mRotateImage, uprightBytes, 0, uprightBytes) != 0) {
    QXLOGE_LINE(kTag, kFn, "Line %d: memset_s failed!");
    return -1;
  }
  {
    TimedSection step(kTag, "RotateRGB");
    uint8_t* target = rotateOntoInput ? placedOrigin : mRotateImage;
    const int64_t targetStride =
        rotateOntoInput ? static_cast<int64_t>(inputRowBytes) : int64_t{uprightWidth} * kPixelBytes;
    if (angle == 90) {
      RotateRGB90(mRGBImage, int64_t{mResizeWidth} * kPixelBytes, target, targetStride,
                  mResizeWidth, mResizeHeight, kPixelBytes);
    } else if (angle == 270) {
      RotateRGB270(mRGBImage, int64_t{mResizeWidth} * kPixelBytes, target, targetStride,
                   mResizeWidth, mResizeHeight, kPixelBytes);
    } else if (halfTurn) {
      RotateRGB180(mRGBImage, target, mResizeWidth, mResizeHeight);
    } else if (!convertOntoInput &&
               memcpy_s(mRotateImage, uprightBytes, mRGBImage, uprightBytes) != 0) {
      step.Close();
      QXLOGE_LINE(kTag, kFn, "Line %d: memcpy_s failed!");
      return -1;
    }
    if (quarterTurn) std::swap(mResizeWidth, mResizeHeight);
    step.Succeed();
  }
  if (dumps) {
    DumpBmp("mRotateImage_", mRotateImage, frameNum, mResizeWidth, mResizeHeight);
  }

  // Placement: the image centred horizontally and top-aligned, zeros around.
  const bool placed = convertOntoInput || rotateOntoInput;
  if (!ClearMargins(inputTensorData, mInputWidth, mInputHeight, place)) {
    QXLOGE_LINE(kTag, kFn, "Line %d: memset_s failed!");
    return -1;
  }
  if (!placed && !CopyPlaced(mRotateImage, mResizeWidth, inputTensorData, mInputWidth, place)) {
    QXLOGE_LINE(kTag, kFn, "Line %d: memcpy_s failed!");
    return -1;
  }
  if (dumps) {
    DumpBmp("dst_rotate" + std::to_string(angle) + "_", inputTensorData, frameNum, mInputWidth,
            mInputHeight);
  }
  return 0;
}

}  // namespace QXActAssessAlgo
