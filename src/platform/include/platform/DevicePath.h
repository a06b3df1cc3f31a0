#pragma once
// Every file the library opens by a device path goes through MapDevicePath.
// A device build opens the path as it is; a host build roots an absolute
// path below QXAA_SYSROOT when that variable is set and not empty. Messages
// keep printing the device path.
#include <cstdio>
#include <string>

namespace platform {
std::string MapDevicePath(const char* devicePath);

// fopen of the mapped path.
inline FILE* OpenDeviceFile(const char* devicePath, const char* mode) {
  return std::fopen(MapDevicePath(devicePath).c_str(), mode);
}
}  // namespace platform
