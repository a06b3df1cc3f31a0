#pragma once
// The capture replay's pass (see CaptureReplay.h): the library's driver,
// production stages and classifier linked into the tool, the engine fed
// from the capture's model outputs.
#include "CaptureReplay.h"

namespace replay {

bool ReplayCaptureFile(const std::string& path, bool useSysroot, const std::string& readerLog,
                       CaptureReplay* replay, std::string* error);

}  // namespace replay
