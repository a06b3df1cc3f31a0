// Finishing a replay from frame records alone, as a run without the
// library or the frames' pictures finishes it: the exit status, the report
// with the labels scored, the summary file; and the per-frame outputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "FrameLines.h"
#include "ReplayFinish.h"
#include "common/TestSupport.h"

namespace {

// Five frames, the best moment 1 published on frame 2; `failedFrame`
// returns an error code.
replay::ReplayFrames FiveFrames(int failedFrame = -1) {
  replay::ReplayFrames frames;
  frames.summary.initDone = true;
  for (uint64_t i = 0; i < 5; ++i) {
    replay::FrameRecord record;
    record.index = i;
    record.result.timeStamp = i;
    record.engineFrame = true;
    // The default of -1 matches no index from 0 to 4, so no frame fails unless a caller names one.
    record.result.rc = static_cast<int>(i) == failedFrame ? 0x1003 : 0;
    if (i >= 2) {
      record.result.bmID = 1;
      record.result.bmScore = 0.9f;
      record.result.actionCount = 1;
    }
    // Frames 2 to 4 carry moment 1 as their result, but it is published once. The moment entry
    // below repeats frame 2's values and must stay in step with them.
    record.published = i == 2;
    frames.records.push_back(record);
  }
  replay::ReportMoment moment;
  moment.moment.bmID = 1;
  moment.moment.bmScore = 0.9f;
  moment.moment.publishedAtFrame = 2;
  frames.moments.push_back(moment);
  return frames;
}

// One row of the exit status rules. loopStatus is the status the frames already carry when
// finishing starts, and status is what FinishReplay must return.
struct StatusCase {
  const char* name;
  int failedFrame;
  std::vector<int64_t> expected;  // empty: no check
  std::string traceProblem;
  bool traceRequested;
  int loopStatus;
  int status;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class FinishStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(FinishStatusTest, ExitStatus) {
  const StatusCase& c = GetParam();
  replay::ReplayFinishInputs inputs;
  inputs.frames = FiveFrames(c.failedFrame);
  inputs.frames.status = c.loopStatus;
  inputs.frames.summary.traceProblem = c.traceProblem;
  inputs.traceRequested = c.traceRequested;
  // An empty list means that nothing was asked for, not that no moment should appear; the flag
  // carries that difference.
  inputs.haveExpected = !c.expected.empty();
  inputs.expected = c.expected;
  // The capture is ended before its text is examined, and has to be ended before another begins,
  // because GoogleTest allows one stderr capture at a time.
  testing::internal::CaptureStderr();
  EXPECT_EQ(replay::FinishReplay(inputs), c.status);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("frames: 5, engine frames: 5"), std::string::npos) << err;
}

// The frames publish moment 1, so expecting 1 gives 0 and expecting 3 gives 1. A trace problem
// costs the exit status when the trace was requested and not otherwise, and a loop status of 2 is
// returned even though the expected moment is there.
INSTANTIATE_TEST_SUITE_P(
    Replay, FinishStatusTest,
    ::testing::Values(StatusCase{"Clean", -1, {1}, "", false, 0, 0},
                      StatusCase{"ExpectedMomentMissing", -1, {3}, "", false, 0, 1},
                      StatusCase{"FailedFrame", 4, {}, "", false, 0, 1},
                      StatusCase{"TraceAskedForButMissing", -1, {}, "no pass", true, 0, 1},
                      StatusCase{"TraceNotAskedFor", -1, {}, "no pass", false, 0, 0},
                      StatusCase{"LoopStatusKept", -1, {1}, "", false, 2, 2}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

TEST(ReplayFinish, ReportScoresTheLabelsWithoutPicturesAndTheSummaryIsWritten) {
  testsupport::TempDir dir;
  replay::ReplayFinishInputs inputs;
  inputs.frames = FiveFrames();
  inputs.haveLabels = true;
  // Frames run from 0 to 4, so 1 and 4 can be scored, 4 being the last; 99 is dropped with a
  // warning that leaves the status at 0.
  inputs.labels.labels = {1, 4, 99};
  inputs.reportPath = dir.File("report.html");
  inputs.summaryPath = dir.File("summary.json");
  inputs.sysrootName = "the <capture>";
  testing::internal::CaptureStderr();
  EXPECT_EQ(replay::FinishReplay(inputs), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // rfind with position 0 can match at the very start alone, so this is a starts-with test;
  // whatever follows the warning may change freely.
  EXPECT_EQ(err.rfind("qxaa-replay: warning: --labels: frame 99 is past the last frame 4; left "
                      "out\n",
                      0),
            0u)
      << err;
  const std::string html = testsupport::ReadTextFile(inputs.reportPath);
  EXPECT_NE(html.find("the &lt;capture&gt;"), std::string::npos);
  EXPECT_EQ(html.find("data:image/png"), std::string::npos);
  const nlohmann::json summary =
      nlohmann::json::parse(testsupport::ReadTextFile(inputs.summaryPath));
  EXPECT_EQ(summary.at("frames"), 5);
  EXPECT_EQ(summary.at("report"), inputs.reportPath);
}

TEST(ReplayFinish, LabelsOfAReplayWithoutFramesAreLeftOutByName) {
  testsupport::TempDir dir;
  replay::ReplayFinishInputs inputs;
  inputs.haveLabels = true;
  // With no records there is no last frame to compare with, so the warning takes another wording.
  // The status is set aside because this test is about the text.
  inputs.labels.labels = {3};
  inputs.reportPath = dir.File("report.html");
  testing::internal::CaptureStderr();
  (void)replay::FinishReplay(inputs);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("qxaa-replay: warning: --labels: frame 3 names a frame, but no frame was "
                      "replayed; left out\n",
                      0),
            0u)
      << err;
}

TEST(ReplayFinish, UnwritableReportExitsTwoAndIsNotNamedInTheSummary) {
  testsupport::TempDir dir;
  replay::ReplayFinishInputs inputs;
  inputs.frames = FiveFrames();
  // The directory is absent, so creating the report fails whatever the user's rights are.
  inputs.reportPath = dir.path() + "/missing/report.html";
  inputs.summaryPath = dir.File("summary.json");
  testing::internal::CaptureStderr();
  EXPECT_EQ(replay::FinishReplay(inputs), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("qxaa-replay: --report: ", 0), 0u) << err;
  // The summary is still written after the report has failed, and it leaves the key out rather
  // than name a file that does not exist.
  const nlohmann::json summary =
      nlohmann::json::parse(testsupport::ReadTextFile(inputs.summaryPath));
  EXPECT_FALSE(summary.contains("report")) << summary.dump();
}

TEST(FrameLines, BothLinesOfAFrameArePublishedOnClose) {
  testsupport::TempDir dir;
  replay::FrameLines lines;
  std::string error;
  ASSERT_TRUE(lines.OpenTrace(dir.File("trace.jsonl"), &error)) << error;
  ASSERT_TRUE(lines.OpenJsonl(dir.File("frames.jsonl"), &error)) << error;
  const replay::ReplayFrames frames = FiveFrames();
  replay::FrameDecision decision;
  std::string stopped;
  int status = 0;
  for (const replay::FrameRecord& record : frames.records) {
    // Frames 3 and 4 come without a decision and get no trace line, so five lines are due in
    // frames.jsonl and three in trace.jsonl.
    ASSERT_TRUE(lines.Write(record, record.index < 3 ? &decision : nullptr, &stopped, &status));
  }
  EXPECT_EQ(testsupport::ReadTextFile(dir.File("frames.jsonl")), "");  // not before Close
  lines.Close(&status);
  EXPECT_EQ(status, 0);
  std::string expected;
  for (const replay::FrameRecord& record : frames.records) {
    expected += replay::FrameJsonLine(record) + "\n";
  }
  EXPECT_EQ(testsupport::ReadTextFile(dir.File("frames.jsonl")), expected);
  EXPECT_EQ(testsupport::ReadTextFile(dir.File("trace.jsonl")),
            replay::TraceJson(0, decision).dump() + "\n" + replay::TraceJson(1, decision).dump() +
                "\n" + replay::TraceJson(2, decision).dump() + "\n");
}

TEST(FrameLines, FailedPublicationIsSaidAndExitsTwo) {
  replay::FrameLines lines;
  std::string error;
  // On Linux /dev/full opens normally and then fails writes for lack of space, so the error comes
  // after OpenJsonl has succeeded.
  ASSERT_TRUE(lines.OpenJsonl("/dev/full", &error)) << error;
  std::string stopped;
  int status = 0;
  const replay::ReplayFrames frames = FiveFrames();
  for (const replay::FrameRecord& record : frames.records) {
    lines.Write(record, nullptr, &stopped, &status);
  }
  // Capture starts after the writes, so the message checked is one that Close prints. Write's
  // results are not looked at here; the failure is judged by the status after Close.
  testing::internal::CaptureStderr();
  lines.Close(&status);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err.rfind("qxaa-replay: --jsonl: ", 0), 0u) << err;
}

}  // namespace
