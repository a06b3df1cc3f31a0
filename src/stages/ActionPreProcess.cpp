/*
 * Derives two per-frame values from the caller's parameters, the sample flag and the rotation
 * angle, and stores them in the shared metadata for later use.
 */
#include "stages/ActionPreProcess.h"

#include <new>

#include "QxActionAssessment.h"
#include "diag/Log.h"
#include "rules/AssessorRules.h"

namespace QXActAssessAlgo {

namespace {
constexpr const char* kTag = "ActionPreProcess";
}  // namespace

ActionPreProcess* ActionPreProcess::create(ActionMetaData* metaData) {
  ActionPreProcess* stage = new (std::nothrow) ActionPreProcess(metaData);
  if (stage == nullptr) QXLOGE(kTag, "create", "new actionPreProcessPtr failed!");
  return stage;
}

ResultCode ActionPreProcess::Process() {
  ActionAssessProcessParams* params = mActionMetaData->processParams;
  // With stride 5 and window size 4, time stamp 15 gives 0 because it is below 20, while 20 and 25
  // give 1.
  const uint8_t flag = rules::SampleFlag(params->timeStamp, mActionMetaData->detection.windowStride,
                                         mActionMetaData->detection.windowSize);
  params->isSampleFrame = flag;
  mActionMetaData->isSampleFrame = flag;

  const float* gravity = params->gSensor;
  // The sample flag is already stored when this fails, and the angle is set to 0 so that no
  // earlier frame's rotation remains.
  if (gravity == nullptr) {
    mActionMetaData->rotationAngle = 0;
    QXLOGE(kTag, "Process", "GetImageRotation failed!");
    return RC_Error;
  }
  mActionMetaData->rotationAngle = rules::RotationFromGravity(gravity[0], gravity[1], gravity[2]);
  return RC_Success;
}

ResultCode ActionPreProcess::Reset() {
  mActionMetaData->isSampleFrame = 0;
  return RC_Success;
}

}  // namespace QXActAssessAlgo
