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

constexpr uint32_t kFoldSeed = 7;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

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

std::vector<std::vector<size_t>> FoldsOf(size_t clipCount, int folds) {
  std::vector<size_t> order(clipCount);
  for (size_t i = 0; i < clipCount; ++i) order[i] = i;
  std::mt19937 random(kFoldSeed);
  for (size_t i = clipCount; i > 1; --i) std::swap(order[i - 1], order[random() % i]);
  const size_t count = std::max<size_t>(1, std::min(clipCount, static_cast<size_t>(folds)));
  std::vector<std::vector<size_t>> result(count);
  for (size_t i = 0; i < clipCount; ++i) result[i % count].push_back(order[i]);
  for (std::vector<size_t>& fold : result) std::sort(fold.begin(), fold.end());
  return result;
}

bool RunTuning(const TuneSet& set, int folds, const TuneProgress& progress,
               std::vector<RecordedClip>* clips, TuneOutcome* outcome, std::string* error) {
  *outcome = TuneOutcome();
  if (!ReadBaseConfiguration(&outcome->base, error)) return false;

  const std::vector<std::vector<size_t>> foldClips = FoldsOf(set.clips.size(), folds);
  outcome->folds = static_cast<int>(foldClips.size());
  // Recording costs about as much as a few hundred settings; the searches
  // take the rest of the bar.
  const double searches = static_cast<double>(foldClips.size() + 1);
  const double budget = static_cast<double>(SearchBudget(set.search));
  const double recordShare = 0.2;
  auto report = [&](double done, const std::string& stage) {
    if (progress) progress(done, stage);
  };

  EngineModel model;
  clips->assign(set.clips.size(), RecordedClip());
  for (size_t i = 0; i < set.clips.size(); ++i) {
    report(recordShare * static_cast<double>(i) / static_cast<double>(set.clips.size()),
           "recording " + set.clips[i].name);
    if (!RecordClip(set.clips[i], &(*clips)[i], &model, error)) return false;
    outcome->secondsPerFullReplay += (*clips)[i].recordSeconds;
  }

  std::vector<size_t> all(set.clips.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  outcome->clips.assign(set.clips.size(), ClipOutcome());

  // The configuration as given, re-simulated, must publish what the
  // recording run published.
  {
    Evaluator evaluator(*clips, all, model, outcome->base);
    std::vector<std::vector<int64_t>> picks;
    if (!evaluator.Evaluate(outcome->base.decisions, &outcome->before, &picks, error)) return false;
    for (size_t i = 0; i < all.size(); ++i) {
      if (picks[i] != (*clips)[i].recordedPicks) {
        *error = set.clips[i].name +
                 ": the re-simulation of the configuration as given differs from its recording";
        return false;
      }
      outcome->clips[i].before = picks[i];
      outcome->clips[i].beforeScore = ScoreClip(set.clips[i], picks[i]);
    }
  }

  int64_t tried = 0;
  double searchesDone = 0.0;
  for (size_t f = 0; f < foldClips.size(); ++f) {
    std::vector<size_t> training;
    for (const size_t i : all) {
      if (std::find(foldClips[f].begin(), foldClips[f].end(), i) == foldClips[f].end()) {
        training.push_back(i);
      }
    }
    // A single clip has no other clip to learn from: it keeps the
    // configuration as given.
    DecisionSettings tuned = outcome->base.decisions;
    FoldOutcome fold;
    fold.heldOutClips = foldClips[f];
    if (!training.empty()) {
      Evaluator evaluator(*clips, training, model, outcome->base);
      SearchResult result;
      const std::string stage =
          "fold " + std::to_string(f + 1) + " of " + std::to_string(foldClips.size());
      auto onEvaluation = [&](int64_t n) {
        report(recordShare + (1.0 - recordShare) *
                                 (searchesDone + static_cast<double>(n) / budget) / searches,
               stage);
      };
      if (!SearchSettings(evaluator, set.search, outcome->base.decisions, onEvaluation, &result,
                          error)) {
        return false;
      }
      tuned = result.settings;
      fold.training = result.counts;
      tried += evaluator.Evaluations();
    }
    fold.settings = tuned;
    searchesDone += 1.0;
    Evaluator heldOut(*clips, foldClips[f], model, outcome->base);
    std::vector<std::vector<int64_t>> picks;
    replay::PickTotals counts;
    if (!heldOut.Evaluate(tuned, &counts, &picks, error)) return false;
    for (size_t j = 0; j < foldClips[f].size(); ++j) {
      const size_t i = foldClips[f][j];
      outcome->clips[i].heldOut = picks[j];
      outcome->clips[i].heldOutScore = ScoreClip(set.clips[i], picks[j]);
      outcome->heldOut.Add(outcome->clips[i].heldOutScore);
    }
    fold.heldOut = counts;
    outcome->foldOutcomes.push_back(fold);
  }

  Evaluator evaluator(*clips, all, model, outcome->base);
  SearchResult result;
  auto onEvaluation = [&](int64_t n) {
    report(recordShare +
               (1.0 - recordShare) * (searchesDone + static_cast<double>(n) / budget) / searches,
           "all clips");
  };
  const auto start = std::chrono::steady_clock::now();
  if (!SearchSettings(evaluator, set.search, outcome->base.decisions, onEvaluation, &result,
                      error)) {
    return false;
  }
  const double seconds = SecondsSince(start);
  tried += evaluator.Evaluations();
  outcome->secondsPerSetting = seconds / static_cast<double>(evaluator.Evaluations());
  outcome->tuned = result.settings;
  outcome->sweeps = result.sweeps;
  outcome->settingsTried = tried;

  std::vector<std::vector<int64_t>> picks;
  if (!evaluator.Evaluate(outcome->tuned, &outcome->after, &picks, error)) return false;
  for (size_t i = 0; i < all.size(); ++i) {
    outcome->clips[i].after = picks[i];
    outcome->clips[i].afterScore = ScoreClip(set.clips[i], picks[i]);
  }
  report(1.0, "done");
  return true;
}

}  // namespace tune
