#include "diag/LogPrinter.h"

#include <cstdio>
#include <unordered_map>

#include "platform/AndroidLog.h"

namespace PXM {

const char kGlobalLogPrefix[] = "PXM.QxActionAssessment.";

namespace {
std::unordered_map<int, int> BuildPriorityMap() {
  std::unordered_map<int, int> map;
  map.max_load_factor(1.0f);
  map.emplace(kLevelDebug, platform::kLogPriorityDebug);
  map.emplace(kLevelInfo, platform::kLogPriorityInfo);
  map.emplace(kLevelWarning, platform::kLogPriorityWarn);
  map.emplace(kLevelError, platform::kLogPriorityError);
  return map;
}
const std::unordered_map<int, int> kLevelToPriority = BuildPriorityMap();
}  // namespace

void AndroidSystemLogPrinter::Print(int level, const char* /*levelText*/, const char* moduleTag,
                                    const char* format, va_list args) {
  // The tag is built on the stack: a message must get out (or be dropped)
  // without allocating, since it is printed on the paths that clean up after
  // a failed allocation and from destructors.
  char tag[kMaxLogTagLength + 1];
  std::snprintf(tag, sizeof(tag), "%s%s", kGlobalLogPrefix, moduleTag ? moduleTag : "");
  const auto found = kLevelToPriority.find(level);
  const int priority = found == kLevelToPriority.end() ? 0 : found->second;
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
