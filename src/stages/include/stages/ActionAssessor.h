#pragma once
// Assessor stage: chooses and widens the subject box, runs the engine on the
// frames the stride selects, and publishes the best weighted candidate of
// the current run of candidates into the shared result.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/ActionAssessAPI.h"
#include "pipeline/ActionMetaData.h"
#include "pipeline/AlgoBase.h"
#include "rules/AssessorRules.h"
#include "safemem/Ownership.h"

namespace QXActAssessAlgo {

// One candidate of the current run: the engine's result for the frame, its
// weighted score and the frame number.
struct ResultHistoryEntry {
  ActionResult result;
  float weightedScore;
  int32_t frameNum;
};
static_assert(sizeof(ResultHistoryEntry) == 2600, "ResultHistoryEntry is 2600 bytes");

// The crop rectangle in frame pixels (rules/AssessorRules.h).
using CropRect = rules::CropRect;

// What the last Process decided, for tools that explain the decisions.
// Filling it costs a few stores a frame and changes no result or log line.
struct AssessorDecision {
  // What became of the frame's candidate.
  enum class Candidate : uint8_t {
    kNone,            // no engine run, or no candidate from it
    kRunOpen,         // appended; the run is not yet full
    kPublished,       // the full run published its best entry
    kBelowThreshold,  // the full run's best weighted score did not clear gaussConfThresh
  };
  // What became of a run that this frame broke off.
  enum class RunBreak : uint8_t {
    kNone,       // no break
    kPublished,  // its best entry published
    kTooShort,   // fewer than kMinFlushNum entries: nothing tried
    kBelowThreshold,
  };
  bool engineRan = false;
  bool candidate = false;
  float weight = 0.0f;  // the candidate's weight (0 past the weight slots)
  float weightedScore = 0.0f;
  int64_t strideSlot = -1;  // strides from the run's first frame to the candidate
  Candidate candidateOutcome = Candidate::kNone;
  RunBreak runBreak = RunBreak::kNone;
  int32_t brokenRunEntries = 0;
  float bestWeightedScore = 0.0f;  // of the run whose publication was tried
  int64_t published = -1;          // the bmID published on this frame
  int32_t runFirstFrame = -1;      // after the frame
  int32_t historySize = 0;         // after the frame
};

class ActionAssessor : public AlgoBase {
 public:
  static constexpr int32_t kWeightSlotNum = kGaussWeightNum;
  static constexpr int32_t kHistoryLen = 3;
  static constexpr int32_t kMinFlushNum = 2;

  // A stage that drives `engine`; null when it cannot be allocated.
  static ActionAssessor* create(ActionMetaData* metaData, const EngineApi& engine);
  // Frees the result buffer and stops the engine if DeInit did not.
  ~ActionAssessor() override;

  // Starts the engine and allocates its result buffer.
  ResultCode Init() override;
  ResultCode Process() override;
  // Resets the engine; the run under way (history, first frame) goes on.
  ResultCode Reset() override;
  // Frees the buffer and stops the engine.
  ResultCode DeInit() override;

  // rules::ApplyMargin, the margin the stage applies.
  static CropRect ApplyMargin(CropRect rect, float marginRatio, int32_t width, int32_t height) {
    return rules::ApplyMargin(rect, marginRatio, width, height);
  }

  // State of the current run, for inspection.
  int32_t HistorySize() const { return mHistoryNum; }
  const ResultHistoryEntry& HistoryEntry(int32_t index) const { return mResultHistory[index]; }
  int32_t FirstFrameNum() const { return mFirstFrameNum; }
  CropRect Crop() const { return {mCropLeft, mCropTop, mCropRight, mCropBottom}; }
  const AssessorDecision& LastDecision() const { return mDecision; }
  // The engine the stage drives and its handle, for inspection.
  const EngineApi& Engine() const { return mEngine; }
  const void* EngineHandle() const { return mEngineHandle; }

  ActionAssessor(const ActionAssessor&) = delete;
  ActionAssessor& operator=(const ActionAssessor&) = delete;

 private:
  ActionAssessor(ActionMetaData* metaData, const EngineApi& engine)
      : mActionMetaData(metaData), mEngine(engine) {}

  // Keeps the subject (rules::ChooseSubject) as the crop rectangle; returns
  // 2 when there is one, else 0 (the rectangle keeps its previous value).
  int32_t ChooseTarget(const ActionAssessProcessParams& params);
  // The weight of the candidate's place in the current run times its score.
  float WeightedScore(float score, int32_t frameNum) const;
  // The weight of that place and its slot (strides from the run's first
  // frame); false, with weight 0, past the slots.
  bool WeightOf(int32_t frameNum, float& weight, int64_t& slot) const;
  // The history entry with the highest weighted score, the oldest of equal
  // maxima; null when none is above -1.
  const ResultHistoryEntry* BestEntry() const;
  // Copies the best entry's result over the shared result when its weighted
  // score clears the threshold. False only when the copy fails.
  bool PublishBest(bool& published);
  void AppendHistory(float weightedScore, int32_t frameNum);
  void DropOldestHistory();

  ActionMetaData* mActionMetaData;
  int32_t mCropLeft = 0;
  int32_t mCropTop = 0;
  int32_t mCropRight = 0;
  int32_t mCropBottom = 0;

  // The engine's functions, and the container its init gave, stopped by
  // DeInit or, failing that, the destructor.
  EngineApi mEngine;
  void* mEngineHandle = nullptr;
  safemem::MallocPtr<ActionResult> mOrvikActionResult;
  // Never holds more than kHistoryLen entries, so it lives in the object.
  ResultHistoryEntry mResultHistory[kHistoryLen] = {};
  int32_t mHistoryNum = 0;
  int32_t mFirstFrameNum = -1;
  int32_t mWeightSlotNum = kWeightSlotNum;
  int32_t mHistoryLen = kHistoryLen;
  int32_t mMinFlushNum = kMinFlushNum;
  AssessorDecision mDecision;
};

}  // namespace QXActAssessAlgo
