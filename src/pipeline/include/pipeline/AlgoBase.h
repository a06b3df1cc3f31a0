#pragma once
// The interface of one pipeline stage. A stage receives the driver's shared
// ActionMetaData when it is created and keeps it for its whole life; all
// per-frame input and output flows through that record, so no operation
// takes an argument.
#include "records/ResultCode.h"

namespace QXActAssessAlgo {

class AlgoBase {
 public:
  virtual ~AlgoBase() = default;
  virtual ResultCode Init() { return RC_Success; }
  virtual ResultCode Process() { return RC_Success; }
  virtual ResultCode Reset() { return RC_Success; }
  virtual ResultCode DeInit() { return RC_Success; }
};

}  // namespace QXActAssessAlgo
