/*
 * Converts between JSON Lines metadata and FrameSpec records, and judges or rewrites their time
 * stamps. ReadMetaFile feeds each line to ParseMetaLine, which starts from DefaultFrame and
 * overwrites what the line gives, with ReadObject and ReadInt32 checking the boxes. A reason for
 * refusal is worded where the problem is found and gets its path and line number in ReadMetaFile.
 * ApplyTimeStampMode changes the stamps in place, and TimeStampAdvice judges them as they stand in
 * the vector, so its answer depends on whether the mode was applied first.
 */
#include "FrameMeta.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "OutputJson.h"
#include "toolcommon/FileIO.h"

namespace replay {

namespace {

using nlohmann::json;

// Leaves `out` alone on failure. A number written as 2.0 is a float to the JSON library and is
// refused.
bool ReadInt32(const json& value, int32_t* out) {
  if (!value.is_number_integer()) return false;
  // Large unsigned values need their own test: read as int64_t, 18446744073709551615 would turn
  // into -1 and pass the range check below. Here 3000000000 is refused because it exceeds
  // 2147483647.
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    *out = static_cast<int32_t>(v);
    return true;
  }
  const int64_t v = value.get<int64_t>();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *out = static_cast<int32_t>(v);
  return true;
}

// `number` counts from 1 and serves only the messages. `box` may be partly filled when this
// returns false.
bool ReadObject(const json& item, size_t number, Box* box, std::string* why) {
  const std::string name = "object " + std::to_string(number);
  if (!item.is_object()) {
    *why = name + " is not a JSON object";
    return false;
  }
  // Set before the loop, so that a "type" key replaces it wherever it stands in the object.
  box->type = 2;
  bool haveBox = false;
  for (const auto& entry : item.items()) {
    if (entry.key() == "box") {
      const json& edges = entry.value();
      int32_t v[4] = {};
      bool ok = edges.is_array() && edges.size() == 4;
      // `ok` guards the indexing as well: edges[i] is reached only for an array of four, and the
      // first bad edge ends the loop. The order of the edges (left before right, top before
      // bottom) is not checked.
      for (size_t i = 0; ok && i < 4; ++i) ok = ReadInt32(edges[i], &v[i]);
      if (!ok) {
        *why = name +
               ": \"box\" is not four 32-bit integers [left, top, right, bottom]: " + edges.dump();
        return false;
      }
      box->left = v[0];
      box->top = v[1];
      box->right = v[2];
      box->bottom = v[3];
      haveBox = true;
    } else if (entry.key() == "type") {
      if (!ReadInt32(entry.value(), &box->type)) {
        *why = name + ": \"type\" is not a 32-bit integer: " + entry.value().dump();
        return false;
      }
    } else {
      *why = name + ": unknown key \"" + entry.key() + "\" (keys: box, type)";
      return false;
    }
  }
  if (!haveBox) {
    *why = name + " has no \"box\"";
    return false;
  }
  return true;
}

}  // namespace

FrameSpec DefaultFrame(uint64_t index, const MetaDefaults& defaults) {
  FrameSpec frame;
  frame.timeStamp = index;
  std::memcpy(frame.gravity, defaults.gravity, sizeof(frame.gravity));
  frame.boxes = defaults.objects;
  return frame;
}

// `frame` is reset to the defaults once the line proves to be an object, then changed key by key,
// so after a false return it can hold a mix of defaults and parsed values.
bool ParseMetaLine(const std::string& line, uint64_t index, const MetaDefaults& defaults,
                   FrameSpec* frame, std::string* why) {
  // With exceptions turned off, a syntax error comes back as a discarded value. An empty line is
  // such an error, so it does not stand for a frame with defaults.
  const json value = json::parse(line, nullptr, false);
  if (value.is_discarded()) {
    *why = "not a JSON value";
    return false;
  }
  if (!value.is_object()) {
    *why = "not a JSON object";
    return false;
  }
  *frame = DefaultFrame(index, defaults);
  for (const auto& entry : value.items()) {
    const std::string& key = entry.key();
    const json& item = entry.value();
    if (key == "ts") {
      if (item.is_number_unsigned()) {
        frame->timeStamp = item.get<uint64_t>();
      } else if (item.is_number_integer()) {
        *why = "\"ts\" is negative: " + item.dump();
        return false;
      } else {
        *why = "\"ts\" is not an integer: " + item.dump();
        return false;
      }
    } else if (key == "gravity") {
      bool ok = item.is_array() && item.size() == 3;
      for (size_t i = 0; ok && i < 3; ++i) {
        // The range is tested as a double before narrowing to float: 1e39 is a valid double but
        // exceeds FLT_MAX (about 3.4e38).
        ok = item[i].is_number() && std::fabs(item[i].get<double>()) <= FLT_MAX;
        if (ok) frame->gravity[i] = static_cast<float>(item[i].get<double>());
      }
      if (!ok) {
        *why = "\"gravity\" is not three finite numbers [x, y, z]: " + item.dump();
        return false;
      }
    } else if (key == "objects") {
      if (!item.is_array()) {
        *why = "\"objects\" is not an array";
        return false;
      }
      if (item.size() > QXAA_MAX_OBJECT_NUM) {
        *why = std::to_string(item.size()) + " objects, at most " +
               std::to_string(QXAA_MAX_OBJECT_NUM) + " fit the record";
        return false;
      }
      // The default objects were copied in above; a given list replaces them, so "objects": []
      // means a frame without any.
      frame->boxes.clear();
      for (size_t i = 0; i < item.size(); ++i) {
        Box box{};
        if (!ReadObject(item[i], i + 1, &box, why)) return false;
        frame->boxes.push_back(box);
      }
    } else {
      *why = "unknown key \"" + key + "\" (keys: ts, gravity, objects)";
      return false;
    }
  }
  return true;
}

bool ReadMetaFile(const std::string& path, const MetaDefaults& defaults,
                  std::vector<FrameSpec>* frames, std::string* error) {
  frames->clear();
  std::string text;
  if (!toolcommon::ReadFileBounded(path, kMaxMetaFileBytes, &text, error)) return false;
  uint64_t number = 0;
  for (std::string& line : toolcommon::SplitLines(text)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    FrameSpec frame;
    std::string why;
    if (!ParseMetaLine(line, frames->size(), defaults, &frame, &why)) {
      *error = path + ":" + std::to_string(number) + ": " + why;
      return false;
    }
    frames->push_back(frame);
  }
  return true;
}

// Writes all three keys, even for an empty object list, so that reading the line back takes
// nothing from the defaults.
std::string FormatMetaLine(const FrameSpec& frame) {
  OutputJson line = OutputJson::object();
  line["ts"] = frame.timeStamp;
  line["gravity"] = {frame.gravity[0], frame.gravity[1], frame.gravity[2]};
  OutputJson objects = OutputJson::array();
  for (const Box& box : frame.boxes) {
    objects.push_back({{"box", {box.left, box.top, box.right, box.bottom}}, {"type", box.type}});
  }
  line["objects"] = objects;
  return line.dump();
}

bool ParseTimeStampMode(const std::string& text, TimeStampMode* mode) {
  if (text == "given") {
    *mode = TimeStampMode::kGiven;
  } else if (text == "index") {
    *mode = TimeStampMode::kIndex;
  } else if (text == "offset") {
    *mode = TimeStampMode::kOffset;
  } else {
    return false;
  }
  return true;
}

void ApplyTimeStampMode(TimeStampMode mode, std::vector<FrameSpec>* frames) {
  if (frames->empty() || mode == TimeStampMode::kGiven) return;
  // Copied before the loop, whose first pass sets the front frame's stamp to 0. With kOffset, 100,
  // 103, 106 become 0, 3, 6.
  const uint64_t first = frames->front().timeStamp;
  for (size_t i = 0; i < frames->size(); ++i) {
    uint64_t& ts = (*frames)[i].timeStamp;
    ts = mode == TimeStampMode::kIndex ? i : ts - first;
  }
}

std::string TimeStampAdvice(const std::vector<FrameSpec>& frames, int32_t windowStride) {
  if (frames.size() < 2) return "";
  // The most common step between neighbouring frames.
  std::map<int64_t, size_t> steps;
  for (size_t i = 1; i < frames.size(); ++i) {
    // The unsigned difference wraps and the cast gives it back its sign: 5 after 8 counts as a
    // step of -3.
    ++steps[static_cast<int64_t>(frames[i].timeStamp - frames[i - 1].timeStamp)];
  }
  if (steps.size() == 1 && steps.begin()->first == 1) return "";
  auto common = steps.begin();
  for (auto it = steps.begin(); it != steps.end(); ++it) {
    // The map is in ascending order and the comparison is strict, so of equally frequent steps the
    // smallest wins.
    if (it->second > common->second) common = it;
  }
  const int64_t step = common->first;
  std::string text =
      "the time stamps do not count frames: they advance by " + std::to_string(step) + " per frame";
  // Stamps 0, 3, 6, 7 have steps 3, 3, 1, which reads "advance by 3 per frame on 2 of 3 steps".
  if (steps.size() > 1) {
    text += " on " + std::to_string(common->second) + " of " + std::to_string(frames.size() - 1) +
            " steps";
  }
  text += ", starting at " + std::to_string(frames.front().timeStamp) +
          ". The library takes the time stamp as a frame counter (its low 32 bits): the engine "
          "runs only on frames whose time stamp is a multiple of windowStride (" +
          std::to_string(windowStride) + ")";
  if (step > windowStride || step < 0) {
    text +=
        ", and with steps of more than windowStride every run of candidates breaks off "
        "after its first, so no best moment is published";
  }
  return text +
         ". --ts index sends each frame's index, --ts offset the time stamps less the "
         "first one.";
}

}  // namespace replay
