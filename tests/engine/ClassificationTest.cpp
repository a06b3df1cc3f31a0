// The engine's classification: the window of output vectors, the average,
// the norm, the six scores, the first maximum and the strict thresholds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/WindowClassifier.h"
#include "records/ActionResult.h"

namespace {

using QXActAssessAlgo::ClassifierSettings;
using QXActAssessAlgo::WindowClassifier;
using QXActAssessAlgo::ActionResult;
using QXActAssessAlgo::ActionResultEntry;
using QXActAssessAlgo::kCategoryNum;
using QXActAssessAlgo::kFeatureDim;

std::vector<float> Axis(int index, float length) {
  std::vector<float> v(kFeatureDim, 0.0f);
  if (index >= 0) v[index] = length;
  return v;
}

// A result record whose bytes are all 0x5A, so untouched fields show.
ActionResult StaleResult() {
  ActionResult result;
  std::memset(&result, 0x5A, sizeof(result));
  return result;
}

ClassifierSettings Thresholds(float catoThreshold, float bmThreshold, int windowSize = 1) {
  ClassifierSettings settings;
  settings.windowSize = windowSize;
  settings.catoThreshold = catoThreshold;
  settings.bmThreshold = bmThreshold;
  return settings;
}

// Value i of category k's text feature.
float& Feature(WindowClassifier& classifier, int k, int i) {
  return classifier.TextFeatures()[k * kFeatureDim + i];
}

bool SameBytes(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size) == 0; }

struct ScoreCase {
  const char* name;
  float conf[kCategoryNum];  // the scores of a unit window average along axis 0
  float catoThreshold;
  float bmThreshold;
  bool classified;  // cls = 0, clsConf = conf[0]
  bool bestMoment;  // bmID = frame, bmScore = conf[0]
};

// Test names show the case, not its bytes.
void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.name; }

class PostProcessScores : public ::testing::TestWithParam<ScoreCase> {};

// With the window average equal to the unit vector of axis 0 (its norm plus
// 1e-8 rounds to 1), category k scores exactly its text feature's value 0.
TEST_P(PostProcessScores, FirstMaximumAndStrictThresholds) {
  const ScoreCase& c = GetParam();
  WindowClassifier engine(Thresholds(c.catoThreshold, c.bmThreshold));
  for (int k = 0; k < kCategoryNum; ++k) Feature(engine, k, 0) = c.conf[k];
  const std::vector<std::vector<float>> window = {Axis(0, 1.0f)};
  ActionResult result = StaleResult();
  const ActionResult before = result;
  QXActAssessAlgo::SetNoneState(result.entries[0]);
  EXPECT_EQ(engine.PostProcess(result, -77, window), 0);

  const enginetest::FirstEntry entry(result);
  EXPECT_EQ(entry.cls, c.classified ? 0 : -1);
  EXPECT_EQ(entry.clsConf[0], c.classified ? c.conf[0] : 0.0f);
  EXPECT_EQ(entry.clsConf[1], c.classified ? c.conf[0] : 0.0f);
  EXPECT_EQ(entry.bmID, c.bestMoment ? -77 : -1);
  EXPECT_EQ(entry.bmScore, c.bestMoment ? c.conf[0] : 0.0f);
  // Only the first entry's five fields are written.
  EXPECT_TRUE(SameBytes(&result.entries[0].reserved0, &before.entries[0].reserved0,
                        sizeof(ActionResultEntry) - offsetof(ActionResultEntry, reserved0)));
  EXPECT_TRUE(SameBytes(&result.entries[1], &before.entries[1],
                        sizeof(ActionResult) - sizeof(ActionResultEntry)));
}

INSTANTIATE_TEST_SUITE_P(
    Scores, PostProcessScores,
    ::testing::Values(
        ScoreCase{"TieGoesToTheFirst",
                  {0.30f, 0.30f, 0.10f, 0.10f, 0.10f, 0.10f},
                  0.0f,
                  0.0f,
                  true,
                  true},
        ScoreCase{"OtherCategoryWins",
                  {0.20f, 0.40f, 0.10f, 0.10f, 0.10f, 0.10f},
                  0.0f,
                  0.0f,
                  false,
                  false},
        ScoreCase{"LastCategoryWins",
                  {0.20f, 0.10f, 0.10f, 0.10f, 0.10f, 0.21f},
                  -1.0f,
                  -1.0f,
                  false,
                  false},
        ScoreCase{
            "ClassifiedNotBest", {0.5f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 0.4f, 0.6f, true, false},
        ScoreCase{
            "BestThresholdIsStrict", {0.5f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 0.4f, 0.5f, true, false},
        ScoreCase{"ClassThresholdIsStrict",
                  {0.5f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
                  0.5f,
                  0.4f,
                  false,
                  true},
        ScoreCase{"BothPassed", {0.5f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 0.4f, 0.49f, true, true},
        ScoreCase{"NegativeWinner",
                  {-0.1f, -0.2f, -0.3f, -0.4f, -0.5f, -0.6f},
                  -0.2f,
                  0.0f,
                  true,
                  false}),
    [](const ::testing::TestParamInfo<ScoreCase>& info) { return info.param.name; });

TEST(PostProcess, NaNNeverPassesAThreshold) {
  WindowClassifier engine(Thresholds(-1.0f, -1.0f));
  for (int k = 0; k < kCategoryNum; ++k) Feature(engine, k, 0) = 0.5f;
  std::vector<float> vector = Axis(0, 1.0f);
  vector[3] = std::numeric_limits<float>::quiet_NaN();
  ActionResult result = StaleResult();
  QXActAssessAlgo::SetNoneState(result.entries[0]);
  engine.PostProcess(result, 5, {vector});
  EXPECT_EQ(enginetest::FirstEntry(result).cls, -1);
  EXPECT_EQ(enginetest::FirstEntry(result).bmID, -1);
  EXPECT_EQ(enginetest::FirstEntry(result).bmScore, 0.0f);
}

TEST(PostProcess, ZeroAverageScoresZero) {
  // The norm is then the epsilon and every score 0: category 0 is the first
  // maximum, and only thresholds below 0 are passed.
  for (float threshold : {0.0f, -0.5f}) {
    WindowClassifier engine(Thresholds(threshold, threshold));
    for (int k = 0; k < kCategoryNum; ++k) Feature(engine, k, 0) = 1.0f;
    ActionResult result = StaleResult();
    QXActAssessAlgo::SetNoneState(result.entries[0]);
    engine.PostProcess(result, 9, {Axis(-1, 0.0f)});
    const bool passed = threshold < 0.0f;
    EXPECT_EQ(enginetest::FirstEntry(result).cls, passed ? 0 : -1);
    EXPECT_EQ(enginetest::FirstEntry(result).bmID, passed ? 9 : -1);
    EXPECT_EQ(enginetest::FirstEntry(result).bmScore, 0.0f);
  }
}

TEST(PostProcess, AveragesTheWindowAndNormalises) {
  // Three frames: 6 along axis 0, 4.5 along axis 1 and nothing. The average
  // (2, 1.5) normalises to (0.8, 0.6): category 0 (axis 0) scores 0.8 and
  // category 2 (half of each axis) 0.7.
  WindowClassifier engine(Thresholds(0.0f, 0.0f, 3));
  Feature(engine, 0, 0) = 1.0f;
  Feature(engine, 2, 0) = 0.5f;
  Feature(engine, 2, 1) = 0.5f;
  std::vector<float> a = Axis(0, 6.0f);
  std::vector<float> b = Axis(1, 4.5f);
  const std::vector<float> c = Axis(-1, 0.0f);
  ActionResult result = StaleResult();
  QXActAssessAlgo::SetNoneState(result.entries[0]);
  engine.PostProcess(result, 1, {a, b, c});
  EXPECT_NEAR(enginetest::FirstEntry(result).bmScore, 0.8f, 1e-6f);
  EXPECT_EQ(enginetest::FirstEntry(result).bmID, 1);
}

// The window: each frame's output vector is appended; from the frame that
// fills it, every frame is classified on the last windowSize vectors.
struct WindowStep {
  std::vector<float> output;  // this frame's model output
  int64_t bmID;               // -1: not classified, or no candidate
};

void RunWindow(int windowSize, const std::vector<WindowStep>& steps) {
  WindowClassifier engine(Thresholds(0.0f, 0.0f, windowSize));
  Feature(engine, 0, 0) = 0.9f;  // axis 0: category 0
  Feature(engine, 1, 1) = 0.8f;  // axis 1: category 1
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    ActionResult result = StaleResult();
    engine.AddFrame(steps[i].output, static_cast<int32_t>(i + 1), result);
    EXPECT_EQ(enginetest::FirstEntry(result).bmID, steps[i].bmID);
    EXPECT_EQ(enginetest::FirstEntry(result).cls, steps[i].bmID == -1 ? -1 : 0);
    EXPECT_EQ(enginetest::FirstEntry(result).bmScore, steps[i].bmID == -1 ? 0.0f : 0.9f);
    EXPECT_EQ(engine.Window().size(), std::min(i + 1, static_cast<size_t>(windowSize - 1)));
  }
}

TEST(WindowClassifierAddFrame, WindowOfOneClassifiesEveryFrameOnItsOwn) {
  RunWindow(1, {{Axis(0, 2.0f), 1}, {Axis(1, 2.0f), -1}, {Axis(0, 0.5f), 3}, {Axis(-1, 0), -1}});
}

TEST(WindowClassifierAddFrame, WindowOfThreeFillsThenSlides) {
  RunWindow(3, {
                   {Axis(0, 3.0f), -1},   // filling
                   {Axis(-1, 0.0f), -1},  // filling
                   {Axis(-1, 0.0f), 3},   // average along axis 0
                   {Axis(1, 12.0f), -1},  // frames 2..4: along axis 1, category 1 wins
                   {Axis(-1, 0.0f), -1},  // frames 3..5: still axis 1
                   {Axis(-1, 0.0f), -1},  // frames 4..6: still axis 1
                   {Axis(-1, 0.0f), -1},  // frames 5..7: zero average, scores 0 pass nothing
                   {Axis(0, 1.0f), 8},    // frames 6..8: axis 0 again
               });
}

}  // namespace
