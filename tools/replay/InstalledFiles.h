#pragma once
// The files the replay tool takes from its own installation or build: the
// library it loads by default, and the decryption stand-in it copies into
// the demo's encrypted sysroot.
#include <string>

#include "DemoClip.h"

namespace replay {

// The library of the tool's installation (bin/../lib) or build, else its
// SONAME for the dynamic loader to find.
std::string DefaultLibrary();

// The demo's files: with `clip`, the clip too (FFV1 where FFmpeg has it,
// else YUV4MPEG2).
DemoWriteOptions DemoOptionsFor(bool clip);

}  // namespace replay
