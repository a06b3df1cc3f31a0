#pragma once
// Encoding NV12 frames into a Matroska file with the FFmpeg libraries:
// FFV1 (lossless) or H.264 (lossy, through libx264), 4:2:0, 30 frames a
// second.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace replay {

enum class VideoCodec { kFfv1, kH264 };

// Whether this build can write `codec` (the FFmpeg libraries were found and
// libavcodec has the encoder).
bool VideoCodecAvailable(VideoCodec codec);

class VideoWriter {
 public:
  VideoWriter();
  ~VideoWriter();
  bool Open(const std::string& path, VideoCodec codec, int32_t width, int32_t height,
            std::string* error);
  bool Write(const std::vector<uint8_t>& nv12, std::string* error);
  // Drains the encoder and writes the file's trailer.
  bool Finish(std::string* error);

  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

 private:
  struct State;
  std::unique_ptr<State> mState;
};

}  // namespace replay
