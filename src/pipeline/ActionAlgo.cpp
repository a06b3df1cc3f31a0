#include "pipeline/ActionAlgo.h"

#include <cstdlib>
#include <new>

#include "config/DetectionConfig.h"
#include "diag/Log.h"
#include "stages/ActionAssessor.h"
#include "stages/ActionPostProcess.h"
#include "stages/ActionPreProcess.h"

namespace QXActAssessAlgo {

namespace {
constexpr const char* kTag = "ActionAlgo";

AlgoBase* CreatePreProcess(ActionMetaData* metaData) { return ActionPreProcess::create(metaData); }
AlgoBase* CreateAssessor(ActionMetaData* metaData) { return ActionAssessor::create(metaData); }
AlgoBase* CreatePostProcess(ActionMetaData* metaData) {
  return ActionPostProcess::create(metaData);
}
}  // namespace

StageFactory DefaultStageFactory() {
  return StageFactory{{CreatePreProcess, CreateAssessor, CreatePostProcess}};
}

ActionAlgo::ActionAlgo() : ActionAlgo(DefaultStageFactory()) {}

ActionAlgo::ActionAlgo(const StageFactory& factory)
    : mConfigPath(kDetectionConfigPath),
      mActionMetaData(DefaultActionMetaData()),
      mStageFactory(factory) {}

ActionAlgo::~ActionAlgo() {
  // After Deinit (or a failed Init) both calls find nothing left; they only
  // matter for an object destroyed straight after a successful Init.
  DestroyAlgoList();
  ReleaseBuffers();
  mAlgoList.clear();
}

ResultCode ActionAlgo::Init() {
  QXLOGI(kTag, "Init", "XML path:%s", mConfigPath.c_str());
  if (LoadDetectionConfig(mConfigPath.c_str(), mActionMetaData) != RC_Success) {
    return RC_Error;
  }
  if (mActionMetaData.windowStride <= 0) {
    QXLOGW(kTag, "Init", "windowStride = %d: no frame is sampled, the assessment is off!",
           mActionMetaData.windowStride);
  }

  const ResultCode created = CreateAlgoList();
  if (created != RC_Success) {
    QXLOGE(kTag, "Init", "CreateAlgoList failed! ret = %s", ResultCodeName(created));
    return RC_InitFailed;
  }

  mActionMetaData.orvikActionResult =
      static_cast<ActionResult*>(std::calloc(1, sizeof(ActionResult)));
  if (mActionMetaData.orvikActionResult == nullptr) {
    QXLOGE(kTag, "Init", "orvikActionResult calloc failed!");
    DestroyAlgoList();
    return RC_Error;
  }

  mActionMetaData.preFrameData = new (std::nothrow) PreFrameData();
  if (mActionMetaData.preFrameData == nullptr) {
    QXLOGE(kTag, "Init", "mActionMetaData.preFrameData calloc failed!");
    ReleaseBuffers();
    DestroyAlgoList();
    return RC_Error;
  }

  mActionMetaData.preFrameData->orvikActionResult =
      static_cast<ActionResult*>(std::calloc(1, sizeof(ActionResult)));
  if (mActionMetaData.preFrameData->orvikActionResult == nullptr) {
    QXLOGE(kTag, "Init", "preFrameData->orvikActionResult calloc failed!");
    ReleaseBuffers();
    DestroyAlgoList();
    return RC_Error;
  }

  for (auto it = mAlgoList.begin(); it != mAlgoList.end(); ++it) {
    const ResultCode ret = (*it)->Init();
    if (ret == RC_Success) continue;
    QXLOGE(kTag, "Init", "mAlgoList *it Init() failed! ret = %s", ResultCodeName(ret));
    // Undo the stages that did come up, latest first.
    while (it != mAlgoList.begin()) {
      --it;
      (void)(*it)->DeInit();
    }
    DestroyAlgoList();
    ReleaseBuffers();
    return RC_InitFailed;
  }
  return RC_Success;
}

ResultCode ActionAlgo::CreateAlgoList() {
  AlgoBase* stages[StageFactory::kStageNum] = {};
  bool complete = true;
  for (int i = 0; i < StageFactory::kStageNum; ++i) {
    stages[i] = mStageFactory.create[i] ? mStageFactory.create[i](&mActionMetaData) : nullptr;
    complete = complete && stages[i] != nullptr;
  }
  if (complete) {
    try {
      for (AlgoBase* stage : stages) mAlgoList.push_back(stage);
      return RC_Success;
    } catch (const std::bad_alloc&) {
      mAlgoList.clear();
    }
  }
  QXLOGE(kTag, "CreateAlgoList",
         "create stages failed! preProcess = %p, assessor = %p, postProcess = %p",
         static_cast<void*>(stages[0]), static_cast<void*>(stages[1]),
         static_cast<void*>(stages[2]));
  for (AlgoBase* stage : stages) delete stage;
  return RC_NullPointer;
}

ResultCode ActionAlgo::Process(ActionAssessProcessParams* processParams) {
  if (processParams == nullptr) {
    QXLOGE(kTag, "Process", "GetMetaData error: actionHandle is nullptr!");
    return RC_NullPointer;
  }
  mActionMetaData.processParams = processParams;
  for (AlgoBase* stage : mAlgoList) {
    if (stage == nullptr) {
      QXLOGE(kTag, "Process", "mAlgoList *it is nullptr");
      return RC_Error;
    }
    const ResultCode ret = stage->Process();
    if (ret != RC_Success) {
      QXLOGE(kTag, "Process", "mAlgoList *it Process() failed! ret = %s", ResultCodeName(ret));
      return RC_Error;
    }
  }
  return RC_Success;
}

ResultCode ActionAlgo::Reset() {
  for (AlgoBase* stage : mAlgoList) {
    if (stage == nullptr) {
      QXLOGE(kTag, "Reset", "mAlgoList *it is nullptr");
      return RC_Error;
    }
    const ResultCode ret = stage->Reset();
    if (ret != RC_Success) {
      QXLOGE(kTag, "Reset", "mAlgoList *it Reset() failed! ret = %s", ResultCodeName(ret));
      return RC_Error;
    }
  }
  return RC_Success;
}

ResultCode ActionAlgo::Deinit() {
  for (AlgoBase* stage : mAlgoList) {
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

void ActionAlgo::DestroyAlgoList() {
  for (AlgoBase*& stage : mAlgoList) {
    if (stage == nullptr) continue;
    delete stage;
    stage = nullptr;
  }
}

void ActionAlgo::ReleaseBuffers() {
  PreFrameData*& preFrameData = mActionMetaData.preFrameData;
  if (preFrameData != nullptr) {
    std::free(preFrameData->orvikActionResult);
    preFrameData->orvikActionResult = nullptr;
    delete preFrameData;
    preFrameData = nullptr;
  }
  std::free(mActionMetaData.orvikActionResult);
  mActionMetaData.orvikActionResult = nullptr;
}

}  // namespace QXActAssessAlgo
