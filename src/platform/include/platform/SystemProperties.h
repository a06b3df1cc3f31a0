#pragma once
// System property lookup (the property store on a device, a text file on a
// host). `value` must hold at least kPropertyValueMax bytes.
extern "C" int __system_property_get(const char* name, char* value);

namespace platform {
constexpr int kPropertyValueMax = 92;
}  // namespace platform
