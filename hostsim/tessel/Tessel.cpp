// Host stand-in of the device's decryption library: decrypts QXE1 files with
// the key held in the property "host.tessel.key".
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "formats/Qxe1Format.h"
#include "platform/DevicePath.h"
#include "platform/SystemProperties.h"

namespace {
constexpr const char* kKeyProperty = "host.tessel.key";
}

// On success `*buffer` receives a new[] array of `*length` bytes that the
// caller releases with delete[]. On failure both outputs stay untouched.
extern "C" __attribute__((visibility("default"))) bool DecryptFile(const char* identifier,
                                                                   const char* path,
                                                                   unsigned char** buffer,
                                                                   uint32_t* length) {
  if (identifier == nullptr || path == nullptr || buffer == nullptr || length == nullptr) {
    return false;
  }
  char keyText[platform::kPropertyValueMax] = {};
  __system_property_get(kKeyProperty, keyText);
  qxe1::Key key;
  if (!qxe1::ParseKey(keyText, key)) return false;

  std::vector<unsigned char> file;
  if (!qxe1::ReadFile(platform::MapDevicePath(path), file) || !qxe1::HasMagic(file)) return false;
  std::vector<unsigned char> plain;
  if (!qxe1::Decrypt(key, identifier, file, plain)) return false;
  if (plain.size() > UINT32_MAX) return false;

  // Exactly the plain text, with no terminating NUL.
  unsigned char* out = new (std::nothrow) unsigned char[plain.size()];
  if (out == nullptr) return false;
  std::copy(plain.begin(), plain.end(), out);
  *buffer = out;
  *length = static_cast<uint32_t>(plain.size());
  return true;
}
