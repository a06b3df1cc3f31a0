#pragma once
// Reading the library's log while it is written: after each call, the lines
// appended since the last read. The replay tool takes from them what the
// record does not carry (the category confidences of an engine frame, the
// reason a frame or Init failed).
#include <cstdint>
#include <string>
#include <vector>

namespace replay {

class LogTail {
 public:
  // Starts at the file's current end (a missing file counts as empty).
  explicit LogTail(std::string path);
  // The complete lines written since the last call, without line ends.
  std::vector<std::string> NewLines();

 private:
  std::string mPath;
  uint64_t mOffset = 0;
  std::string mPartial;
};

// "Catogery Confidence:  a b c d e f" (the engine's info line of an
// engine frame): the six values, or false for any other line.
bool ParseConfidenceLine(const std::string& line, std::vector<float>* confidences);
// "ActionAssessor input params: ..." marks a frame on which the engine ran.
bool IsEngineRunLine(const std::string& line);
// Error lines ("E/...").
bool IsErrorLine(const std::string& line);

}  // namespace replay
