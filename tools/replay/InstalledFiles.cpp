#include "InstalledFiles.h"

#include <unistd.h>

#include <sstream>

#include "VideoWriter.h"

#ifndef QXAA_REPLAY_DEFAULT_LIBRARY
#define QXAA_REPLAY_DEFAULT_LIBRARY "libQxActionAssessment.so"
#endif
#ifndef QXAA_REPLAY_LIBRARY_NAME
#define QXAA_REPLAY_LIBRARY_NAME "libQxActionAssessment.so"
#define QXAA_REPLAY_LIBRARY_DIRS ""
#endif
// The host decryption stand-in, copied into the demo's encrypted sysroot.
#ifndef QXAA_REPLAY_TESSEL_LIBRARY
#define QXAA_REPLAY_TESSEL_LIBRARY ""
#define QXAA_REPLAY_TESSEL_NAME ""
#define QXAA_REPLAY_TESSEL_DIRS ""
#endif

namespace replay {

namespace {

// `name` in the first of `dirs` (':'-separated, relative to the tool's
// folder) that holds it, so that an installed tool finds the files of its
// own installation; else `fallback`, the file of the build this tool comes
// from.
std::string BesideTool(const char* name, const char* dirs, const char* fallback) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length > 0 && name[0] != '\0') {
    self[length] = '\0';
    const std::string tool(self);
    const std::string folder = tool.substr(0, tool.rfind('/') + 1);
    std::stringstream list(dirs);
    std::string dir;
    while (std::getline(list, dir, ':')) {
      if (dir.empty()) continue;
      const std::string candidate = folder + dir + "/" + name;
      if (access(candidate.c_str(), F_OK) == 0) return candidate;
    }
  }
  return fallback;
}

}  // namespace

std::string DefaultLibrary() {
  return BesideTool(QXAA_REPLAY_LIBRARY_NAME, QXAA_REPLAY_LIBRARY_DIRS,
                    QXAA_REPLAY_DEFAULT_LIBRARY);
}

DemoWriteOptions DemoOptionsFor(bool clip) {
  DemoWriteOptions options;
  options.video = clip && VideoCodecAvailable(VideoCodec::kFfv1);
  options.y4m = clip && !options.video;
  options.tesselLibrary =
      BesideTool(QXAA_REPLAY_TESSEL_NAME, QXAA_REPLAY_TESSEL_DIRS, QXAA_REPLAY_TESSEL_LIBRARY);
  return options;
}

}  // namespace replay
