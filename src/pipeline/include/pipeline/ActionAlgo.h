#pragma once
// The pipeline driver behind the caller's handle: owns the detection
// configuration, the metadata record all stages share and the ordered stage
// list (orientation, assessor, post-stage).
#include <list>
#include <memory>
#include <string>

#include "config/DetectionConfig.h"
#include "engine/ActionAssessAPI.h"
#include "pipeline/ActionMetaData.h"
#include "pipeline/AlgoBase.h"
#include "pipeline/BaseAlgo.h"
#include "records/ResultCode.h"
#include "safemem/Ownership.h"

namespace QXActAssessAlgo {

// Creates one stage bound to the driver's metadata, driving `engine` if it
// runs the engine; null when it cannot.
using StageCreateFn = AlgoBase* (*)(ActionMetaData* metaData, const EngineApi& engine);

// The three stages in execution order: orientation, assessor, post-stage,
// and the engine they are created with. The library's entry points hand in
// the production stages and engine; tests and tools hand in their own. The
// driver only passes the engine on.
struct StageFactory {
  static constexpr int kStageNum = 3;
  StageCreateFn create[kStageNum];
  EngineApi engine;
};

class ActionAlgo : public CBaseAlgo {
 public:
  using StageList = std::list<std::unique_ptr<AlgoBase>>;

  explicit ActionAlgo(const StageFactory& factory);
  // Releases whatever a successful Init left when Deinit was not called.
  ~ActionAlgo() override;

  // Init and Process below hide the base operations of the same names,
  // which keep their base behaviour and are not called by the pipeline.
  using CBaseAlgo::Init;
  using CBaseAlgo::Process;

  // Loads the detection configuration, creates the stages and the shared
  // result buffers and initialises the stages in order. 0, RC_Error
  // (configuration or buffers) or RC_InitFailed (stages).
  ResultCode Init();
  // The same with the detection values given instead of read from the
  // configuration file (for tools that try many values on one clip).
  ResultCode Init(const DetectionSettings& settings);
  // Runs every stage on the caller's record, stopping at the first failure.
  ResultCode Process(ActionAssessProcessParams* processParams);
  ResultCode Reset();
  // Tears every stage down and releases the buffers; always 0.
  ResultCode Deinit() override;

  const ActionMetaData& MetaData() const { return mActionMetaData; }
  const StageList& AlgoList() const { return mAlgoList; }
  const std::string& ConfigPath() const { return mConfigPath; }

  ActionAlgo(const ActionAlgo&) = delete;
  ActionAlgo& operator=(const ActionAlgo&) = delete;

 private:
  // Creates the three stages, bound to the driver's metadata, into `list`.
  ResultCode CreateAlgoList(StageList& list);
  // Destroys every stage; the list keeps its (now null) nodes.
  void DestroyAlgoList();
  void ReleaseBuffers();

  using ResultBuffer = safemem::MallocPtr<ActionResult>;

  std::string mConfigPath;
  StageList mAlgoList;
  ActionMetaData mActionMetaData;
  StageFactory mStageFactory;
  // The owners of the buffers mActionMetaData points to.
  ResultBuffer mResult;
  std::unique_ptr<PreFrameData> mPreFrameData;
  ResultBuffer mPreFrameResult;
};

}  // namespace QXActAssessAlgo
