#pragma once
// The record the driver shares with its stages: the caller's current frame
// record, the shared result buffers and the detection configuration.
#include <cstdint>

#include "config/DetectionConfig.h"
#include "records/ActionResult.h"

struct ActionAssessProcessParams;  // the caller's per-frame record (public header)

namespace QXActAssessAlgo {

struct PreFrameData {
  int32_t frameIndex = 0;
  ActionResult* orvikActionResult = nullptr;
  int64_t frameId = -1;
};

struct ActionMetaData {
  ActionAssessProcessParams* processParams;
  ActionResult* orvikActionResult;
  PreFrameData* preFrameData;
  int32_t rotationAngle;
  uint8_t isSampleFrame;
  int32_t windowStride;
  int32_t windowSize;
  float MarginRatio;
  int32_t gaussWeightLen;
  float gaussWeightMap[kGaussWeightNum];
  float gaussConfThresh;
};

// The driver's defaults: every member zero except the stride and the size.
inline ActionMetaData DefaultActionMetaData() {
  ActionMetaData meta{};
  meta.windowStride = 3;
  meta.windowSize = 1;
  return meta;
}

}  // namespace QXActAssessAlgo
