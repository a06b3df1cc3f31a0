#include "diag/PropertySwitches.h"

#include <strings.h>

#include <atomic>
#include <mutex>

#include "diag/Log.h"
#include "platform/SystemProperties.h"
#include "safemem/SafeMem.h"

namespace {
constexpr size_t kPropertyBufferSize = 256;

PropertySwitches gSwitches = {};
// Publishes the filled record to every thread; the fill itself runs once.
std::atomic<bool> gSwitchesReady{false};
std::once_flag gSwitchesOnce;
}  // namespace

bool GetProperty(const char* name) {
  char value[kPropertyBufferSize];
  const int ret = memset_s(value, sizeof(value), 0, sizeof(value));
  if (ret != 0) {
    QXLOGE("PropertyParse", "GetProperty", "memset_s failed! err = %d", ret);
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
