#include "Version.h"

#include "BuildVersion.h"
#include "diag/Log.h"

namespace {
constexpr const char kVersionText[] = "QxActionAssessment V0.0.8";

// The build time and date come from the generated header, not from the
// compiler's date and time macros: a vendor build refuses those, and a
// build that should be reproducible sets SOURCE_DATE_EPOCH instead.
const BuildInfo kBuildInfo = {
    kVersionText,         "QxActionAssessment Algo, Modify BM Return Strategy and Model update",
    QXAA_SOURCE_REVISION, QXAA_BUILD_TIME,
    QXAA_BUILD_DATE,      QXAA_SOURCE_BRANCH,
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
