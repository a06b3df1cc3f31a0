#pragma once
// The assessment engine's inner API. A container handle comes from
// QXActionAssessInit and stays valid until QXActionAssessDeInit. Results:
// 0 on success, -1 for the API's own failures, otherwise a code from below.
#include <cstdint>

namespace QXActAssessAlgo {
struct ActionResult;
}

int32_t QXActionAssessInit(void** out);
int32_t QXActionAssessProcess(void* container, const uint8_t* imageData, int32_t width,
                              int32_t height, int32_t left, int32_t top, int32_t right,
                              int32_t bottom, int32_t angle, int32_t frameNum,
                              QXActAssessAlgo::ActionResult* result);
int32_t QXActionAssessReset(void* container);
int32_t QXActionAssessDeInit(void* container);

namespace QXActAssessAlgo {

// The engine as the stages reach it: the four functions above, or a
// program's own with the same contract, handed to the stages when they are
// created. A handle one table's init gave goes only to that table's
// functions.
struct EngineApi {
  decltype(&QXActionAssessInit) init;
  decltype(&QXActionAssessProcess) process;
  decltype(&QXActionAssessReset) reset;
  decltype(&QXActionAssessDeInit) deInit;
};

// The table of the library's engine (the four functions above). Defined
// with them in the engine's library, which the stages do not link: only the
// code that builds the production stage list calls it.
EngineApi ProductionEngineApi();

}  // namespace QXActAssessAlgo
