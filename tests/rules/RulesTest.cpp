// The assessor's rules on their own: the subject and its saturating area,
// the stride gate and the frame number, the run's end and weight slots, the
// best entry and the threshold. The margin, the sample flag and the
// rotation are held by the stage tests through the stages' names.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "QxActionAssessment.h"
#include "rules/AssessorRules.h"

namespace {

// The extreme coordinates and frame numbers, used where 32-bit differences or products would
// overflow.
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kAreaMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kAreaMin = std::numeric_limits<int64_t>::min();

// The area is (right - left) * (bottom - top) with its sign kept: a box from 0, 0 to -5, 10 gives
// -5 * 10 = -50. At the coordinate limits each side is up to 2^32 - 1 long, and the product is
// clamped to the 64-bit limit of the same sign.
TEST(BoxArea, ExactOrSaturatedWithTheProductsSign) {
  struct AreaCase {
    int32_t left, top, right, bottom;
    int64_t area;
  };
  const AreaCase cases[] = {
      {0, 0, 10, 20, 200},
      {10, 10, 10, 50, 0},
      {0, 0, -5, 10, -50},
      {-5, -5, 5, 5, 100},
      // 65536 x 65536 does not fit in 32 bits.
      {0, 0, 65536, 65536, int64_t{1} << 32},
      {0, 0, kIntMax, kIntMax, int64_t{kIntMax} * kIntMax},
      // (2^32 - 1)^2 does not fit in 64 bits either.
      {kIntMin, kIntMin, kIntMax, kIntMax, kAreaMax},
      {kIntMax, kIntMax, kIntMin, kIntMin, kAreaMax},
      {kIntMin, kIntMax, kIntMax, kIntMin, kAreaMin},
      {kIntMax, kIntMin, kIntMin, kIntMax, kAreaMin},
  };
  for (const AreaCase& c : cases) {
    EXPECT_EQ(rules::BoxArea(c.left, c.top, c.right, c.bottom), c.area)
        << "(" << c.left << ", " << c.top << ", " << c.right << ", " << c.bottom << ")";
  }
}

// Value-initialised first, so fields that are not set here are zero.
ActionAssessObjectInfo Object(int32_t left, int32_t top, int32_t right, int32_t bottom,
                              int32_t type) {
  ActionAssessObjectInfo object{};
  object.left = left;
  object.top = top;
  object.right = right;
  object.bottom = bottom;
  object.type = type;
  return object;
}

// The result is an index into the objects, or -1 when none qualifies. Only boxes of type 2 with an
// area above zero compete, and a later box must be strictly larger to win: 10 x 20 and 20 x 10 tie
// at 200, so index 0 stays.
TEST(ChooseSubject, TheLargestBoxOfType2TheFirstOfEqualOnes) {
  struct SubjectCase {
    const char* name;
    std::vector<ActionAssessObjectInfo> objects;
    int32_t objectNum;
    int32_t subject;
  };
  // One entry more than the limit, with the largest box in the extra place. An answer of 0 for an
  // objectNum of 1000 shows that the count is clamped and the last entry is not read.
  std::vector<ActionAssessObjectInfo> sixteen(QXAA_MAX_OBJECT_NUM + 1, Object(0, 0, 1, 1, 2));
  sixteen[QXAA_MAX_OBJECT_NUM] = Object(0, 0, 500, 500, 2);
  const SubjectCase cases[] = {
      {"largest of type 2",
       {Object(0, 0, 10, 10, 2), Object(5, 5, 50, 50, 2), Object(0, 0, 900, 900, 1)},
       3,
       1},
      {"a tie keeps the earlier box",
       {Object(0, 0, 10, 20, 2), Object(100, 100, 120, 110, 2)},
       2,
       0},
      {"zero and negative areas are never chosen",
       {Object(10, 10, 10, 50, 2), Object(0, 0, -5, 10, 2)},
       2,
       -1},
      {"entries beyond objectNum are ignored",
       {Object(0, 0, 10, 10, 2), Object(0, 0, 99, 99, 2)},
       1,
       0},
      {"a negative objectNum reads nothing", {Object(0, 0, 10, 10, 2)}, -1, -1},
      {"no objects", {Object(0, 0, 10, 10, 2)}, 0, -1},
      {"an objectNum above 15 reads the 15 entries", sixteen, 1000, 0},
      {"an area beyond 32 bits still compares",
       {Object(0, 0, 999, 999, 2), Object(kIntMin, kIntMin, kIntMax, kIntMax, 2)},
       2,
       1},
      {"two saturated areas: the first",
       {Object(kIntMin, kIntMin, kIntMax, kIntMax, 2),
        Object(kIntMin, kIntMin, kIntMax, kIntMax, 2)},
       2,
       0},
      {"a box inside out across at the limits is no subject",
       {Object(kIntMax, kIntMin, kIntMin, kIntMax, 2)},
       1,
       -1},
      // Inside out both ways, the product is positive.
      {"a box inside out both ways is a subject",
       {Object(0, 0, 10, 10, 2), Object(kIntMax, kIntMax, kIntMin, kIntMin, 2)},
       2,
       1},
  };
  for (const SubjectCase& c : cases) {
    EXPECT_EQ(rules::ChooseSubject(c.objects.data(), c.objectNum), c.subject) << c.name;
  }
}

// The frame number is the low half of the time stamp read as signed, so (5 << 32) | 9 gives 9 and
// 0xFFFFFFFF gives -1.
TEST(StrideGate, MultiplesOfAPositiveStrideOfTheLow32BitsSigned) {
  struct FrameNumberCase {
    uint64_t timeStamp;
    int32_t frameNum;
  };
  const FrameNumberCase numbers[] = {
      {0, 0},
      {30, 30},
      {0x7FFFFFFFu, kIntMax},
      {0x80000000u, kIntMin},
      {0xFFFFFFFFu, -1},
      {(uint64_t{5} << 32) | 9u, 9},
      {std::numeric_limits<uint64_t>::max(), -1},
  };
  for (const FrameNumberCase& c : numbers) {
    EXPECT_EQ(rules::FrameNumber(c.timeStamp), c.frameNum) << c.timeStamp;
  }

  // Negative frame numbers count as well: -3 is a multiple of 3, while -4 leaves a remainder of
  // -1. Frame 0 is a multiple of each positive stride.
  struct StrideCase {
    int32_t frameNum;
    int32_t stride;
    bool strideFrame;
  };
  const StrideCase cases[] = {
      {0, 3, true},
      {3, 3, true},
      {4, 3, false},
      {-3, 3, true},
      {-4, 3, false},
      {7, 1, true},
      {6, 0, false},
      {6, -3, false},
      {kIntMin, -1, false},  // stride 0 or less never: no INT_MIN % -1
      {kIntMin, 2, true},
      {kIntMax, kIntMax, true},
      {kIntMin, kIntMax, false},
  };
  for (const StrideCase& c : cases) {
    EXPECT_EQ(rules::IsStrideFrame(c.frameNum, c.stride), c.strideFrame)
        << c.frameNum << " stride " << c.stride;
  }
}

// A run ends when frameNum - newest is greater than the stride. With newest 3 and stride 3, frame
// 6 gives 3 and goes on, while frame 7 gives 4 and ends it. With stride -1 even a repeated frame
// ends the run, because 0 is greater than -1.
TEST(RunOfCandidates, EndsMoreThanOneStrideAfterTheNewestCandidate) {
  struct EndCase {
    int32_t frameNum;
    int32_t newest;
    int32_t stride;
    bool ends;
  };
  const EndCase cases[] = {
      {6, 3, 3, false},
      {7, 3, 3, true},
      {3, 6, 3, false},             // backwards never ends the run
      {kIntMax, kIntMin, 3, true},  // in 64 bits: no overflow
      {kIntMin, kIntMax, 3, false},
      {4, 3, 0, true},
      {3, 3, 0, false},
      {3, 3, -1, true},
  };
  for (const EndCase& c : cases) {
    EXPECT_EQ(rules::EndsRun(c.frameNum, c.newest, c.stride), c.ends)
        << c.frameNum << " after " << c.newest << " stride " << c.stride;
  }
}

// The slot is (frameNum - first) / stride, rounded towards zero: frame 35 from 30 with stride 3
// gives 5 / 3 = 1, and frame 57 gives 27 / 3 = 9, the last of ten slots. The return value says
// whether the slot lies in 0 to slotNum - 1. The difference needs 64 bits: from the lowest to the
// highest int it is 2^32 - 1.
TEST(RunOfCandidates, WeightSlotIsStridesFromTheRunsFirstFrame) {
  struct SlotCase {
    int32_t frameNum;
    int32_t first;
    int32_t stride;
    int32_t slotNum;
    bool inSlots;
    int64_t slot;
  };
  const SlotCase cases[] = {
      {30, 30, 3, 10, true, 0},
      {35, 30, 3, 10, true, 1},
      {57, 30, 3, 10, true, 9},
      {60, 30, 3, 10, false, 10},
      {27, 30, 3, 10, false, -1},  // ran backwards
      {24, 30, 3, 10, false, -2},
      {30, 30, 0, 10, false, -1},  // no stride
      {30, 30, -3, 10, false, -1},
      {kIntMax, kIntMin, 1, 10, false, int64_t{kIntMax} - kIntMin},
      {kIntMax, kIntMin, kIntMax, 10, true, 2},
      {33, 30, 3, 0, false, 1},
  };
  for (const SlotCase& c : cases) {
    // 99 is not an expected slot in any case, so a call that leaves the output unset fails. The
    // slot is written even when the function returns false, with -1 for a stride of zero or less.
    int64_t slot = 99;
    EXPECT_EQ(rules::WeightSlot(c.frameNum, c.first, c.stride, c.slotNum, slot), c.inSlots)
        << c.frameNum << " from " << c.first << " stride " << c.stride;
    EXPECT_EQ(slot, c.slot) << c.frameNum << " from " << c.first << " stride " << c.stride;
  }
}

// Carries just the one field that BestEntryIndex reads, which works because the function accepts
// entries of this local type.
struct Scored {
  float weightedScore;
};

// The entries are in order of age, so the lowest index is the oldest. A later entry must be
// strictly higher to replace the best so far, which keeps index 0 for 0.7, 0.7, 0.1. The result is
// -1 when no score is above -1, and NaN loses because a comparison with it is false.
TEST(Publication, TheBestEntryIsTheOldestOfTheHighestAboveMinusOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct BestCase {
    const char* name;
    std::vector<Scored> entries;
    int32_t best;
  };
  const BestCase cases[] = {
      {"empty", {}, -1},
      {"one", {{0.5f}}, 0},
      {"the highest", {{0.2f}, {0.9f}, {0.4f}}, 1},
      {"equal maxima: the oldest", {{0.7f}, {0.7f}, {0.1f}}, 0},
      {"zero is above -1", {{0.0f}, {0.0f}}, 0},
      {"-1 and below are never best", {{-1.0f}, {-2.0f}}, -1},
      {"NaN is never best", {{nan}, {0.3f}}, 1},
      {"only NaN", {{nan}}, -1},
  };
  for (const BestCase& c : cases) {
    // For the empty case the count is 0 and data() may be null, so the pointer must not be read.
    EXPECT_EQ(rules::BestEntryIndex(c.entries.data(), static_cast<int32_t>(c.entries.size())),
              c.best)
        << c.name;
  }
}

// The comparison is strict, so a score equal to the threshold does not pass. NaN on either side
// gives false, and a negative threshold lets a score of 0 through.
TEST(Publication, TheBestScoreMustClearTheThreshold) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct ThresholdCase {
    float score;
    float threshold;
    bool clears;
  };
  const ThresholdCase cases[] = {
      {0.7f, 0.6f, true}, {0.6f, 0.6f, false}, {0.5f, 0.6f, false},
      {nan, 0.6f, false}, {0.7f, nan, false},  {0.0f, -1.0f, true},
  };
  for (const ThresholdCase& c : cases) {
    EXPECT_EQ(rules::ClearsThreshold(c.score, c.threshold), c.clears)
        << c.score << " against " << c.threshold;
  }
}

}  // namespace
