#pragma once
// The per-frame action result that the engine writes, the assessor stage
// keeps in its history and the post-stage hands back to the caller. Byte-
// packed: whole entries and whole records are copied between buffers.
#include <cstddef>
#include <cstdint>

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

}  // namespace QXActAssessAlgo
