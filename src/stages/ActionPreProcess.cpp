#include "stages/ActionPreProcess.h"

#include <cmath>
#include <new>

#include "diag/Log.h"
#include "QxActionAssessment.h"

namespace QXActAssessAlgo {

namespace {
constexpr const char* kTag = "ActionPreProcess";

// Gravity almost entirely along z: the phone lies flat.
constexpr float kFlatZ = 8.5f;
// Below both bounds the x, y components give no usable direction.
constexpr float kMinX = 0.00001f;
constexpr float kMinY = 0.0001f;
constexpr float kDegreesPerRadian = 57.29578f;
constexpr int32_t kNoDirection = 180;
}  // namespace

ActionPreProcess* ActionPreProcess::create(ActionMetaData* metaData) {
  ActionPreProcess* stage = new (std::nothrow) ActionPreProcess(metaData);
  if (stage == nullptr) QXLOGE(kTag, "create", "new actionPreProcessPtr failed!");
  return stage;
}

uint8_t ActionPreProcess::SampleFlag(uint64_t timeStamp, int32_t windowStride, int32_t windowSize) {
  if (windowStride <= 0) return 0;
  const uint64_t stride = static_cast<uint64_t>(static_cast<int64_t>(windowStride));
  // Both factors fit in 32 bits with a positive stride, so the signed
  // product cannot overflow; a negative size wraps to a huge unsigned bound.
  const int64_t first = static_cast<int64_t>(windowStride) * static_cast<int64_t>(windowSize);
  return (timeStamp % stride == 0 && timeStamp >= static_cast<uint64_t>(first)) ? 1 : 0;
}

int32_t ActionPreProcess::RotationFromDegrees(float degrees) {
  if (!std::isfinite(degrees) || std::fabs(degrees) > 360.0f) return kNoDirection;
  int32_t d = static_cast<int32_t>(std::round(degrees));  // halves away from zero
  if (d == -180) d = 180;
  if (d >= -44 && d <= 45) return 0;
  if (d >= 46 && d <= 135) return 270;
  if (d >= -134 && d <= -45) return 90;
  return 180;
}

int32_t ActionPreProcess::GetImageRotation(float x, float y, float z) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return kNoDirection;
  if (std::fabs(z) > kFlatZ) return 180;
  if (std::fabs(x) <= kMinX && std::fabs(y) <= kMinY) return kNoDirection;
  const float phi = std::acos(x / std::sqrt(x * x + y * y));
  const float degrees = y > 0.0f ? phi * -kDegreesPerRadian : phi * kDegreesPerRadian;
  return RotationFromDegrees(degrees);
}

ResultCode ActionPreProcess::Process() {
  ActionAssessProcessParams* params = mActionMetaData->processParams;
  const uint8_t flag =
      SampleFlag(params->timeStamp, mActionMetaData->windowStride, mActionMetaData->windowSize);
  params->isSampleFrame = flag;
  mActionMetaData->isSampleFrame = flag;

  const float* gravity = params->gSensor;
  if (gravity == nullptr) {
    mActionMetaData->rotationAngle = 0;
    QXLOGE(kTag, "Process", "GetImageRotation failed!");
    return RC_Error;
  }
  mActionMetaData->rotationAngle = GetImageRotation(gravity[0], gravity[1], gravity[2]);
  return RC_Success;
}

ResultCode ActionPreProcess::Reset() {
  mActionMetaData->isSampleFrame = 0;
  return RC_Success;
}

}  // namespace QXActAssessAlgo
