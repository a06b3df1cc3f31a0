#pragma once
// Post-stage: copies the frame's action result back into the caller's record
// and logs the result line (preceded by the capture line for category 0).
#include <cstddef>

#include "pipeline/ActionMetaData.h"
#include "pipeline/AlgoBase.h"

namespace QXActAssessAlgo {

class ActionPostProcess : public AlgoBase {
 public:
  // Null when the stage cannot be allocated.
  static ActionPostProcess* create(ActionMetaData* metaData);

  ResultCode Init() override { return RC_Success; }
  // Never fails.
  ResultCode Process() override;
  ResultCode Reset() override { return RC_Success; }
  ResultCode DeInit() override { return RC_Success; }

  // Enough for the longest line: every float printed with "%f" at its
  // largest magnitude and both 64-bit integers at their widest.
  static constexpr size_t kResultTextSize = 512;

 private:
  explicit ActionPostProcess(ActionMetaData* metaData) : mActionMetaData(metaData) {}

  ActionMetaData* mActionMetaData;
};

}  // namespace QXActAssessAlgo
