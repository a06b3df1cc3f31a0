#pragma once
// Scoring picks against labels, and the search for the decision settings
// with the best F1 over a set of recorded clips.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Simulation.h"
#include "TuneSet.h"

namespace tune {

struct PickCounts {
  int64_t hits = 0;
  int64_t falsePicks = 0;
  int64_t misses = 0;
  double hitDistanceSum = 0.0;  // frames between each hit and its label

  PickCounts& operator+=(const PickCounts& other);
  double Precision() const;
  double Recall() const;
  double F1() const;
  // 0 without hits.
  double MeanHitDistance() const;
};

// A pick within `tolerance` frames of a label not yet matched is a hit (the
// nearest such label, the earlier of two equally near); any other pick is a
// false pick; a label left unmatched is a miss.
PickCounts ScorePicks(const std::vector<int64_t>& labels, int32_t tolerance,
                      const std::vector<int64_t>& picks);

// Higher F1 first, then the smaller mean hit distance.
bool Better(const PickCounts& a, const PickCounts& b);

// The decision settings with `range`'s value set to `value` (rounded for
// the window size; as float otherwise).
DecisionSettings WithValue(DecisionSettings settings, const SearchRange& range, double value);
double ValueOf(const DecisionSettings& settings, const SearchRange& range);

// Evaluates settings on a fixed subset of clips; counts every evaluation.
class Evaluator {
 public:
  Evaluator(const std::vector<RecordedClip>& clips, const std::vector<size_t>& subset,
            const EngineModel& model, const BaseConfiguration& base)
      : mClips(clips), mSubset(subset), mModel(model), mBase(base) {}
  // False with the reason when a re-simulation fails.
  bool Evaluate(const DecisionSettings& settings, PickCounts* counts,
                std::vector<std::vector<int64_t>>* picksPerClip, std::string* error);
  int64_t Evaluations() const { return mEvaluations; }

 private:
  const std::vector<RecordedClip>& mClips;
  std::vector<size_t> mSubset;
  const EngineModel& mModel;
  const BaseConfiguration& mBase;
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
  PickCounts counts;
  std::vector<Sweep> sweeps;  // from the last pass, one per searched value
};

// Called after each evaluation with the number done so far.
using Progress = std::function<void(int64_t evaluations)>;

// A fixed-seed random search over the ranges, then passes of one-parameter
// sweeps on a grid until a pass improves nothing; on a plateau of equal
// scores the middle of the widest run of grid points is taken, which keeps
// the tuned values away from the edges where the score changes.
bool SearchSettings(Evaluator& evaluator, const std::vector<SearchRange>& ranges,
                    const DecisionSettings& start, const Progress& progress, SearchResult* result,
                    std::string* error);

// The number of evaluations SearchSettings makes at most, for a progress
// bar.
int64_t SearchBudget(const std::vector<SearchRange>& ranges);

}  // namespace tune
