#pragma once
// Owns one engine object and its model-session handle, and turns each engine
// API call into a call of one of the engine's operations.
#include <cstdint>

namespace QXActAssessAlgo {

class ActionAssessment;
struct ActionResult;
struct AlgoHandle;

class AlgoContainer {
 public:
  AlgoContainer() = default;
  // Destroys neither the engine nor the handle: ContainerDeInit and the
  // failure paths of ContainerInit release them first.
  virtual ~AlgoContainer() = default;

  int32_t ContainerInit();
  int32_t ContainerProcess(const uint8_t* imageData, int32_t width, int32_t height, int32_t left,
                           int32_t top, int32_t right, int32_t bottom, int32_t angle,
                           int32_t frameNum, ActionResult* result);
  int32_t ContainerReset();
  int32_t ContainerDeInit();

  AlgoContainer(const AlgoContainer&) = delete;
  AlgoContainer& operator=(const AlgoContainer&) = delete;

  ActionAssessment* mActionAssessment = nullptr;
  AlgoHandle* algoHandle = nullptr;
};

}  // namespace QXActAssessAlgo
