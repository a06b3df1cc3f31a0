/*
 * Drives the assessor stage frame by frame against an engine double and checks which candidate a
 * run publishes, what is echoed to the caller and which crop the engine gets. The fixture ties
 * metadata, caller record and shared result to one stage; Frame() sets the time stamp, runs
 * Process() and, on success, copies the shared result back, so a frame starts from what the last
 * one left. SetUp() clears the engine state, so candidates and failures have to be set after it.
 * The margin and lifecycle tests do without the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "EngineDouble.h"
#include "QxActionAssessment.h"
#include "common/TestSupport.h"
#include "stages/ActionAssessor.h"

namespace rules {
// For the comparisons and messages of the tests (found by argument lookup).
bool operator==(const CropRect& a, const CropRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// GoogleTest prints a failed comparison through this operator; without one it falls back to
// dumping the raw bytes of the rectangle.
std::ostream& operator<<(std::ostream& out, const CropRect& r) {
  return out << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
}  // namespace rules

namespace {

using enginedouble::Engine;
using QXActAssessAlgo::ActionAssessor;
using QXActAssessAlgo::ActionMetaData;
using QXActAssessAlgo::ActionResult;
using QXActAssessAlgo::CropRect;

constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// One assessor stage on a 1000 x 1000 frame with one subject box, the engine
// double behind it, and a caller that keeps what each frame hands back.
class AssessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: it drops the candidates, failures and recorded calls of an earlier case
    // and sets the container count back to 0.
    enginedouble::Restart();
    mMeta = QXActAssessAlgo::DefaultActionMetaData();
    // With flat weights the weighted score equals the engine score for slots 0 to 9, so a test
    // sets just the slots it is about.
    for (float& weight : mMeta.detection.gaussWeightMap) weight = 1.0f;
    mShared = std::make_unique<ActionResult>();
    mMeta.orvikActionResult = mShared.get();
    // Exactly the record's size, so a read past it is caught under ASan.
    mParams = std::make_unique<ActionAssessProcessParams>();
    mImage.data = mPixels;
    mImage.imgWidth = 1000;
    mImage.imgHeight = 1000;
    mParams->img = &mImage;
    mParams->gSensor = mGravity;
    // The tests read a bmID of -1 as "nothing published". 0 would not do, since it is echoed like
    // any other id.
    mParams->bmID = -1;
    mParams->cls = -1;
    mMeta.processParams = mParams.get();
    SetSubject({100, 100, 200, 300});
    // The stage gets the address of mMeta. Tests change stride, threshold and weights after this
    // call, so they depend on the stage reading the metadata later and not at creation.
    mStage.reset(ActionAssessor::create(&mMeta, enginedouble::Api()));
    ASSERT_NE(mStage, nullptr);
    ASSERT_EQ(mStage->Init(), RC_Success);
  }

  void TearDown() override {
    // The stage is null when SetUp() stopped at its null check; GoogleTest still calls TearDown()
    // then.
    if (mStage) {
      EXPECT_EQ(mStage->DeInit(), RC_Success);
    }
    // The double counts a successful Init up and a successful DeInit down, so any other value
    // means the two calls were not paired.
    EXPECT_EQ(Engine().liveContainers, 0);
  }

  void SetSubject(const CropRect& box) {
    mParams->objectNum = 1;
    mParams->objectInfo[0] = {};
    mParams->objectInfo[0].left = box.left;
    mParams->objectInfo[0].top = box.top;
    mParams->objectInfo[0].right = box.right;
    mParams->objectInfo[0].bottom = box.bottom;
    // Type 2 is the one the stage accepts as a subject; a larger box of type 1 is passed over.
    mParams->objectInfo[0].type = 2;
  }

  // Runs one frame; on success the caller's record takes the result, as
  // the post-stage writes it.
  ResultCode Frame(int32_t frameNum) {
    // The step through uint32_t stops sign extension: frame -2 becomes 4294967294 and not a value
    // near the top of 64 bits.
    mParams->timeStamp = static_cast<uint64_t>(static_cast<uint32_t>(frameNum));
    const ResultCode ret = mStage->Process();
    // The copy is what lets a result persist: 33, published on frame 36, is echoed on 37 and 38
    // because it stands in mParams by then. After a failure the record keeps what the test put
    // there.
    if (ret == RC_Success) {
      const auto& entry = mShared->entries[0];
      mParams->bmScore = entry.bmScore;
      mParams->bmID = entry.bmID;
      mParams->cls = static_cast<int32_t>(entry.cls);
      mParams->clsConf[0] = entry.clsConf[0];
      mParams->clsConf[1] = entry.clsConf[1];
      mParams->actionCount = mShared->actionCount;
    }
    return ret;
  }

  // Lists the frames in call order, including those on which the double was told to fail.
  std::vector<int32_t> EngineFrames() const {
    std::vector<int32_t> frames;
    for (const auto& call : Engine().processCalls) frames.push_back(call.frameNum);
    return frames;
  }

  ActionMetaData mMeta{};
  std::unique_ptr<ActionResult> mShared;
  std::unique_ptr<ActionAssessProcessParams> mParams;
  ActionAssessImage mImage{};
  uint8_t mPixels[16] = {};
  float mGravity[3] = {0.0f, -9.8f, 0.0f};
  // Declared last and so destroyed first, while the metadata, the record and the result its
  // pointers lead to still exist.
  std::unique_ptr<ActionAssessor> mStage;
};

// What the caller holds after a frame, and the run state behind it.
struct FrameExpectation {
  int32_t frame;
  int64_t bmID;
  float bmScore;
  int32_t actionCount;
  int32_t historySize;
  // -1 once a run has broken off and no candidate has opened another. A full run that publishes
  // empties the history but keeps this number, so size 0 together with 30 is a valid state.
  int32_t firstFrameNum;
};

struct RunCase {
  const char* name;
  int32_t stride;
  float threshold;
  std::vector<float> weights;  // the first slots; the rest weigh 1
  std::vector<std::pair<int32_t, float>> candidates;
  // On these frames the box stays in the record and objectNum alone is 0; the stage is still
  // called.
  std::set<int32_t> framesWithoutSubject;
  int32_t firstFrame;
  int32_t lastFrame;
  // Every engine call is listed, also those that yield no candidate, such as frame 39 in the first
  // case.
  std::vector<int32_t> engineFrames;
  // Has to be in ascending frame order, because the loop compares just the next open entry with
  // the current frame.
  std::vector<FrameExpectation> expectations;
  std::set<int32_t> framesSkipped = {};  // frame numbers the caller never sends
};

TEST_F(AssessorTest, RunsOfCandidatesPublishTheBestWeightedEntry) {
  // Weights 0.5, 1, 0.25 on engine scores 0.4, 0.9, 2.0 give the weighted
  // scores 0.2, 0.9 and 0.5 for frames 30, 33 and 36 (exact in float).
  const std::vector<float> weights = {0.5f, 1.0f, 0.25f};
  const std::vector<std::pair<int32_t, float>> run = {{30, 0.4f}, {33, 0.9f}, {36, 2.0f}};
  // A run breaks when a frame lies more than one stride past the newest candidate: with stride 3
  // and newest 36, frame 39 (distance 3) keeps the run and frame 40 (distance 4) ends it. Three
  // entries are judged at once, two are judged when the run breaks, and one is discarded. A judged
  // run publishes its best weighted entry if that clears the threshold; a full run that fails
  // loses its oldest entry, so 30 goes and 33 and 36 stay.
  const RunCase cases[] = {
      {"a third candidate decides: frame 33 clears 0.6 and the history empties",
       3,
       0.6f,
       weights,
       run,
       {},
       28,
       40,
       {30, 33, 36, 39},
       {{30, -1, 0.0f, 0, 1, 30},
        {33, -1, 0.0f, 0, 2, 30},
        {36, 33, 0.9f, 1, 0, 30},
        {37, 33, 0.9f, 1, 0, 30},  // echoed back unchanged
        {38, 33, 0.9f, 1, 0, 30},
        {39, -1, 0.0f, 0, 0, 30},  // the engine ran without publishing
        {40, -1, 0.0f, 0, 0, 30}}},
      {"nothing clears 0.95: the oldest entry is dropped and the run breaks at 40",
       3,
       0.95f,
       weights,
       run,
       {},
       28,
       41,
       {30, 33, 36, 39},
       {{36, -1, 0.0f, 0, 2, 30},
        {39, -1, 0.0f, 0, 2, 30},
        {40, -1, 0.0f, 0, 0, -1},
        {41, -1, 0.0f, 0, 0, -1}}},
      {"a run that breaks with two entries is judged: frame 37 publishes 33",
       3,
       0.6f,
       weights,
       {{30, 0.4f}, {33, 0.9f}},
       {},
       29,
       38,
       {30, 33, 36},
       {{36, -1, 0.0f, 0, 2, 30}, {37, 33, 0.9f, 1, 0, -1}, {38, 33, 0.9f, 1, 0, -1}}},
      {"a break with a single entry publishes nothing",
       3,
       0.1f,
       weights,
       {{33, 0.9f}},
       {},
       33,
       37,
       {33, 36},
       {{36, -1, 0.0f, 0, 1, 33}, {37, -1, 0.0f, 0, 0, -1}}},
      {"equal weighted scores: the oldest wins",
       3,
       0.1f,
       {},
       {{30, 0.5f}, {33, 0.5f}, {36, 0.5f}},
       {},
       30,
       36,
       {30, 33, 36},
       {{36, 30, 0.5f, 1, 0, 30}}},
      {"stride 1: a break on an engine frame keeps what it published",
       1,
       0.5f,
       {},
       {{10, 0.9f}, {11, 0.8f}},
       {12},
       10,
       14,
       {10, 11, 13, 14},
       {{11, -1, 0.0f, 0, 2, 10},
        {12, -1, 0.0f, 0, 2, 10},
        {13, 10, 0.9f, 1, 0, -1},
        {14, -1, 0.0f, 0, 0, -1}}},
      {"stride 3 with a skipped frame number: the break on engine frame 39 publishes 33",
       3,
       0.6f,
       weights,
       {{30, 0.4f}, {33, 0.9f}},
       {},
       30,
       39,
       {30, 33, 39},
       {{33, -1, 0.0f, 0, 2, 30}, {39, 33, 0.9f, 1, 0, -1}},
       {36, 37, 38}},
      {"stride 1 without an engine run at the break: the published entry stays",
       1,
       0.5f,
       {},
       {{10, 0.9f}, {11, 0.8f}},
       {12, 13},
       10,
       13,
       {10, 11},
       {{13, 10, 0.9f, 1, 0, -1}}},
      {"no subject, no engine run, nothing else changes",
       3,
       0.1f,
       {},
       {{30, 0.9f}},
       {30, 33},
       30,
       34,
       {},
       {{30, -1, 0.0f, 0, 0, -1}, {34, -1, 0.0f, 0, 0, -1}}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest has already run SetUp() once, so each case first closes the stage that is open
    // and then starts from a new one. The last stage is closed by the framework's own TearDown().
    TearDown();
    SetUp();
    mMeta.detection.windowStride = c.stride;
    mMeta.detection.gaussConfThresh = c.threshold;
    for (size_t i = 0; i < c.weights.size(); ++i) mMeta.detection.gaussWeightMap[i] = c.weights[i];
    for (const auto& candidate : c.candidates) {
      Engine().candidates[candidate.first] = candidate.second;
    }
    auto expectation = c.expectations.begin();
    for (int32_t frame = c.firstFrame; frame <= c.lastFrame; ++frame) {
      // The stage learns of a gap from the next frame it is sent: after candidate 33, with 36 to
      // 38 left out, the break shows on 39.
      if (c.framesSkipped.count(frame)) continue;
      mParams->objectNum = c.framesWithoutSubject.count(frame) ? 0 : 1;
      ASSERT_EQ(Frame(frame), RC_Success) << "frame " << frame;
      // Frames without an expectation still have to run, since they move the history and the
      // caller's record along.
      if (expectation == c.expectations.end() || expectation->frame != frame) continue;
      SCOPED_TRACE("frame " + std::to_string(frame));
      EXPECT_EQ(int64_t{mParams->bmID}, expectation->bmID);
      EXPECT_EQ(mParams->bmScore, expectation->bmScore);
      EXPECT_EQ(mParams->actionCount, expectation->actionCount);
      EXPECT_EQ(mStage->HistorySize(), expectation->historySize);
      EXPECT_EQ(mStage->FirstFrameNum(), expectation->firstFrameNum);
      ++expectation;
    }
    // An expectation that is out of order or outside the frame range never matches and holds up
    // those behind it; this check makes that visible.
    EXPECT_EQ(expectation, c.expectations.end()) << "expectations left unchecked";
    EXPECT_EQ(EngineFrames(), c.engineFrames);
  }
}

TEST_F(AssessorTest, WeightSlotsAdvanceOncePerStrideAndEndAfterTheLast) {
  // Weight of slot k is k + 1; every multiple of 3 is a candidate of 0.5,
  // and the threshold keeps anything from being published.
  for (int i = 0; i < QXActAssessAlgo::kGaussWeightNum; ++i) {
    mMeta.detection.gaussWeightMap[i] = static_cast<float>(i + 1);
  }
  // No weighted score comes near 1000 (the largest is 0.5 * 10 = 5), so the run is never emptied
  // by publishing and the slots go on counting from frame 0.
  mMeta.detection.gaussConfThresh = 1000.0f;
  // windowStride stays at its default here, and the slot arithmetic below takes that to be 3.
  for (int32_t frame = 0; frame <= 39; frame += 3) Engine().candidates[frame] = 0.5f;
  for (int32_t frame = 0; frame <= 39; ++frame) {
    ASSERT_EQ(Frame(frame), RC_Success);
    if (frame % 3 != 0) continue;
    const int32_t slot = frame / 3;
    // The newest entry sits at the end. From the third candidate on, the oldest one is dropped
    // each time, so the index settles at 1.
    const auto& newest = mStage->HistoryEntry(mStage->HistorySize() - 1);
    EXPECT_EQ(newest.frameNum, frame);
    // Frame 27 is slot 9 and weighs 10, which gives 5; frame 30 would be slot 10, past the last
    // weight, and gives 0.
    EXPECT_EQ(newest.weightedScore, slot < 10 ? 0.5f * static_cast<float>(slot + 1) : 0.0f)
        << "frame " << frame;
    EXPECT_EQ(mStage->FirstFrameNum(), 0);
  }
}

// The record of each frame's decision, stride 1: a run of two breaks off on
// an engine frame with a candidate of its own (the break publishes, the
// candidate opens the next run), a full run below the threshold, a run of
// one that breaks with nothing tried, and a candidate past the ten slots.
TEST_F(AssessorTest, EachFrameRecordsWhatItDecided) {
  using Decision = QXActAssessAlgo::AssessorDecision;
  mMeta.detection.windowStride = 1;
  mMeta.detection.gaussConfThresh = 0.5f;
  // Halving a float is exact, so 0.6f and 0.4f become 0.3f and 0.2f and can be compared with
  // EXPECT_EQ.
  mMeta.detection.gaussWeightMap[1] = 0.5f;
  Engine().candidates = {{10, 0.8f}, {11, 0.6f}, {13, 0.4f}, {14, 0.4f}, {15, 0.4f}};
  struct Expected {
    int32_t frame;
    bool candidate;
    float weightedScore;
    Decision::Candidate outcome;
    Decision::RunBreak runBreak;
    int64_t published;
    int32_t historySize;
    int32_t runFirstFrame;
  };
  // Frames 12 and 16 are not sent, so 13 and 17 come two frames after the newest candidate, which
  // is more than the stride of 1, and break the run. On 15 the scores are 0.4, 0.2 and 0.4; the
  // best misses 0.5, so entry 13 drops out and the size stays at 2.
  const Expected expected[] = {
      {10, true, 0.8f, Decision::Candidate::kRunOpen, Decision::RunBreak::kNone, -1, 1, 10},
      {11, true, 0.3f, Decision::Candidate::kRunOpen, Decision::RunBreak::kNone, -1, 2, 10},
      {13, true, 0.4f, Decision::Candidate::kRunOpen, Decision::RunBreak::kPublished, 10, 1, 13},
      {14, true, 0.2f, Decision::Candidate::kRunOpen, Decision::RunBreak::kNone, -1, 2, 13},
      {15, true, 0.4f, Decision::Candidate::kBelowThreshold, Decision::RunBreak::kNone, -1, 2, 13},
      {17, false, 0.0f, Decision::Candidate::kNone, Decision::RunBreak::kBelowThreshold, -1, 0, -1},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE("frame " + std::to_string(e.frame));
    ASSERT_EQ(Frame(e.frame), RC_Success);
    const Decision& d = mStage->LastDecision();
    EXPECT_TRUE(d.engineRan);
    EXPECT_EQ(d.candidate, e.candidate);
    EXPECT_EQ(d.weightedScore, e.weightedScore);
    EXPECT_EQ(d.candidateOutcome, e.outcome);
    EXPECT_EQ(d.runBreak, e.runBreak);
    EXPECT_EQ(d.published, e.published);
    EXPECT_EQ(d.historySize, e.historySize);
    EXPECT_EQ(d.runFirstFrame, e.runFirstFrame);
    // What the break published stands in the caller's record.
    if (e.published != -1) {
      // A copy: the packed record cannot be bound by reference.
      const int64_t held = mParams->bmID;
      EXPECT_EQ(held, e.published);
    }
  }
  // Frame 17 judged the entries 14 and 15, with 0.2 and 0.4, when their run broke.
  EXPECT_EQ(mStage->LastDecision().bestWeightedScore, 0.4f);

  // A run of one breaks off with nothing tried; a candidate ten strides after
  // its run's first frame weighs 0.
  Engine().candidates = {{20, 0.9f}, {22, 0.9f}};
  for (int32_t frame = 23; frame <= 32; ++frame) Engine().candidates[frame] = 0.1f;
  ASSERT_EQ(Frame(20), RC_Success);
  ASSERT_EQ(Frame(22), RC_Success);
  EXPECT_EQ(mStage->LastDecision().runBreak, Decision::RunBreak::kTooShort);
  EXPECT_EQ(mStage->LastDecision().brokenRunEntries, 1);
  // Frame 24 brings the third entry, and 22 clears 0.5 with its 0.9. That empties the history but
  // keeps 22 as the run's first frame, so frame 32 still falls into slot (32 - 22) / 1 = 10.
  for (int32_t frame = 23; frame <= 32; ++frame) ASSERT_EQ(Frame(frame), RC_Success);
  EXPECT_EQ(mStage->LastDecision().strideSlot, 10);
  EXPECT_EQ(mStage->LastDecision().weight, 0.0f);
  EXPECT_EQ(mStage->LastDecision().weightedScore, 0.0f);
}

TEST_F(AssessorTest, FrameNumbersRunningBackwardsWithinARunWeighZero) {
  // Out of reach for the scores, so the entries stay in the history for inspection.
  mMeta.detection.gaussConfThresh = 1000.0f;
  Engine().candidates = {{30, 0.5f}, {27, 0.5f}, {0, 0.5f}};
  for (int32_t frame : {30, 27, 0}) ASSERT_EQ(Frame(frame), RC_Success);
  // 27 and 0 are not more than a stride after 30, so the run goes on; their
  // slots would be -1 and -10.
  EXPECT_EQ(mStage->FirstFrameNum(), 30);
  // The third candidate filled the run and nothing cleared the threshold, so 30 was dropped. The
  // oldest entry is the one that arrived first, not the one with the lowest frame number.
  ASSERT_EQ(mStage->HistorySize(), 2);
  EXPECT_EQ(mStage->HistoryEntry(0).frameNum, 27);
  EXPECT_EQ(mStage->HistoryEntry(0).weightedScore, 0.0f);
  EXPECT_EQ(mStage->HistoryEntry(1).frameNum, 0);
  EXPECT_EQ(mStage->HistoryEntry(1).weightedScore, 0.0f);
}

TEST_F(AssessorTest, ResetKeepsTheRunUnderWay) {
  mMeta.detection.gaussConfThresh = 0.1f;
  Engine().candidates = {{30, 0.3f}, {33, 0.8f}, {36, 0.4f}};
  ASSERT_EQ(Frame(30), RC_Success);
  ASSERT_EQ(Frame(33), RC_Success);
  // The engine is reset in the middle of a run. If the history were cleared too, 36 would be the
  // first entry of a new run and nothing would be published below.
  ASSERT_EQ(mStage->Reset(), RC_Success);
  EXPECT_EQ(Engine().resetCalls, 1);
  EXPECT_EQ(mStage->HistorySize(), 2);
  EXPECT_EQ(mStage->FirstFrameNum(), 30);
  ASSERT_EQ(Frame(36), RC_Success);
  // With weights of 1 the three scores are 0.3, 0.8 and 0.4, so the entry from before the reset
  // wins.
  EXPECT_EQ(int64_t{mParams->bmID}, 33);
  EXPECT_EQ(mParams->actionCount, 1);
}

TEST_F(AssessorTest, CallerValuesAreEchoedOnFramesWithoutADecision) {
  struct EchoCase {
    int64_t bmID;
    int32_t cls;
    int32_t actionCount;
  };
  // The values cover a held result, the "nothing" state, and an id of 0 that must not be mistaken
  // for "nothing".
  const EchoCase cases[] = {{77, -5, 1}, {-1, -1, 0}, {0, 3, 1}};
  for (const EchoCase& c : cases) {
    mParams->bmScore = 0.33f;
    mParams->bmID = c.bmID;
    mParams->cls = c.cls;
    mParams->clsConf[0] = 0.1f;
    mParams->clsConf[1] = 0.2f;
    ASSERT_EQ(Frame(31), RC_Success);  // not a multiple of the stride
    const auto& entry = mShared->entries[0];
    EXPECT_EQ(entry.bmScore, 0.33f);
    EXPECT_EQ(int64_t{entry.bmID}, c.bmID);
    EXPECT_EQ(int64_t{entry.cls}, static_cast<int64_t>(c.cls));  // sign-extended
    EXPECT_EQ(entry.clsConf[0], 0.1f);
    EXPECT_EQ(entry.clsConf[1], 0.2f);
    EXPECT_EQ(mShared->actionCount, c.actionCount);
  }
  // Checked once for all three cases, since the fixture is not restarted between them.
  EXPECT_TRUE(Engine().processCalls.empty());
}

// ApplyMargin is called without an instance, so this test needs no stage and no engine.
TEST(AssessorMargin, WidensEachSideInOrderWithinTheFrame) {
  struct MarginCase {
    CropRect box;
    float margin;
    int32_t width;
    int32_t height;
    CropRect expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Right is computed first, then left, top and bottom, and each uses the sides already moved and
  // truncated. For {3, 3, 9, 9} and 0.25: 9 + 0.25 * 6 = 10.5 gives 10, 3 - 0.25 * 7 = 1.25 gives
  // 1, 3 - 0.25 * 6 = 1.5 gives 1, and 9 + 0.25 * 8 = 11. Right and bottom are capped at the frame
  // size, left and top at 0, which is why a huge negative margin can leave kIntMin on the right.
  const MarginCase cases[] = {
      {{100, 100, 200, 300}, 0.0f, 1000, 1000, {100, 100, 200, 300}},
      // right 250, then left from the widened width, top 0, bottom from the
      // height that already includes the upward widening
      {{100, 100, 200, 300}, 0.5f, 1000, 1000, {25, 0, 250, 450}},
      {{10, 20, 990, 980}, 0.1f, 1000, 1000, {0, 0, 1000, 1000}},
      {{3, 3, 9, 9}, 0.25f, 1000, 1000, {1, 1, 10, 11}},  // 10.5, 1.25, 1.5, 11: truncated
      {{kIntMin, kIntMin, kIntMax, kIntMax}, 0.5f, 1920, 1080, {0, 0, 1920, 1080}},
      {{0, 0, 100, 100}, 1e30f, 1000, 1000, {0, 0, 1000, 1000}},
      // values beyond the int32 range saturate instead of overflowing
      {{0, 0, 100, 100}, -1e30f, 1000, 1000, {0, kIntMax, kIntMin, 1000}},
      {{0, 0, 100, 100}, nan, 1000, 1000, {0, 0, 1000, 1000}},
  };
  for (const MarginCase& c : cases) {
    EXPECT_EQ(ActionAssessor::ApplyMargin(c.box, c.margin, c.width, c.height), c.expected)
        << c.box << " margin " << c.margin;
  }
}

TEST_F(AssessorTest, TheEngineGetsTheWidenedBoxAndAKeptBoxWidensAgain) {
  mMeta.detection.MarginRatio = 0.5f;
  mMeta.rotationAngle = 270;
  ASSERT_EQ(Frame(30), RC_Success);
  ASSERT_EQ(Engine().processCalls.size(), 1u);
  const auto& call = Engine().processCalls[0];
  // The engine is handed the widened box, not the subject's {100, 100, 200, 300}.
  EXPECT_EQ(CropRect({call.left, call.top, call.right, call.bottom}), CropRect({25, 0, 250, 450}));
  EXPECT_EQ(call.width, 1000);
  EXPECT_EQ(call.height, 1000);
  EXPECT_EQ(call.angle, 270);
  EXPECT_EQ(call.frameNum, 30);
  EXPECT_EQ(call.imageData, mPixels);

  // Without a subject the stage goes on from its last crop, which is already widened, and applies
  // the margin to it once more although the engine does not run.
  mParams->objectNum = 0;
  ASSERT_EQ(Frame(33), RC_Success);
  EXPECT_EQ(Engine().processCalls.size(), 1u);
  // 250 + 0.5 * 225 = 362.5; 25 - 0.5 * 337 < 0; 450 + 0.5 * 450 = 675
  EXPECT_EQ(mStage->Crop(), CropRect({0, 0, 362, 675}));
}

TEST_F(AssessorTest, TheLargestBoxOfType2IsTheSubject) {
  struct Object {
    CropRect box;
    int32_t type;
  };
  struct TargetCase {
    const char* name;
    std::vector<Object> objects;
    int32_t objectNum;
    bool engineRuns;
    CropRect expected;  // the crop after the frame (margin 0)
  };
  const CropRect kept = {1, 2, 3, 4};
  // The tie is 10 * 20 against 20 * 10. In the last case each side is kIntMax - kIntMin = 2^32 - 1
  // long, so the width alone already exceeds int32; the chosen box is then cut down to the frame.
  const TargetCase cases[] = {
      {"largest of type 2",
       {{{0, 0, 10, 10}, 2}, {{5, 5, 50, 50}, 2}, {{0, 0, 900, 900}, 1}},
       3,
       true,
       {5, 5, 50, 50}},
      {"a tie keeps the earlier box",
       {{{0, 0, 10, 20}, 2}, {{100, 100, 120, 110}, 2}},
       2,
       true,
       {0, 0, 10, 20}},
      {"zero and negative areas are never chosen",
       {{{10, 10, 10, 50}, 2}, {{0, 0, -5, 10}, 2}},
       2,
       false,
       kept},
      {"entries beyond objectNum are ignored",
       {{{0, 0, 10, 10}, 2}, {{0, 0, 99, 99}, 2}},
       1,
       true,
       {0, 0, 10, 10}},
      {"a negative objectNum reads nothing", {{{0, 0, 10, 10}, 2}}, -1, false, kept},
      {"an objectNum above 15 reads the 15 entries",
       {{{0, 0, 10, 10}, 2}},
       1000,
       true,
       {0, 0, 10, 10}},
      {"an area beyond 32 bits still compares",
       {{{0, 0, 999, 999}, 2}, {{kIntMin, kIntMin, kIntMax, kIntMax}, 2}},
       2,
       true,
       {0, 0, 1000, 1000}},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // A previous frame without engine run leaves the kept rectangle.
    mParams->objectNum = 1;
    mParams->objectInfo[0] = {};
    mParams->objectInfo[0].left = kept.left;
    mParams->objectInfo[0].top = kept.top;
    mParams->objectInfo[0].right = kept.right;
    mParams->objectInfo[0].bottom = kept.bottom;
    mParams->objectInfo[0].type = 2;
    // Frame 1 is no multiple of the stride: the crop is updated on such frames too, while the
    // engine is left alone.
    ASSERT_EQ(Frame(1), RC_Success);
    ASSERT_EQ(mStage->Crop(), kept);

    for (size_t i = 0; i < c.objects.size(); ++i) {
      auto& object = mParams->objectInfo[i];
      // Clears slot 0 of the kept box before the case's own objects go in.
      object = {};
      object.left = c.objects[i].box.left;
      object.top = c.objects[i].box.top;
      object.right = c.objects[i].box.right;
      object.bottom = c.objects[i].box.bottom;
      object.type = c.objects[i].type;
    }
    mParams->objectNum = c.objectNum;
    ASSERT_EQ(Frame(3), RC_Success);
    // Counts frame 3 alone, because frame 1 made no call.
    EXPECT_EQ(Engine().processCalls.size(), c.engineRuns ? 1u : 0u);
    EXPECT_EQ(mStage->Crop(), c.expected);
  }
}

TEST_F(AssessorTest, AStrideOfZeroOrLessNeverRunsTheEngine) {
  // 0 cannot be used as a divisor, and -3 divides 0, 3 and 6 without remainder, so a plain
  // remainder test would not keep the engine from running.
  for (int32_t stride : {0, -3, kIntMin}) {
    SCOPED_TRACE(stride);
    TearDown();
    SetUp();
    mMeta.detection.windowStride = stride;
    Engine().candidates = {{0, 0.9f}, {3, 0.9f}, {6, 0.9f}};
    // Starts below 0 to take in time stamps from the top of the unsigned 32-bit range.
    for (int32_t frame = -2; frame <= 7; ++frame) ASSERT_EQ(Frame(frame), RC_Success);
    EXPECT_TRUE(Engine().processCalls.empty());
    EXPECT_EQ(int64_t{mParams->bmID}, -1);
    EXPECT_EQ(mParams->actionCount, 0);
  }
}

TEST_F(AssessorTest, AnEngineFailureFailsOnlyItsFrame) {
  testsupport::TempDir dir;
  const std::string log = dir.File("log.txt");
  setenv("QXAA_LOG_FILE", log.c_str(), 1);
  Engine().candidates = {{30, 0.5f}, {33, 0.7f}, {36, 0.6f}};
  // The double returns this code before it touches the result entry, which is why the echo can be
  // checked after the failure.
  Engine().processFailures[33] = -1;

  ASSERT_EQ(Frame(30), RC_Success);
  // Values unlike anything the engine would deliver, so that the echo can be told from a result.
  mParams->bmScore = 0.25f;
  mParams->bmID = 12;
  EXPECT_EQ(Frame(33), RC_Error);
  // The shared result holds the echo of the caller's values; the run is
  // as it was.
  EXPECT_EQ(int64_t{mShared->entries[0].bmID}, 12);
  EXPECT_EQ(mShared->entries[0].bmScore, 0.25f);
  EXPECT_EQ(mStage->HistorySize(), 1);
  EXPECT_EQ(mStage->FirstFrameNum(), 30);

  // The next engine frame works: 36 is six frames after the newest
  // candidate, so the old run ends and 36 starts a new one.
  ASSERT_EQ(Frame(36), RC_Success);
  // The failed call on 33 counts as an engine run.
  EXPECT_EQ(EngineFrames(), std::vector<int32_t>({30, 33, 36}));
  EXPECT_EQ(mStage->HistorySize(), 1);
  EXPECT_EQ(mStage->FirstFrameNum(), 36);
  EXPECT_EQ(int64_t{mParams->bmID}, -1);
  // The environment belongs to the whole process, so the setting is removed before the test ends.
  unsetenv("QXAA_LOG_FILE");

  // Masking the line numbers keeps the expected text valid when code in the stage moves.
  const auto lines = testsupport::MaskLineNumbers(testsupport::ReadLines(log));
  const std::string expected =
      "E/PXM.QxActionAssessment.ActionAssessor: [Process      , ###] "
      "QXActionAssess_Process failed!";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1);
}

// Runs outside the fixture, whose SetUp() and TearDown() demand that Init and DeInit succeed.
TEST(AssessorLifecycle, EngineFailuresAtInitResetAndDeInit) {
  testsupport::TempDir dir;
  const std::string log = dir.File("log.txt");
  setenv("QXAA_LOG_FILE", log.c_str(), 1);
  ActionMetaData meta = QXActAssessAlgo::DefaultActionMetaData();

  enginedouble::Restart();
  Engine().initResult = -1;
  std::unique_ptr<ActionAssessor> stage(ActionAssessor::create(&meta, enginedouble::Api()));
  EXPECT_EQ(stage->Init(), RC_Error);
  // A failed Init must not leave a container counted as live.
  EXPECT_EQ(Engine().liveContainers, 0);

  enginedouble::Restart();
  stage.reset(ActionAssessor::create(&meta, enginedouble::Api()));
  ASSERT_EQ(stage->Init(), RC_Success);
  Engine().resetResult = -1;
  EXPECT_EQ(stage->Reset(), RC_Error);
  // The same stage is used again, which shows that a failed reset does not make it unusable.
  Engine().resetResult = 0;
  EXPECT_EQ(stage->Reset(), RC_Success);
  Engine().deInitResult = -1;
  EXPECT_EQ(stage->DeInit(), RC_Error);
  unsetenv("QXAA_LOG_FILE");

  const std::vector<std::string> expected = {
      "E/PXM.QxActionAssessment.ActionAssessor: [Init         , ###] Init init error!",
      "E/PXM.QxActionAssessment.ActionAssessor: [Reset        , ###] QXActionAssessReset Fail.",
      "E/PXM.QxActionAssessment.ActionAssessor: [DeInit       , ###] QXActionAssessDeInit "
      "failed!",
  };
  // The whole log is compared, so the successful calls in between must not write a line.
  EXPECT_EQ(testsupport::MaskLineNumbers(testsupport::ReadLines(log)), expected);
}

}  // namespace
