#pragma once
// Reading the library's log while it is written: after each call, the lines
// appended since the last read. The replay tool takes from them what the
// record does not carry (the category confidences of an engine frame, the
// reason a frame or Init failed).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace replay {

// A regular file only: a device or a pipe in its place is refused (reading
// one back would never end). Each call reads at most kMaxLogReadBytes (what
// is left waits for the next call), and a line is kept to its first
// kMaxLogLineBytes: the library's lines are a few hundred bytes, a frame's
// far below a megabyte.
class LogTail {
 public:
  static constexpr size_t kMaxLogReadBytes = size_t{64} * 1024 * 1024;
  static constexpr size_t kMaxLogLineBytes = size_t{64} * 1024;

  // Starts at the file's current end (a missing file counts as empty).
  explicit LogTail(std::string path);
  // The complete lines written since the last call, without line ends.
  std::vector<std::string> NewLines();

 private:
  std::string mPath;
  uint64_t mOffset = 0;
  std::string mPartial;
};

// Creates the log empty (or empties it) for the library to append to;
// false, with the reason, when the path is not a regular file or cannot be
// written.
bool CreateEmptyLog(const std::string& path, std::string* error);

// "Catogery Confidence:  a b c d e f" (the engine's info line of an
// engine frame): the six values, or false for any other line.
bool ParseConfidenceLine(const std::string& line, std::vector<float>* confidences);
// "ActionAssessor input params: ..." marks a frame on which the engine ran.
bool IsEngineRunLine(const std::string& line);
// Error lines ("E/...").
bool IsErrorLine(const std::string& line);

}  // namespace replay
