/*
 * Carries out the tuning: it scores the configuration as given, cross-validates the search fold by
 * fold, then searches on all clips for the settings that are kept. RunTuning runs these stages in
 * turn over one ClipPool, which records the clips first and then serves the evaluators of the
 * later stages. Each stage adds its part to the shared TuneOutcome, and every search starts from
 * the base configuration read at the beginning. The final search plays no part in the held-out
 * figures, which come from the folds alone. PrepareLibraryEnvironment is separate, and
 * TuneToolMain calls it before RunTuning.
 */
#include "Tuning.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>

#include "LogTail.h"
#include "diag/PropertySwitches.h"
#include "toolcommon/FileIO.h"

namespace tune {

namespace {

// Fixed, so the same number of clips and folds always splits the same way. Another value regroups
// the clips and so can shift the held-out figures between runs.
constexpr uint32_t kFoldSeed = 7;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The two files are made first, so on failure the environment is left as it was. The settings are
// process-wide and replace inherited values (the last argument 1); a process started later
// inherits them, so this has to run before any worker.
bool PrepareLibraryEnvironment(const std::string& sysroot, const std::string& logPath,
                               const std::string& scratchDir, std::string* error) {
  const std::string properties = scratchDir + "/properties";
  if (!toolcommon::WriteFileAtomic(properties, std::string(diag::kPropLogiDisable) + "=1\n",
                                   error) ||
      !replay::CreateEmptyLog(logPath, error)) {
    return false;
  }
  setenv("QXAA_SYSROOT", sysroot.c_str(), 1);
  setenv("QXAA_PROPERTIES", properties.c_str(), 1);
  setenv("QXAA_LOG_FILE", logPath.c_str(), 1);
  return true;
}

// Deals the clips into folds whose sizes differ by at most one: 5 clips in 3 folds give sizes 2, 2
// and 1. With fewer clips than folds each clip gets a fold of its own, so 3 clips and K = 5 give 3
// folds. No clips give one empty fold.
std::vector<std::vector<size_t>> FoldsOf(size_t clipCount, int folds) {
  std::vector<size_t> order(clipCount);
  for (size_t i = 0; i < clipCount; ++i) order[i] = i;
  std::mt19937 random(kFoldSeed);
  // A Fisher-Yates shuffle written out, because the order std::shuffle produces is left to each
  // standard library, while the mt19937 sequence is fixed by the standard.
  for (size_t i = clipCount; i > 1; --i) std::swap(order[i - 1], order[random() % i]);
  const size_t count = std::max<size_t>(1, std::min(clipCount, static_cast<size_t>(folds)));
  std::vector<std::vector<size_t>> result(count);
  for (size_t i = 0; i < clipCount; ++i) result[i % count].push_back(order[i]);
  for (std::vector<size_t>& fold : result) std::sort(fold.begin(), fold.end());
  return result;
}

namespace {

// The progress bar: recording takes the first part, about as much as a few
// hundred settings; the searches (one a fold and the last on all clips)
// share the rest evenly.
class ProgressShares {
 public:
  // `progress` is kept by reference and must outlive this object. `budget` is the number of
  // evaluations taken as one full search.
  ProgressShares(const TuneProgress& progress, size_t clips, size_t searches, int64_t budget)
      : mProgress(progress),
        mClips(static_cast<double>(clips)),
        mSearches(static_cast<double>(searches)),
        mBudget(static_cast<double>(budget)) {}
  // With 3 of 10 clips recorded the bar stands at 0.2 * 0.3 = 0.06. An empty name means there is
  // no next clip to announce, and the call is ignored.
  void Recording(size_t recorded, const std::string& next) const {
    if (next.empty()) return;
    Report(kRecordShare * static_cast<double>(recorded) / mClips, "recording " + next);
  }
  // With 4 searches and a budget of 200, one search done and 100 evaluations into the next gives
  // 0.2 + 0.8 * 1.5 / 4 = 0.5.
  void Searching(int64_t evaluations, const std::string& stage) const {
    Report(kRecordShare + (1.0 - kRecordShare) *
                              (mSearchesDone + static_cast<double>(evaluations) / mBudget) /
                              mSearches,
           stage);
  }
  // Counts a full share even if the search ended under its budget, so the next one starts at its
  // proper place.
  void SearchDone() { mSearchesDone += 1.0; }
  void Done() const { Report(1.0, "done"); }

 private:
  static constexpr double kRecordShare = 0.2;
  void Report(double done, const std::string& stage) const {
    // The callback may be empty, in which case nothing is reported.
    if (mProgress) mProgress(done, stage);
  }
  const TuneProgress& mProgress;
  double mClips;
  double mSearches;
  double mBudget;
  double mSearchesDone = 0.0;
};

// Indices in clip order, so that entry i of an evaluator's picks belongs to clip i.
std::vector<size_t> AllClips(size_t count) {
  std::vector<size_t> all(count);
  for (size_t i = 0; i < count; ++i) all[i] = i;
  return all;
}

// The configuration as given on every clip. Re-simulated, it must publish
// what a clip of pictures' recording published; a capture was held to what
// the device published when it was read.
bool ScoreAsGiven(ClipPool& pool, const std::vector<ClipRecord>& clips, TuneOutcome* outcome,
                  std::string* error) {
  PoolEvaluator evaluator(pool, AllClips(clips.size()));
  std::vector<std::vector<int64_t>> picks;
  if (!evaluator.Evaluate(outcome->base.decisions, &outcome->before, &picks, error)) return false;
  for (size_t i = 0; i < clips.size(); ++i) {
    if (clips[i].spec.form != ClipForm::kCapture && picks[i] != clips[i].recordedPicks) {
      *error = clips[i].spec.name +
               ": the re-simulation of the configuration as given differs from its recording";
      return false;
    }
    outcome->clips[i].before = picks[i];
    outcome->clips[i].beforeScore = ScoreClip(clips[i].spec, picks[i]);
  }
  return true;
}

// Fold `f`: tuned on the other clips, scored on its own.
bool TuneFold(const TuneSet& set, ClipPool& pool, const std::vector<ClipRecord>& clips,
              const std::vector<std::vector<size_t>>& foldClips, size_t f, ProgressShares& progress,
              TuneOutcome* outcome, std::string* error) {
  const std::vector<size_t>& heldOutClips = foldClips[f];
  std::vector<size_t> training;
  // Everything outside the fold: with 5 clips and clips 1 and 3 held out, clips 0, 2 and 4 are
  // trained on.
  for (size_t i = 0; i < clips.size(); ++i) {
    if (std::find(heldOutClips.begin(), heldOutClips.end(), i) == heldOutClips.end()) {
      training.push_back(i);
    }
  }
  // A single clip has no other clip to learn from: it keeps the
  // configuration as given.
  FoldOutcome fold;
  fold.settings = outcome->base.decisions;
  fold.heldOutClips = heldOutClips;
  if (!training.empty()) {
    PoolEvaluator evaluator(pool, training);
    SearchResult result;
    const std::string stage =
        "fold " + std::to_string(f + 1) + " of " + std::to_string(foldClips.size());
    auto onEvaluation = [&](int64_t n) { progress.Searching(n, stage); };
    if (!SearchSettings(evaluator, set.search, outcome->base.decisions, onEvaluation, &result,
                        error)) {
      return false;
    }
    fold.settings = result.settings;
    fold.training = result.counts;
    // Counts only the search; scoring the held-out clips below goes through an evaluator of its
    // own.
    outcome->settingsTried += evaluator.Evaluations();
  }
  // Also called when the search was skipped, because the bar's shares were planned for every fold.
  progress.SearchDone();
  PoolEvaluator heldOut(pool, heldOutClips);
  std::vector<std::vector<int64_t>> picks;
  if (!heldOut.Evaluate(fold.settings, &fold.heldOut, &picks, error)) return false;
  // Picks come back in the order of `heldOutClips`, so j finds the picks and i the clip. As each
  // clip lies in exactly one fold, the held-out total takes in every clip once, and its F1 comes
  // from the pooled counts, not from an average of the folds' F1.
  for (size_t j = 0; j < heldOutClips.size(); ++j) {
    const size_t i = heldOutClips[j];
    outcome->clips[i].heldOut = picks[j];
    outcome->clips[i].heldOutScore = ScoreClip(clips[i].spec, picks[j]);
    outcome->heldOut.Add(outcome->clips[i].heldOutScore);
  }
  outcome->foldOutcomes.push_back(fold);
  return true;
}

// The search on all clips, which gives the tuned settings, and their picks.
bool TuneOnAllClips(const TuneSet& set, ClipPool& pool, const std::vector<ClipRecord>& clips,
                    ProgressShares& progress, TuneOutcome* outcome, std::string* error) {
  PoolEvaluator evaluator(pool, AllClips(clips.size()));
  SearchResult result;
  auto onEvaluation = [&](int64_t n) { progress.Searching(n, "all clips"); };
  const auto start = std::chrono::steady_clock::now();
  if (!SearchSettings(evaluator, set.search, outcome->base.decisions, onEvaluation, &result,
                      error)) {
    return false;
  }
  const double seconds = SecondsSince(start);
  outcome->settingsTried += evaluator.Evaluations();
  // Time and count both cover the search alone: they are taken before the evaluation below that
  // collects the picks of the tuned settings.
  outcome->secondsPerSetting = seconds / static_cast<double>(evaluator.Evaluations());
  outcome->tuned = result.settings;
  outcome->sweeps = result.sweeps;

  std::vector<std::vector<int64_t>> picks;
  if (!evaluator.Evaluate(outcome->tuned, &outcome->after, &picks, error)) return false;
  for (size_t i = 0; i < clips.size(); ++i) {
    outcome->clips[i].after = picks[i];
    outcome->clips[i].afterScore = ScoreClip(clips[i].spec, picks[i]);
  }
  return true;
}

}  // namespace

// Clears `outcome` and fills it as it goes, so after a failure it holds only part of the results.
bool RunTuning(const TuneSet& set, const TuneOptions& options, const TuneProgress& progress,
               std::vector<ClipRecord>* clips, TuneOutcome* outcome, std::string* error) {
  *outcome = TuneOutcome();
  if (!ReadBaseConfiguration(&outcome->base, error)) return false;
  const std::vector<std::vector<size_t>> foldClips = FoldsOf(set.clips.size(), options.folds);
  outcome->folds = static_cast<int>(foldClips.size());
  // One search for each fold and one more for all clips.
  ProgressShares shares(progress, set.clips.size(), foldClips.size() + 1, SearchBudget(set.search));

  ClipPool pool;
  auto onRecorded = [&](size_t recorded, const std::string& next) {
    shares.Recording(recorded, next);
  };
  if (!pool.Record(set, outcome->base, options.jobs, options.scratchDir, onRecorded, clips, error))
    return false;
  // The sum of the clips' own recording times, not the time that passed while several workers
  // recorded at once.
  for (const ClipRecord& clip : *clips) outcome->secondsPerFullReplay += clip.recordSeconds;
  // The stages below write to these entries by clip index, so they must exist before the first one
  // runs.
  outcome->clips.assign(clips->size(), ClipOutcome());

  if (!ScoreAsGiven(pool, *clips, outcome, error)) return false;
  for (size_t f = 0; f < foldClips.size(); ++f) {
    if (!TuneFold(set, pool, *clips, foldClips, f, shares, outcome, error)) return false;
  }
  if (!TuneOnAllClips(set, pool, *clips, shares, outcome, error)) return false;
  shares.Done();
  return true;
}

}  // namespace tune
