// The replay's steps called directly, in this process, against the built
// library: preparing the device (sysroot, properties, log, environment,
// device files, library), the frame loop (a record per frame, the lines it
// streams, why it stops) and the refusals of each.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "FrameLoop.h"
#include "FrameSource.h"
#include "Replay.h"
#include "ReplayDevice.h"
#include "ReplayInput.h"
#include "ReplayOptions.h"
#include "common/TestSupport.h"

namespace {

constexpr int32_t kWidth = 128;
constexpr int32_t kHeight = 64;
// On the stride frames (0, 3, 6, 9) a run of candidates (0.85, 0.95, 0.9)
// that publishes at its third.
const std::vector<double> kScores = {0.6, 0.6, 0.6, 0.85, 0.6, 0.6, 0.95, 0.6, 0.6, 0.9, 0.6};

// Each test walks the replay's steps in order over shared members: SetUp writes the demo sysroot
// and fills mOptions, SetUpClip fills mSetup, Prepare fills mDevice, and RunFrameLoop then takes
// all three. A test that changes an option must do so before the step that reads it.
class ReplayStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // half-written sysroot.
    ASSERT_TRUE(replay::WriteDemoSysroot(mSysroot, mSettings, &error)) << error;
    mScratch = mDir.path() + "/scratch";
    testsupport::MakeDirectories(mScratch);
    mOptions.input = replay::InputKind::kNv12;
    mOptions.sysroot = mSysroot;
    mOptions.library = QXAA_TEST_LIBRARY;
    mOptions.properties = {"vendor.camera.pxm.actionassess.logi.disable=0"};
    mOptions.jsonlPath = mDir.File("frames.jsonl");
    // Only a name: the fixture puts the metadata straight into mSetup, and this name comes back in
    // the messages about its length.
    mOptions.metaPath = "clip.jsonl";
    mOptions.progress = false;
  }

  // The clip's frames with `metaLines` lines of metadata (default: one per
  // frame), each with the subject on the left square.
  void SetUpClip(size_t metaLines = kScores.size()) {
    std::vector<int> lumas;
    // The grey level is worked out from mSettings, the same settings SetUp wrote into the sysroot.
    // If the two differed, the engine would not give the scores in kScores.
    for (const double score : kScores) lumas.push_back(replay::LumaForScore(mSettings, score));
    mSetup.source = replay::MakeGreySource(lumas, kWidth, kHeight);
    // The count is independent of the number of frames in the source, which is how the length
    // tests get metadata that is too short or too long.
    for (size_t i = 0; i < metaLines; ++i) {
      replay::FrameSpec frame;
      // Time stamps count frames from 0, so the stride frames fall on indices 0, 3, 6 and 9.
      frame.timeStamp = i;
      frame.gravity[0] = 9.8f;
      frame.gravity[1] = 0.0f;
      frame.boxes.push_back({0, 0, 64, 64, 2});
      mSetup.metadata.push_back(frame);
    }
    mSetup.haveMetadata = true;
    mSetup.inputName = "the clip";
  }

  // Returns the status the tool would exit with: 0 to go on, 2 for a refusal. Call it after
  // SetUpClip, because the summary it fills takes the input's name and width from mSetup.
  int Prepare() { return replay::PrepareDevice(mOptions, nullptr, mScratch, &mSetup, &mDevice); }

  // Declared first because mSysroot's initialiser calls mDir.path(), and members are initialised
  // in order of declaration. It is also destroyed last, after the members that use paths below it.
  testsupport::TempDir mDir;
  std::string mSysroot = mDir.path() + "/sysroot";
  std::string mScratch;
  replay::DemoSettings mSettings;
  replay::ReplayOptions mOptions;
  replay::ReplaySetup mSetup;
  replay::ReplayDevice mDevice;
  // The steps point the host platform at the device; the process gets its
  // own environment back.
  testsupport::ScopedEnv mSysrootEnv{"QXAA_SYSROOT", ""};
  testsupport::ScopedEnv mPropertiesEnv{"QXAA_PROPERTIES", ""};
  testsupport::ScopedEnv mLogEnv{"QXAA_LOG_FILE", ""};
};

TEST_F(ReplayStepsTest, PreparingTheDeviceSetsUpItsFilesAndLoadsTheLibrary) {
  SetUpClip();
  // A stride of 2 differs from the 3 that the demo settings give, so the value read back below can
  // only match if the sysroot's file was really read.
  replay::DemoSettings strideTwo = mSettings;
  strideTwo.detection.windowStride = 2;
  std::string error;
  ASSERT_TRUE(replay::WriteDemoSysroot(mSysroot, strideTwo, &error)) << error;
  mOptions.logPath = mDir.File("replay.log");
  // Earlier content is planted so that the empty log expected below proves that preparing the
  // device clears the file.
  testsupport::WriteTextFile(mOptions.logPath, "an earlier replay's line\n");
  ASSERT_EQ(Prepare(), 0);
  EXPECT_EQ(testsupport::ReadTextFile(mScratch + "/properties"),
            "vendor.camera.pxm.actionassess.logi.disable=0\n");
  EXPECT_EQ(testsupport::ReadTextFile(mOptions.logPath), "");
  EXPECT_STREQ(std::getenv("QXAA_SYSROOT"), mSysroot.c_str());
  EXPECT_EQ(std::string(std::getenv("QXAA_PROPERTIES")), mScratch + "/properties");
  EXPECT_EQ(std::string(std::getenv("QXAA_LOG_FILE")), mOptions.logPath);
  // The stride is the sysroot's, not the default.
  EXPECT_TRUE(mDevice.deviceFiles.detectionRead);
  EXPECT_EQ(mDevice.stride, 2);
  EXPECT_EQ(mDevice.sysrootName, mSysroot);
  // Fatal, because the next check calls through this pointer.
  ASSERT_NE(mDevice.api.getVersion, nullptr);
  EXPECT_EQ(mDevice.summary.library,
            std::string(mDevice.api.getVersion()) + ", " + QXAA_TEST_LIBRARY);
  EXPECT_EQ(mDevice.summary.input, "the clip, sysroot " + mSysroot);
  EXPECT_EQ(mDevice.summary.width, kWidth);
  EXPECT_FALSE(mDevice.haveDecisions);
}

// One refusal: a single change to options that would otherwise be accepted, and the message it
// must cause. The change is a plain function pointer, so its lambdas cannot capture, and the
// test's directory is passed in instead.
struct RefusalCase {
  const char* name;
  void (*change)(replay::ReplayOptions* options, const std::string& dir);
  const char* message;  // the start of what is said
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure, not
// the bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class PrepareRefusalTest : public ReplayStepsTest,
                           public ::testing::WithParamInterface<RefusalCase> {};

// Starts from the setup that the other tests prepare with status 0 and applies one change, so the
// refusal can be put down to that change.
TEST_P(PrepareRefusalTest, IsSaidAndExitsTwo) {
  SetUpClip();
  GetParam().change(&mOptions, mDir.path());
  testing::internal::CaptureStderr();
  const int status = Prepare();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the message may hold paths that differ from run to run.
  EXPECT_EQ(err.rfind(std::string("qxaa-replay: ") + GetParam().message, 0), 0u) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Replay, PrepareRefusalTest,
    ::testing::Values(RefusalCase{"SysrootNotADirectory",
                                  [](replay::ReplayOptions* o, const std::string& dir) {
                                    o->sysroot = dir + "/missing";
                                  },
                                  "--sysroot "},
                      RefusalCase{"LogIsADirectory",
                                  [](replay::ReplayOptions* o, const std::string& dir) {
                                    o->logPath = dir;
                                  },
                                  "--log: "},
                      RefusalCase{"TraceWithoutATracePass",
                                  [](replay::ReplayOptions* o, const std::string& dir) {
                                    // This case depends on how the library under test was built:
                                    // the message is expected because that build has no trace
                                    // pass.
                                    o->tracePath = dir + "/trace.jsonl";
                                  },
                                  "--trace: this build has no trace pass"},
                      RefusalCase{"JsonlInAMissingFolder",
                                  [](replay::ReplayOptions* o, const std::string& dir) {
                                    // The log gets a path in a folder that exists, so that the
                                    // missing folder is met by the JSON Lines file and not by the
                                    // log.
                                    o->logPath = dir + "/replay.log";
                                    o->jsonlPath = dir + "/missing/frames.jsonl";
                                  },
                                  "--jsonl: "},
                      RefusalCase{"LibraryMissing",
                                  [](replay::ReplayOptions* o, const std::string& dir) {
                                    o->library = dir + "/libmissing.so";
                                  },
                                  "--lib "}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(ReplayStepsTest, FrameLoopReturnsARecordPerFrameAndStreamsItsLine) {
  SetUpClip();
  ASSERT_EQ(Prepare(), 0);
  mOptions.reportPath = mDir.File("report.html");  // the loop keeps the moments' pictures
  const replay::ReplayFrames run = replay::RunFrameLoop(mOptions, mSetup, &mDevice);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.summary.stopped, "");
  EXPECT_TRUE(run.summary.initDone);
  EXPECT_EQ(run.summary.deinitRc, 0);
  ASSERT_EQ(run.records.size(), kScores.size());
  std::string lines;
  std::vector<uint64_t> published;
  for (const replay::FrameRecord& record : run.records) {
    // The file's text is rebuilt from the returned records, so the comparison after the loop shows
    // that the streamed lines and the records agree in content, number and order.
    lines += replay::FrameJsonLine(record) + "\n";
    EXPECT_EQ(record.result.rc, 0) << record.index;
    EXPECT_EQ(record.engineFrame, record.index % 3 == 0) << record.index;
    if (record.published) published.push_back(record.index);
  }
  EXPECT_EQ(testsupport::ReadTextFile(mOptions.jsonlPath), lines);
  // The stride frames score 0.6, 0.85, 0.95 and 0.9. Frames 3, 6 and 9 are the run of candidates,
  // so the moment is published at frame 9, while its bmID names frame 6, the best of the three.
  ASSERT_EQ(published, std::vector<uint64_t>{9});
  ASSERT_EQ(run.moments.size(), 1u);
  EXPECT_EQ(run.moments[0].moment.bmID, 6);
  EXPECT_EQ(run.moments[0].moment.publishedAtFrame, 9u);
  EXPECT_TRUE(run.moments[0].haveFrame);
}

// Metadata and frames that disagree in number stop the loop with exit 2.
struct LengthCase {
  const char* name;
  size_t metaLines;
  // Frames replayed before the mismatch is noticed, which is the smaller of the two lengths. They
  // are kept in the result although the loop stops.
  size_t records;
  const char* stopped;
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class FrameLoopLengthTest : public ReplayStepsTest,
                            public ::testing::WithParamInterface<LengthCase> {};

TEST_P(FrameLoopLengthTest, StopsWithTheReason) {
  SetUpClip(GetParam().metaLines);
  ASSERT_EQ(Prepare(), 0);
  testing::internal::CaptureStderr();
  const replay::ReplayFrames run = replay::RunFrameLoop(mOptions, mSetup, &mDevice);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.records.size(), GetParam().records);
  EXPECT_EQ(run.summary.stopped, GetParam().stopped);
  // The whole of stderr is compared, so the reason is said once and nothing else is printed.
  EXPECT_EQ(err, std::string("qxaa-replay: ") + GetParam().stopped + "\n");
}

// The clip has 11 frames. With 5 lines, frames 0 to 4 are replayed and the sixth finds no line;
// with 14 lines, all 11 are replayed and lines are left over.
INSTANTIATE_TEST_SUITE_P(
    Replay, FrameLoopLengthTest,
    ::testing::Values(
        LengthCase{"MetadataShorter", 5, 5,
                   "clip.jsonl has 5 lines, one per frame, but the input has more frames"},
        LengthCase{"MetadataLonger", 14, 11,
                   "clip.jsonl has 14 lines, one per frame, but the input has 11 frames"}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

TEST_F(ReplayStepsTest, FailedInitIsExplainedAndNoFrameIsReplayed) {
  SetUpClip();
  testsupport::MakeDirectories(mDir.path() + "/empty");
  mOptions.sysroot = mDir.path() + "/empty";
  // An empty directory is still a directory, so preparing succeeds; the missing device files show
  // only when the library initialises.
  ASSERT_EQ(Prepare(), 0);
  testing::internal::CaptureStderr();
  const replay::ReplayFrames run = replay::RunFrameLoop(mOptions, mSetup, &mDevice);
  const std::string err = testing::internal::GetCapturedStderr();
  // A failed initialisation gives 1, while refused input gives 2.
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(run.summary.initDone);
  EXPECT_TRUE(run.records.empty());
  EXPECT_EQ(err.rfind("qxaa-replay: ActionAssessAlgoInit returned 0x", 0), 0u) << err;
  EXPECT_NE(err.find("checking the device files below " + mOptions.sysroot), std::string::npos);
  EXPECT_EQ(testsupport::ReadTextFile(mOptions.jsonlPath), "");
}

}  // namespace
