#pragma once
// Run-time switches read from system properties. The bypass switch is read
// afresh on every entry-point call, the capture's three properties at every
// Init; the others are read once per process.
#include <cstddef>

namespace diag {

constexpr const char* kPropBypass = "vendor.camera.pxm.actionassess.bypass";
constexpr const char* kPropTimeEnable = "vendor.camera.pxm.actionassess.time.enable";
constexpr const char* kPropSystraceEnable = "vendor.camera.pxm.actionassess.systrace.enable";
constexpr const char* kPropDebugLogEnable = "vendor.camera.pxm.actionassess.debuglog.enable";
constexpr const char* kPropLogiDisable = "vendor.camera.pxm.actionassess.logi.disable";
constexpr const char* kPropDumpFileEnable = "vendor.camera.pxm.actionassess.dumpfile.enable";
constexpr const char* kPropCaptureEnable = "vendor.camera.pxm.actionassess.capture.enable";
constexpr const char* kPropCaptureDir = "vendor.camera.pxm.actionassess.capture.dir";
constexpr const char* kPropCaptureMaxMb = "vendor.camera.pxm.actionassess.capture.maxmb";

// Room for any property value (the platform's values are at most 91 bytes).
constexpr size_t kPropertyValueSize = 256;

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

// Reads one property's text now into `value` (kPropertyValueSize bytes);
// false, with `value` empty, when it is unset or empty.
bool GetPropertyText(const char* name, char (&value)[kPropertyValueSize]);

// The process-wide cached switches, filled on the first call.
const PropertySwitches* GetPropertySwitches();

}  // namespace diag
