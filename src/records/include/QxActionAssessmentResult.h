/*
 * libQxActionAssessment.so: the result codes, for C (C99 and later) and C++
 * (C++11 and later) callers.
 *
 * Every function returns 0 on success. The failure codes are 1 (RC_NG) and
 * a block starting at the most negative 32-bit value; 0x8000000B is a hole
 * in the block and has no name. QxActionAssessment.h includes this header.
 */
#ifndef QX_ACTION_ASSESSMENT_RESULT_H
#define QX_ACTION_ASSESSMENT_RESULT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The codes as signed 32-bit values: RC_Error is 0x80000000, RC_InitFailed
   0x8000000E. */
enum {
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
  /* 0x8000000B is a hole in the block. */
  RC_OpenFailed = INT32_MIN + 0xC,
  RC_RWFailed = INT32_MIN + 0xD,
  RC_InitFailed = INT32_MIN + 0xE
};

/* The name of a failure code, as the library's log messages print it: the
   constant's name, or "unknow error code" for any value without one
   (0 included: success has no name). A static text, never freed. Defined
   here so that the library exports nothing beyond its five functions. */
static inline const char* ActionAssessResultName(int32_t code) {
  static const char* const kBlockNames[] = {
      "RC_Error",           "RC_NoImplementation", "RC_NullPointer", "RC_OutOfMemory",
      "RC_NoEntity",        "RC_NoInterface",      "RC_Busy",        "RC_InvalidArgument",
      "RC_IndexOutOfRange", "RC_OutOfTime",        "RC_Retry",       "unknow error code",
      "RC_OpenFailed",      "RC_RWFailed",         "RC_InitFailed",
  };
  if (code == RC_NG) return "RC_NG";
  if (code >= RC_Error && code <= RC_InitFailed) {
    /* In range, the difference is 0..14: no overflow, and no cast. */
    return kBlockNames[code - RC_Error];
  }
  return "unknow error code";
}

#ifdef __cplusplus
}
#endif

#endif /* QX_ACTION_ASSESSMENT_RESULT_H */
