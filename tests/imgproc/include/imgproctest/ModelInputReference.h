#pragma once
// The model input composed step by step from the image utilities' plain
// reference forms: crop (with a crop buffer as large as the box), resize,
// convert, turn and place on a zero-filled input.
#include <cstdint>
#include <vector>

#include "imgproc/ModelInput.h"

namespace imgproctest {

std::vector<uint8_t> ReferenceInput(const imgproc::Frame& frame,
                                    const imgproc::InputFormat& format);

// The normalisation the engine ships with, on an input of width x height.
imgproc::InputFormat DefaultFormat(int width, int height);

// Runs PrepareModelInput with a workspace of its own on an input filled
// with `stale` bytes beforehand.
class ModelInputRunner {
 public:
  explicit ModelInputRunner(const imgproc::InputFormat& format);
  std::vector<uint8_t> Run(const imgproc::Frame& frame, bool dumps, int32_t* result,
                           uint8_t stale = 0xA5);
  // Runs from then on ask for the steps one by one, as the engine does when
  // the step timers or trace sections are on.
  void ObserveSteps(bool observe) { mObserveSteps = observe; }

 private:
  imgproc::InputFormat mFormat;
  std::vector<uint8_t> mCrop;
  std::vector<uint8_t> mResized;
  std::vector<uint8_t> mRgb;
  std::vector<uint8_t> mRotated;
  bool mObserveSteps = false;
};

}  // namespace imgproctest
