#pragma once
// A scripted stand-in for the assessment engine, handed to the assessor as
// its engine table: each frame's outcome is set by the test, and every call
// is recorded.
#include <cstdint>
#include <map>
#include <vector>

#include "engine/ActionAssessAPI.h"

namespace enginedouble {

struct ProcessCall {
  const uint8_t* imageData;
  int32_t width;
  int32_t height;
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
  int32_t angle;
  int32_t frameNum;
};

struct State {
  // Frames on which the engine reports a candidate, with its score.
  std::map<int32_t, float> candidates;
  // Frames whose process call fails (as for a box the engine refuses).
  std::map<int32_t, int32_t> processFailures;
  int32_t initResult = 0;
  int32_t resetResult = 0;
  int32_t deInitResult = 0;

  std::vector<ProcessCall> processCalls;
  int initCalls = 0;
  int resetCalls = 0;
  int deInitCalls = 0;
  int liveContainers = 0;
};

// The double's state; Restart() clears it between tests.
State& Engine();
void Restart();
// The double's four functions, to create the assessor with.
QXActAssessAlgo::EngineApi Api();

}  // namespace enginedouble
