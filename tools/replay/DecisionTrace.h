#pragma once
// The decision trace: per frame, what the library decided and why, as its
// own assessor and classifier recorded it in a second pass over the frames
// through the library's subsystems linked into the tool (see TracePass.h).
// The replay checks that this pass published what the shared library did.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FrameSource.h"
#include "OutputJson.h"
#include "Replay.h"

namespace replay {

constexpr int kCategoryCount = 6;

struct FrameDecision {
  FrameResult result;  // the caller's record after the frame, as the pass left it
  bool engineRan = false;
  bool haveConf = false;  // the classifier scored the window on this frame
  float conf[kCategoryCount] = {};
  bool candidate = false;
  int64_t runFirstFrame = -1;  // after the frame; -1 when no run is under way
  float weight = 0.0f;         // of the candidate
  float weightedScore = 0.0f;  // of the candidate
  int32_t history = 0;         // entries after the frame
  bool runBreak = false;
  int64_t published = -1;  // the bmID published on this frame
  std::string reason;      // why a candidate or a broken run published nothing, or why no candidate
};

// What the pass reads: the frames' pixels, each frame's metadata (false:
// the metadata has no line for that index), and the replay's properties.
// The pass runs in the replay's sysroot, with a property file of its own in
// `scratchDir` and no log (its switches changing nothing it records).
struct TraceInput {
  FrameSource* source = nullptr;
  std::function<bool(uint64_t index, FrameSpec* frame)> frameAt;
  std::vector<std::string> properties;  // name=value
  std::string scratchDir;
  std::function<bool()> stop;  // polled between frames; true ends the pass
};

// Runs the pass; false with `error` when it cannot (Init fails, the input
// cannot be read).
using DecisionTracer = bool (*)(const TraceInput& input, std::vector<FrameDecision>* decisions,
                                std::string* error);

// The frame's line of --trace (keys in docs/workbench.md).
OutputJson TraceJson(uint64_t index, const FrameDecision& decision);

// Empty when the pass's record after the frame equals the shared library's;
// else what differs.
std::string ResultDifference(const FrameResult& library, const FrameResult& pass);

}  // namespace replay
