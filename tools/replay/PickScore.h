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

// The picks of a replay from the bmID the caller's record held after each
// frame: the frame bmID names whenever it changes to a value other than -1.
// `before` is what the record held before the first frame (0 for a record
// zero-filled once, as a vendor layer leaves it).
std::vector<int64_t> PicksFromBmIDs(const std::vector<int64_t>& bmIDs, int64_t before);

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
