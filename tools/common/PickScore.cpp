/*
 * Matches picks to labels greedily, one clip at a time, and sums the counts over clips. The ratios
 * are taken from the sums, so a clip with many labels weighs more than one with few.
 */
#include "PickScore.h"

#include <cstdlib>

namespace replay {

PickScore ScorePicks(const std::vector<int64_t>& labels, int64_t tolerance,
                     const std::vector<int64_t>& picks) {
  PickScore score;
  score.labelHit.assign(labels.size(), false);
  for (const int64_t pick : picks) {
    int32_t nearest = -1;
    int64_t nearestDistance = 0;
    for (size_t i = 0; i < labels.size(); ++i) {
      // A label taken by an earlier pick is out of reach. With labels 10 and 14, tolerance 3 and
      // picks 12 then 11, 12 ties and takes 10, leaving 14 to 11 at distance 3.
      if (score.labelHit[i]) continue;
      const int64_t distance = std::llabs(pick - labels[i]);
      if (distance > tolerance) continue;
      if (nearest == -1 || distance < nearestDistance) {
        nearest = static_cast<int32_t>(i);
        nearestDistance = distance;
      }
    }
    // Pushed for false picks too, keeping the list parallel to the picks.
    score.pickLabel.push_back(nearest);
    if (nearest == -1) {
      ++score.falsePicks;
      continue;
    }
    score.labelHit[static_cast<size_t>(nearest)] = true;
    score.hitDistances.push_back(nearestDistance);
    ++score.hits;
  }
  score.misses = static_cast<int32_t>(labels.size()) - score.hits;
  return score;
}

void PickTotals::Add(const PickScore& score) {
  hits += score.hits;
  falsePicks += score.falsePicks;
  misses += score.misses;
  for (const int64_t distance : score.hitDistances) hitDistanceSum += distance;
}

double PickTotals::Precision() const {
  if (hits + falsePicks == 0) return misses == 0 ? 1.0 : 0.0;
  return static_cast<double>(hits) / static_cast<double>(hits + falsePicks);
}

double PickTotals::Recall() const {
  if (hits + misses == 0) return 1.0;
  return static_cast<double>(hits) / static_cast<double>(hits + misses);
}

// For 3 hits, 1 false pick and 2 misses: 6 / 9, about 0.67.
double PickTotals::F1() const {
  const int64_t denominator = 2 * hits + falsePicks + misses;
  if (denominator == 0) return 1.0;
  return static_cast<double>(2 * hits) / static_cast<double>(denominator);
}

double PickTotals::MeanHitDistance() const {
  if (hits == 0) return 0.0;
  return static_cast<double>(hitDistanceSum) / static_cast<double>(hits);
}

}  // namespace replay
