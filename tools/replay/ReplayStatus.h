#pragma once
// The replay tool's exit statuses and its messages on standard error.
#include <cstdio>
#include <string>

namespace replay {

constexpr const char* kTool = "qxaa-replay";
// A frame, Init, Reset or Deinit failed, or the expected best moments were
// not published.
constexpr int kExitFailed = 1;
// Bad usage, unreadable input or an output that could not be written.
constexpr int kExitUsage = 2;

// "qxaa-replay: <text>" on standard error.
inline void Say(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kTool, text.c_str()); }

}  // namespace replay
