#pragma once
// The fastest preparation chain libyuv gives for the engine's work, built
// as a user who wants it fast would build it (-O3 and the machine's own
// -march for this translation unit): NV12Scale of the box straight from the
// frame, NV12ToI420Rotate for the turns, NV12ToRAW or I420ToRAW straight
// into the model input at the image's offset, then one flat normalisation
// loop per row over per-column scale and offset arrays, and the border
// zeroed. The copy floor reads the box's pixels once and writes the model
// input once.
#include <cstdint>
#include <vector>

#include "FrameCases.h"

namespace framebench {

class LibyuvChain {
 public:
  LibyuvChain(const FrameCase& c, const Normalisation& norm);
  // Writes the model input (kInputWidth x kInputHeight x 3 bytes).
  void Run(const uint8_t* frame, uint8_t* input);

  // The steps on their own, for instruction counts.
  void Scale(const uint8_t* frame);
  void RotateAndConvert(uint8_t* input);
  void Normalise(uint8_t* input);

 private:
  FrameCase mCase;
  int mCropX = 0;
  int mCropY = 0;
  int mCropWidth = 0;
  int mCropHeight = 0;
  int mScaledWidth = 0;
  int mScaledHeight = 0;
  int mUprightWidth = 0;
  int mUprightHeight = 0;
  int mFirst = 0;  // the first input column of the image
  std::vector<uint8_t> mScaled;
  std::vector<uint8_t> mPlanar;
  std::vector<float> mScale;  // per input byte of a row
  std::vector<float> mOffset;
};

// Reads every pixel of the case's box once (luma and chroma rows) and
// writes the whole model input once.
class CopyFloor {
 public:
  explicit CopyFloor(const FrameCase& c);
  void Run(const uint8_t* frame, uint8_t* input);

 private:
  FrameCase mCase;
  std::vector<uint8_t> mRow;
};

}  // namespace framebench
