#pragma once
// The system's text for an error number, for messages.
#include <cstddef>

namespace diag {

// Thread-safe (strerror_r into `buffer`, whichever of its two forms the C
// library has); never allocates.
const char* SystemErrorText(int error, char* buffer, size_t size);

}  // namespace diag
