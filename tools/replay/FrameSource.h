#pragma once
// Where the replayed NV12 frames come from: a raw NV12 file, a YUV4MPEG2
// file, a video file decoded with the FFmpeg libraries, or synthetic grey
// frames. Every source checks its input before the first frame is read, so
// that a file of the wrong size or shape fails before the library sees it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace replay {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  int32_t Width() const { return mWidth; }
  int32_t Height() const { return mHeight; }
  // The number of frames, when the input tells it before it is read; -1
  // otherwise (then EstimatedFrameCount may give a guess, or -1).
  virtual int64_t FrameCount() const = 0;
  virtual int64_t EstimatedFrameCount() const { return FrameCount(); }
  // Reads the next frame into `nv12` (Width() x Height() x 3 / 2 bytes).
  // False at the end of the input, or on a read error, which Error() then
  // describes.
  virtual bool Next(std::vector<uint8_t>* nv12) = 0;
  const std::string& Error() const { return mError; }

 protected:
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  std::string mError;
};

size_t Nv12FrameBytes(int32_t width, int32_t height);

// "WxH" with both numbers positive and even; false with a reason.
bool ParseFrameSize(const std::string& text, int32_t* width, int32_t* height, std::string* why);

// Frames back to back, width x height x 3 / 2 bytes each. Refused: an odd
// or non-positive size, an empty file, and a file whose size is not a whole
// number of frames.
std::unique_ptr<FrameSource> OpenNv12File(const std::string& path, int32_t width, int32_t height,
                                          std::string* error);

// A YUV4MPEG2 file with 4:2:0 chroma (C420, C420jpeg, C420paldv, C420mpeg2
// or no C tag), converted to NV12. Refused: another chroma format or bit
// depth, an odd size, a frame header that is not "FRAME", and a last frame
// cut short.
std::unique_ptr<FrameSource> OpenY4mFile(const std::string& path, std::string* error);

// Uniform grey frames, one luma value per frame.
std::unique_ptr<FrameSource> MakeGreySource(const std::vector<int>& lumas, int32_t width,
                                            int32_t height);

// Whether this build decodes video files (the FFmpeg libraries were found).
bool VideoInputAvailable();
// Any file the FFmpeg libraries decode, its first video stream scaled to
// NV12 at its own size. Refused: no video stream, an odd size.
std::unique_ptr<FrameSource> OpenVideoFile(const std::string& path, std::string* error);

}  // namespace replay
