#pragma once
// The replay's input: the frames' pixels, each frame's metadata, and what
// the replay is checked against (expected best moments, labels).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DemoClip.h"
#include "FrameMeta.h"
#include "FrameSource.h"
#include "Labels.h"
#include "Replay.h"
#include "ReplayOptions.h"

namespace replay {

// Everything a replay needs before its first frame.
struct ReplaySetup {
  std::unique_ptr<FrameSource> source;
  std::vector<FrameSpec> metadata;  // per frame; empty: defaults only
  bool haveMetadata = false;
  MetaDefaults defaults;
  std::string inputName;
  std::string metaName;
  // The demo: its files, and the best moments it must publish.
  bool demo = false;
  DemoFiles demoFiles;
  std::vector<int64_t> expected;
  bool haveExpected = false;
  int32_t expectSlack = 0;
  bool haveLabels = false;
  LabelFile labels;
};

// Opens the input the options name (the demo's written below `scratch`),
// reads its metadata, the labels and the expected best moments; false with
// the reason.
bool SetUpInput(const ReplayOptions& options, const std::string& scratch, ReplaySetup* setup,
                std::string* error);

// A second reader of the replay's input, for the decision trace's pass.
std::unique_ptr<FrameSource> ReopenInput(const ReplayOptions& options, const ReplaySetup& setup,
                                         std::string* error);

// The frame the replay hands the library at `index`: its metadata line, or
// the defaults; false past the metadata's last line.
bool FrameAt(const ReplaySetup& setup, uint64_t index, FrameSpec* frame);

}  // namespace replay
