/*
 * Reads a replay script, a text file with one frame or "reset" per line, into FrameSpecs.
 * ReadScript splits the file and hands each line to ParseScriptLine, which reports a frame, a
 * reset, an empty line or an error. A reset makes no frame of its own but is carried over as a
 * flag on the next one.
 */
#include "Script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "ReplayOptions.h"
#include "toolcommon/FileIO.h"

namespace replay {

// *frame is written only once a whole frame line has passed every check; on an empty line, a reset
// or an error it keeps its old value.
bool ParseScriptLine(const std::string& text, FrameSpec* frame, bool* reset, bool* empty,
                     std::string* why) {
  std::string line = text;
  const size_t hash = line.find('#');
  if (hash != std::string::npos) line.erase(hash);
  std::stringstream words(line);
  std::vector<std::string> fields;
  std::string word;
  while (words >> word) fields.push_back(word);
  *empty = fields.empty();
  *reset = false;
  if (fields.empty()) return true;
  if (fields[0] == "reset") {
    if (fields.size() != 1) {
      *why = "\"reset\" takes nothing after it";
      return false;
    }
    *reset = true;
    return true;
  }
  if (fields.size() < 5) {
    *why = "a frame is '<ts> <luma> <gx> <gy> <gz> [boxes]'";
    return false;
  }
  FrameSpec parsed;
  char* end = nullptr;
  // strtoull reports overflow only through errno and never clears it.
  errno = 0;
  parsed.timeStamp = std::strtoull(fields[0].c_str(), &end, 10);
  // The digit test is needed because strtoull accepts a sign and would wrap "-1" to a huge value.
  if (!std::isdigit(static_cast<unsigned char>(fields[0][0])) || *end != '\0' || errno != 0) {
    *why = "the time stamp \"" + fields[0] + "\" is not a non-negative integer";
    return false;
  }
  const long luma = std::strtol(fields[1].c_str(), &end, 10);
  if (*end != '\0' || luma < 0 || luma > 255) {
    *why = "the luma \"" + fields[1] + "\" is not a number from 0 to 255";
    return false;
  }
  parsed.luma = static_cast<int>(luma);
  if (!ParseGravityText(fields[2] + "," + fields[3] + "," + fields[4], parsed.gravity)) {
    *why = "the gravity \"" + fields[2] + " " + fields[3] + " " + fields[4] +
           "\" is not three numbers";
    return false;
  }
  for (size_t i = 5; i < fields.size(); ++i) {
    Box box{};
    std::string edges = fields[i];
    int32_t type = 2;
    // An optional fifth field is the type.
    const size_t commas = static_cast<size_t>(std::count(edges.begin(), edges.end(), ','));
    // With "10,20,30,40,7" the type becomes 7 and "10,20,30,40" goes on to ParseBoxText; without a
    // fifth field the type stays 2.
    if (commas == 4) {
      const size_t last = edges.rfind(',');
      char* stop = nullptr;
      const long v = std::strtol(edges.c_str() + last + 1, &stop, 10);
      // An empty type, as in "1,2,3,4,", must be caught separately, since strtol would read it as
      // 0.
      if (last + 1 == edges.size() || *stop != '\0' || v < INT32_MIN || v > INT32_MAX) {
        *why = "the box \"" + fields[i] + "\" has a type that is not an integer";
        return false;
      }
      type = static_cast<int32_t>(v);
      edges.erase(last);
    }
    if (!ParseBoxText(edges, &box)) {
      *why = "the box \"" + fields[i] + "\" is not left,top,right,bottom[,type]";
      return false;
    }
    box.type = type;
    parsed.boxes.push_back(box);
  }
  if (parsed.boxes.size() > QXAA_MAX_OBJECT_NUM) {
    *why = std::to_string(parsed.boxes.size()) + " boxes, at most " +
           std::to_string(QXAA_MAX_OBJECT_NUM) + " fit the record";
    return false;
  }
  *frame = parsed;
  return true;
}

bool ReadScript(const std::string& path, std::vector<FrameSpec>* frames, std::string* error) {
  // After an error the list may still hold the frames read before the bad line.
  frames->clear();
  std::string text;
  if (!toolcommon::ReadFileBounded(path, kMaxScriptFileBytes, &text, error)) return false;
  bool resetPending = false;
  int number = 0;
  for (const std::string& line : toolcommon::SplitLines(text)) {
    // Counts blank and comment lines too, so the number in an error message matches the file.
    ++number;
    FrameSpec frame;
    bool reset = false;
    bool empty = false;
    std::string why;
    if (!ParseScriptLine(line, &frame, &reset, &empty, &why)) {
      *error = path + ":" + std::to_string(number) + ": " + why;
      return false;
    }
    if (empty) continue;
    if (reset) {
      // Several resets in a row act as one, and a reset after the last frame has no effect.
      resetPending = true;
      continue;
    }
    frame.resetBefore = resetPending;
    resetPending = false;
    frames->push_back(frame);
  }
  if (frames->empty()) {
    *error = path + ": no frames";
    return false;
  }
  return true;
}

}  // namespace replay
