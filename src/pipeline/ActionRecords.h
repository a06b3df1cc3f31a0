#pragma once
// Records shared by the driver, its stages and the engine.
#include <cstddef>
#include <cstdint>

struct ActionAssessProcessParams;  // the caller's per-frame record (public header)

namespace QXActAssessAlgo {

#pragma pack(push, 1)
struct ActionResultEntry {
  float bmScore;
  int64_t bmID;
  int64_t cls;
  float clsConf[2];
  int64_t reserved0;
  uint8_t reserved1[128];
};

constexpr int kActionResultEntryNum = 15;

struct ActionResult {
  ActionResultEntry entries[kActionResultEntryNum];
  int32_t actionCount;
  uint8_t reserved[128];
};
#pragma pack(pop)

static_assert(sizeof(ActionResultEntry) == 164, "ActionResultEntry is 164 bytes");
static_assert(offsetof(ActionResultEntry, bmID) == 4, "bmID offset");
static_assert(offsetof(ActionResultEntry, cls) == 12, "cls offset");
static_assert(offsetof(ActionResultEntry, clsConf) == 20, "clsConf offset");
static_assert(offsetof(ActionResultEntry, reserved0) == 28, "reserved offset");
static_assert(sizeof(ActionResult) == 2592, "ActionResult is 2592 bytes");
static_assert(offsetof(ActionResult, actionCount) == 2460, "actionCount offset");

// Sets an entry to "no result": score 0, no frame, no category.
inline void SetNoneState(ActionResultEntry& entry) {
  entry.bmScore = 0.0f;
  entry.bmID = -1;
  entry.cls = -1;
  entry.clsConf[0] = 0.0f;
  entry.clsConf[1] = 0.0f;
}

struct PreFrameData {
  int32_t frameIndex = 0;
  ActionResult* orvikActionResult = nullptr;
  int64_t frameId = -1;
};

constexpr int kGaussWeightNum = 10;

struct ActionMetaData {
  ActionAssessProcessParams* processParams;
  ActionResult* orvikActionResult;
  PreFrameData* preFrameData;
  int32_t rotationAngle;
  uint8_t isSampleFrame;
  int32_t windowStride;
  int32_t windowSize;
  float MarginRatio;
  int32_t gaussWeightLen;
  float gaussWeightMap[kGaussWeightNum];
  float gaussConfThresh;
};

// The driver's defaults: every member zero except the stride and the size.
inline ActionMetaData DefaultActionMetaData() {
  ActionMetaData meta{};
  meta.windowStride = 3;
  meta.windowSize = 1;
  return meta;
}

}  // namespace QXActAssessAlgo
