// The property lookup of a device's C library, reduced to a store that holds
// nothing: the value is empty and its length 0, for every name.
#include "platform/SystemProperties.h"

extern "C" int __system_property_get(const char* /*name*/, char* value) {
  if (value != nullptr) value[0] = '\0';
  return 0;
}
