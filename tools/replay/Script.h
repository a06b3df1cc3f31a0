#pragma once
// Scripted grey frames: one frame a line,
//   <timeStamp> <luma> <gx> <gy> <gz> [left,top,right,bottom[,type] ...]
// (a uniform grey frame of that luma with those boxes; the type defaults to
// 2), or "reset" to reset the library before the next frame. '#' starts a
// comment.
#include <cstddef>
#include <string>
#include <vector>

#include "Replay.h"

namespace replay {

// The largest script read (a line is a few dozen bytes).
constexpr size_t kMaxScriptFileBytes = size_t{256} * 1024 * 1024;

// False with "<path>:<line>: <reason>" (or the reason the file cannot be
// read: missing, not a regular file, larger than kMaxScriptFileBytes).
bool ReadScript(const std::string& path, std::vector<FrameSpec>* frames, std::string* error);

// One line (without its comment) into `frame`, or `*reset` for "reset";
// false with a reason. An empty line leaves both untouched and returns true
// with `*empty` set.
bool ParseScriptLine(const std::string& line, FrameSpec* frame, bool* reset, bool* empty,
                     std::string* why);

}  // namespace replay
