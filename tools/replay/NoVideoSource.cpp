// Builds without the FFmpeg libraries: no video input or output.
#include "FrameSource.h"
#include "VideoWriter.h"

namespace replay {

bool VideoInputAvailable() { return false; }

// Fails for each path and names the options that still work, so a caller has to test for null
// before using the source.
std::unique_ptr<FrameSource> OpenVideoFile(const std::string& path, std::string* error) {
  *error = "--video " + path +
           ": this build has no video input (the FFmpeg libraries were not found); use --nv12 "
           "or --y4m";
  return nullptr;
}

bool VideoCodecAvailable(VideoCodec) { return false; }

// The nested type is empty because no encoder state exists here. It is defined ahead of the
// constructor and destructor so that it is complete where they are generated.
struct VideoWriter::State {};
VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() = default;

// Open, Write and Finish fail alike, with a reason in *error.
bool VideoWriter::Open(const std::string& path, VideoCodec, int32_t, int32_t, std::string* error) {
  *error = path + ": this build writes no video (the FFmpeg libraries were not found)";
  return false;
}
bool VideoWriter::Write(const std::vector<uint8_t>&, std::string* error) {
  *error = "no video output in this build";
  return false;
}
bool VideoWriter::Finish(std::string* error) {
  *error = "no video output in this build";
  return false;
}

}  // namespace replay
