#pragma once
// What a replay produced: one record per frame, the best moments the
// library published, and the summary built from them (text for standard
// error, JSON for --summary).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "OutputJson.h"
#include "Replay.h"

namespace replay {

// "RC_Success" for 0, else the library's name of the result code.
std::string ResultName(int32_t rc);

struct FrameRecord {
  uint64_t index = 0;  // position in the input, from 0
  FrameResult result;  // the time stamp, the return code and the record's outputs
  double libraryMs = 0.0;
  bool engineFrame = false;
  bool hasSubject = false;         // the metadata gives a box of type 2
  int32_t rotation = 0;            // the library's rotation for the frame's gravity
  std::vector<float> confidences;  // the six category confidences logged, if any
  bool published = false;          // the outputs show a best moment new in this frame
  std::string firstError;          // the first error line the library logged for it
};

// The frame's line of --jsonl: exactly
// {"frame", "ts", "rc", "rc_name", "isSampleFrame", "bmScore", "bmID", "cls", "clsConf",
//  "actionCount", "engineRan", "conf"} (conf: the six confidences, or null).
std::string FrameJsonLine(const FrameRecord& record);

struct BestMoment {
  int64_t bmID = -1;
  float bmScore = 0.0f;
  int32_t cls = -1;
  uint64_t publishedAtFrame = 0;  // index
  uint64_t publishedAtTs = 0;
};

// The best moment the caller's record holds after `record`'s frame, as
// published there.
BestMoment PublishedMoment(const FrameRecord& record);

struct TimeStats {
  uint64_t frames = 0;
  double medianMs = 0.0;
  double p99Ms = 0.0;
};
// Median and 99th percentile (nearest rank) of the times.
TimeStats ComputeTimeStats(std::vector<double> times);

struct ReplaySummary {
  std::string library;  // GetVersion() and the path
  std::string input;
  int32_t width = 0;
  int32_t height = 0;
  uint64_t frames = 0;
  uint64_t engineFrames = 0;
  uint64_t failedFrames = 0;
  std::map<std::string, uint64_t> failedByCode;
  std::map<std::string, uint64_t> firstFailureOf;   // code name -> frame index
  std::map<std::string, std::string> firstErrorOf;  // code name -> the library's message
  uint64_t resets = 0;
  uint64_t failedResets = 0;
  int32_t initRc = 0;
  int32_t deinitRc = 0;
  bool initDone = false;
  std::vector<BestMoment> bestMoments;
  TimeStats engineTime;
  TimeStats otherTime;
  std::string stopped;  // why the replay ended early, if it did
  // Why the decision trace is missing, or where it disagrees with the
  // library's outputs.
  std::string traceProblem;
  std::string logPath;
  std::string jsonlPath;
  std::string tracePath;
  std::string reportPath;
  std::string summaryPath;
  // A device capture replayed with its own configuration (--capture without
  // --sysroot): the frames whose records were checked against the device's,
  // how many fields differed and the first of them.
  bool captureChecked = false;
  uint64_t captureDifferenceCount = 0;
  std::vector<std::string> captureDifferences;
  // The expectation check (--expect, --demo).
  bool checked = false;
  std::vector<int64_t> expected;
  int32_t expectSlack = 0;
  std::vector<std::string> mismatches;
};

// Fills the frame counts, failures, best moments and times from the records.
void SummariseFrames(const std::vector<FrameRecord>& records, ReplaySummary* summary);

// The published best moments compared with the expected ones, in order,
// each within `slack` frames; the mismatches, one a line.
std::vector<std::string> CompareBestMoments(const std::vector<BestMoment>& published,
                                            const std::vector<int64_t>& expected, int32_t slack);

std::string SummaryText(const ReplaySummary& summary);
OutputJson SummaryJson(const ReplaySummary& summary);

}  // namespace replay
