#pragma once
// Orientation stage: flags sample frames of the detection window and turns
// the gravity vector into the frame's rotation (0, 90, 180 or 270).
#include <cstdint>

#include "pipeline/ActionMetaData.h"
#include "pipeline/AlgoBase.h"
#include "rules/AssessorRules.h"

namespace QXActAssessAlgo {

class ActionPreProcess : public AlgoBase {
 public:
  // Null when the stage cannot be allocated.
  static ActionPreProcess* create(ActionMetaData* metaData);

  ResultCode Init() override { return RC_Success; }
  // Sets the sample flag, then the rotation; RC_Error without a gravity vector.
  ResultCode Process() override;
  // Clears the metadata's sample flag.
  ResultCode Reset() override;
  ResultCode DeInit() override { return RC_Success; }

  // The stage's rules (rules/AssessorRules.h), under the stage's names.
  static uint8_t SampleFlag(uint64_t timeStamp, int32_t windowStride, int32_t windowSize) {
    return rules::SampleFlag(timeStamp, windowStride, windowSize);
  }
  static int32_t GetImageRotation(float x, float y, float z) {
    return rules::RotationFromGravity(x, y, z);
  }
  static int32_t RotationFromDegrees(float degrees) { return rules::RotationFromDegrees(degrees); }

 private:
  explicit ActionPreProcess(ActionMetaData* metaData) : mActionMetaData(metaData) {}

  ActionMetaData* mActionMetaData;
};

}  // namespace QXActAssessAlgo
