#pragma once
// An engine behind the stages for the tools: an engine table of its own
// (RecordedEngineApi) that a tool hands to the library's stages and driver
// in place of the library's engine. While recording, every call goes on to
// the library's engine and its model output is kept; while re-simulating,
// the recorded outputs are fed to the library's classifier with the
// settings under trial, so everything downstream of the model runs the
// library's code.
#include <cstdint>
#include <vector>

#include "engine/ActionAssessAPI.h"
#include "engine/WindowClassifier.h"

namespace resim {

// One call of the engine's Process: the frame it was for, what it returned
// and, when it returned 0, the model output the window received.
struct EngineCall {
  int32_t frameNum = 0;
  int32_t ret = 0;
  std::vector<float> output;
};

// The classifier the engine built from its configuration: its settings and
// the six text features.
struct EngineModel {
  QXActAssessAlgo::ClassifierSettings classifier;
  std::vector<float> textFeatures;
};

// What the classifier wrote into the result for each recorded call under
// one set of engine values. Most runs of a search differ only in the
// assessor's values, which cannot change it, so the next run with the same
// engine values takes the entries from here instead of classifying again.
struct ClassifiedCalls {
  bool complete = false;  // every call of the clip went through
  QXActAssessAlgo::ClassifierSettings settings;
  std::vector<QXActAssessAlgo::ActionResultEntry> entries;  // one per call
};

// Builds the library's engine from the configuration (as the engine's Init
// does, the model included) and keeps the classifier it made; 0 or the
// engine's failure code.
int32_t LoadEngineModel(EngineModel* model);

// The recorded engine: its init builds what the last of the two calls below
// asked for.
QXActAssessAlgo::EngineApi RecordedEngineApi();

// What the next engine Init builds. Both calls name objects that must
// outlive the engine handle; they are not owned.
void RecordEngineCallsInto(std::vector<EngineCall>* calls, EngineModel* model);
// `memo` (may be null) is used when it holds the same engine values and
// filled otherwise.
void ReplayEngineCalls(const std::vector<EngineCall>* calls, const EngineModel* model,
                       const QXActAssessAlgo::ClassifierSettings& settings, ClassifiedCalls* memo);
// True when a re-simulation asked for a call the recording does not hold
// (another frame, or more calls): the settings changed which frames run the
// engine, which must not happen. Cleared by each ReplayEngineCalls.
bool ReplayDiverged();

// The classifier a replaying engine feeds, for tools that read its
// decisions; null for a recording engine, or one that takes its entries
// from a memo. `engineHandle` is the handle the engine's init gave.
const QXActAssessAlgo::WindowClassifier* ReplayingClassifier(const void* engineHandle);

}  // namespace resim
