// The model input of one frame. Nearest-neighbour scaling of a crop samples
// exactly the frame pixels that scaling the frame's rectangle in place
// samples, so the crop copy is made only for its dump (which also frees the
// box from the crop buffer's 640 x 480 limit), and the converted or turned
// image is written straight onto the input wherever it lies there whole.
// With dumps on, every intermediate image is produced and written as well.
// Where no step is observed on its own (no dumps, step timers or trace
// sections), an upright or quarter-turned image that lies whole on the input
// is made in one pass (see OnePassRows and TurnThenConvert below). The route
// is chosen once from the geometry (ChooseInputRoute); every route shares one
// geometry, one set of crop origins and one placement, so the input is the
// same byte for byte.
#include "imgproc/ModelInput.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "diag/Log.h"
#include "diag/Timer.h"
#include "imgproc/ColorConvert.h"
#include "imgproc/ColorConvertKernels.h"
#include "imgproc/CropResize.h"
#include "imgproc/CropResizeKernels.h"
#include "imgproc/FileIO.h"
#include "imgproc/RotateRGB.h"
#include "safemem/SafeMem.h"

namespace imgproc {

namespace {

constexpr const char* kTag = "ActionAssessment";
constexpr const char* kFn = "PreProcess";
constexpr int32_t kPixelBytes = 3;

// A dump is only a help for inspection: one that fails, also for want of
// memory to name its file, is a warning and the frame goes on.
void DumpRaw(const char* name, const void* data, int64_t size) {
  ResultCode ret = RC_OutOfMemory;
  try {
    const std::string path = std::string(DumpDirectory) + name;
    ret = WriteFile(path.c_str(), data, static_cast<int32_t>(size));
  } catch (const std::bad_alloc&) {
  }
  if (ret != 0) QXLOGW(kTag, kFn, "WriteFile Failed!");
}

void DumpBmp(const char* name, const uint8_t* image, int32_t frameNum, int32_t width,
             int32_t height) {
  ResultCode ret = RC_OutOfMemory;
  try {
    std::string path = std::string(DumpDirectory) + name;
    ret = SaveBmpFile(path, image, static_cast<uint32_t>(frameNum), static_cast<uint32_t>(width),
                      height, 3, 0);
  } catch (const std::bad_alloc&) {
  }
  if (ret != 0) QXLOGW(kTag, kFn, "SaveBmpFile failed!");
}

bool IsQuarterTurn(int32_t angle) { return angle == 90 || angle == 270; }

// Zero-fills every input byte outside the placed image, then copies the
// placed part of `image` (a packed upright image) unless it is already there.
bool PlaceOnInput(const InputGeometry& g, const uint8_t* image, uint8_t* input) {
  const size_t rowBytes = static_cast<size_t>(g.inputWidth) * kPixelBytes;
  const size_t leftBytes = static_cast<size_t>(g.first) * kPixelBytes;
  const size_t rightBytes = static_cast<size_t>(g.inputWidth - g.last) * kPixelBytes;
  const size_t imageBytes = static_cast<size_t>(g.last - g.first) * kPixelBytes;
  for (int32_t i = 0; i < g.rows; ++i) {
    uint8_t* row = input + static_cast<size_t>(i) * rowBytes;
    if (leftBytes > 0 && memset_s(row, leftBytes, 0, leftBytes) != 0) {
      QXLOGE_LINE(kTag, kFn, "Line %d: memset_s failed!");
      return false;
    }
    if (rightBytes > 0 && memset_s(row + rowBytes - rightBytes, rightBytes, 0, rightBytes) != 0) {
      QXLOGE_LINE(kTag, kFn, "Line %d: memset_s failed!");
      return false;
    }
    if (image == nullptr) continue;
    const uint8_t* from =
        image + (static_cast<size_t>(i) * g.uprightWidth + (g.first - g.padX)) * kPixelBytes;
    if (memcpy_s(row + leftBytes, imageBytes, from, imageBytes) != 0) {
      QXLOGE_LINE(kTag, kFn, "Line %d: memcpy_s failed!");
      return false;
    }
  }
  const size_t belowBytes = static_cast<size_t>(g.inputHeight - g.rows) * rowBytes;
  if (belowBytes > 0 &&
      memset_s(input + static_cast<size_t>(g.rows) * rowBytes, belowBytes, 0, belowBytes) != 0) {
    QXLOGE_LINE(kTag, kFn, "Line %d: memset_s failed!");
    return false;
  }
  return true;
}

// The one-pass preparation of an upright image: the scaled image's row
// pairs are gathered from the frame one at a time (into the workspace's
// first bytes), converted and written onto the input; neither the scaled nor
// the converted image is ever whole. The kernels, and their order per
// pixel, are those of the steps, so the bytes are the same.
struct OnePassRows {
  const PairConversion* conversion = nullptr;
  uint8_t* placedOrigin = nullptr;
  size_t inputRowBytes = 0;
};

bool ConvertPairInPass(void* context, int32_t pair, const uint8_t* luma0, const uint8_t* luma1,
                       const uint8_t* chroma) {
  const OnePassRows& pass = *static_cast<const OnePassRows*>(context);
  uint8_t* out0 = pass.placedOrigin + static_cast<size_t>(2 * pair) * pass.inputRowBytes;
  ConvertRowPair(*pass.conversion, RowPair{luma0, luma1, chroma, out0, out0 + pass.inputRowBytes});
  return true;
}

// A quarter turn before the conversion: the scaled NV12 image is turned
// plane by plane (1 and 1.5 bytes a pixel instead of 3), and the upright
// NV12 image is converted straight onto the input. Each upright row was a
// column of the scaled image and takes that column's formula.
void TurnThenConvert(const InputGeometry& g, int32_t angle, const PairConversion& conversion,
                     const Workspace& workspace, uint8_t* placedOrigin) {
  const int32_t width = g.resizeWidth;    // of the scaled image
  const int32_t height = g.resizeHeight;  // = the upright image's width
  const uint8_t* lumaIn = workspace.resized;
  const uint8_t* chromaIn = lumaIn + static_cast<size_t>(width) * height;
  uint8_t* lumaUp = workspace.rotated;
  uint8_t* chromaUp = lumaUp + static_cast<size_t>(width) * height;
  if (angle == 90) {
    RotateRGB90(lumaIn, width, lumaUp, height, width, height, 1);
    RotateRGB90(chromaIn, width, chromaUp, height, width / 2, height / 2, 2);
  } else {
    RotateRGB270(lumaIn, width, lumaUp, height, width, height, 1);
    RotateRGB270(chromaIn, width, chromaUp, height, width / 2, height / 2, 2);
  }
  const int32_t blockEnd = (width / kConvertBlockColumns) * kConvertBlockColumns;
  const size_t inputRowBytes = static_cast<size_t>(g.inputWidth) * kPixelBytes;
  for (int32_t pair = 0; pair < width / 2; ++pair) {
    const int32_t row = 2 * pair;
    // Upright row y was scaled column y (90) or width - 1 - y (270).
    const int32_t column = angle == 90 ? row : width - 1 - row;
    const uint8_t* y0 = lumaUp + static_cast<size_t>(row) * height;
    uint8_t* out0 = placedOrigin + static_cast<size_t>(row) * inputRowBytes;
    ConvertUprightRowPair(conversion,
                          RowPair{y0, y0 + height, chromaUp + static_cast<size_t>(pair) * height,
                                  out0, out0 + inputRowBytes},
                          column < blockEnd);
  }
}

}  // namespace

const char* ComputeInputGeometry(const Frame& frame, int32_t inputWidth, int32_t inputHeight,
                                 InputGeometry& geometry) {
  // The frame is an NV12 image with row stride `width`, (width * height * 3)
  // / 2 bytes. Its chroma rows hold width / 2 U, V pairs, so the width must
  // be even; an odd height only leaves the last luma row without chroma,
  // and the even crop height never reaches that row.
  const int64_t width = frame.width;
  const int64_t height = frame.height;
  if (width < 1 || height < 1) return "the frame size is not positive";
  if (width % 2 != 0) return "an NV12 frame needs an even width";
  if (width * height * 3 / 2 > INT32_MAX) return "the frame is larger than 32-bit sizes address";
  // Every edge inside the frame; in 64 bits, so no edge value can wrap.
  const int64_t left = frame.box.left;
  const int64_t top = frame.box.top;
  const int64_t right = frame.box.right;
  const int64_t bottom = frame.box.bottom;
  if (left < 0 || top < 0 || left > width || top > height || right < 0 || bottom < 0 ||
      right > width || bottom > height) {
    return "the box reaches outside the frame";
  }
  InputGeometry g{};
  g.cropX = static_cast<int32_t>((left / 2) * 2);
  g.cropY = static_cast<int32_t>((top / 2) * 2);
  const int64_t cropWidth = ((right - g.cropX) / 2) * 2;
  const int64_t cropHeight = ((bottom - g.cropY) / 2) * 2;
  if (cropWidth <= 0 || cropHeight <= 0) return "the box leaves no pixels after even rounding";
  g.cropWidth = static_cast<int32_t>(cropWidth);
  g.cropHeight = static_cast<int32_t>(cropHeight);

  const float sw = static_cast<float>(inputWidth) / static_cast<float>(g.cropWidth);
  const float sh = static_cast<float>(inputHeight) / static_cast<float>(g.cropHeight);
  const float s = sw > sh ? sh : sw;
  g.resizeWidth = (static_cast<int32_t>(s * static_cast<float>(g.cropWidth)) / 2) * 2;
  g.resizeHeight = (static_cast<int32_t>(s * static_cast<float>(g.cropHeight)) / 2) * 2;
  if (g.resizeWidth <= 0 || g.resizeHeight <= 0) return "the box scales to an empty image";

  const bool quarterTurn = IsQuarterTurn(frame.angle);
  g.uprightWidth = quarterTurn ? g.resizeHeight : g.resizeWidth;
  g.uprightHeight = quarterTurn ? g.resizeWidth : g.resizeHeight;
  g.inputWidth = inputWidth;
  g.inputHeight = inputHeight;
  // Centred horizontally (a wider image gives its middle columns), aligned
  // to the top (a taller one gives its top rows).
  g.padX = (inputWidth - g.uprightWidth) / 2;
  g.first = std::max(g.padX, 0);
  g.last = std::min(g.padX + g.uprightWidth, inputWidth);
  g.rows = std::min(g.uprightHeight, inputHeight);
  geometry = g;
  return nullptr;
}

InputRoute ChooseInputRoute(const InputGeometry& g, int32_t angle, bool dumps, bool observeSteps) {
  if (dumps || !g.FitsInput()) return InputRoute::Staged;
  // Each step's timer or trace section brackets that step on its own.
  if (observeSteps || angle == 180 || g.resizeWidth > kMaxRowPairWidth) return InputRoute::Direct;
  return InputRoute::OnePass;
}

namespace {

// Where the crop starts in the frame's planes, and where the upright image
// starts on the input.
struct Origins {
  const uint8_t* luma;
  const uint8_t* chroma;
  uint8_t* placed;
};

Origins OriginsOf(const Frame& frame, const InputGeometry& g, uint8_t* input) {
  const ptrdiff_t stride = frame.width;
  return Origins{frame.nv12 + g.cropY * stride + g.cropX,
                 frame.nv12 + stride * frame.height + (g.cropY / 2) * stride + g.cropX,
                 input + static_cast<size_t>(g.first) * kPixelBytes};
}

void LogScale(const InputGeometry& g) {
  QXLOGD(kTag, kFn, "dstCropWidth %d, dstCropHeight %d, mResizeWidth %d, mResizeHeight %d",
         g.cropWidth, g.cropHeight, g.resizeWidth, g.resizeHeight);
}

void ScaleFrame(const Frame& frame, const InputGeometry& g, const Origins& at,
                const Workspace& workspace) {
  ResizeNV12Planes(workspace.resized, g.resizeWidth, g.resizeHeight, g.resizeWidth, at.luma,
                   at.chroma, g.cropWidth, g.cropHeight, frame.width);
}

// The OnePass route; false (nothing written) when the scaling refuses the
// row pairs, and the steps are taken instead.
bool PrepareOnePass(const Frame& frame, const InputFormat& format, const InputGeometry& g,
                    const Origins& at, const Workspace& workspace, uint8_t* input,
                    int32_t* result) {
  LogScale(g);
  PairConversion conversion{};
  if (!PreparePairConversion(ConvertKernels().Preferred(), g.uprightWidth, format.mean, format.std,
                             format.rangeMin, format.rangeMax - format.rangeMin, format.pixelMax, 0,
                             conversion)) {
    QXLOGE(kTag, kFn, "conversion failed!");
    *result = -1;
    return true;
  }
  if (IsQuarterTurn(frame.angle)) {
    ScaleFrame(frame, g, at, workspace);
    TurnThenConvert(g, frame.angle, conversion, workspace, at.placed);
  } else {
    OnePassRows pass{&conversion, at.placed, static_cast<size_t>(g.inputWidth) * kPixelBytes};
    if (!ResizeNV12RowPairs(g.resizeWidth, g.resizeHeight, at.luma, at.chroma, g.cropWidth,
                            g.cropHeight, frame.width, workspace.resized, ConvertPairInPass,
                            &pass)) {
      return false;
    }
  }
  *result = PlaceOnInput(g, nullptr, input) ? 0 : -1;
  return true;
}

// The steps every other route shares, each timed and traced on its own.

// Only the dump needs the cut-out crop; scaling reads the frame itself.
int32_t CropStep(const Frame& frame, const InputGeometry& g, const Workspace& workspace,
                 bool dumps) {
  const int64_t cropBytes = static_cast<int64_t>(g.cropWidth) * g.cropHeight * 3 / 2;
  const bool cropFits = cropBytes <= static_cast<int64_t>(kNV12BufferSize);
  {
    diag::TimedSection step(kTag, "cropYUVImage");
    if (dumps && cropFits) {
      const int32_t ret = CropYUV(frame.nv12, workspace.crop, g.cropX, g.cropY, frame.width,
                                  frame.height, g.cropWidth, g.cropHeight);
      if (ret != 0) {
        step.Close();
        QXLOGE(kTag, kFn, "cropping failed!");
        return ret;
      }
    }
    step.Succeed();
  }
  if (dumps) {
    if (cropFits) {
      DumpRaw("cropImage.yuv", workspace.crop, cropBytes);
    } else {
      QXLOGW(kTag, kFn, "crop %d x %d is larger than mCropImage: cropImage.yuv not written",
             g.cropWidth, g.cropHeight);
    }
  }
  return 0;
}

void ScaleStep(const Frame& frame, const InputGeometry& g, const Origins& at,
               const Workspace& workspace, bool dumps) {
  {
    diag::TimedSection step(kTag, "ResizeNV12");
    LogScale(g);
    ScaleFrame(frame, g, at, workspace);
    step.Succeed();
  }
  if (dumps) {
    DumpRaw("resizedNV12.yuv", workspace.resized,
            static_cast<int64_t>(g.resizeWidth) * g.resizeHeight * 3 / 2);
  }
}

// The scaled image converted into `target`, a canvas of canvasWidth x
// canvasHeight pixels.
bool ConvertStep(const InputFormat& format, const InputGeometry& g, const Workspace& workspace,
                 uint8_t* target, int32_t canvasWidth, int32_t canvasHeight) {
  diag::TimedSection step(kTag, "ConvertNV12ToRGB");
  if (cvtNV12ToRGBNormU8Padding(workspace.resized, target, g.resizeWidth, g.resizeHeight,
                                canvasWidth, canvasHeight, format.mean, format.std, format.rangeMin,
                                format.rangeMax - format.rangeMin, format.pixelMax, 0) != 0) {
    step.Close();
    QXLOGE(kTag, kFn, "conversion failed!");
    return false;
  }
  step.Succeed();
  return true;
}

// The converted image turned upright into `target` (rows of targetStride
// bytes); an upright image is copied to workspace.rotated unless it was
// converted onto the input already.
bool TurnStep(int32_t angle, const InputGeometry& g, const Workspace& workspace, uint8_t* target,
              int64_t targetStride, bool convertedOntoInput) {
  diag::TimedSection step(kTag, "RotateRGB");
  const size_t uprightBytes = static_cast<size_t>(g.resizeWidth) * g.resizeHeight * kPixelBytes;
  const int64_t sourceStride = int64_t{g.resizeWidth} * kPixelBytes;
  if (angle == 90) {
    RotateRGB90(workspace.rgb, sourceStride, target, targetStride, g.resizeWidth, g.resizeHeight,
                kPixelBytes);
  } else if (angle == 270) {
    RotateRGB270(workspace.rgb, sourceStride, target, targetStride, g.resizeWidth, g.resizeHeight,
                 kPixelBytes);
  } else if (angle == 180) {
    RotateRGB180(workspace.rgb, target, g.resizeWidth, g.resizeHeight);
  } else if (!convertedOntoInput &&
             memcpy_s(workspace.rotated, uprightBytes, workspace.rgb, uprightBytes) != 0) {
    step.Close();
    QXLOGE_LINE(kTag, kFn, "Line %d: memcpy_s failed!");
    return false;
  }
  step.Succeed();
  return true;
}

// The Direct route: the steps one by one, the converted image written onto
// the input when it is upright already, the turned one when it lies there
// row for row.
int32_t PrepareDirect(const Frame& frame, const InputFormat& format, const InputGeometry& g,
                      const Origins& at, const Workspace& workspace, uint8_t* input) {
  const int32_t ret = CropStep(frame, g, workspace, false);
  if (ret != 0) return ret;
  ScaleStep(frame, g, at, workspace, false);
  const bool quarterTurn = IsQuarterTurn(frame.angle);
  const bool halfTurn = frame.angle == 180;
  const bool convertOntoInput = !quarterTurn && !halfTurn;
  const bool rotateOntoInput = quarterTurn || (halfTurn && g.uprightWidth == g.inputWidth);
  const bool converted =
      convertOntoInput
          ? ConvertStep(format, g, workspace, at.placed, g.inputWidth, g.inputHeight)
          : ConvertStep(format, g, workspace, workspace.rgb, g.resizeWidth, g.resizeHeight);
  if (!converted) return -1;
  const int64_t inputRowBytes = int64_t{g.inputWidth} * kPixelBytes;
  const bool turned =
      rotateOntoInput
          ? TurnStep(frame.angle, g, workspace, at.placed, inputRowBytes, convertOntoInput)
          : TurnStep(frame.angle, g, workspace, workspace.rotated,
                     int64_t{g.uprightWidth} * kPixelBytes, convertOntoInput);
  if (!turned) return -1;
  const bool placed = convertOntoInput || rotateOntoInput;
  return PlaceOnInput(g, placed ? nullptr : workspace.rotated, input) ? 0 : -1;
}

// The Staged route: every image in the workspace, and with `dumps` in the
// dump directory as well.
int32_t PrepareStaged(const Frame& frame, const InputFormat& format, const InputGeometry& g,
                      const Origins& at, const Workspace& workspace, uint8_t* input, bool dumps) {
  const int32_t ret = CropStep(frame, g, workspace, dumps);
  if (ret != 0) return ret;
  ScaleStep(frame, g, at, workspace, dumps);
  if (!ConvertStep(format, g, workspace, workspace.rgb, g.resizeWidth, g.resizeHeight)) return -1;
  if (dumps) DumpBmp("mRGBImage_", workspace.rgb, frame.number, g.resizeWidth, g.resizeHeight);
  const size_t uprightBytes = static_cast<size_t>(g.resizeWidth) * g.resizeHeight * kPixelBytes;
  if (dumps && memset_s(workspace.rotated, uprightBytes, 0, uprightBytes) != 0) {
    QXLOGE_LINE(kTag, kFn, "Line %d: memset_s failed!");
    return -1;
  }
  if (!TurnStep(frame.angle, g, workspace, workspace.rotated, int64_t{g.uprightWidth} * kPixelBytes,
                false)) {
    return -1;
  }
  if (dumps) {
    DumpBmp("mRotateImage_", workspace.rotated, frame.number, g.uprightWidth, g.uprightHeight);
  }
  if (!PlaceOnInput(g, workspace.rotated, input)) return -1;
  if (dumps) {
    char name[32];
    std::snprintf(name, sizeof(name), "dst_rotate%d_", static_cast<int>(frame.angle));
    DumpBmp(name, input, frame.number, g.inputWidth, g.inputHeight);
  }
  return 0;
}

}  // namespace

int32_t PrepareModelInput(const Frame& frame, const InputFormat& format, const Workspace& workspace,
                          uint8_t* input, bool dumps, bool observeSteps) {
  if (frame.nv12 == nullptr || input == nullptr) {
    QXLOGE(kTag, kFn, "[%s] imageData %p or inputTensorData %p is nullptr", kFn,
           static_cast<const void*>(frame.nv12), static_cast<void*>(input));
    return -1;
  }
  InputGeometry g{};
  const char* refusal = ComputeInputGeometry(frame, format.width, format.height, g);
  if (refusal != nullptr) {
    QXLOGE(kTag, kFn, "box (%d, %d, %d, %d) refused for the %d x %d frame: %s", frame.box.left,
           frame.box.top, frame.box.right, frame.box.bottom, frame.width, frame.height, refusal);
    return -1;
  }
  if (dumps) {
    DumpRaw("inImage.yuv", frame.nv12, static_cast<int64_t>(frame.width) * frame.height * 3 / 2);
  }
  const Origins at = OriginsOf(frame, g, input);
  switch (ChooseInputRoute(g, frame.angle, dumps, observeSteps)) {
    case InputRoute::OnePass: {
      int32_t result = -1;
      if (PrepareOnePass(frame, format, g, at, workspace, input, &result)) return result;
      return PrepareDirect(frame, format, g, at, workspace, input);
    }
    case InputRoute::Direct:
      return PrepareDirect(frame, format, g, at, workspace, input);
    case InputRoute::Staged:
      break;
  }
  return PrepareStaged(frame, format, g, at, workspace, input, dumps);
}

}  // namespace imgproc
