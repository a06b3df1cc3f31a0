#pragma once
// Finishing a replay: the summary drawn from its frames, the check against
// the expected best moments, the report (with the labels scored), the
// summary file, the summary on standard error and the exit status. It needs
// neither the library nor the frames' source: any run that produced frame
// records can be finished by it.
#include <cstdint>
#include <string>
#include <vector>

#include "DecisionTrace.h"
#include "DeviceCheck.h"
#include "Labels.h"
#include "RecentFrames.h"
#include "ReplaySummary.h"
#include "Report.h"

namespace replay {

// What the frames produced.
struct ReplayFrames {
  // The summary as far as the run filled it: the library, the input, the
  // frame size, the output paths, Init and Deinit, the resets, why the run
  // stopped early, a trace problem. The frame counts, failures, best
  // moments and times are drawn from `records` when finishing.
  ReplaySummary summary;
  std::vector<FrameRecord> records;  // one per frame replayed, in order
  // The published best moments, in order, for the report (with or without
  // their pictures).
  std::vector<ReportMoment> moments;
  // The pictures of the labelled frames, for the labels no best moment
  // matched; empty: those labels are shown without one.
  RecentFrames labelledFrames{0};
  int status = 0;  // the exit status so far: 0, 1 or 2
};

struct ReplayFinishInputs {
  ReplayFrames frames;
  // The decision trace, one per frame; used when it covers every record.
  std::vector<FrameDecision> decisions;
  bool haveDecisions = false;
  bool traceRequested = false;  // --trace: a trace problem fails the run even without one
  // The best moments the run must publish (--expect, the demo), each within
  // `expectSlack` frames.
  bool haveExpected = false;
  std::vector<int64_t> expected;
  int32_t expectSlack = 0;
  // --labels, scored in the report.
  bool haveLabels = false;
  LabelFile labels;
  // The report's page (--report; empty: none) and its facts.
  std::string reportPath;
  bool noImages = false;  // the input has no pictures (a capture): no thumbnails
  devicecheck::DeviceFiles config;
  std::vector<std::string> properties;
  std::string sysrootName;
  std::string summaryPath;  // --summary; empty: none
};

// Writes the report and the summary file, prints the summary on standard
// error and returns the exit status.
int FinishReplay(ReplayFinishInputs inputs);

}  // namespace replay
