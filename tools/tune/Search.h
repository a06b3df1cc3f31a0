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
  virtual ~Evaluator() = default;
  // False with the reason when a re-simulation fails. `picksPerClip` (may be
  // null) gets each clip's picks in subset order.
  bool Evaluate(const DecisionSettings& settings, replay::PickTotals* counts,
                std::vector<std::vector<int64_t>>* picksPerClip, std::string* error) {
    ++mEvaluations;
    return Score(settings, counts, picksPerClip, error);
  }
  int64_t Evaluations() const { return mEvaluations; }

 private:
  virtual bool Score(const DecisionSettings& settings, replay::PickTotals* counts,
                     std::vector<std::vector<int64_t>>* picksPerClip, std::string* error) = 0;
  int64_t mEvaluations = 0;
};

// Re-simulates recorded clips held in this process.
class LocalEvaluator final : public Evaluator {
 public:
  LocalEvaluator(const std::vector<RecordedClip>& clips, const std::vector<size_t>& subset,
                 const EngineModel& model, const BaseConfiguration& base)
      : mClips(clips), mSubset(subset), mModel(model), mBase(base), mMemos(clips.size()) {}

 private:
  bool Score(const DecisionSettings& settings, replay::PickTotals* counts,
             std::vector<std::vector<int64_t>>* picksPerClip, std::string* error) override;

  const std::vector<RecordedClip>& mClips;
  std::vector<size_t> mSubset;
  const EngineModel& mModel;
  const BaseConfiguration& mBase;
  std::vector<ClassifiedCalls> mMemos;  // per clip
};

// How a sweep's value is chosen: the middle of the widest run of grid points
// that score best; a parameter that changes nothing keeps the value as given;
// a best point that stands alone far above both neighbours is not trusted.
enum class SweepChoice {
  kBest,           // the middle of the widest best-scoring run
  kFlat,           // F1 is the same over the whole range: keep the value as given
  kSpikeReplaced,  // a single-point spike, replaced by the middle of a plateau
  kSpikeKept,      // a single-point spike with no plateau near its score
};
// A best point counts as a spike when each neighbouring grid point's F1 is
// more than this below it; a plateau replaces it only when its F1 is within
// this of the spike's.
constexpr double kSpikeDrop = 0.1;

struct SweepPick {
  size_t index = 0;
  SweepChoice choice = SweepChoice::kBest;
};
// The grid point chosen from the scores along one parameter (not empty).
SweepPick ChooseOnSweep(const std::vector<replay::PickTotals>& scores);
// What the report says of a choice; empty for kBest.
std::string SweepChoiceNote(SweepChoice choice);

// F1 along one parameter, the others at the tuned values.
struct Sweep {
  std::string parameter;
  std::vector<double> values;
  std::vector<double> f1;
  SweepChoice choice = SweepChoice::kBest;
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
// sweeps on a grid until a pass changes nothing (at most three); each sweep
// moves its parameter to the point ChooseOnSweep picks (the value as given
// when the sweep is flat), which keeps the tuned values away from the edges
// where the score changes and off isolated spikes.
bool SearchSettings(Evaluator& evaluator, const std::vector<SearchRange>& ranges,
                    const DecisionSettings& start, const Progress& progress, SearchResult* result,
                    std::string* error);

// The number of evaluations SearchSettings makes at most, for a progress
// bar.
int64_t SearchBudget(const std::vector<SearchRange>& ranges);

}  // namespace tune
