#pragma once
// The exit statuses every tool gives.

namespace toolcommon {

constexpr int kExitDone = 0;
// The run failed: a frame, Init, Reset or Deinit failed, an expected result
// was not met, or the tuning did worse than the configuration as given.
constexpr int kExitFailed = 1;
// Bad usage, unreadable input or an output that could not be written.
constexpr int kExitUsage = 2;

}  // namespace toolcommon
