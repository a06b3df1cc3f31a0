#pragma once
// Assessor stage: chooses and widens the subject box, runs the engine on the
// frames the stride selects, and publishes the best weighted candidate of
// the current run of candidates into the shared result.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "pipeline/ActionMetaData.h"
#include "pipeline/AlgoBase.h"

namespace QXActAssessAlgo {

// One candidate of the current run: the engine's result for the frame, its
// weighted score and the frame number.
struct ResultHistoryEntry {
  ActionResult result;
  float weightedScore;
  int32_t frameNum;
};
static_assert(sizeof(ResultHistoryEntry) == 2600, "ResultHistoryEntry is 2600 bytes");

// The crop rectangle in frame pixels; right and bottom exclusive.
struct CropRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

class ActionAssessor : public AlgoBase {
 public:
  static constexpr int32_t kWeightSlotNum = kGaussWeightNum;
  static constexpr int32_t kHistoryLen = 3;
  static constexpr int32_t kMinFlushNum = 2;

  // Null when the stage cannot be allocated.
  static ActionAssessor* create(ActionMetaData* metaData);
  // Frees the result buffer and stops the engine if DeInit did not.
  ~ActionAssessor() override;

  // Starts the engine and allocates its result buffer.
  ResultCode Init() override;
  ResultCode Process() override;
  // Resets the engine; the run under way (history, first frame) goes on.
  ResultCode Reset() override;
  // Frees the buffer and stops the engine.
  ResultCode DeInit() override;

  // Widens `rect` by `marginRatio` of its size on each side, within
  // 0 .. width and 0 .. height, in single precision. Each step uses the
  // edges already updated: right, then left, top, bottom.
  static CropRect ApplyMargin(CropRect rect, float marginRatio, int32_t width, int32_t height);

  // State of the current run, for inspection.
  int32_t HistorySize() const { return mHistoryNum; }
  const ResultHistoryEntry& HistoryEntry(int32_t index) const { return mResultHistory[index]; }
  int32_t FirstFrameNum() const { return mFirstFrameNum; }
  CropRect Crop() const { return {mCropLeft, mCropTop, mCropRight, mCropBottom}; }

  ActionAssessor(const ActionAssessor&) = delete;
  ActionAssessor& operator=(const ActionAssessor&) = delete;

 private:
  explicit ActionAssessor(ActionMetaData* metaData) : mActionMetaData(metaData) {}

  // Keeps the largest box of type 2 as the crop rectangle; returns 2 when
  // one was chosen, else 0 (the rectangle keeps its previous value).
  int32_t ChooseTarget(const ActionAssessProcessParams& params);
  // The weight of the candidate's place in the current run times its score.
  float WeightedScore(float score, int32_t frameNum) const;
  // The history entry with the highest weighted score, the oldest of equal
  // maxima; null when none is above -1.
  const ResultHistoryEntry* BestEntry() const;
  // Copies the best entry's result over the shared result when its weighted
  // score clears the threshold. False only when the copy fails.
  bool PublishBest(bool* published);
  void AppendHistory(float weightedScore, int32_t frameNum);
  void DropOldestHistory();

  ActionMetaData* mActionMetaData;
  int32_t mCropLeft = 0;
  int32_t mCropTop = 0;
  int32_t mCropRight = 0;
  int32_t mCropBottom = 0;
  struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
  };

  // The engine container, stopped by DeInit or, failing that, the destructor.
  void* mEngineHandle = nullptr;
  std::unique_ptr<ActionResult, FreeDeleter> mOrvikActionResult;
  // Never holds more than kHistoryLen entries, so it lives in the object.
  ResultHistoryEntry mResultHistory[kHistoryLen] = {};
  int32_t mHistoryNum = 0;
  int32_t mFirstFrameNum = -1;
  int32_t mWeightSlotNum = kWeightSlotNum;
  int32_t mHistoryLen = kHistoryLen;
  int32_t mMinFlushNum = kMinFlushNum;
};

}  // namespace QXActAssessAlgo
