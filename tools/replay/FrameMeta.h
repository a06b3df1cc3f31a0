#pragma once
// Per-frame metadata in JSON Lines: one object per frame, in frame order,
//   {"ts": 123, "gravity": [x, y, z], "objects": [{"box": [l, t, r, b], "type": 2}]}
// Every key is optional: "ts" defaults to the frame's index, "gravity" and
// "objects" to the defaults given on the command line. An object's "type"
// defaults to 2 (the subject).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Replay.h"

namespace replay {

struct MetaDefaults {
  float gravity[3] = {9.8f, 0.0f, 0.0f};
  // The objects of a frame whose line does not give "objects".
  std::vector<Box> objects;
};

// One line of a metadata file into `frame` (the frame's index is `index`);
// false with the reason in `why` for a line that is not a JSON object, an
// unknown key, a negative or non-integer time stamp, a gravity that is not
// three finite numbers, more than QXAA_MAX_OBJECT_NUM objects, or a box
// that is not four 32-bit integers.
bool ParseMetaLine(const std::string& line, uint64_t index, const MetaDefaults& defaults,
                   FrameSpec* frame, std::string* why);

// The largest metadata file read: a line is about 150 bytes, so over a
// million frames (ten hours at 30 frames a second).
constexpr size_t kMaxMetaFileBytes = size_t{256} * 1024 * 1024;

// A whole file, one frame per line; false with "<path>:<line>: <reason>" (or
// the reason the file cannot be read: missing, not a regular file, larger
// than kMaxMetaFileBytes).
bool ReadMetaFile(const std::string& path, const MetaDefaults& defaults,
                  std::vector<FrameSpec>* frames, std::string* error);

// The metadata of a frame without a metadata line.
FrameSpec DefaultFrame(uint64_t index, const MetaDefaults& defaults);

// One frame's metadata as a line of the file (without the line end).
std::string FormatMetaLine(const FrameSpec& frame);

// How the metadata's time stamps reach the library, which takes the time
// stamp as a frame counter: as given, as each frame's index, or less the
// first frame's time stamp.
enum class TimeStampMode { kGiven, kIndex, kOffset };
bool ParseTimeStampMode(const std::string& text, TimeStampMode* mode);
void ApplyTimeStampMode(TimeStampMode mode, std::vector<FrameSpec>* frames);

// Empty when the time stamps count frames (0, 1, 2, ... or any start with a
// step of 1); otherwise what the library will make of them with this
// windowStride, and the options that help.
std::string TimeStampAdvice(const std::vector<FrameSpec>& frames, int32_t windowStride);

}  // namespace replay
