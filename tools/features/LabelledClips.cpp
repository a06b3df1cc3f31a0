/*
 * Prepares and replays labelled clips so that the model's outputs can be paired with the
 * categories in their metadata. SplitCategories moves the categories into a list and writes the
 * metadata without them; CollectClipExamples records the clip with that copy and joins the engine
 * calls to the list by frame index. The join needs one list entry per metadata line and calls in
 * frame order. MakeFeaturesOverlay mirrors a sysroot with links and puts a zero-filled features
 * file in it, which lets a sysroot without that file be used.
 */
#include "LabelledClips.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "FrameMeta.h"
#include "QxnnWriter.h"
#include "Simulation.h"
#include "rules/AssessorRules.h"
#include "toolcommon/FileIO.h"

namespace features {

namespace {

// Reads errno, so call it directly after the call that failed.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// "/a//b/./c" gives a, b, c. A ".." is kept, for the caller to refuse.
std::vector<std::string> PathComponents(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// Links every entry of `real` except `keep` into `over`; a missing `real`
// has none.
bool LinkEntries(const std::string& real, const std::string& over, const std::string& keep,
                 std::string* error) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(real.c_str()), &closedir);
  if (dir == nullptr) return true;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    // `keep` is left out because the caller makes a real folder or file of that name; through a
    // link, the write would land in the user's sysroot.
    if (name == "." || name == ".." || name == keep) continue;
    if (symlink((real + "/" + name).c_str(), (over + "/" + name).c_str()) != 0) {
      *error = SystemError("cannot link", over + "/" + name);
      return false;
    }
  }
  return true;
}

}  // namespace

// Adds exactly one entry per line, -1 for a line without a category, so categories[i] belongs to
// line i counted from 0.
bool SplitCategories(const std::string& metaPath, const std::string& strippedPath,
                     std::vector<int32_t>* categories, std::string* error) {
  categories->clear();
  std::string text;
  if (!toolcommon::ReadFileBounded(metaPath, replay::kMaxMetaFileBytes, &text, error)) {
    return false;
  }
  std::string stripped;
  size_t number = 0;
  for (const std::string& line : toolcommon::SplitLines(text)) {
    ++number;
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    int32_t category = -1;
    // Anything but an object goes on unchanged: the metadata reader says
    // what is wrong with it.
    if (!value.is_discarded() && value.is_object() && value.contains("category")) {
      const nlohmann::json& item = value["category"];
      // The integer test comes first, so 2.0 and "2" are refused like 6 or -1. Null falls through
      // and leaves -1.
      if (item.is_number_integer() && item.get<int64_t>() >= 0 &&
          item.get<int64_t>() < kCategoryCount) {
        category = static_cast<int32_t>(item.get<int64_t>());
      } else if (!item.is_null()) {
        *error = metaPath + ":" + std::to_string(number) + ": \"category\" is not one of 0 .. " +
                 std::to_string(kCategoryCount - 1) + " or null: " + item.dump();
        return false;
      }
      value.erase("category");
      // dump() without an indent writes the object on one line, so the copy keeps the line numbers
      // of the user's file.
      stripped += value.dump();
    } else {
      stripped += line;
    }
    stripped += '\n';
    categories->push_back(category);
  }
  return toolcommon::WriteFileAtomic(strippedPath, stripped, error);
}

// For "/data/models/f.bin" it links all of the root but `data`, makes `data`, links all in it but
// `models`, makes `models`, links all in it but `f.bin`, and writes that file itself.
bool MakeFeaturesOverlay(const std::string& sysroot, const std::string& textFeatPath,
                         const std::string& overlay, std::string* error) {
  const std::vector<std::string> parts = PathComponents(textFeatPath);
  // "/" alone has no components and is refused too, as it names no file.
  if (textFeatPath.empty() || textFeatPath[0] != '/' || parts.empty()) {
    *error = "the engine configuration's text-features path \"" + textFeatPath +
             "\" is not an absolute file path";
    return false;
  }
  for (const std::string& part : parts) {
    // A ".." would lead the walk below back out of the folder it is building.
    if (part == "..") {
      *error = "the engine configuration's text-features path \"" + textFeatPath +
               "\" climbs with \"..\"; give it without";
      return false;
    }
  }
  // The links need an absolute target: a relative one would be resolved from the folder the link
  // lies in.
  std::unique_ptr<char, void (*)(void*)> absolute(realpath(sysroot.c_str(), nullptr), &std::free);
  if (absolute == nullptr) {
    *error = SystemError("cannot resolve the sysroot", sysroot);
    return false;
  }
  std::string real = absolute.get();
  std::string over = overlay;
  // Fails if the folder exists, so the caller must pass a path not yet in use.
  if (mkdir(over.c_str(), 0700) != 0) {
    *error = SystemError("cannot create", over);
    return false;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!LinkEntries(real, over, parts[i], error)) return false;
    real += "/" + parts[i];
    over += "/" + parts[i];
    // The last component is the features file, so no folder is made for it.
    if (i + 1 == parts.size()) break;
    if (mkdir(over.c_str(), 0700) != 0) {
      *error = SystemError("cannot create", over);
      return false;
    }
  }
  // The real features are what the run is still to produce, so a file of the full size filled with
  // zeros takes their place.
  const std::vector<float> zeros(kFeatureValueCount, 0.0f);
  if (!qxnn::WriteTextFeaturesFile(over, zeros)) {
    *error = SystemError("cannot write", over);
    return false;
  }
  return true;
}

bool CollectClipExamples(const LabelledClipSpec& spec, int32_t windowStride,
                         const std::string& scratch, std::vector<LabelledOutput>* examples,
                         ClipExamples* counts, float* epsilon, std::string* error) {
  *counts = ClipExamples();
  std::vector<int32_t> categories;
  tune::ClipSpec clip = spec.clip;
  // The replay reads the stripped copy, while `spec` keeps the user's path for the messages.
  clip.meta = scratch + "/meta.jsonl";
  if (!SplitCategories(spec.clip.meta, clip.meta, &categories, error)) return false;

  tune::RecordedClip recorded;
  tune::EngineModel model;
  if (!tune::RecordClip(clip, &recorded, &model, error)) {
    // The messages name the metadata file the tool made; the user knows theirs.
    for (size_t at = error->find(clip.meta); at != std::string::npos;
         at = error->find(clip.meta, at + spec.clip.meta.size())) {
      error->replace(at, clip.meta.size(), spec.clip.meta);
    }
    return false;
  }
  *epsilon = model.classifier.epsilon;
  counts->timeStampAdvice = replay::TimeStampAdvice(recorded.frames, windowStride);
  for (const int32_t category : categories) {
    if (category >= 0) ++counts->labelledFrames;
  }
  // The calls come in frame order; a time stamp may repeat, so each call is
  // matched with the next frame of its number.
  size_t index = 0;
  for (const tune::EngineCall& call : recorded.calls) {
    // With frames numbered 5, 5, 10 and calls 5, 10, the first call takes frame 0, and the second
    // passes over frame 1 and takes frame 2.
    while (index < recorded.frames.size() &&
           rules::FrameNumber(recorded.frames[index].timeStamp) != call.frameNum) {
      ++index;
    }
    // The frames are used up, so no later call can match either.
    if (index >= recorded.frames.size()) break;
    // Moves on even when the call is skipped below, so that a repeated time stamp goes to the next
    // frame.
    const size_t frame = index++;
    // Skips a failed call, one without output, a frame beyond the metadata lines and a frame
    // without a category.
    if (call.ret != 0 || call.output.empty() || frame >= categories.size() ||
        categories[frame] < 0) {
      continue;
    }
    LabelledOutput example;
    example.category = categories[frame];
    example.output = call.output;
    // This is the frame's position in the clip from 0, not the number the engine was called with.
    example.source = spec.clip.name + " frame " + std::to_string(frame);
    examples->push_back(std::move(example));
    // Counts labelled frames only, each at most once, so it cannot exceed labelledFrames.
    ++counts->modelRuns;
  }
  return true;
}

}  // namespace features
