#include <cstdlib>
#include <string>

#include "platform/DevicePath.h"

namespace platform {

// Absolute device paths open below QXAA_SYSROOT when it is set and not empty;
// relative paths and an unset or empty variable leave the path as it is.
std::string MapDevicePath(const char* devicePath) {
  if (devicePath == nullptr) return std::string();
  const char* root = std::getenv("QXAA_SYSROOT");
  if (root == nullptr || root[0] == '\0' || devicePath[0] != '/') return devicePath;
  std::string mapped(root);
  while (!mapped.empty() && mapped.back() == '/') mapped.pop_back();
  return mapped + devicePath;
}

}  // namespace platform
