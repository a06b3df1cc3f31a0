/*
 * Follows a growing log by byte offset and picks out the lines the replay needs. CreateEmptyLog
 * goes first, because opening with O_TRUNC drops old content and a LogTail starts at the size it
 * finds. NewLines then reads on from that offset and returns finished lines, which the three line
 * tests sort by marker text.
 */
#include "LogTail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "toolcommon/FileIO.h"

namespace replay {

LogTail::LogTail(std::string path) : mPath(std::move(path)) {
  struct stat info;
  if (stat(mPath.c_str(), &info) == 0) mOffset = static_cast<uint64_t>(info.st_size);
}

std::vector<std::string> LogTail::NewLines() {
  std::vector<std::string> lines;
  std::string chunk;
  std::string error;
  if (!toolcommon::ReadFilePart(mPath, mOffset, kMaxLogReadBytes, &chunk, &error)) return lines;
  mOffset += chunk.size();
  // A line may end in a later chunk, so mPartial carries its start across calls. Bytes past the
  // length limit are dropped until the newline.
  for (const char c : chunk) {
    if (c == '\n') {
      lines.push_back(mPartial);
      mPartial.clear();
    } else if (mPartial.size() < kMaxLogLineBytes) {
      mPartial.push_back(c);
    }
  }
  return lines;
}

bool CreateEmptyLog(const std::string& path, std::string* error) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    *error = path + ": not a regular file (the library's log is read back as it is written)";
    return false;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || close(fd) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool ParseConfidenceLine(const std::string& line, std::vector<float>* confidences) {
  static const std::string kMarker = "Catogery Confidence:";
  const size_t at = line.find(kMarker);
  if (at == std::string::npos) return false;
  const char* cursor = line.c_str() + at + kMarker.size();
  std::vector<float> values;
  // strtof skips leading blanks and leaves end at cursor when no number follows, which ends the
  // loop early. Fewer than six values leave *confidences untouched; text after the sixth is
  // ignored.
  while (values.size() < 6) {
    char* end = nullptr;
    const float value = std::strtof(cursor, &end);
    if (end == cursor) break;
    values.push_back(value);
    cursor = end;
  }
  if (values.size() != 6) return false;
  *confidences = values;
  return true;
}

bool IsEngineRunLine(const std::string& line) {
  return line.find("ActionAssessor input params:") != std::string::npos;
}

bool IsErrorLine(const std::string& line) { return line.compare(0, 2, "E/") == 0; }

}  // namespace replay
