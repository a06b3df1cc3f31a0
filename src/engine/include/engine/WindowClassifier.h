#pragma once
// Classification of the engine's windowed model output: the output vectors
// of the last windowSize frames are averaged, normalised and scored against
// six category text features; when category 0 wins and passes the
// thresholds, the frame becomes a best-moment candidate.
#include <cstdint>
#include <vector>

#include "records/ActionResult.h"

namespace QXActAssessAlgo {

constexpr int kFeatureDim = 512;
constexpr int kCategoryNum = 6;

struct ClassifierSettings {
  int32_t windowSize = 1;  // frames per classification, at least 1
  float catoThreshold = 0.0f;
  float bmThreshold = 0.0f;
  float epsilon = 1e-8f;  // added to the vector norm
};

// What the last AddFrame made of its frame, for tools that explain the
// engine's decisions; writing it changes no result and no log line.
struct ClassifierDecision {
  enum class Outcome : uint8_t {
    kNone,             // no frame added yet
    kWindowFilling,    // fewer than windowSize vectors so far
    kNotClassified,    // a vector shorter than kFeatureDim
    kNotCategoryZero,  // another category scored highest
    kBelowBmThreshold,
    kCandidate,
  };
  uint64_t addedFrames = 0;  // AddFrame calls so far
  Outcome outcome = Outcome::kNone;
  int32_t winner = -1;  // the highest-scoring category once classified
  bool belowCatoThreshold = false;
  float conf[kCategoryNum] = {};  // valid once classified
};

class WindowClassifier {
 public:
  explicit WindowClassifier(const ClassifierSettings& settings = ClassifierSettings());

  // The 6 x 512 text features, category-major, to be filled by the caller.
  float* TextFeatures() { return &mTextFeatures[0][0]; }
  const float* TextFeatures() const { return &mTextFeatures[0][0]; }
  const ClassifierSettings& Settings() const { return mSettings; }
  static constexpr size_t kTextFeatureCount = static_cast<size_t>(kCategoryNum) * kFeatureDim;
  // Reads the text features file at device path `path` into TextFeatures():
  // the values read (kTextFeatureCount when the file is whole), or -1 when
  // it does not open.
  int64_t LoadTextFeatures(const char* path);

  // One frame's output vector (at least kFeatureDim values): appended to the
  // window; the result's first entry is reset to "none" and, once the window
  // holds windowSize vectors, classified and the oldest vector dropped.
  void AddFrame(const std::vector<float>& output, int32_t frameNum, ActionResult& result);

  // Scores the average of the first windowSize vectors of `window` and
  // writes a candidate into the result's first entry when category 0 wins
  // and passes the thresholds. Logs the six confidences. Always 0.
  int32_t PostProcess(ActionResult& result, int32_t frameNum,
                      const std::vector<std::vector<float>>& window) const;

  // What the last AddFrame decided.
  const ClassifierDecision& LastDecision() const { return mLastDecision; }

  // Output vectors waiting in the window, oldest first.
  const std::vector<std::vector<float>>& Window() const { return mFeatureWindow; }

 private:
  // PostProcess, also filling `decision` (may be null).
  int32_t Classify(ActionResult& result, int32_t frameNum,
                   const std::vector<std::vector<float>>& window,
                   ClassifierDecision* decision) const;

  ClassifierSettings mSettings;
  ClassifierDecision mLastDecision;
  std::vector<std::vector<float>> mFeatureWindow;
  float mTextFeatures[kCategoryNum][kFeatureDim] = {};
  // Storage of the vector that left the window last, reused by the next
  // append so that a sliding window allocates nothing.
  std::vector<float> mSpareVector;
};

}  // namespace QXActAssessAlgo
