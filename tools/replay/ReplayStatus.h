#pragma once
// The replay tool's exit statuses and its messages on standard error.
#include <cstdio>
#include <string>

#include "toolcommon/ExitStatus.h"

namespace replay {

constexpr const char* kTool = "qxaa-replay";
using toolcommon::kExitFailed;
using toolcommon::kExitUsage;

// "qxaa-replay: <text>" on standard error.
inline void Say(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kTool, text.c_str()); }

}  // namespace replay
