#pragma once
// The capture replay's pass (see CaptureReplay.h): the library's driver,
// production stages and classifier linked into the tool, the engine fed
// from the capture's model outputs.
#include <string>
#include <vector>

#include "CaptureReplay.h"
#include "config/DetectionConfig.h"
#include "config/EngineConfig.h"

namespace replay {

bool ReplayCaptureFile(const std::string& path, bool useSysroot, const std::string& readerLog,
                       CaptureReplay* replay, std::string* error);

// Every setting in which `sysroot` differs from the recorded configuration
// in what the model is given or what its output becomes before the
// classifier sees it, each with why ("MarginRatio is 0.0 in the capture but
// 0.25 in the sysroot: it changes what the model sees"); with any of them
// the recorded model outputs are not what the sysroot's configuration gives.
std::vector<std::string> ModelInputChanges(
    const QXActAssessAlgo::DetectionSettings& recordedDetection,
    const QXActAssessAlgo::EngineModelSettings& recorded,
    const QXActAssessAlgo::DetectionSettings& sysrootDetection,
    const QXActAssessAlgo::EngineModelSettings& sysroot);

}  // namespace replay
