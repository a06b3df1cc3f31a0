/*
 * Owns one ActionAssessment together with the session handle it creates, and brackets
 * initialisation and each frame with a timed section. ContainerInit has to succeed first: the
 * engine pointer doubles as the ready mark, and ContainerProcess and ContainerReset return -1
 * while it is null. Teardown passes the handle to the engine before the engine is deleted.
 */
#include "engine/AlgoContainer.h"

#include <new>

#include "diag/Log.h"
#include "diag/Timer.h"

namespace QXActAssessAlgo {

namespace {
constexpr const char* kTag = "AlgoContainer";
}  // namespace

AlgoContainer::~AlgoContainer() { ContainerDeInit(); }

int32_t AlgoContainer::ContainerInit() {
  constexpr const char* kFn = "ContainerInit";
  mActionAssessment.reset(new (std::nothrow) ActionAssessment());
  if (mActionAssessment == nullptr) {
    QXLOGE(kTag, kFn, "create ActionAssessment error!");
    return -1;
  }
  diag::TimedSection section(kTag, "actionAssessment_Init");
  const int32_t ret = mActionAssessment->AlgoInit(&algoHandle);
  if (ret != 0) {
    QXLOGE(kTag, kFn, "mActionAssessment->AlgoInit failed!");
    // With the engine gone, later calls are refused and ContainerDeInit has nothing to undo.
    mActionAssessment.reset();
    return ret;
  }
  section.Succeed();
  if (algoHandle == nullptr) {
    QXLOGE(kTag, kFn, "algoHandle is nullptr!");
    // Called even with a null handle, because AlgoDeInit frees the image buffers before it refuses
    // the handle.
    mActionAssessment->AlgoDeInit(algoHandle);
    mActionAssessment.reset();
    return -1;
  }
  return 0;
}

int32_t AlgoContainer::ContainerProcess(const EngineFrame& frame, ActionResult* result) {
  if (mActionAssessment == nullptr) {
    QXLOGE(kTag, "ContainerProcess", "AlgoContainer handle is nullptr.");
    return -1;
  }
  diag::TimedSection section(kTag, "actionAssessment_Process");
  const int32_t ret = mActionAssessment->AlgoProcess(algoHandle, frame, result);
  if (ret != 0) {
    QXLOGE(kTag, "ContainerProcess", "mActionAssessment->AlgoProcess failed!");
    section.Close();
    return ret;
  }
  section.Succeed();
  return 0;
}

int32_t AlgoContainer::ContainerReset() {
  constexpr const char* kFn = "ContainerReset";
  if (mActionAssessment == nullptr) {
    QXLOGE(kTag, kFn, "AlgoContainer handle is nullptr.");
    return -1;
  }
  if (mActionAssessment->AlgoReset(algoHandle) != 0) {
    QXLOGE(kTag, kFn, "AlgoContainer ContainerReset fail.");
    return -1;
  }
  return 0;
}

int32_t AlgoContainer::ContainerDeInit() {
  // Makes repeated calls harmless: the destructor runs this again after an explicit teardown and
  // still gets 0.
  if (mActionAssessment != nullptr) {
    mActionAssessment->AlgoDeInit(algoHandle);
    algoHandle = nullptr;
    mActionAssessment.reset();
  }
  return 0;
}

}  // namespace QXActAssessAlgo
