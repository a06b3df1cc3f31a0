/*
 * Passes device paths through unchanged; null becomes an empty string, since std::string cannot be
 * built from null.
 */
#include "platform/DevicePath.h"

#if !QXAA_HOST_PLATFORM
namespace platform {
std::string MapDevicePath(const char* devicePath) { return devicePath ? devicePath : ""; }
}  // namespace platform
#endif
