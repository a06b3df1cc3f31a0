#include "LogTail.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace replay {

LogTail::LogTail(std::string path) : mPath(std::move(path)) {
  struct stat info;
  if (stat(mPath.c_str(), &info) == 0) mOffset = static_cast<uint64_t>(info.st_size);
}

std::vector<std::string> LogTail::NewLines() {
  std::vector<std::string> lines;
  FILE* file = std::fopen(mPath.c_str(), "rb");
  if (file == nullptr) return lines;
  if (fseeko(file, static_cast<off_t>(mOffset), SEEK_SET) == 0) {
    char chunk[16384];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
      mOffset += got;
      for (size_t i = 0; i < got; ++i) {
        if (chunk[i] == '\n') {
          lines.push_back(mPartial);
          mPartial.clear();
        } else {
          mPartial.push_back(chunk[i]);
        }
      }
    }
  }
  std::fclose(file);
  return lines;
}

bool ParseConfidenceLine(const std::string& line, std::vector<float>* confidences) {
  static const std::string kMarker = "Catogery Confidence:";
  const size_t at = line.find(kMarker);
  if (at == std::string::npos) return false;
  const char* cursor = line.c_str() + at + kMarker.size();
  std::vector<float> values;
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
