// Builds without the FFmpeg libraries: no video input.
#include "FrameSource.h"

namespace replay {

bool VideoInputAvailable() { return false; }

std::unique_ptr<FrameSource> OpenVideoFile(const std::string& path, std::string* error) {
  *error = "--video " + path +
           ": this build has no video input (the FFmpeg libraries were not found); use --nv12 "
           "or --y4m";
  return nullptr;
}

}  // namespace replay
