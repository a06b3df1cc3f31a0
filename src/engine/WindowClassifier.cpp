/*
 * Turns per-frame feature vectors into an action result through a sliding window. AddFrame stores
 * each vector and, when the window is full, has Classify average and normalise it and score it
 * against six text-feature vectors; only a win of category 0 can change the result entry. The text
 * features must be loaded first, because Classify uses the table without checking it. PostProcess
 * runs the same calculation on a caller's window and leaves the last decision alone.
 */
#include "engine/WindowClassifier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "diag/Log.h"
#include "diag/PropertySwitches.h"
#include "diag/Timer.h"
#include "platform/DevicePath.h"
#include "safemem/Ownership.h"

namespace QXActAssessAlgo {

namespace {
constexpr const char* kTag = "ActionAssessment";
// The window's outer storage is reserved up to this many vectors at once.
constexpr int32_t kWindowReserveLimit = 64;
}  // namespace

// The reserve is clamped to 1 through 64: a window size of 0 reserves 1, 8 reserves 8 and 500
// reserves 64. A larger window still works, with the vector growing as needed.
WindowClassifier::WindowClassifier(const ClassifierSettings& settings) : mSettings(settings) {
  mFeatureWindow.reserve(
      static_cast<size_t>(std::max(1, std::min(mSettings.windowSize, kWindowReserveLimit))));
}

int64_t WindowClassifier::LoadTextFeatures(const char* path) {
  safemem::UniqueFile features(platform::OpenDeviceFile(path, "rb"));
  if (features == nullptr) return -1;
  return static_cast<int64_t>(
      std::fread(TextFeatures(), sizeof(float), kTextFeatureCount, features.get()));
}

void WindowClassifier::AddFrame(const std::vector<float>& output, int32_t frameNum,
                                ActionResult& result) {
  // The spare vector keeps the storage of the frame last dropped from the window, so a full window
  // can take a new frame of the same length without allocating.
  mSpareVector.assign(output.begin(), output.end());
  mFeatureWindow.push_back(std::move(mSpareVector));
  // A moved-from vector has an unspecified value, so it is set back to empty.
  mSpareVector.clear();

  // Classify writes the entry only when category 0 wins, so the reset keeps an earlier frame's
  // result from showing through.
  SetNoneState(result.entries[0]);
  ++mLastDecision.addedFrames;
  mLastDecision.outcome = ClassifierDecision::Outcome::kWindowFilling;
  mLastDecision.winner = -1;
  mLastDecision.belowCatoThreshold = false;
  // One vector goes in and one comes out per classification. With a window size of 3, the first
  // two calls only fill, and every call from the third on classifies the latest three frames.
  if (static_cast<int64_t>(mFeatureWindow.size()) == mSettings.windowSize) {
    diag::TimedSection section(kTag, "_PostProcess");
    Classify(result, frameNum, mFeatureWindow, &mLastDecision);
    section.Succeed();
    mSpareVector = std::move(mFeatureWindow.front());
    mFeatureWindow.erase(mFeatureWindow.begin());
  }
}

int32_t WindowClassifier::PostProcess(ActionResult& result, int32_t frameNum,
                                      const std::vector<std::vector<float>>& window) const {
  return Classify(result, frameNum, window, nullptr);
}

int32_t WindowClassifier::Classify(ActionResult& result, int32_t frameNum,
                                   const std::vector<std::vector<float>>& window,
                                   ClassifierDecision* decision) const {
  using Outcome = ClassifierDecision::Outcome;
  constexpr const char* kFn = "PostProcess";
  const int32_t frames = mSettings.windowSize;
  // Set before the checks, so that an early return, which also yields 0, can be told from a real
  // classification.
  if (decision != nullptr) decision->outcome = Outcome::kNotClassified;
  if (frames < 1 || window.size() < static_cast<size_t>(frames)) return 0;
  for (int32_t n = 0; n < frames; ++n) {
    if (window[n].size() < static_cast<size_t>(kFeatureDim)) return 0;
  }

  // Window average: for each value the frames are added oldest first (the
  // frame loop outside keeps that order per value).
  float average[kFeatureDim] = {};
  for (int32_t n = 0; n < frames; ++n) {
    const float* vector = window[n].data();
    for (int i = 0; i < kFeatureDim; ++i) average[i] += vector[i];
  }
  const float frameCount = static_cast<float>(frames);
  for (float& value : average) value /= frameCount;

  float squares = 0.0f;
  for (const float value : average) squares += value * value;
  // With a positive epsilon, an all-zero average stays zero instead of becoming 0/0.
  const float norm = std::sqrt(squares) + mSettings.epsilon;
  for (float& value : average) value /= norm;

  // Six dot products, each summed from index 0 upwards; six accumulators
  // side by side keep the six sums in registers.
  static_assert(kCategoryNum == 6, "one accumulator per category");
  float c0 = 0.0f, c1 = 0.0f, c2 = 0.0f, c3 = 0.0f, c4 = 0.0f, c5 = 0.0f;
  for (int i = 0; i < kFeatureDim; ++i) {
    const float a = average[i];
    c0 += a * mTextFeatures[0][i];
    c1 += a * mTextFeatures[1][i];
    c2 += a * mTextFeatures[2][i];
    c3 += a * mTextFeatures[3][i];
    c4 += a * mTextFeatures[4][i];
    c5 += a * mTextFeatures[5][i];
  }
  const float conf[kCategoryNum] = {c0, c1, c2, c3, c4, c5};

  if (!diag::GetPropertySwitches()->logiDisable) {
    // The largest finite float needs 48 characters in this format, so 64 per category is enough.
    char line[kCategoryNum * 64] = {};
    size_t used = 0;
    for (int k = 0; k < kCategoryNum && used < sizeof(line); ++k) {
      const int written =
          std::snprintf(line + used, sizeof(line) - used, " %f", static_cast<double>(conf[k]));
      if (written < 0) break;
      used += static_cast<size_t>(written);
    }
    QXLOGI(kTag, kFn, "Catogery Confidence: %s", line);
  }

  int maxIndex = 0;
  for (int k = 1; k < kCategoryNum; ++k) {
    // The strict comparison gives a tie to the lower index, so category 0 wins when it equals the
    // best.
    if (conf[k] > conf[maxIndex]) maxIndex = k;
  }
  QXLOGD(kTag, kFn, "maxIndex %d, catogeryConf[maxIndex] %f", maxIndex,
         static_cast<double>(conf[maxIndex]));

  if (decision != nullptr) {
    std::copy(conf, conf + kCategoryNum, decision->conf);
    decision->winner = maxIndex;
    // Written as a negated "greater than" so that a score equal to the threshold, or NaN, counts
    // as below, matching the tests that fill the entry.
    decision->belowCatoThreshold = !(conf[0] > mSettings.catoThreshold);
    decision->outcome = maxIndex != 0                        ? Outcome::kNotCategoryZero
                        : !(conf[0] > mSettings.bmThreshold) ? Outcome::kBelowBmThreshold
                                                             : Outcome::kCandidate;
  }

  if (maxIndex == 0) {
    ActionResultEntry& entry = result.entries[0];
    if (conf[0] > mSettings.catoThreshold) {
      entry.cls = 0;
      entry.clsConf[0] = conf[0];
      entry.clsConf[1] = conf[0];
    }
    // The two thresholds act independently: with 0.5 for cato and 0.3 for bm, a score of 0.4 sets
    // bmID and bmScore but leaves the class fields untouched.
    if (conf[0] > mSettings.bmThreshold) {
      entry.bmID = static_cast<int64_t>(frameNum);
      entry.bmScore = conf[0];
    }
  }
  return 0;
}

}  // namespace QXActAssessAlgo
