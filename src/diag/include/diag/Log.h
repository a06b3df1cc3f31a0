#pragma once
// The library's four log levels. Messages follow the caller convention: the
// format starts with "[%-13.13s, %3d] " and the first two arguments are the
// calling function's name and the source line; the QXLOG* macros add both.

#include "diag/LogFormat.h"

namespace diag {

void LogDebug(const char* moduleTag, const char* format, ...) QXAA_PRINTF_FORMAT(2, 3);
void LogInfo(const char* moduleTag, const char* format, ...) QXAA_PRINTF_FORMAT(2, 3);
void LogWarning(const char* moduleTag, const char* format, ...) QXAA_PRINTF_FORMAT(2, 3);
void LogError(const char* moduleTag, const char* format, ...) QXAA_PRINTF_FORMAT(2, 3);

}  // namespace diag

#define QXLOGD(tag, func, fmt, ...) \
  ::diag::LogDebug(tag, QXAA_LOG_PREFIX fmt, func, __LINE__, ##__VA_ARGS__)
#define QXLOGI(tag, func, fmt, ...) \
  ::diag::LogInfo(tag, QXAA_LOG_PREFIX fmt, func, __LINE__, ##__VA_ARGS__)
#define QXLOGW(tag, func, fmt, ...) \
  ::diag::LogWarning(tag, QXAA_LOG_PREFIX fmt, func, __LINE__, ##__VA_ARGS__)
#define QXLOGE(tag, func, fmt, ...) \
  ::diag::LogError(tag, QXAA_LOG_PREFIX fmt, func, __LINE__, ##__VA_ARGS__)

// Messages whose text repeats the source line ("Line %d: memcpy_s failed!").
#define QXLOGE_LINE(tag, func, fmt, ...) \
  ::diag::LogError(tag, QXAA_LOG_PREFIX fmt, func, __LINE__, __LINE__, ##__VA_ARGS__)
