#include "pipeline/ActionAlgo.h"

#include <cstdlib>
#include <new>

#include "config/DetectionConfig.h"
#include "diag/Log.h"

namespace QXActAssessAlgo {

namespace {
constexpr const char* kTag = "ActionAlgo";

ActionResult* AllocateResult() {
  return static_cast<ActionResult*>(std::calloc(1, sizeof(ActionResult)));
}

// Destroys every stage in list order; the list keeps its (now null) nodes.
void DestroyStages(ActionAlgo::StageList& list) {
  for (std::unique_ptr<AlgoBase>& stage : list) stage.reset();
}

// The stages Init has created and not yet handed to the driver, destroyed
// in list order if Init stops early.
struct PendingStages {
  PendingStages() = default;
  ~PendingStages() { DestroyStages(list); }
  PendingStages(const PendingStages&) = delete;
  PendingStages& operator=(const PendingStages&) = delete;
  ActionAlgo::StageList list;
};

// Puts `record` in the place of the driver's record for the stages' Init,
// and the earlier contents back unless Init commits, however it ends.
class RecordSwap {
 public:
  RecordSwap(ActionMetaData& target, const ActionMetaData& record)
      : mTarget(target), mEarlier(target) {
    mTarget = record;
  }
  ~RecordSwap() {
    if (!mCommitted) mTarget = mEarlier;
  }
  void Commit() { mCommitted = true; }

  RecordSwap(const RecordSwap&) = delete;
  RecordSwap& operator=(const RecordSwap&) = delete;

 private:
  ActionMetaData& mTarget;
  const ActionMetaData mEarlier;
  bool mCommitted = false;
};

// Runs one step (`name`, the function the messages name) of every stage in
// order, stopping at the first failure.
ResultCode RunStages(const ActionAlgo::StageList& list, const char* name,
                     ResultCode (AlgoBase::*step)()) {
  for (const std::unique_ptr<AlgoBase>& stage : list) {
    if (stage == nullptr) {
      QXLOGE(kTag, name, "mAlgoList *it is nullptr");
      return RC_Error;
    }
    const ResultCode ret = ((*stage).*step)();
    if (ret != RC_Success) {
      QXLOGE(kTag, name, "mAlgoList *it %s() failed! ret = %s", name, ResultCodeName(ret));
      return RC_Error;
    }
  }
  return RC_Success;
}
}  // namespace

ActionAlgo::ActionAlgo(const StageFactory& factory)
    : mConfigPath(kDetectionConfigPath),
      mActionMetaData(DefaultActionMetaData()),
      mStageFactory(factory) {}

ActionAlgo::~ActionAlgo() {
  // After Deinit (or a failed Init) both calls find nothing left; they only
  // matter for an object destroyed straight after a successful Init.
  DestroyAlgoList();
  ReleaseBuffers();
}

ResultCode ActionAlgo::Init() {
  QXLOGI(kTag, "Init", "XML path:%s", mConfigPath.c_str());
  DetectionSettings settings;
  if (LoadDetectionConfig(mConfigPath.c_str(), settings) != RC_Success) {
    return RC_Error;
  }
  return Init(settings);
}

ResultCode ActionAlgo::Init(const DetectionSettings& settings) {
  // Everything is built into locals, which release it on the way out, and
  // handed to the driver once the stages are up: a failed Init leaves the
  // driver as it found it.
  ActionMetaData prepared = mActionMetaData;
  prepared.detection = settings;
  if (prepared.detection.windowStride <= 0) {
    QXLOGW(kTag, "Init", "windowStride = %d: no frame is sampled, the assessment is off!",
           prepared.detection.windowStride);
  }

  // Declared first, released last: the stages go before the buffers their
  // metadata points to.
  ResultBuffer result;
  std::unique_ptr<PreFrameData> preFrameData;
  ResultBuffer preFrameResult;
  PendingStages stages;
  const ResultCode created = CreateAlgoList(stages.list);
  if (created != RC_Success) {
    QXLOGE(kTag, "Init", "CreateAlgoList failed! ret = %s", ResultCodeName(created));
    return RC_InitFailed;
  }

  result.reset(AllocateResult());
  if (result == nullptr) {
    QXLOGE(kTag, "Init", "orvikActionResult calloc failed!");
    return RC_Error;
  }
  preFrameData.reset(new (std::nothrow) PreFrameData());
  if (preFrameData == nullptr) {
    QXLOGE(kTag, "Init", "mActionMetaData.preFrameData calloc failed!");
    return RC_Error;
  }
  preFrameResult.reset(AllocateResult());
  if (preFrameResult == nullptr) {
    QXLOGE(kTag, "Init", "preFrameData->orvikActionResult calloc failed!");
    return RC_Error;
  }
  preFrameData->orvikActionResult = preFrameResult.get();
  prepared.orvikActionResult = result.get();
  prepared.preFrameData = preFrameData.get();

  // The stages come up on the record they were created with, which holds
  // the new settings and buffers from here on.
  RecordSwap record(mActionMetaData, prepared);
  for (auto it = stages.list.begin(); it != stages.list.end(); ++it) {
    const ResultCode ret = (*it)->Init();
    if (ret == RC_Success) continue;
    QXLOGE(kTag, "Init", "mAlgoList *it Init() failed! ret = %s", ResultCodeName(ret));
    // Undo the stages that did come up, latest first.
    while (it != stages.list.begin()) {
      --it;
      (void)(*it)->DeInit();
    }
    return RC_InitFailed;
  }

  record.Commit();
  mAlgoList.splice(mAlgoList.end(), stages.list);
  mResult = std::move(result);
  mPreFrameData = std::move(preFrameData);
  mPreFrameResult = std::move(preFrameResult);
  return RC_Success;
}

ResultCode ActionAlgo::CreateAlgoList(StageList& list) {
  std::unique_ptr<AlgoBase> stages[StageFactory::kStageNum];
  bool complete = true;
  for (int i = 0; i < StageFactory::kStageNum; ++i) {
    if (mStageFactory.create[i] != nullptr)
      stages[i].reset(mStageFactory.create[i](&mActionMetaData, mStageFactory.engine));
    complete = complete && stages[i] != nullptr;
  }
  if (!complete) {
    QXLOGE(kTag, "CreateAlgoList",
           "create stages failed! preProcess = %p, assessor = %p, postProcess = %p",
           static_cast<void*>(stages[0].get()), static_cast<void*>(stages[1].get()),
           static_cast<void*>(stages[2].get()));
    for (std::unique_ptr<AlgoBase>& stage : stages) stage.reset();  // in list order
    return RC_NullPointer;
  }
  for (std::unique_ptr<AlgoBase>& stage : stages) list.push_back(std::move(stage));
  return RC_Success;
}

ResultCode ActionAlgo::Process(ActionAssessProcessParams* processParams) {
  if (processParams == nullptr) {
    QXLOGE(kTag, "Process", "GetMetaData error: actionHandle is nullptr!");
    return RC_NullPointer;
  }
  mActionMetaData.processParams = processParams;
  return RunStages(mAlgoList, "Process", &AlgoBase::Process);
}

ResultCode ActionAlgo::Reset() { return RunStages(mAlgoList, "Reset", &AlgoBase::Reset); }

ResultCode ActionAlgo::Deinit() {
  for (const std::unique_ptr<AlgoBase>& stage : mAlgoList) {
    if (stage == nullptr) continue;
    const ResultCode ret = stage->DeInit();
    if (ret != RC_Success) {
      QXLOGE(kTag, "Deinit", "mAlgoList *it DeInit() failed! ret = %s", ResultCodeName(ret));
    }
  }
  DestroyAlgoList();
  ReleaseBuffers();
  return RC_Success;
}

void ActionAlgo::DestroyAlgoList() { DestroyStages(mAlgoList); }

void ActionAlgo::ReleaseBuffers() {
  if (mPreFrameData != nullptr) mPreFrameData->orvikActionResult = nullptr;
  mPreFrameResult.reset();
  mPreFrameData.reset();
  mActionMetaData.preFrameData = nullptr;
  mResult.reset();
  mActionMetaData.orvikActionResult = nullptr;
}

}  // namespace QXActAssessAlgo
