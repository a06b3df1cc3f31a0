#pragma once
// The whole tuning: record every clip once, score the configuration as
// given, tune with k-fold cross-validation over clips for the held-out
// figures, then tune on all clips for the result.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ClipPool.h"
#include "Search.h"
#include "Simulation.h"
#include "TuneSet.h"

namespace tune {

constexpr int kDefaultFolds = 5;

struct ClipOutcome {
  std::vector<int64_t> before, after, heldOut;  // picks, frame indices
  replay::PickScore beforeScore, afterScore, heldOutScore;
};

// One fold of the cross-validation: the clips it held out, the settings
// tuned on the others and the figures on both.
struct FoldOutcome {
  std::vector<size_t> heldOutClips;
  DecisionSettings settings;
  replay::PickTotals training, heldOut;
};

struct TuneOutcome {
  BaseConfiguration base;
  DecisionSettings tuned;
  replay::PickTotals before, after, heldOut;
  std::vector<ClipOutcome> clips;
  std::vector<Sweep> sweeps;
  std::vector<FoldOutcome> foldOutcomes;
  int folds = 0;
  int64_t settingsTried = 0;
  double secondsPerSetting = 0.0;     // one setting re-simulated on every clip
  double secondsPerFullReplay = 0.0;  // every clip through the library with its model
};

// Points the library's host platform at the set's sysroot, its log at
// `logPath` and its switches at a properties file in `scratchDir` that
// turns the info log off (the tuner reads no log). Must come before the
// library's first call in the process.
bool PrepareLibraryEnvironment(const std::string& sysroot, const std::string& logPath,
                               const std::string& scratchDir, std::string* error);

// Called now and then with the share of the work done and what is running.
using TuneProgress = std::function<void(double done, const std::string& stage)>;

struct TuneOptions {
  int folds = kDefaultFolds;  // fewer clips than folds give leave-one-out
  int jobs = 1;               // worker processes recording and scoring the clips
  std::string scratchDir;     // for the workers' logs
};

// `clips` gets what the tuning kept of each clip, in set order. Any number
// of jobs gives the same outcome (but for its timings).
bool RunTuning(const TuneSet& set, const TuneOptions& options, const TuneProgress& progress,
               std::vector<ClipRecord>* clips, TuneOutcome* outcome, std::string* error);

// The clip indices of each fold: a fixed shuffle dealt round.
std::vector<std::vector<size_t>> FoldsOf(size_t clipCount, int folds);

}  // namespace tune
