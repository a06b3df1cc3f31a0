#pragma once
// What the host property store shows of itself to its tests.
#include <cstddef>

namespace hostsim {

// The longest property file whose text is kept between lookups; a longer one
// is read on every lookup.
constexpr size_t kMaxCachedPropertyFile = 16384;

// Reads of the property file since the process started.
long PropertyFileReads();

}  // namespace hostsim
