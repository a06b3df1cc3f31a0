#pragma once
// Scoring the best moments a replay published against the frames a person
// labelled: a pick within `tolerance` frames of a label not matched yet is a
// hit, any other pick is a false pick, a label no pick matched is a miss.
// Picks are matched in the order they were published, each to the nearest
// free label in reach (the earlier of two at the same distance).
#include <cstdint>
#include <vector>

namespace replay {

struct PickScore {
  int32_t hits = 0;
  int32_t falsePicks = 0;
  int32_t misses = 0;
  std::vector<int64_t> hitDistances;  // |pick - label| of each hit, in pick order
  std::vector<int32_t> pickLabel;     // per pick: the index of the label it hit, or -1
  std::vector<bool> labelHit;         // per label: whether a pick matched it
};

PickScore ScorePicks(const std::vector<int64_t>& labels, int64_t tolerance,
                     const std::vector<int64_t>& picks);

// Follows the caller's record from frame to frame: a frame publishes a best
// moment when it succeeded and its bmID is not -1 and differs, in id or
// score, from what the record held after the last successful frame. The
// record starts as given (zero-filled by default, as the replay tool keeps
// it).
class PublicationWatch {
 public:
  explicit PublicationWatch(int64_t bmID = 0, float bmScore = 0.0f)
      : mBmID(bmID), mBmScore(bmScore) {}
  bool Published(int32_t rc, int64_t bmID, float bmScore) {
    if (rc != 0) return false;
    const bool published = bmID != -1 && (bmID != mBmID || bmScore != mBmScore);
    mBmID = bmID;
    mBmScore = bmScore;
    return published;
  }

 private:
  int64_t mBmID;
  float mBmScore;
};

// Scores summed over clips, and the figures drawn from them.
struct PickTotals {
  int64_t hits = 0;
  int64_t falsePicks = 0;
  int64_t misses = 0;
  int64_t hitDistanceSum = 0;

  void Add(const PickScore& score);
  // hits / picks; 0 when nothing was picked although there were labels, 1
  // when there was nothing to pick and nothing was picked.
  double Precision() const;
  // hits / labels; 1 without labels.
  double Recall() const;
  // 2 hits / (2 hits + false picks + misses); 1 when all three are 0.
  double F1() const;
  // The mean distance of the hits from their labels; 0 without hits.
  double MeanHitDistance() const;
};

}  // namespace replay
