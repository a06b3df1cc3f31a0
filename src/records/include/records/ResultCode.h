#pragma once
#include <cstdint>

// The codes and their names come from the public C header, so the caller's
// constants and the library's are the same values.
#include "QxActionAssessmentResult.h"

// Result of every pipeline operation: 0 is success, failures are 1 or the
// block starting at the most negative 32-bit value.
using ResultCode = int32_t;

// The name printed for a failure code; a static text, never freed.
inline const char* ResultCodeName(ResultCode code) { return ActionAssessResultName(code); }
