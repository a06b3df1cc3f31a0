#pragma once
#include <cstdint>

// Result of every pipeline operation: 0 is success, failures are 1 or the
// block starting at the most negative 32-bit value.
using ResultCode = int32_t;

enum : int32_t {
  RC_Success = 0,
  RC_NG = 1,
  RC_Error = INT32_MIN,
  RC_NoImplementation = INT32_MIN + 0x1,
  RC_NullPointer = INT32_MIN + 0x2,
  RC_OutOfMemory = INT32_MIN + 0x3,
  RC_NoEntity = INT32_MIN + 0x4,
  RC_NoInterface = INT32_MIN + 0x5,
  RC_Busy = INT32_MIN + 0x6,
  RC_InvalidArgument = INT32_MIN + 0x7,
  RC_IndexOutOfRange = INT32_MIN + 0x8,
  RC_OutOfTime = INT32_MIN + 0x9,
  RC_Retry = INT32_MIN + 0xA,
  // 0x8000000B is a hole in the block.
  RC_OpenFailed = INT32_MIN + 0xC,
  RC_RWFailed = INT32_MIN + 0xD,
  RC_InitFailed = INT32_MIN + 0xE,
};

// The name printed for a failure code; a static text, never freed.
inline const char* ResultCodeName(ResultCode code) {
  static const char* const kBlockNames[] = {
      "RC_Error",           "RC_NoImplementation", "RC_NullPointer", "RC_OutOfMemory",
      "RC_NoEntity",        "RC_NoInterface",      "RC_Busy",        "RC_InvalidArgument",
      "RC_IndexOutOfRange", "RC_OutOfTime",        "RC_Retry",       "unknow error code",
      "RC_OpenFailed",      "RC_RWFailed",         "RC_InitFailed",
  };
  if (code == RC_NG) return "RC_NG";
  if (code >= RC_Error && code <= RC_InitFailed) {
    return kBlockNames[static_cast<int64_t>(code) - RC_Error];
  }
  return "unknow error code";
}
