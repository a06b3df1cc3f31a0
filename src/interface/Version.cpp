#include "Version.h"

#include "BuildVersion.h"
#include "diag/Log.h"

namespace {
constexpr const char kVersionText[] = "QxActionAssessment V0.0.8";

// __TIME__ and __DATE__ are the moment this file was compiled, or the
// moment SOURCE_DATE_EPOCH names when it is set (reproducible builds).
const BuildInfo kBuildInfo = {
    kVersionText,
    "QxActionAssessment Algo, Modify BM Return Strategy and Model update",
    QXAA_SOURCE_REVISION,
    __TIME__,
    __DATE__,
    QXAA_SOURCE_BRANCH,
};
}  // namespace

const char* VersionText() { return kVersionText; }

const BuildInfo& GetBuildInfo() { return kBuildInfo; }

void ShowVersion() {
  QXLOGI("CBaseAlgo", "ShowVersion",
         "Vantix.%s , Version Info: %s. Last Commit: %s Compiled at %s %s From branch %s",
         kBuildInfo.version, kBuildInfo.description, kBuildInfo.revision, kBuildInfo.time,
         kBuildInfo.date, kBuildInfo.branch);
}
