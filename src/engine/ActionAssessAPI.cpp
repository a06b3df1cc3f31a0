// The four engine API functions and their table, alone in this file.
#include "engine/ActionAssessAPI.h"

#include <memory>
#include <new>

#include "diag/Log.h"
#include "engine/AlgoContainer.h"

using QXActAssessAlgo::AlgoContainer;

namespace {
constexpr const char* kTag = "ActionAssessAPI";
}  // namespace

// On success the caller owns the container behind *out and gives it back through
// QXActionAssessDeInit. On failure *out is left as it was.
int32_t QXActionAssessInit(void** out) {
  constexpr const char* kFn = "QXActionAssessInit";
  if (out == nullptr) {
    QXLOGE(kTag, kFn, "%s out is nullptr.\n", kFn);
    return -1;
  }
  // Until release() hands it over, the unique_ptr deletes the container on the early returns
  // below.
  std::unique_ptr<AlgoContainer> container(new (std::nothrow) AlgoContainer());
  if (container == nullptr) {
    QXLOGE(kTag, kFn, "new algoContainer failed!");
    return -1;
  }
  const int32_t ret = container->ContainerInit();
  if (ret != 0) {
    QXLOGE(kTag, kFn, "ContainerInit failed!");
    return ret;
  }
  *out = container.release();
  return 0;
}

int32_t QXActionAssessProcess(void* container, const uint8_t* imageData, int32_t width,
                              int32_t height, int32_t left, int32_t top, int32_t right,
                              int32_t bottom, int32_t angle, int32_t frameNum,
                              QXActAssessAlgo::ActionResult* result) {
  constexpr const char* kFn = "QXActionAssessProcess";
  if (container == nullptr) {
    QXLOGE(kTag, kFn, "%s algoContainer is nullptr.\n", kFn);
    return -1;
  }
  const QXActAssessAlgo::EngineFrame frame{
      imageData, width, height, {left, top, right, bottom}, angle, frameNum};
  // The cast can't check the handle: it has to be the pointer QXActionAssessInit stored. The
  // container's error code is passed on unchanged.
  const int32_t ret = static_cast<AlgoContainer*>(container)->ContainerProcess(frame, result);
  if (ret != 0) QXLOGE(kTag, kFn, "ContainerProcess failed!");
  return ret;
}

int32_t QXActionAssessReset(void* container) {
  constexpr const char* kFn = "QXActionAssessReset";
  if (container == nullptr) {
    QXLOGE(kTag, kFn, "handle is nullptr.");
    return -1;
  }
  // Unlike Init and Process, a failure is reported as -1 whatever code the container returned.
  if (static_cast<AlgoContainer*>(container)->ContainerReset() != 0) {
    QXLOGE(kTag, kFn, "QXActionAssessReset fail");
    return -1;
  }
  QXLOGD(kTag, kFn, "QXActionAssessReset Sucess.");
  return 0;
}

int32_t QXActionAssessDeInit(void* container) {
  constexpr const char* kFn = "QXActionAssessDeInit";
  if (container == nullptr) {
    QXLOGE(kTag, kFn, "%s algoContainer is nullptr.\n", kFn);
    return -1;
  }
  // Takes ownership back, so the container is deleted on return and the handle is dead afterwards.
  // Its destructor calls ContainerDeInit a second time, which finds no engine and does nothing.
  std::unique_ptr<AlgoContainer> owned(static_cast<AlgoContainer*>(container));
  owned->ContainerDeInit();
  return 0;
}

QXActAssessAlgo::EngineApi QXActAssessAlgo::ProductionEngineApi() {
  // The entries are matched by position, so their order has to follow the fields of EngineApi.
  return {&QXActionAssessInit, &QXActionAssessProcess, &QXActionAssessReset, &QXActionAssessDeInit};
}
