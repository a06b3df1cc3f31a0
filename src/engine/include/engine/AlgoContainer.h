#pragma once
// Owns one engine object and its model-session handle, and turns each engine
// API call into a call of one of the engine's operations.
#include <cstdint>
#include <memory>

#include "engine/ActionAssessment.h"

namespace QXActAssessAlgo {

class AlgoContainer {
 public:
  AlgoContainer() = default;
  // ContainerDeInit and the failure paths of ContainerInit release the
  // engine and its session first; a container destroyed without them (an
  // exception on the way) releases them here.
  virtual ~AlgoContainer();

  int32_t ContainerInit();
  int32_t ContainerProcess(const EngineFrame& frame, ActionResult* result);
  int32_t ContainerReset();
  int32_t ContainerDeInit();

  // The engine, for inspection; null before ContainerInit and after
  // ContainerDeInit.
  const ActionAssessment* Engine() const { return mActionAssessment.get(); }

  AlgoContainer(const AlgoContainer&) = delete;
  AlgoContainer& operator=(const AlgoContainer&) = delete;

 private:
  std::unique_ptr<ActionAssessment> mActionAssessment;
  AlgoHandle* algoHandle = nullptr;
};

}  // namespace QXActAssessAlgo
