#pragma once
// What the host property store shows of itself to its tests.
#include <cstddef>

namespace hostsim {

// The longest property file whose text is kept between lookups; a longer one
// is read on every lookup.
constexpr size_t kMaxCachedPropertyFile = 16384;

// Reads of the property file since the process started.
long PropertyFileReads();

// True when the last lookup left the path watched, so that the next one
// reads the file only if it changed; false when every lookup reads it (no
// inotify instance to be had, a path that cannot be watched).
bool PropertyFileWatched();

// While on, the store behaves as on a machine with no inotify instance left.
void RefuseInotifyForTests(bool refuse);

}  // namespace hostsim
