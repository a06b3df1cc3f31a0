#include "diag/PropertySwitches.h"

#include <strings.h>

#include <cstdarg>

#include "diag/LogFormat.h"
#include "diag/LogPrinter.h"
#include "platform/SystemProperties.h"
#include "safemem/SafeMem.h"

namespace diag {

namespace {

// GetProperty's error, printed below the level functions (which read the
// switches this file provides). Errors pass no switch filter anyway.
void LogPropertyError(const char* format, ...) QXAA_PRINTF_FORMAT(1, 2);
void LogPropertyError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PXM::PrintMessage(PXM::kLevelError, "E ", "PropertyParse", format, args);
  va_end(args);
}

PropertySwitches ReadSwitches() {
  PropertySwitches switches{};
  switches.systraceEnable = GetProperty(kPropSystraceEnable);
  switches.timeEnable = GetProperty(kPropTimeEnable);
  switches.debugLogEnable = GetProperty(kPropDebugLogEnable);
  switches.logiDisable = GetProperty(kPropLogiDisable);
  switches.dumpFileEnable = GetProperty(kPropDumpFileEnable);
  switches.loaded = true;
  return switches;
}
}  // namespace

bool GetPropertyText(const char* name, char (&value)[kPropertyValueSize]) {
  const int ret = memset_s(value, sizeof(value), 0, sizeof(value));
  if (ret != 0) {
    LogPropertyError(QXAA_LOG_PREFIX "memset_s failed! err = %d", "GetProperty", __LINE__, ret);
    return false;
  }
  if (__system_property_get(name, value) < 1) {
    value[0] = '\0';
    return false;
  }
  // A platform that fills the whole buffer still leaves a string.
  value[kPropertyValueSize - 1] = '\0';
  return true;
}

bool GetProperty(const char* name) {
  char value[kPropertyValueSize];
  if (!GetPropertyText(name, value)) return false;
  return strncasecmp(value, "1", 1) == 0 || strncasecmp(value, "true", 4) == 0;
}

const PropertySwitches* GetPropertySwitches() {
  // Filled by the first caller while any others wait. A static's guard keeps
  // no per-thread state, unlike std::call_once, whose thread-local slots a
  // late-loaded C++ runtime takes from the heap on each thread's first call
  // (and the loader aborts the process when that fails).
  static const PropertySwitches switches = ReadSwitches();
  return &switches;
}

}  // namespace diag
