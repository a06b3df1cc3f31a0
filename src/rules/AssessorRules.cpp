#include "rules/AssessorRules.h"

#include <cmath>
#include <limits>

namespace rules {

namespace {
// Gravity almost entirely along z: the phone lies flat.
constexpr float kFlatZ = 8.5f;
// Below both bounds the x, y components give no usable direction.
constexpr float kMinX = 0.00001f;
constexpr float kMinY = 0.0001f;
constexpr float kDegreesPerRadian = 57.29578f;
constexpr int32_t kNoDirection = 180;

// Float to int by truncation toward zero, saturating at the int32 range
// (NaN gives 0), so no edge value can overflow the conversion.
int32_t TruncateToInt32(float value) {
  if (!(value == value)) return 0;
  if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// to - from as a float, without an int32 overflow on the way.
float Span(int32_t from, int32_t to) {
  return static_cast<float>(static_cast<int64_t>(to) - static_cast<int64_t>(from));
}
}  // namespace

int64_t BoxArea(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  const int64_t width = static_cast<int64_t>(right) - left;
  const int64_t height = static_cast<int64_t>(bottom) - top;
  int64_t area = 0;
  if (__builtin_mul_overflow(width, height, &area)) {
    return (width < 0) == (height < 0) ? std::numeric_limits<int64_t>::max()
                                       : std::numeric_limits<int64_t>::min();
  }
  return area;
}

int32_t ChooseSubject(const ActionAssessObjectInfo* objects, int32_t objectNum) {
  int32_t count = objectNum;
  if (count < 0) count = 0;
  if (count > QXAA_MAX_OBJECT_NUM) count = QXAA_MAX_OBJECT_NUM;
  int32_t chosen = -1;
  // 64-bit: box areas of 32-bit edges do not fit in 32 bits.
  int64_t maxArea = 0;
  for (int32_t i = 0; i < count; ++i) {
    const ActionAssessObjectInfo& object = objects[i];
    if (object.type != kSubjectType) continue;
    const int64_t area = BoxArea(object.left, object.top, object.right, object.bottom);
    if (area <= maxArea) continue;
    maxArea = area;
    chosen = i;
  }
  return chosen;
}

CropRect ApplyMargin(CropRect rect, float marginRatio, int32_t width, int32_t height) {
  const float maxRight = static_cast<float>(width);
  const float maxBottom = static_cast<float>(height);
  float value = static_cast<float>(rect.right) + marginRatio * Span(rect.left, rect.right);
  rect.right = TruncateToInt32(value < maxRight ? value : maxRight);
  value = static_cast<float>(rect.left) - marginRatio * Span(rect.left, rect.right);
  rect.left = TruncateToInt32(value > 0.0f ? value : 0.0f);
  value = static_cast<float>(rect.top) - marginRatio * Span(rect.top, rect.bottom);
  rect.top = TruncateToInt32(value > 0.0f ? value : 0.0f);
  value = static_cast<float>(rect.bottom) + marginRatio * Span(rect.top, rect.bottom);
  rect.bottom = TruncateToInt32(value < maxBottom ? value : maxBottom);
  return rect;
}

int32_t FrameNumber(uint64_t timeStamp) {
  return static_cast<int32_t>(static_cast<uint32_t>(timeStamp));
}

bool IsStrideFrame(int32_t frameNum, int32_t stride) {
  return stride > 0 && frameNum % stride == 0;
}

bool EndsRun(int32_t frameNum, int32_t newestCandidateFrame, int32_t stride) {
  return static_cast<int64_t>(frameNum) - newestCandidateFrame > stride;
}

bool WeightSlot(int32_t frameNum, int32_t runFirstFrame, int32_t stride, int32_t slotNum,
                int64_t& slot) {
  slot = -1;
  if (stride <= 0) return false;
  const int64_t distance = static_cast<int64_t>(frameNum) - runFirstFrame;
  slot = distance / stride;
  if (distance >= static_cast<int64_t>(stride) * slotNum) return false;
  return slot >= 0 && slot < slotNum;
}

bool ClearsThreshold(float weightedScore, float gaussConfThresh) {
  return weightedScore > gaussConfThresh;
}

uint8_t SampleFlag(uint64_t timeStamp, int32_t windowStride, int32_t windowSize) {
  if (windowStride <= 0) return 0;
  const uint64_t stride = static_cast<uint64_t>(static_cast<int64_t>(windowStride));
  // Both factors fit in 32 bits with a positive stride, so the signed
  // product cannot overflow; a negative size wraps to a huge unsigned bound.
  const int64_t first = static_cast<int64_t>(windowStride) * static_cast<int64_t>(windowSize);
  return (timeStamp % stride == 0 && timeStamp >= static_cast<uint64_t>(first)) ? 1 : 0;
}

int32_t RotationFromDegrees(float degrees) {
  if (!std::isfinite(degrees) || std::fabs(degrees) > 360.0f) return kNoDirection;
  int32_t d = static_cast<int32_t>(std::round(degrees));  // halves away from zero
  if (d == -180) d = 180;
  if (d >= -44 && d <= 45) return 0;
  if (d >= 46 && d <= 135) return 270;
  if (d >= -134 && d <= -45) return 90;
  return 180;
}

int32_t RotationFromGravity(float x, float y, float z) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return kNoDirection;
  if (std::fabs(z) > kFlatZ) return 180;
  if (std::fabs(x) <= kMinX && std::fabs(y) <= kMinY) return kNoDirection;
  const float phi = std::acos(x / std::sqrt(x * x + y * y));
  const float degrees = y > 0.0f ? phi * -kDegreesPerRadian : phi * kDegreesPerRadian;
  return RotationFromDegrees(degrees);
}

}  // namespace rules
