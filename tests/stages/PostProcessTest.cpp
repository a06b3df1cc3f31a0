/*
 * Feeds hand-filled results to the post-process stage and checks its two outputs: the caller's
 * process parameters and the log lines. The fixture owns both records and hands the stage only the
 * metadata that points to them, so Load can refill them in place before each Process. The case
 * table holds the values the caller should see together with the exact log text, and a last pair
 * of tests covers a process with info logs off and the other stage calls.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "QxActionAssessment.h"
#include "stages/ActionPostProcess.h"

namespace {

using QXActAssessAlgo::ActionPostProcess;
using QXActAssessAlgo::ActionResult;

// The ### is what MaskLineNumbers leaves in place of the source line number, so the expected text
// holds when the stage's code moves.
const char kCapture[] =
    "I/PXM.QxActionAssessment.ActionPostProcess: [Process      , ###] AnimalAction Capture "
    "Results: ";
const char kResult[] =
    "I/PXM.QxActionAssessment.ActionPostProcess: [Process      , ###] Action Assess Results: ";

struct PostCase {
  const char* name;
  uint64_t timeStamp;
  float bmScore;
  int64_t bmID;
  int64_t cls;
  float clsConf[2];
  int32_t actionCount;
  int32_t callerCls;  // what the caller gets in its 32-bit field
  // The tail that both log lines share; the test appends it to kCapture and to kResult.
  std::string text;
  // Whether a capture line comes before the result line. In the table this goes with the low 32
  // bits of cls being 0.
  bool capture;
};

class PostProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mMeta = QXActAssessAlgo::DefaultActionMetaData();
    mResult = std::make_unique<ActionResult>();
    mParams = std::make_unique<ActionAssessProcessParams>();
    mMeta.orvikActionResult = mResult.get();
    mMeta.processParams = mParams.get();
    mStage.reset(ActionPostProcess::create(&mMeta));
    ASSERT_NE(mStage, nullptr);
  }

  // Clears the caller's record first, so that values copied back for the previous case cannot
  // satisfy the checks of this one.
  void Load(const PostCase& c) {
    *mParams = {};
    mParams->timeStamp = c.timeStamp;
    auto& entry = mResult->entries[0];
    entry.bmScore = c.bmScore;
    entry.bmID = c.bmID;
    entry.cls = c.cls;
    entry.clsConf[0] = c.clsConf[0];
    entry.clsConf[1] = c.clsConf[1];
    mResult->actionCount = c.actionCount;
  }

  void ExpectCallerRecord(const PostCase& c) {
    EXPECT_EQ(mParams->bmScore, c.bmScore);
    // The caller's field is widened to 64 bits to compare in one type; the braces would refuse a
    // narrowing conversion.
    EXPECT_EQ(int64_t{mParams->bmID}, c.bmID);
    EXPECT_EQ(mParams->cls, c.callerCls);
    EXPECT_EQ(mParams->clsConf[0], c.clsConf[0]);
    EXPECT_EQ(mParams->clsConf[1], c.clsConf[1]);
    EXPECT_EQ(mParams->actionCount, c.actionCount);
    EXPECT_EQ(mParams->timeStamp, c.timeStamp);
  }

  QXActAssessAlgo::ActionMetaData mMeta{};
  std::unique_ptr<ActionResult> mResult;
  std::unique_ptr<ActionAssessProcessParams> mParams;
  // Declared last and so destroyed first, while the metadata and the records behind it still
  // exist.
  std::unique_ptr<ActionPostProcess> mStage;
};

// In the third case (7 << 32) | 3 is 30064771075; its low half is 3, which both the caller's field
// and the log show. In the fourth the low half of 1 << 32 is 0, so it counts as category 0 and is
// captured.
const PostCase kCases[] = {
    {"a best moment of category 0",
     36,
     0.75f,
     33,
     0,
     {0.75f, 0.75f},
     1,
     0,
     "timeStamp:36, bmScore:0.750000, bmID:33, cls:0, clsConf: [ 0.750000 0.750000 ], "
     "actionCount: 1",
     true},
    {"no best moment",
     41,
     0.0f,
     -1,
     -1,
     {0.0f, 0.0f},
     0,
     -1,
     "timeStamp:41, bmScore:0.000000, bmID:-1, cls:-1, clsConf: [ 0.000000 0.000000 ], "
     "actionCount: 0",
     false},
    {"only the low 32 bits of cls count",
     18446744073709551615ull,
     0.5f,
     9,
     (7ll << 32) | 3,
     {0.25f, 0.125f},
     1,
     3,
     "timeStamp:18446744073709551615, bmScore:0.500000, bmID:9, cls:3, clsConf: [ 0.250000 "
     "0.125000 ], actionCount: 1",
     false},
    {"high bits over a category 0",
     5,
     0.5f,
     5,
     1ll << 32,
     {0.5f, 0.5f},
     1,
     0,
     "timeStamp:5, bmScore:0.500000, bmID:5, cls:0, clsConf: [ 0.500000 0.500000 ], "
     "actionCount: 1",
     true},
};

TEST_F(PostProcessTest, CopiesTheResultBackAndLogsItsLine) {
  for (const PostCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so the log read below holds this case's lines alone.
    testsupport::TempDir dir;
    const std::string log = dir.File("log.txt");
    setenv("QXAA_LOG_FILE", log.c_str(), 1);
    Load(c);
    EXPECT_EQ(mStage->Process(), RC_Success);
    unsetenv("QXAA_LOG_FILE");
    ExpectCallerRecord(c);
    std::vector<std::string> expected;
    if (c.capture) expected.push_back(kCapture + c.text);
    expected.push_back(kResult + c.text);
    EXPECT_EQ(testsupport::MaskLineNumbers(testsupport::ReadLines(log)), expected);
  }
}

TEST_F(PostProcessTest, WithInfoLogsOffTheRecordIsStillFilled) {
  testsupport::TempDir dir;
  const std::string properties = dir.File("props.txt");
  const std::string log = dir.File("log.txt");
  testsupport::WriteTextFile(properties, "vendor.camera.pxm.actionassess.logi.disable=1\n");
  const PostCase& c = kCases[0];
  Load(c);
  const int status =
      testsupport::RunInChild({"QXAA_PROPERTIES=" + properties, "QXAA_LOG_FILE=" + log}, [&]() {
        // The record is checked inside the child, whose writes to mParams do not reach the
        // parent's memory. The lambda returns 1 for a failed call and 2 for a record not filled.
        if (mStage->Process() != RC_Success) return 1;
        const bool filled = mParams->bmID == c.bmID && mParams->cls == c.callerCls &&
                            mParams->actionCount == c.actionCount && mParams->bmScore == c.bmScore;
        return filled ? 0 : 2;
      });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(testsupport::ReadLines(log).empty());
}

TEST_F(PostProcessTest, InitResetAndDeInitDoNothing) {
  EXPECT_EQ(mStage->Init(), RC_Success);
  EXPECT_EQ(mStage->Reset(), RC_Success);
  EXPECT_EQ(mStage->DeInit(), RC_Success);
}

}  // namespace
