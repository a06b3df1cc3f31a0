/*
 * Gives algorithm objects their default operations: Init stores a fixed-size block, while the
 * others just log and report success, leaving it untouched.
 */
#include "pipeline/BaseAlgo.h"

#include "diag/Log.h"
#include "safemem/SafeMem.h"

namespace {
constexpr const char* kTag = "CBaseAlgo";
}

// A non-null `info` must have kInfoSize readable bytes, because the copy takes the whole block.
ResultCode CBaseAlgo::Init(const void* info) {
  diag::LogDebug(kTag, "Enter Func: %s line: %d", "Init", __LINE__);
  // A null source clears the block, which is where it started.
  (void)memcpy_s(mInfo, sizeof(mInfo), info, sizeof(mInfo));
  return RC_Success;
}

ResultCode CBaseAlgo::Process() {
  diag::LogDebug(kTag, "Enter Func: %s line: %d", "Process", __LINE__);
  return RC_Success;
}

ResultCode CBaseAlgo::Deinit() {
  diag::LogDebug(kTag, "Enter Func: %s line: %d", "Deinit", __LINE__);
  return RC_Success;
}

ResultCode CBaseAlgo::PostProcess() {
  diag::LogDebug(kTag, "Enter Func: %s line: %d", "PostProcess", __LINE__);
  return RC_Success;
}
