#pragma once
// Run-time switches read from system properties. The bypass switch is read
// afresh on every entry-point call; the others are read once per process.

namespace diag {

constexpr const char* kPropBypass = "vendor.camera.pxm.actionassess.bypass";
constexpr const char* kPropTimeEnable = "vendor.camera.pxm.actionassess.time.enable";
constexpr const char* kPropSystraceEnable = "vendor.camera.pxm.actionassess.systrace.enable";
constexpr const char* kPropDebugLogEnable = "vendor.camera.pxm.actionassess.debuglog.enable";
constexpr const char* kPropLogiDisable = "vendor.camera.pxm.actionassess.logi.disable";
constexpr const char* kPropDumpFileEnable = "vendor.camera.pxm.actionassess.dumpfile.enable";

struct PropertySwitches {
  bool systraceEnable;
  bool timeEnable;
  bool debugLogEnable;
  bool logiDisable;
  bool dumpFileEnable;
  bool loaded;
};

// Reads one property now: on when its value starts with "1" or with "true"
// in any letter case.
bool GetProperty(const char* name);

// The process-wide cached switches, filled on the first call.
const PropertySwitches* GetPropertySwitches();

}  // namespace diag
