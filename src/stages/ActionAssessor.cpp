#include "stages/ActionAssessor.h"

#include <cstdlib>
#include <limits>
#include <new>

#include "QxActionAssessment.h"
#include "diag/Log.h"
#include "diag/Timer.h"
#include "engine/ActionAssessAPI.h"
#include "safemem/SafeMem.h"

namespace QXActAssessAlgo {

namespace {
constexpr const char* kTag = "ActionAssessor";
constexpr int32_t kSubjectType = 2;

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

// (right - left) * (bottom - top) without overflow: saturates at the int64
// range, keeping the product's sign.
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
}  // namespace

ActionAssessor* ActionAssessor::create(ActionMetaData* metaData, const EngineApi& engine) {
  ActionAssessor* stage = new (std::nothrow) ActionAssessor(metaData, engine);
  if (stage == nullptr) QXLOGE(kTag, "create", "new assessorPtr failed!");
  return stage;
}

ActionAssessor::~ActionAssessor() {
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

CropRect ActionAssessor::ApplyMargin(CropRect rect, float marginRatio, int32_t width,
                                     int32_t height) {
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

int32_t ActionAssessor::ChooseTarget(const ActionAssessProcessParams& params) {
  int32_t targetType = 0;
  // 64-bit: box areas of 32-bit edges do not fit in 32 bits.
  int64_t maxArea = 0;
  // The record holds QXAA_MAX_OBJECT_NUM entries whatever objectNum says.
  int32_t count = params.objectNum;
  if (count < 0) count = 0;
  if (count > QXAA_MAX_OBJECT_NUM) count = QXAA_MAX_OBJECT_NUM;
  for (int32_t i = 0; i < count; ++i) {
    const ActionAssessObjectInfo& object = params.objectInfo[i];
    if (object.type != kSubjectType) continue;
    const int64_t area = BoxArea(object.left, object.top, object.right, object.bottom);
    if (area <= maxArea) continue;
    targetType = kSubjectType;
    maxArea = area;
    mCropLeft = object.left;
    mCropTop = object.top;
    mCropRight = object.right;
    mCropBottom = object.bottom;
  }
  return targetType;
}

bool ActionAssessor::WeightOf(int32_t frameNum, float* weight, int64_t* slot) const {
  *weight = 0.0f;
  *slot = -1;
  const int64_t stride = mActionMetaData->windowStride;
  if (stride <= 0) return false;
  const int64_t distance = static_cast<int64_t>(frameNum) - mFirstFrameNum;
  // Frame numbers that ran backwards within the run give a negative slot.
  *slot = distance / stride;
  if (distance >= stride * mWeightSlotNum) return false;
  if (*slot < 0 || *slot >= mWeightSlotNum || *slot >= kGaussWeightNum) return false;
  *weight = mActionMetaData->gaussWeightMap[*slot];
  return true;
}

float ActionAssessor::WeightedScore(float score, int32_t frameNum) const {
  float weight = 0.0f;
  int64_t slot = -1;
  // Past the slots the weighted score is 0 whatever the score (even NaN).
  return WeightOf(frameNum, &weight, &slot) ? weight * score : 0.0f;
}

const ResultHistoryEntry* ActionAssessor::BestEntry() const {
  const ResultHistoryEntry* best = nullptr;
  float bestScore = -1.0f;
  for (int32_t i = 0; i < mHistoryNum; ++i) {
    if (mResultHistory[i].weightedScore > bestScore) {
      bestScore = mResultHistory[i].weightedScore;
      best = &mResultHistory[i];
    }
  }
  return best;
}

bool ActionAssessor::PublishBest(bool* published) {
  *published = false;
  const ResultHistoryEntry* best = BestEntry();
  if (best != nullptr) mDecision.bestWeightedScore = best->weightedScore;
  if (best == nullptr || !(best->weightedScore > mActionMetaData->gaussConfThresh)) return true;
  if (memcpy_s(&mActionMetaData->orvikActionResult->entries[0], sizeof(ActionResultEntry),
               &best->result.entries[0], sizeof(ActionResultEntry)) != kSafeMemOk) {
    QXLOGE_LINE(kTag, "Process", "Line %d: memcpy_s failed!");
    return false;
  }
  *published = true;
  mDecision.published = best->result.entries[0].bmID;
  return true;
}

void ActionAssessor::AppendHistory(float weightedScore, int32_t frameNum) {
  // Only a frame that failed after its append can leave a full history.
  if (mHistoryNum == kHistoryLen) DropOldestHistory();
  ResultHistoryEntry& entry = mResultHistory[mHistoryNum++];
  entry.result = *mOrvikActionResult;
  entry.weightedScore = weightedScore;
  entry.frameNum = frameNum;
}

void ActionAssessor::DropOldestHistory() {
  for (int32_t i = 1; i < mHistoryNum; ++i) mResultHistory[i - 1] = mResultHistory[i];
  --mHistoryNum;
}

ResultCode ActionAssessor::Process() {
  diag::TimedSection section(kTag, "ActionAssessor_Process");
  using Decision = AssessorDecision;
  mDecision = Decision();
  const ActionAssessProcessParams& params = *mActionMetaData->processParams;
  ActionResult& shared = *mActionMetaData->orvikActionResult;
  const int32_t stride = mActionMetaData->windowStride;

  const uint8_t* imgData = params.img->data;
  const int32_t width = params.img->imgWidth;
  const int32_t height = params.img->imgHeight;
  const int32_t angle = mActionMetaData->rotationAngle;
  const int32_t frameNum = static_cast<int32_t>(static_cast<uint32_t>(params.timeStamp));

  const int32_t targetType = ChooseTarget(params);
  const CropRect crop = ApplyMargin(Crop(), mActionMetaData->MarginRatio, width, height);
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
  if (mHistoryNum >= 1 &&
      static_cast<int64_t>(frameNum) - mResultHistory[mHistoryNum - 1].frameNum > stride) {
    mDecision.brokenRunEntries = mHistoryNum;
    mDecision.runBreak = Decision::RunBreak::kTooShort;
    if (mHistoryNum >= mMinFlushNum) {
      if (!PublishBest(&flushed)) return RC_Error;
      mDecision.runBreak =
          flushed ? Decision::RunBreak::kPublished : Decision::RunBreak::kBelowThreshold;
    }
    mHistoryNum = 0;
    mFirstFrameNum = -1;
  }

  const bool engineFrame = stride > 0 && frameNum % stride == 0 && targetType == kSubjectType;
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

    if (mOrvikActionResult->entries[0].bmID != -1) {
      if (mFirstFrameNum == -1) mFirstFrameNum = frameNum;
      const float weightedScore = WeightedScore(mOrvikActionResult->entries[0].bmScore, frameNum);
      mDecision.candidate = true;
      mDecision.weightedScore = weightedScore;
      (void)WeightOf(frameNum, &mDecision.weight, &mDecision.strideSlot);
      mDecision.candidateOutcome = Decision::Candidate::kRunOpen;
      AppendHistory(weightedScore, frameNum);
      if (mHistoryNum >= mHistoryLen) {
        bool chosen = false;
        if (!PublishBest(&chosen)) return RC_Error;
        if (chosen) mHistoryNum = 0;
        mDecision.candidateOutcome =
            chosen ? Decision::Candidate::kPublished : Decision::Candidate::kBelowThreshold;
      }
    }
  }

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
  mEngineHandle = nullptr;
  if (ret != 0) {
    QXLOGE(kTag, "DeInit", "QXActionAssessDeInit failed!");
    return RC_Error;
  }
  return RC_Success;
}

}  // namespace QXActAssessAlgo
