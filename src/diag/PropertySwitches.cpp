#include "diag/PropertySwitches.h"

#include <strings.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

#include "diag/LogFormat.h"
#include "diag/LogPrinter.h"
#include "platform/SystemProperties.h"
#include "safemem/SafeMem.h"

namespace {
constexpr size_t kPropertyBufferSize = 256;

// GetProperty's error, printed below the level functions (which read the
// switches this file provides). Errors pass no switch filter anyway.
void LogPropertyError(const char* format, ...) QXAA_PRINTF_FORMAT(1, 2);
void LogPropertyError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PXM::PrintMessage(PXM::kLevelError, "E ", "PropertyParse", format, args);
  va_end(args);
}

PropertySwitches gSwitches = {};
// Publishes the filled record to every thread; the fill itself runs once.
std::atomic<bool> gSwitchesReady{false};
std::once_flag gSwitchesOnce;
}  // namespace

bool GetProperty(const char* name) {
  char value[kPropertyBufferSize];
  const int ret = memset_s(value, sizeof(value), 0, sizeof(value));
  if (ret != 0) {
    LogPropertyError(QXAA_LOG_PREFIX "memset_s failed! err = %d", "GetProperty", __LINE__, ret);
    return false;
  }
  if (__system_property_get(name, value) < 1) return false;
  return strncasecmp(value, "1", 1) == 0 || strncasecmp(value, "true", 4) == 0;
}

const PropertySwitches* GetPropertySwitches() {
  if (gSwitchesReady.load(std::memory_order_acquire)) return &gSwitches;
  std::call_once(gSwitchesOnce, [] {
    gSwitches.systraceEnable = GetProperty(kPropSystraceEnable);
    gSwitches.timeEnable = GetProperty(kPropTimeEnable);
    gSwitches.debugLogEnable = GetProperty(kPropDebugLogEnable);
    gSwitches.logiDisable = GetProperty(kPropLogiDisable);
    gSwitches.dumpFileEnable = GetProperty(kPropDumpFileEnable);
    gSwitches.loaded = true;
    gSwitchesReady.store(true, std::memory_order_release);
  });
  return &gSwitches;
}
