#pragma once
// The assessor's rules as pure functions of their inputs: which box is the
// subject, how it is widened, on which frames the engine runs, how a run of
// candidates is weighed, broken off and published, which frames are sample
// frames and how gravity turns into the frame's rotation. The stages apply
// them; the tools that explain or predict the stages' decisions call the
// same functions, so there is one copy of each rule.
#include <cstdint>

#include "QxActionAssessment.h"

namespace rules {

// The object type of the subject.
constexpr int32_t kSubjectType = 2;

// The crop rectangle in frame pixels; right and bottom exclusive.
struct CropRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// (right - left) * (bottom - top) without overflow: saturates at the int64
// range, keeping the product's sign.
int64_t BoxArea(int32_t left, int32_t top, int32_t right, int32_t bottom);

// The index of the subject among the caller's objects: the box of type 2
// with the largest area (the first of equal ones); -1 when no box of type 2
// has an area above 0. `objectNum` is clamped to 0 .. QXAA_MAX_OBJECT_NUM,
// the entries the caller's record holds.
int32_t ChooseSubject(const ActionAssessObjectInfo* objects, int32_t objectNum);

// Widens `rect` by `marginRatio` of its size on each side, within
// 0 .. width and 0 .. height, in single precision. Each step uses the
// edges already updated: right, then left, top, bottom.
CropRect ApplyMargin(CropRect rect, float marginRatio, int32_t width, int32_t height);

// The assessor's frame number: the time stamp's low 32 bits, signed.
int32_t FrameNumber(uint64_t timeStamp);

// Whether the engine may run on the frame: its number is a multiple of the
// stride. A stride of 0 or less selects no frame.
bool IsStrideFrame(int32_t frameNum, int32_t stride);

// Whether a frame ends the run whose newest candidate is
// `newestCandidateFrame`: it comes more than one stride after it.
bool EndsRun(int32_t frameNum, int32_t newestCandidateFrame, int32_t stride);

// The weight slot of a candidate: strides from the run's first frame (frame
// numbers that ran backwards within the run give a negative slot; -1 with a
// stride of 0 or less). True when the slot is one of the `slotNum` slots.
bool WeightSlot(int32_t frameNum, int32_t runFirstFrame, int32_t stride, int32_t slotNum,
                int64_t& slot);

// The index of the highest of `count` weighted scores, the oldest of equal
// maxima; -1 when none is above -1.
template <typename Entry>
int32_t BestEntryIndex(const Entry* entries, int32_t count) {
  int32_t best = -1;
  float bestScore = -1.0f;
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i].weightedScore > bestScore) {
      bestScore = entries[i].weightedScore;
      best = i;
    }
  }
  return best;
}

// Whether a run's best weighted score is published: it clears the
// threshold (a NaN score never does).
bool ClearsThreshold(float weightedScore, float gaussConfThresh);

// 1 when `timeStamp` is a multiple of the stride and at least
// windowSize strides in. A stride of 0 or less samples nothing.
uint8_t SampleFlag(uint64_t timeStamp, int32_t windowStride, int32_t windowSize);

// The rotation that turns the frame upright for gravity (x, y, z): 0, 90,
// 180 or 270; 180 for a phone lying flat, a vector without usable direction
// or one with a component that is not finite.
int32_t RotationFromGravity(float x, float y, float z);
// The rotation for a gravity angle in degrees (-180 .. 180 for any finite
// vector): rounded half away from zero, then mapped by quadrant.
int32_t RotationFromDegrees(float degrees);

}  // namespace rules
