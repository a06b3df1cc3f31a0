// Scoring published best moments against labels: which pick hits which
// label, and the figures summed over clips.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "PickScore.h"
#include "ReplaySummary.h"

namespace {

// Checks how published frames are matched to labelled ones, from a single clip up to summed
// figures. ScorePicks gives each pick a label or marks it false, and PickTotals adds such results
// up and derives precision, recall and F1. PublicationWatch does the step before: it turns the id
// seen at each frame into a list of picks by reporting changes. CompareBestMoments reports
// mismatches between published and expected frames as lines of text. Most cases are table rows, so
// a new rule usually needs only a new row.
struct PickCase {
  const char* name;
  std::vector<int64_t> labels;
  // The largest distance in frames that still hits, inclusive: with 2, label 33 takes 35 but not
  // 36.
  int64_t tolerance;
  std::vector<int64_t> picks;
  std::vector<int32_t> pickLabel;  // expected: the label each pick hits, -1 false
  // One distance for each hit, in the order of the picks and without a sign, so 31 and 35 are both
  // 2 from 33.
  std::vector<int64_t> hitDistances;
  int32_t misses;
};
void PrintTo(const PickCase& c, std::ostream* os) { *os << c.name; }

class ScorePicksTest : public ::testing::TestWithParam<PickCase> {};

TEST_P(ScorePicksTest, MatchesPicksToLabels) {
  const PickCase& c = GetParam();
  const replay::PickScore score = replay::ScorePicks(c.labels, c.tolerance, c.picks);
  EXPECT_EQ(score.pickLabel, c.pickLabel);
  EXPECT_EQ(score.hitDistances, c.hitDistances);
  EXPECT_EQ(score.misses, c.misses);
  int32_t hits = 0;
  // The hit and false counts are derived from the expected labels, so a row cannot contradict
  // itself.
  for (const int32_t label : c.pickLabel) hits += label != -1 ? 1 : 0;
  EXPECT_EQ(score.hits, hits);
  EXPECT_EQ(score.falsePicks, static_cast<int32_t>(c.picks.size()) - hits);
  // Must hold before the loop, which reads labelHit at each label's index.
  ASSERT_EQ(score.labelHit.size(), c.labels.size());
  for (size_t i = 0; i < c.labels.size(); ++i) {
    bool matched = false;
    for (const int32_t label : c.pickLabel) matched = matched || label == static_cast<int32_t>(i);
    EXPECT_EQ(score.labelHit[i], matched) << "label " << i;
  }
}

// Picks are handled in the order given and each takes the nearest label still free. In
// TakenLabelLeavesTheNextOne, 31 is 1 away from label 30, but pick 30 already has it, so 31 gets
// label 34 at distance 3. When no free label is in range the pick is false, as 36 is in
// SecondPickOfOneLabelIsFalse although 33 is only 3 away.
INSTANTIATE_TEST_SUITE_P(
    Table, ScorePicksTest,
    ::testing::Values(PickCase{"NothingAtAll", {}, 2, {}, {}, {}, 0},
                      PickCase{"NoPickMissesEveryLabel", {10, 40}, 2, {}, {}, {}, 2},
                      PickCase{"PickWithoutLabelsIsFalse", {}, 2, {7}, {-1}, {}, 0},
                      PickCase{"ExactHit", {33}, 2, {33}, {0}, {0}, 0},
                      PickCase{"EdgeOfTheToleranceHits", {33}, 2, {35}, {0}, {2}, 0},
                      PickCase{"BeforeTheLabelHits", {33}, 2, {31}, {0}, {2}, 0},
                      PickCase{"OneBeyondTheToleranceIsFalse", {33}, 2, {36}, {-1}, {}, 1},
                      PickCase{"ZeroToleranceWantsTheFrame", {33}, 0, {34, 33}, {-1, 0}, {0}, 0},
                      PickCase{"SecondPickOfOneLabelIsFalse", {33}, 3, {33, 36}, {0, -1}, {0}, 0},
                      PickCase{"NearestFreeLabelWins", {30, 36}, 4, {35}, {1}, {1}, 1},
                      PickCase{"EqualDistanceTakesTheEarlierLabel", {30, 36}, 3, {33}, {0}, {3}, 1},
                      PickCase{
                          "TakenLabelLeavesTheNextOne", {30, 34}, 4, {30, 31}, {0, 1}, {0, 3}, 0},
                      PickCase{"PicksOutOfOrder", {10, 50}, 2, {51, 9}, {1, 0}, {1, 1}, 0}),
    [](const ::testing::TestParamInfo<PickCase>& info) { return info.param.name; });

struct BmIDCase {
  const char* name;
  std::vector<int64_t> bmIDs;
  // The id the watch holds before the first frame; a first frame with the same id is no change.
  int64_t before;
  std::vector<int64_t> picks;
};
void PrintTo(const BmIDCase& c, std::ostream* os) { *os << c.name; }

class PublicationWatchTest : public ::testing::TestWithParam<BmIDCase> {};

TEST_P(PublicationWatchTest, ChangesToABestMoment) {
  const BmIDCase& c = GetParam();
  replay::PublicationWatch watch(c.before);
  std::vector<int64_t> picks;
  for (const int64_t bmID : c.bmIDs) {
    // Status and score stay the same throughout, so only a change of id can count here.
    if (watch.Published(0, bmID, 0.0f)) picks.push_back(bmID);
  }
  EXPECT_EQ(picks, c.picks);
}

TEST(PublicationWatch, AFailedFrameNeitherPublishesNorMovesTheRecord) {
  replay::PublicationWatch watch;
  EXPECT_FALSE(watch.Published(-1, 33, 0.9f));
  // Passes only if the failed call before it left the record alone; had it stored 33, this call
  // would see no change.
  EXPECT_TRUE(watch.Published(0, 33, 0.9f));
  EXPECT_FALSE(watch.Published(0, 33, 0.9f));
  // The same frame with a new score is a new publication.
  EXPECT_TRUE(watch.Published(0, 33, 0.8f));
}

// An id of -1 is never a pick but does update the record, which is why 33, -1, 33 counts twice
// while 33 held over three frames counts once.
INSTANTIATE_TEST_SUITE_P(
    Table, PublicationWatchTest,
    ::testing::Values(BmIDCase{"NoFrames", {}, 0, {}},
                      BmIDCase{"HeldValueCountsOnce", {-1, 33, 33, 33, -1}, 0, {33}},
                      BmIDCase{"EachChangeCounts", {-1, 33, -1, 48, 60}, -1, {33, 48, 60}},
                      BmIDCase{"SameFrameAgainAfterNone", {33, -1, 33}, -1, {33, 33}},
                      // A zero-filled record names frame 0 until the library writes it.
                      BmIDCase{"ZeroFilledRecordIsNoPick", {0, 0, -1, 12}, 0, {12}},
                      BmIDCase{"RecordStartingAtNone", {0, -1}, -1, {0}}),
    [](const ::testing::TestParamInfo<BmIDCase>& info) { return info.param.name; });

TEST(PickTotals, FiguresOverClips) {
  replay::PickTotals totals;
  // 34 is 1 from 33 and hits; 51 is 3 from 48, beyond the tolerance, so it is false and 48 is
  // missed.
  totals.Add(replay::ScorePicks({33, 48}, 2, {34, 51}));  // a hit 1 off, a false pick, a miss
  totals.Add(replay::ScorePicks({12}, 2, {12}));          // an exact hit
  EXPECT_EQ(totals.hits, 2);
  EXPECT_EQ(totals.falsePicks, 1);
  EXPECT_EQ(totals.misses, 1);
  EXPECT_DOUBLE_EQ(totals.Precision(), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(totals.Recall(), 2.0 / 3.0);
  // F1 is twice the hits over twice the hits plus false picks plus misses: 4 / (4 + 1 + 1).
  EXPECT_DOUBLE_EQ(totals.F1(), 4.0 / 6.0);
  EXPECT_DOUBLE_EQ(totals.MeanHitDistance(), 0.5);
}

TEST(PickTotals, EmptyCases) {
  const replay::PickTotals nothing;
  EXPECT_EQ(nothing.F1(), 1.0);
  EXPECT_EQ(nothing.Precision(), 1.0);
  EXPECT_EQ(nothing.Recall(), 1.0);
  EXPECT_EQ(nothing.MeanHitDistance(), 0.0);

  replay::PickTotals allMissed;
  // With no picks precision would be 0 / 0; it is reported as 0 here because labels were missed,
  // and as 1 only when there was nothing to find either.
  allMissed.Add(replay::ScorePicks({10, 20}, 2, {}));
  EXPECT_EQ(allMissed.F1(), 0.0);
  EXPECT_EQ(allMissed.Precision(), 0.0);
  EXPECT_EQ(allMissed.Recall(), 0.0);

  replay::PickTotals onlyFalse;
  onlyFalse.Add(replay::ScorePicks({}, 2, {5}));
  EXPECT_EQ(onlyFalse.F1(), 0.0);
  EXPECT_EQ(onlyFalse.Precision(), 0.0);
  // No label existed, so none was missed and recall stays 1, while the false pick pulls the other
  // two figures to 0.
  EXPECT_EQ(onlyFalse.Recall(), 1.0);
}

}  // namespace

// --expect: published moments are matched to the expected ones by the same
// rule, so one early miss or one extra moment is reported alone.
TEST(CompareBestMoments, AMissOrAnExtraDoesNotShiftTheLaterPairs) {
  auto published = [](std::vector<int64_t> ids) {
    std::vector<replay::BestMoment> moments;
    for (const int64_t id : ids) {
      replay::BestMoment moment;
      moment.bmID = id;
      // Differs from the id so that the messages show which number is which: id 10 is published at
      // frame 13.
      moment.publishedAtFrame = static_cast<uint64_t>(id + 3);
      moments.push_back(moment);
    }
    return moments;
  };
  using Lines = std::vector<std::string>;
  // Pairing by position would set 40 against 5 and 70 against 40 and report every entry; matching
  // by distance leaves only 5.
  EXPECT_EQ(replay::CompareBestMoments(published({40, 70}), {5, 40, 70}, 0),
            Lines{"best moment frame 5 was never published"});
  EXPECT_EQ(replay::CompareBestMoments(published({10, 40, 70}), {40, 70}, 0),
            Lines{"an unexpected best moment: frame 10 (published at frame 13)"});
  EXPECT_EQ(replay::CompareBestMoments(published({41, 69}), {40, 70}, 1), Lines{});
  // 43 is 3 from 40, over the tolerance of 2, so both sides are reported, the extra moment first.
  // The tolerance is named in the text here but not in the zero-tolerance case above.
  EXPECT_EQ(replay::CompareBestMoments(published({43}), {40}, 2),
            (Lines{"an unexpected best moment: frame 43 (published at frame 46)",
                   "best moment frame 40 was never published within 2 frames"}));
}
