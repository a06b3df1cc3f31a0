#pragma once
// The tuner's clips, recorded once and scored under each setting the search
// tries, by this process or by worker processes. The recorded engine and the
// library's switches are per process, so each worker is a process of its
// own (forked), owning a fixed run of the clips in clip order: it records
// them and scores each setting asked for on them. The hits, false picks and
// misses of a setting are sums over clips, so the workers' sums add up to
// what one process finds.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PickScore.h"
#include "Search.h"
#include "Simulation.h"
#include "TuneSet.h"

namespace tune {

// What the tuning keeps of a recorded clip.
struct ClipRecord {
  ClipSpec spec;  // a capture's labels given by time stamp turned into frame indices
  size_t frames = 0;
  std::vector<int64_t> recordedPicks;
  double recordSeconds = 0.0;
};

// The clips [begin, end) of the set, recorded and scored in this process.
class ClipShare {
 public:
  ClipShare(const TuneSet& set, const BaseConfiguration& base, size_t begin, size_t end)
      : mSet(set), mBase(base), mBegin(begin), mEnd(end) {}
  // Records clip `index` (from begin, in order).
  bool Record(size_t index, ClipRecord* record, std::string* error);
  // Subset `id`: the clips of `clips` (set indices) this share holds.
  void DefineSubset(int id, const std::vector<size_t>& clips);
  void ReleaseSubset(int id) { mEvaluators.erase(id); }
  // Sums over the share's clips of the subset and, when `picks`, their picks
  // in subset order.
  bool Score(int id, const DecisionSettings& settings, replay::PickTotals* totals,
             std::vector<std::vector<int64_t>>* picks, std::string* error);

 private:
  const TuneSet& mSet;
  const BaseConfiguration& mBase;
  size_t mBegin;
  size_t mEnd;
  EngineModel mModel;
  bool mModelLoaded = false;
  std::vector<RecordedClip> mClips;  // clip begin + i at i
  std::map<int, std::unique_ptr<LocalEvaluator>> mEvaluators;
};

// Called after each clip recorded, with the number recorded so far and the
// name of the next.
using RecordProgress = std::function<void(size_t recorded, const std::string& next)>;

class ClipPool {
 public:
  ClipPool() = default;
  ~ClipPool();  // ends the workers
  ClipPool(const ClipPool&) = delete;
  ClipPool& operator=(const ClipPool&) = delete;

  // Records every clip of the set with `jobs` workers (1: in this process,
  // never more than one a clip); `records` gets one per clip, in set order.
  // On an error, the first in clip order. The workers log into files in
  // `logDir` (when not empty), added to the library's log in clip order once
  // they have recorded.
  bool Record(const TuneSet& set, const BaseConfiguration& base, int jobs,
              const std::string& logDir, const RecordProgress& progress,
              std::vector<ClipRecord>* records, std::string* error);

  int DefineSubset(const std::vector<size_t>& clips);
  void ReleaseSubset(int id);
  // The settings' sums over the clips of subset `id` and, when `picks`,
  // each clip's picks in subset order.
  bool Score(int id, const DecisionSettings& settings, replay::PickTotals* totals,
             std::vector<std::vector<int64_t>>* picks, std::string* error);

 private:
  struct Worker {
    pid_t pid = -1;
    int channel = -1;
    size_t begin = 0;
    size_t end = 0;
  };
  bool StartWorkers(const TuneSet& set, const BaseConfiguration& base, int jobs,
                    std::string* error);
  bool ReadRecords(const TuneSet& set, std::vector<ClipRecord>* records,
                   const std::function<void(size_t)>& recordedOne, std::string* error);
  void EndWorkers();
  size_t OwnerOf(size_t clip) const;
  std::string WorkerLog(size_t worker) const;
  void CollectWorkerLogs();

  std::unique_ptr<ClipShare> mLocal;  // one job
  std::vector<Worker> mWorkers;
  std::map<int, std::vector<size_t>> mSubsets;
  std::string mLogDir;
  int mNextSubset = 0;
};

// Scores a subset of the pool's clips.
class PoolEvaluator final : public Evaluator {
 public:
  PoolEvaluator(ClipPool& pool, const std::vector<size_t>& subset)
      : mPool(pool), mSubset(pool.DefineSubset(subset)) {}
  ~PoolEvaluator() override { mPool.ReleaseSubset(mSubset); }
  PoolEvaluator(const PoolEvaluator&) = delete;
  PoolEvaluator& operator=(const PoolEvaluator&) = delete;

 private:
  bool Score(const DecisionSettings& settings, replay::PickTotals* counts,
             std::vector<std::vector<int64_t>>* picksPerClip, std::string* error) override {
    return mPool.Score(mSubset, settings, counts, picksPerClip, error);
  }

  ClipPool& mPool;
  int mSubset;
};

// The number of cores this process may run on.
int AvailableCores();

}  // namespace tune
