/*
 * Crops each frame to its subject, runs the engine on selected frames and decides which recent
 * candidate becomes the published result. Process seeds the shared result with the caller's
 * values, closes a run that the frame has left behind, then lets the engine add a candidate to a
 * short history. PublishBest serves both a broken run and a full history, copying the winner over
 * the shared result. Init must succeed before Process, as it supplies the engine handle and the
 * result buffer.
 */
#include "stages/ActionAssessor.h"

#include <cstdlib>
#include <new>

#include "QxActionAssessment.h"
#include "diag/Log.h"
#include "diag/Timer.h"
#include "engine/ActionAssessAPI.h"
#include "safemem/SafeMem.h"

namespace QXActAssessAlgo {

namespace {
constexpr const char* kTag = "ActionAssessor";
}  // namespace

ActionAssessor* ActionAssessor::create(ActionMetaData* metaData, const EngineApi& engine) {
  ActionAssessor* stage = new (std::nothrow) ActionAssessor(metaData, engine);
  if (stage == nullptr) QXLOGE(kTag, "create", "new assessorPtr failed!");
  return stage;
}

ActionAssessor::~ActionAssessor() {
  // The handle is null after DeInit or a failed allocation in Init, so an engine already stopped
  // there is not stopped again.
  if (mEngineHandle != nullptr) (void)mEngine.deInit(mEngineHandle);
}

ResultCode ActionAssessor::Init() {
  if (mEngine.init(&mEngineHandle) != 0) {
    QXLOGE(kTag, "Init", "%s init error!", "Init");
    return RC_Error;
  }
  mOrvikActionResult.reset(static_cast<ActionResult*>(std::calloc(1, sizeof(ActionResult))));
  if (mOrvikActionResult == nullptr) {
    QXLOGE(kTag, "Init", "malloc mOrvikActionResult failed!");
    (void)mEngine.deInit(mEngineHandle);
    mEngineHandle = nullptr;
    return RC_Error;
  }
  return RC_Success;
}

int32_t ActionAssessor::ChooseTarget(const ActionAssessProcessParams& params) {
  const int32_t subject = rules::ChooseSubject(params.objectInfo, params.objectNum);
  // Returning before the assignments leaves the earlier rectangle in place; the 0 is what keeps
  // Process from running the engine on it.
  if (subject < 0) return 0;
  const ActionAssessObjectInfo& object = params.objectInfo[subject];
  mCropLeft = object.left;
  mCropTop = object.top;
  mCropRight = object.right;
  mCropBottom = object.bottom;
  return rules::kSubjectType;
}

bool ActionAssessor::WeightOf(int32_t frameNum, float& weight, int64_t& slot) const {
  weight = 0.0f;
  // The slot is tested against the configured slot count and against the table's own length, so
  // the index below stays inside gaussWeightMap. With stride 5 and a run starting at frame 100,
  // frame 110 lies 10 frames in and takes slot 2.
  if (!rules::WeightSlot(frameNum, mFirstFrameNum, mActionMetaData->detection.windowStride,
                         mWeightSlotNum, slot) ||
      slot >= kGaussWeightNum) {
    return false;
  }
  weight = mActionMetaData->detection.gaussWeightMap[slot];
  return true;
}

float ActionAssessor::WeightedScore(float score, int32_t frameNum) const {
  float weight = 0.0f;
  int64_t slot = -1;
  // Past the slots the weighted score is 0 whatever the score (even NaN).
  return WeightOf(frameNum, weight, slot) ? weight * score : 0.0f;
}

const ResultHistoryEntry* ActionAssessor::BestEntry() const {
  const int32_t best = rules::BestEntryIndex(mResultHistory, mHistoryNum);
  return best < 0 ? nullptr : &mResultHistory[best];
}

bool ActionAssessor::PublishBest(bool& published) {
  published = false;
  const ResultHistoryEntry* best = BestEntry();
  // Recorded before the threshold test, so the decision shows the best score of a rejected run
  // too.
  if (best != nullptr) mDecision.bestWeightedScore = best->weightedScore;
  if (best == nullptr ||
      !rules::ClearsThreshold(best->weightedScore, mActionMetaData->detection.gaussConfThresh)) {
    return true;
  }
  // Only the first entry is copied. A run without a good enough best has already returned true
  // above with published false, so a false return means a failed copy and not a rejected run.
  if (memcpy_s(&mActionMetaData->orvikActionResult->entries[0], sizeof(ActionResultEntry),
               &best->result.entries[0], sizeof(ActionResultEntry)) != kSafeMemOk) {
    QXLOGE_LINE(kTag, "Process", "Line %d: memcpy_s failed!");
    return false;
  }
  published = true;
  mDecision.published = best->result.entries[0].bmID;
  return true;
}

void ActionAssessor::AppendHistory(float weightedScore, int32_t frameNum) {
  // Only a frame that failed after its append can leave a full history.
  if (mHistoryNum == kHistoryLen) DropOldestHistory();
  ResultHistoryEntry& entry = mResultHistory[mHistoryNum++];
  // Copies the whole result, because the engine is handed the same buffer again on its next run.
  entry.result = *mOrvikActionResult;
  entry.weightedScore = weightedScore;
  entry.frameNum = frameNum;
}

void ActionAssessor::DropOldestHistory() {
  // Shifts the entries down one place, keeping them oldest first; BestEntry relies on that order
  // for ties and the run break reads the newest at the end. Needs at least one entry, or the count
  // would go negative.
  for (int32_t i = 1; i < mHistoryNum; ++i) mResultHistory[i - 1] = mResultHistory[i];
  --mHistoryNum;
}

ResultCode ActionAssessor::Process() {
  diag::TimedSection section(kTag, "ActionAssessor_Process");
  using Decision = AssessorDecision;
  // Starts from defaults, so nothing from the previous frame's decision shows through, even when
  // this frame returns early with an error.
  mDecision = Decision();
  const ActionAssessProcessParams& params = *mActionMetaData->processParams;
  ActionResult& shared = *mActionMetaData->orvikActionResult;
  const int32_t stride = mActionMetaData->detection.windowStride;

  const uint8_t* imgData = params.img->data;
  const int32_t width = params.img->imgWidth;
  const int32_t height = params.img->imgHeight;
  const int32_t angle = mActionMetaData->rotationAngle;
  const int32_t frameNum = rules::FrameNumber(params.timeStamp);

  const int32_t targetType = ChooseTarget(params);
  const CropRect crop = ApplyMargin(Crop(), mActionMetaData->detection.MarginRatio, width, height);
  mCropLeft = crop.left;
  mCropTop = crop.top;
  mCropRight = crop.right;
  mCropBottom = crop.bottom;

  // What the caller holds is what it gets back unless this frame decides.
  ActionResultEntry& published = shared.entries[0];
  published.bmScore = params.bmScore;
  published.bmID = params.bmID;
  published.cls = params.cls;
  published.clsConf[0] = params.clsConf[0];
  published.clsConf[1] = params.clsConf[1];

  QXLOGD(kTag, "Process", "mFrameNum %d, mCropLeft %d, mCropTop %d, mCropRight %d, mCropBottom %d",
         frameNum, mCropLeft, mCropTop, mCropRight, mCropBottom);

  // A candidate more than one stride after the newest one ends the run.
  bool flushed = false;
  // Tested on every frame, with or without a subject, so a run can end on a frame that the engine
  // skips. With stride 5 and the newest candidate at frame 100, frame 105 continues the run and
  // frame 106 ends it.
  if (mHistoryNum >= 1 &&
      rules::EndsRun(frameNum, mResultHistory[mHistoryNum - 1].frameNum, stride)) {
    mDecision.brokenRunEntries = mHistoryNum;
    mDecision.runBreak = Decision::RunBreak::kTooShort;
    if (mHistoryNum >= mMinFlushNum) {
      if (!PublishBest(flushed)) return RC_Error;
      mDecision.runBreak =
          flushed ? Decision::RunBreak::kPublished : Decision::RunBreak::kBelowThreshold;
    }
    // The history is emptied whether or not its best was published. The -1 makes the next
    // candidate the first frame of a new run, so its weight is counted from there.
    mHistoryNum = 0;
    mFirstFrameNum = -1;
  }

  const bool engineFrame =
      rules::IsStrideFrame(frameNum, stride) && targetType == rules::kSubjectType;
  mDecision.engineRan = engineFrame;
  if (engineFrame) {
    QXLOGI(kTag, "Process",
           "ActionAssessor input params: [width = %d, height = %d, angle = %d, mFrameNum = %d]",
           width, height, angle, frameNum);
    if (mEngine.process(mEngineHandle, imgData, width, height, mCropLeft, mCropTop, mCropRight,
                        mCropBottom, angle, frameNum, mOrvikActionResult.get()) != 0) {
      QXLOGE(kTag, "Process", "QXActionAssess_Process failed!");
      return RC_Error;
    }
    // A best moment the run break just published stands in this frame's
    // result; only a frame that published nothing reports none.
    if (!flushed) SetNoneState(published);

    // A bmID of -1 means the engine found no candidate; the history and the run's first frame then
    // stay as they are.
    if (mOrvikActionResult->entries[0].bmID != -1) {
      if (mFirstFrameNum == -1) mFirstFrameNum = frameNum;
      const float weightedScore = WeightedScore(mOrvikActionResult->entries[0].bmScore, frameNum);
      mDecision.candidate = true;
      mDecision.weightedScore = weightedScore;
      (void)WeightOf(frameNum, mDecision.weight, mDecision.strideSlot);
      mDecision.candidateOutcome = Decision::Candidate::kRunOpen;
      AppendHistory(weightedScore, frameNum);
      // When the full history's best is not published, its entries stay until the end of Process,
      // where the oldest is dropped. Two of three remain, so the next candidate fills it again and
      // the best is sought over a sliding window.
      if (mHistoryNum >= mHistoryLen) {
        bool chosen = false;
        if (!PublishBest(chosen)) return RC_Error;
        if (chosen) mHistoryNum = 0;
        mDecision.candidateOutcome =
            chosen ? Decision::Candidate::kPublished : Decision::Candidate::kBelowThreshold;
      }
    }
  }

  // Follows whatever the entry holds by now, so on a frame without an engine run the caller's own
  // bmID, if not -1, also counts as one action.
  shared.actionCount = published.bmID != -1 ? 1 : 0;
  section.Succeed();
  if (mHistoryNum >= mHistoryLen) DropOldestHistory();
  mDecision.historySize = mHistoryNum;
  mDecision.runFirstFrame = mFirstFrameNum;
  return RC_Success;
}

ResultCode ActionAssessor::Reset() {
  if (mEngine.reset(mEngineHandle) != 0) {
    QXLOGE(kTag, "Reset", "QXActionAssessReset Fail.");
    return RC_Error;
  }
  QXLOGD(kTag, "Reset", "ActionAssessor Reset Sucess.");
  return RC_Success;
}

ResultCode ActionAssessor::DeInit() {
  mOrvikActionResult.reset();
  const int32_t ret = mEngine.deInit(mEngineHandle);
  // Cleared even when deInit reports a failure, so the destructor does not try again.
  mEngineHandle = nullptr;
  if (ret != 0) {
    QXLOGE(kTag, "DeInit", "QXActionAssessDeInit failed!");
    return RC_Error;
  }
  return RC_Success;
}

}  // namespace QXActAssessAlgo
