#pragma once
// The search for the decision settings
// with the best F1 over a set of recorded clips.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PickScore.h"
#include "Simulation.h"
#include "TuneSet.h"

namespace tune {

// A clip's picks scored against its labels.
replay::PickScore ScoreClip(const ClipSpec& clip, const std::vector<int64_t>& picks);

// Higher F1 first, then the smaller mean hit distance.
bool Better(const replay::PickTotals& a, const replay::PickTotals& b);

// The decision settings with `range`'s value set to `value` (rounded for
// the window size; as float otherwise).
DecisionSettings WithValue(DecisionSettings settings, const SearchRange& range, double value);
double ValueOf(const DecisionSettings& settings, const SearchRange& range);

// Evaluates settings on a fixed subset of clips; counts every evaluation.
class Evaluator {
 public:
  Evaluator(const std::vector<RecordedClip>& clips, const std::vector<size_t>& subset,
            const EngineModel& model, const BaseConfiguration& base)
      : mClips(clips), mSubset(subset), mModel(model), mBase(base), mMemos(clips.size()) {}
  // False with the reason when a re-simulation fails.
  bool Evaluate(const DecisionSettings& settings, replay::PickTotals* counts,
                std::vector<std::vector<int64_t>>* picksPerClip, std::string* error);
  int64_t Evaluations() const { return mEvaluations; }

 private:
  const std::vector<RecordedClip>& mClips;
  std::vector<size_t> mSubset;
  const EngineModel& mModel;
  const BaseConfiguration& mBase;
  std::vector<ClassifiedCalls> mMemos;  // per clip
  int64_t mEvaluations = 0;
};

// F1 along one parameter, the others at the tuned values.
struct Sweep {
  std::string parameter;
  std::vector<double> values;
  std::vector<double> f1;
};

struct SearchResult {
  DecisionSettings settings;
  replay::PickTotals counts;
  // One per searched value, each with the others at the final values.
  std::vector<Sweep> sweeps;
};

// Called after each evaluation with the number done so far.
using Progress = std::function<void(int64_t evaluations)>;

// A fixed-seed random search over the ranges, then passes of one-parameter
// sweeps on a grid until a pass changes nothing (at most three); on a plateau of equal
// scores the middle of the widest run of grid points is taken, which keeps
// the tuned values away from the edges where the score changes.
bool SearchSettings(Evaluator& evaluator, const std::vector<SearchRange>& ranges,
                    const DecisionSettings& start, const Progress& progress, SearchResult* result,
                    std::string* error);

// The number of evaluations SearchSettings makes at most, for a progress
// bar.
int64_t SearchBudget(const std::vector<SearchRange>& ranges);

}  // namespace tune
