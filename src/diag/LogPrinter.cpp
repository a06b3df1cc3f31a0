#include "diag/LogPrinter.h"

#include <cstdio>

#include "platform/AndroidLog.h"

namespace PXM {

const char kGlobalLogPrefix[] = "PXM.QxActionAssessment.";

namespace {
// The Android priority of each level bit. A constant table rather than a map
// built while the library loads: an allocation that failed there would throw
// out of the loader and end the camera process.
struct LevelPriority {
  int level;
  int priority;
};
constexpr LevelPriority kLevelToPriority[] = {
    {kLevelDebug, platform::kLogPriorityDebug},
    {kLevelInfo, platform::kLogPriorityInfo},
    {kLevelWarning, platform::kLogPriorityWarn},
    {kLevelError, platform::kLogPriorityError},
};

int PriorityOf(int level) {
  for (const LevelPriority& entry : kLevelToPriority) {
    if (entry.level == level) return entry.priority;
  }
  return 0;
}
}  // namespace

void AndroidSystemLogPrinter::Print(int level, const char* /*levelText*/, const char* moduleTag,
                                    const char* format, va_list args) {
  // The tag is built on the stack: a message must get out (or be dropped)
  // without allocating, since it is printed on the paths that clean up after
  // a failed allocation and from destructors.
  char tag[kMaxLogTagLength + 1];
  std::snprintf(tag, sizeof(tag), "%s%s", kGlobalLogPrefix, moduleTag ? moduleTag : "");
  const int priority = PriorityOf(level);
  // A system log that cannot take the message drops it; nothing it raises
  // reaches the code that logged.
  try {
    __android_log_vprint(priority, tag, format, args);
  } catch (...) {
  }
}

void AndroidSystemLogPrinter::Print(int level, const std::string& levelText,
                                    const std::string& moduleTag, const std::string& format,
                                    va_list args) {
  Print(level, levelText.c_str(), moduleTag.c_str(), format.c_str(), args);
}

LogPrinterRegistry& LogPrinterRegistry::Instance() {
  static LogPrinterRegistry registry;
  return registry;
}

LogPrinterRegistry::~LogPrinterRegistry() {
  std::lock_guard<std::mutex> lock(mMutex);
  delete mPrinter;
  mPrinter = nullptr;
  mUserCount = 0;
}

void LogPrinterRegistry::Print(int level, const char* levelText, const char* moduleTag,
                               const char* format, va_list args) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mPrinter == nullptr) {
    mPrinter = new (std::nothrow) TimingLogPrinter<AndroidSystemLogPrinter>();
    if (mPrinter == nullptr) return;
    mUserCount = 1;
  }
  mPrinter->Print(level, levelText, moduleTag, format, args);
}

void PrintMessage(int level, const char* levelText, const char* moduleTag, const char* format,
                  va_list args) {
  LogPrinterRegistry& registry = LogPrinterRegistry::Instance();
  if ((registry.LevelMask() & level) == 0) return;
  registry.Print(level, levelText, moduleTag, format, args);
}

}  // namespace PXM
