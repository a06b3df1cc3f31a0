#pragma once
// The system log entry point the library writes through (liblog on a device,
// the host stand-in elsewhere).
#include <cstdarg>

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap);

namespace platform {
constexpr int kLogPriorityDebug = 3;
constexpr int kLogPriorityInfo = 4;
constexpr int kLogPriorityWarn = 5;
constexpr int kLogPriorityError = 6;
}  // namespace platform
