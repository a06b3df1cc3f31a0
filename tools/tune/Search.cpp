/*
 * Looks for the settings with the best score by evaluating whole candidates, first at random over
 * all ranges and then along one parameter at a time. Each sweep scores a grid through the
 * evaluator, ChooseOnSweep turns the scores into a grid point, and the search decides whether to
 * move there. The best settings and their counts are carried along together and must stay in step,
 * since each later decision compares against them. With the same inputs and the same scores, the
 * candidates are tried in the same order.
 */
#include "Search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

namespace tune {

namespace {

constexpr int kRandomSamples = 64;
constexpr int kGridPoints = 21;
constexpr int kMaxPasses = 3;
constexpr uint32_t kSeed = 20261224;

// Equal in both F1 and mean hit distance, as neither then wins under Better.
bool SameScore(const replay::PickTotals& a, const replay::PickTotals& b) {
  return !Better(a, b) && !Better(b, a);
}

// The points a sweep tries, in rising order. Other parameters get 21 evenly spaced points with
// both ends included: 0 to 1 goes in steps of 0.05.
std::vector<double> Grid(const SearchRange& range) {
  std::vector<double> values;
  if (range.parameter == Parameter::kWindowSize) {
    const int64_t low = static_cast<int64_t>(range.low);
    const int64_t high = static_cast<int64_t>(range.high);
    const int64_t span = high - low;
    // Rounded up to keep the grid near kGridPoints. For 1 to 50 the span is 49 and the step (49 +
    // 20) / 21 = 3, giving 1, 4, ... 49: 17 points, the last short of the upper end.
    const int64_t step = std::max<int64_t>(1, (span + kGridPoints - 1) / kGridPoints);
    for (int64_t v = low; v <= high; v += step) values.push_back(static_cast<double>(v));
    return values;
  }
  // A fixed value needs one evaluation, not 21 equal ones.
  if (range.low == range.high) return {range.low};
  for (int i = 0; i < kGridPoints; ++i) {
    values.push_back(range.low + (range.high - range.low) * i / (kGridPoints - 1));
  }
  return values;
}

double Clamp(double value, const SearchRange& range) {
  return std::min(std::max(value, range.low), range.high);
}

// The runs of two or more neighbouring grid points with the same F1.
struct Plateau {
  size_t start;
  size_t length;
  double f1;
};
// Groups by F1 alone, unlike SameScore, so points that differ only in hit distance share a
// plateau. Runs of one are left out.
std::vector<Plateau> Plateaus(const std::vector<replay::PickTotals>& scores) {
  std::vector<Plateau> plateaus;
  for (size_t i = 0; i < scores.size();) {
    size_t j = i + 1;
    while (j < scores.size() && scores[j].F1() == scores[i].F1()) ++j;
    if (j - i >= 2) plateaus.push_back({i, j - i, scores[i].F1()});
    i = j;
  }
  return plateaus;
}

}  // namespace

// The checks go from flat, to a run of best points, to a lone best point that may be a spike.
// Flatness looks at F1 only, so differences in hit distance alone do not move a parameter. A
// single score is not called flat; it yields index 0 as kBest.
SweepPick ChooseOnSweep(const std::vector<replay::PickTotals>& scores) {
  SweepPick pick;
  const double first = scores.front().F1();
  if (scores.size() > 1 &&
      std::all_of(scores.begin(), scores.end(), [&](const auto& s) { return s.F1() == first; })) {
    pick.choice = SweepChoice::kFlat;
    return pick;
  }
  size_t top = 0;
  for (size_t i = 1; i < scores.size(); ++i) {
    if (Better(scores[i], scores[top])) top = i;
  }
  // The middle of the widest run of grid points that score as the best.
  size_t runStart = 0;
  size_t runLength = 0;
  for (size_t i = 0; i < scores.size();) {
    if (!SameScore(scores[i], scores[top])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < scores.size() && SameScore(scores[j], scores[top])) ++j;
    // Strictly longer, so the first of equally wide runs is kept. The run is at least one long,
    // because the top point matches itself.
    if (j - i > runLength) {
      runStart = i;
      runLength = j - i;
    }
    i = j;
  }
  // The lower middle for an even length: a run of 4 from index 4 gives 4 + 3 / 2 = 5.
  pick.index = runStart + (runLength - 1) / 2;
  if (runLength > 1) return pick;

  const double peak = scores[pick.index].F1();
  // A missing neighbour at the edge counts as low. With a peak of 0.9, neighbours at 0.75 and 0.78
  // make a spike, but one at 0.85 does not.
  const bool lowLeft = pick.index == 0 || scores[pick.index - 1].F1() < peak - kSpikeDrop;
  const bool lowRight =
      pick.index + 1 == scores.size() || scores[pick.index + 1].F1() < peak - kSpikeDrop;
  if (scores.size() < 2 || !lowLeft || !lowRight) return pick;
  // The widest plateau not far below the spike; of equally wide ones the
  // higher, then the first.
  const Plateau* chosen = nullptr;
  const std::vector<Plateau> plateaus = Plateaus(scores);
  for (const Plateau& plateau : plateaus) {
    // With a peak of 0.9, a plateau at 0.7 is dropped here however wide it is, while one at 0.85
    // can replace the spike.
    if (plateau.f1 < peak - kSpikeDrop) continue;
    if (chosen == nullptr || plateau.length > chosen->length ||
        (plateau.length == chosen->length && plateau.f1 > chosen->f1)) {
      chosen = &plateau;
    }
  }
  if (chosen == nullptr) {
    pick.choice = SweepChoice::kSpikeKept;
    return pick;
  }
  pick.index = chosen->start + (chosen->length - 1) / 2;
  pick.choice = SweepChoice::kSpikeReplaced;
  return pick;
}

std::string SweepChoiceNote(SweepChoice choice) {
  switch (choice) {
    case SweepChoice::kBest:
      return "";
    case SweepChoice::kFlat:
      return "F1 is flat over the whole range: kept at the value as given";
    case SweepChoice::kSpikeReplaced:
      return "the best value was a single-point spike: replaced by the middle of the widest "
             "plateau near its F1";
    case SweepChoice::kSpikeKept:
      return "the best value is a single-point spike with no plateau near its F1: kept, but "
             "check it on more clips";
  }
  return "";
}

replay::PickScore ScoreClip(const ClipSpec& clip, const std::vector<int64_t>& picks) {
  return replay::ScorePicks(clip.labels, clip.tolerance, picks);
}

// A strict order: for equal scores it is false both ways, so callers can tell a tie from a loss.
bool Better(const replay::PickTotals& a, const replay::PickTotals& b) {
  const double f1a = a.F1();
  const double f1b = b.F1();
  if (f1a != f1b) return f1a > f1b;
  return a.MeanHitDistance() < b.MeanHitDistance();
}

// Works on its own copy, so the caller's settings stay unchanged. Apart from the window size, the
// value is narrowed to float, and ValueOf may return a slightly different double than was passed
// in.
DecisionSettings WithValue(DecisionSettings settings, const SearchRange& range, double value) {
  const float asFloat = static_cast<float>(value);
  switch (range.parameter) {
    case Parameter::kCatoThreshold:
      settings.catoThreshold = asFloat;
      break;
    case Parameter::kBMThreshold:
      settings.bmThreshold = asFloat;
      break;
    case Parameter::kWindowSize:
      settings.windowSize = static_cast<int32_t>(std::lround(value));
      break;
    case Parameter::kGaussConfThresh:
      settings.gaussConfThresh = asFloat;
      break;
    case Parameter::kGaussWeight:
      settings.gaussWeightMap[range.weightIndex] = asFloat;
      break;
  }
  return settings;
}

double ValueOf(const DecisionSettings& settings, const SearchRange& range) {
  switch (range.parameter) {
    case Parameter::kCatoThreshold:
      return settings.catoThreshold;
    case Parameter::kBMThreshold:
      return settings.bmThreshold;
    case Parameter::kWindowSize:
      return settings.windowSize;
    case Parameter::kGaussConfThresh:
      return settings.gaussConfThresh;
    case Parameter::kGaussWeight:
      return settings.gaussWeightMap[range.weightIndex];
  }
  return 0.0;
}

// Adds up the clips' totals in subset order. After a failure, counts and picksPerClip hold only
// the clips before the failing one.
bool LocalEvaluator::Score(const DecisionSettings& settings, replay::PickTotals* counts,
                           std::vector<std::vector<int64_t>>* picksPerClip, std::string* error) {
  *counts = replay::PickTotals();
  if (picksPerClip != nullptr) picksPerClip->clear();
  std::vector<int64_t> picks;
  for (const size_t index : mSubset) {
    const RecordedClip& clip = mClips[index];
    // Subset entries index the full clip list, and mMemos has one slot for each of those clips, so
    // a memo stays with its clip from one evaluation to the next.
    if (!SimulatePicks(clip, mModel, mBase, settings, &picks, error, &mMemos[index])) return false;
    counts->Add(ScoreClip(clip.spec, picks));
    if (picksPerClip != nullptr) picksPerClip->push_back(picks);
  }
  return true;
}

// The start, the random samples, a grid for each of the four possible passes, and one extra
// evaluation per range in the three that adopt. One range of 21 points gives 1 + 64 + 84 + 3 =
// 152.
int64_t SearchBudget(const std::vector<SearchRange>& ranges) {
  int64_t grid = 0;
  for (const SearchRange& range : ranges) grid += static_cast<int64_t>(Grid(range).size());
  // A flat sweep costs one more evaluation, at the value as given.
  return 1 + kRandomSamples + (kMaxPasses + 1) * grid +
         kMaxPasses * static_cast<int64_t>(ranges.size());
}

bool SearchSettings(Evaluator& evaluator, const std::vector<SearchRange>& ranges,
                    const DecisionSettings& start, const Progress& progress, SearchResult* result,
                    std::string* error) {
  *result = SearchResult();
  DecisionSettings best = start;
  // Brings the start into the ranges, so that the first score belongs to settings the search may
  // return.
  for (const SearchRange& range : ranges) {
    best = WithValue(best, range, Clamp(ValueOf(best, range), range));
  }
  replay::PickTotals bestCounts;
  auto evaluate = [&](const DecisionSettings& settings, replay::PickTotals* counts) {
    const bool ok = evaluator.Evaluate(settings, counts, nullptr, error);
    // Reported after failed evaluations too. The count is the evaluator's own, so earlier use of
    // the same evaluator is included.
    if (progress) progress(evaluator.Evaluations());
    return ok;
  };
  if (!evaluate(best, &bestCounts)) return false;

  std::mt19937 random(kSeed);
  for (int sample = 0; sample < kRandomSamples && !ranges.empty(); ++sample) {
    DecisionSettings candidate = best;
    for (const SearchRange& range : ranges) {
      // Scales the 32-bit output by 2^32 to [0, 1). The generator's sequence is fixed by the C++
      // standard, whereas that of the library's distributions is not.
      const double unit = static_cast<double>(random()) / 4294967296.0;
      double value = range.low + unit * (range.high - range.low);
      if (range.parameter == Parameter::kWindowSize) {
        // The added 1 gives each whole number an equal share: for 3 to 5, a unit of 0.99 gives
        // floor(3 + 2.97) = 5. Without it, 5 would never be drawn.
        value = std::floor(range.low + unit * (range.high - range.low + 1.0));
      }
      candidate = WithValue(candidate, range, Clamp(value, range));
    }
    replay::PickTotals counts;
    if (!evaluate(candidate, &counts)) return false;
    // Only a strict gain replaces the best, so the earlier of two equal candidates stays.
    if (Better(counts, bestCounts)) {
      best = candidate;
      bestCounts = counts;
    }
  }

  // Passes until one changes nothing, so that every sweep of that pass ran
  // with the others at their final values; after the last pass allowed, one
  // more only records the sweeps.
  for (int pass = 0; pass <= kMaxPasses; ++pass) {
    const bool adopt = pass < kMaxPasses;
    bool changed = false;
    // Only the last pass run is reported; earlier sweeps were made with other values of the
    // remaining parameters.
    result->sweeps.clear();
    for (const SearchRange& range : ranges) {
      const std::vector<double> grid = Grid(range);
      std::vector<replay::PickTotals> scores(grid.size());
      Sweep sweep;
      sweep.parameter = ParameterName(range);
      for (size_t i = 0; i < grid.size(); ++i) {
        // Starts from best as it stands now, so a move made earlier in this pass already counts
        // for the later ranges.
        if (!evaluate(WithValue(best, range, grid[i]), &scores[i])) return false;
        sweep.values.push_back(grid[i]);
        sweep.f1.push_back(scores[i].F1());
      }
      const SweepPick pick = ChooseOnSweep(scores);
      sweep.choice = pick.choice;
      result->sweeps.push_back(sweep);
      if (!adopt) continue;
      DecisionSettings moved;
      replay::PickTotals movedCounts;
      if (pick.choice == SweepChoice::kFlat) {
        // Random sampling may have moved a parameter that has no effect here; this returns it to
        // the caller's value, clamped to the range. That point need not be on the grid, hence the
        // extra evaluation.
        moved = WithValue(best, range, Clamp(ValueOf(start, range), range));
        if (!evaluate(moved, &movedCounts)) return false;
        // Off the grid the value found so far may still be better.
        if (Better(bestCounts, movedCounts)) continue;
      } else {
        moved = WithValue(best, range, grid[pick.index]);
        // The sweep has already scored exactly these settings, so no further evaluation is needed.
        movedCounts = scores[pick.index];
        // Every grid point may be worse than the value found so far; a
        // spike is given up for its plateau all the same.
        if (pick.choice != SweepChoice::kSpikeReplaced && Better(bestCounts, movedCounts)) {
          continue;
        }
      }
      // Compares settings, not scores. A tie may still move the value to the middle of its run,
      // and the passes end once the same points are chosen again.
      changed = changed || !(moved == best);
      best = moved;
      bestCounts = movedCounts;
    }
    if (!changed) break;
  }
  result->settings = best;
  result->counts = bestCounts;
  return true;
}

}  // namespace tune
