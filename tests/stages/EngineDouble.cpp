/*
 * Plays the engine with four plain functions that Api() hands out and that share one State. Tests
 * put results, failures and candidates into it and read the recorded calls back. The live count
 * rises on a successful Init and falls on a successful DeInit.
 */
#include "EngineDouble.h"

#include "engine/ActionAssessAPI.h"
#include "pipeline/ActionMetaData.h"

namespace enginedouble {

namespace {
// Any distinct address does as a container handle.
int gContainer;

int32_t Init(void** out) {
  ++Engine().initCalls;
  // A failing Init leaves *out unwritten and the live count unchanged.
  if (Engine().initResult != 0) return Engine().initResult;
  ++Engine().liveContainers;
  *out = &gContainer;
  return 0;
}

int32_t Process(void* container, const uint8_t* imageData, int32_t width, int32_t height,
                int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t angle,
                int32_t frameNum, QXActAssessAlgo::ActionResult* result) {
  if (container == nullptr || result == nullptr) return -1;
  // Recorded before the failure lookup, so a frame set to fail still shows up here, while its
  // result stays untouched.
  Engine().processCalls.push_back(
      {imageData, width, height, left, top, right, bottom, angle, frameNum});
  const auto failure = Engine().processFailures.find(frameNum);
  if (failure != Engine().processFailures.end()) return failure->second;

  // As the engine: the first entry is reset, then filled for a candidate.
  QXActAssessAlgo::ActionResultEntry& entry = result->entries[0];
  QXActAssessAlgo::SetNoneState(entry);
  const auto candidate = Engine().candidates.find(frameNum);
  if (candidate != Engine().candidates.end()) {
    entry.cls = 0;
    entry.clsConf[0] = candidate->second;
    entry.clsConf[1] = candidate->second;
    entry.bmID = frameNum;
    entry.bmScore = candidate->second;
  }
  return 0;
}

int32_t Reset(void* container) {
  ++Engine().resetCalls;
  if (container == nullptr) return -1;
  return Engine().resetResult;
}

int32_t DeInit(void* container) {
  ++Engine().deInitCalls;
  if (container == nullptr) return -1;
  if (Engine().deInitResult != 0) return Engine().deInitResult;
  --Engine().liveContainers;
  return 0;
}
}  // namespace

State& Engine() {
  static State state;
  return state;
}

// Assigns to the one static object, so a reference from Engine() stays valid and sees the
// defaults.
void Restart() { Engine() = State(); }

QXActAssessAlgo::EngineApi Api() { return {Init, Process, Reset, DeInit}; }

}  // namespace enginedouble
