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
  ActionAssessProcessParams* processParams = nullptr;
  ActionResult* orvikActionResult = nullptr;
  PreFrameData* preFrameData = nullptr;
  int32_t rotationAngle = 0;
  uint8_t isSampleFrame = 0;
  DetectionSettings detection;  // the detection configuration in force
};

// The driver's defaults: no buffers, no frame yet, and the detection
// configuration's own defaults.
inline ActionMetaData DefaultActionMetaData() { return ActionMetaData{}; }

}  // namespace QXActAssessAlgo
