#include "diag/ErrorText.h"

#include <cstring>

namespace diag {

namespace {

// The GNU strerror_r returns the text, the POSIX one fills the buffer.
[[maybe_unused]] const char* TextOf(const char* text, const char*) { return text; }
[[maybe_unused]] const char* TextOf(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}

}  // namespace

const char* SystemErrorText(int error, char* buffer, size_t size) {
  return TextOf(strerror_r(error, buffer, size), buffer);
}

}  // namespace diag
