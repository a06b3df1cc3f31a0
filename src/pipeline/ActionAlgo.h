#pragma once
// The pipeline driver behind the caller's handle: owns the detection
// configuration, the metadata record all stages share and the ordered stage
// list (orientation, assessor, post-stage).
#include <list>
#include <string>

#include "interface/ResultCode.h"
#include "pipeline/ActionRecords.h"
#include "pipeline/AlgoBase.h"
#include "pipeline/BaseAlgo.h"

namespace QXActAssessAlgo {

// Creates one stage bound to the driver's metadata; null when it cannot.
using StageCreateFn = AlgoBase* (*)(ActionMetaData* metaData);

// The three stages in execution order. The default is the production
// pipeline; tests hand in stages of their own.
struct StageFactory {
  static constexpr int kStageNum = 3;
  StageCreateFn create[kStageNum];
};
StageFactory DefaultStageFactory();

class ActionAlgo : public CBaseAlgo {
 public:
  ActionAlgo();
  explicit ActionAlgo(const StageFactory& factory);
  ~ActionAlgo() override;

  // Loads the detection configuration, creates the stages and the shared
  // result buffers and initialises the stages in order. 0, RC_Error
  // (configuration or buffers) or RC_InitFailed (stages).
  ResultCode Init();
  // Runs every stage on the caller's record, stopping at the first failure.
  ResultCode Process(ActionAssessProcessParams* processParams);
  ResultCode Reset();
  // Tears every stage down and releases the buffers; always 0.
  ResultCode Deinit() override;

  const ActionMetaData& MetaData() const { return mActionMetaData; }
  const std::list<AlgoBase*>& AlgoList() const { return mAlgoList; }
  const std::string& ConfigPath() const { return mConfigPath; }

  ActionAlgo(const ActionAlgo&) = delete;
  ActionAlgo& operator=(const ActionAlgo&) = delete;

 private:
  ResultCode CreateAlgoList();
  // Destroys every stage; the list keeps its (now null) nodes.
  void DestroyAlgoList();
  void ReleaseBuffers();

  std::string mConfigPath;
  std::list<AlgoBase*> mAlgoList;
  ActionMetaData mActionMetaData;
  StageFactory mStageFactory;
};

}  // namespace QXActAssessAlgo
