#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "platform/DevicePath.h"

namespace platform {

// Absolute device paths open below QXAA_SYSROOT when it names a directory.
std::string MapDevicePath(const char* devicePath) {
  if (devicePath == nullptr) return std::string();
  const char* root = std::getenv("QXAA_SYSROOT");
  if (root == nullptr || root[0] == '\0' || devicePath[0] != '/') return devicePath;
  struct stat info {};
  if (stat(root, &info) != 0 || !S_ISDIR(info.st_mode)) return devicePath;
  std::string mapped(root);
  while (mapped.size() > 1 && mapped.back() == '/') mapped.pop_back();
  return mapped + devicePath;
}

}  // namespace platform
