// Test-only decryption libraries. Every load and unload is appended to the
// file named by QXAA_TEST_TESSEL_EVENTS. DecryptFile records its call and
// hands over the bytes of the file named by QXAA_TEST_TESSEL_BUFFER as the
// "decrypted" text (false when the variable is unset). Built a second time
// with FAKE_TESSEL_NO_SYMBOL, the library lacks DecryptFile altogether.
//
// Plain C library calls only: C++ runtime objects with vague linkage could
// pin the library in memory and hide a missing dlclose.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

void Event(const char* what, const char* identifier = nullptr, const char* path = nullptr) {
  const char* file = std::getenv("QXAA_TEST_TESSEL_EVENTS");
  if (file == nullptr || file[0] == '\0') return;
  FILE* out = std::fopen(file, "a");
  if (out == nullptr) return;
  if (identifier != nullptr) {
    std::fprintf(out, "%s %s %s\n", what, identifier, path != nullptr ? path : "(null)");
  } else {
    std::fprintf(out, "%s\n", what);
  }
  std::fclose(out);
}

__attribute__((constructor)) void Loaded() { Event("load"); }
__attribute__((destructor)) void Unloaded() { Event("unload"); }

}  // namespace

#if defined(FAKE_TESSEL_NO_SYMBOL)
extern "C" __attribute__((visibility("default"))) int DecryptFileMissing() { return 0; }
#else
extern "C" __attribute__((visibility("default"))) bool DecryptFile(const char* identifier,
                                                                   const char* path,
                                                                   unsigned char** buffer,
                                                                   uint32_t* length) {
  Event("call", identifier, path);
  const char* source = std::getenv("QXAA_TEST_TESSEL_BUFFER");
  if (source == nullptr || source[0] == '\0') return false;
  FILE* in = std::fopen(source, "rb");
  if (in == nullptr) return false;
  std::fseek(in, 0, SEEK_END);
  const long size = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  if (size < 0) {
    std::fclose(in);
    return false;
  }
  unsigned char* bytes = new (std::nothrow) unsigned char[static_cast<size_t>(size)];
  if (bytes == nullptr ||
      std::fread(bytes, 1, static_cast<size_t>(size), in) != static_cast<size_t>(size)) {
    delete[] bytes;
    std::fclose(in);
    return false;
  }
  std::fclose(in);
  *buffer = bytes;
  *length = static_cast<uint32_t>(size);
  return true;
}
#endif
