/*
 * Turns a tune set, a JSON object naming a sysroot, clips and search ranges, into a TuneSet.
 * ReadTuneSet loads the file and finds its folder, ParseTuneSet empties the result and hands the
 * text to a SetReader, and Read then goes through keys, sysroot, clips and search in that order.
 * The first problem ends the reading: Fail writes one message with the file and the place in the
 * JSON, and false is passed up through the callers. The set may be partly filled at that point, so
 * it is usable only after true.
 */
#include "TuneSet.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "FrameSource.h"
#include "toolcommon/FileIO.h"

namespace tune {

namespace {

// A set file names its clips and their labels: a few kilobytes for
// hundreds of clips.
constexpr size_t kMaxSetFileBytes = size_t{16} * 1024 * 1024;

using Json = nlohmann::json;

// The number of SearchRange entries that one gaussWeightMap range turns into, with weight indices
// 0 to 9.
constexpr int kWeightCount = 10;
constexpr int32_t kMaxTolerance = 1000;
// Inclusive, like the tolerance limit: a range of [1, 64] is accepted and [1, 65] is not.
constexpr int64_t kMaxWindowSize = 64;

// With base "sets", "clips/a.nv12" becomes "sets/clips/a.nv12" and "/data/a.nv12" stays as it is.
// The result is plain text joining; nothing checks here that the file exists.
std::string Resolve(const std::string& baseDir, const std::string& path) {
  if (path.empty() || path[0] == '/' || baseDir.empty()) return path;
  return baseDir + "/" + path;
}

std::string FileName(const std::string& path) {
  // "clips/a.y4m" gives "a.y4m", and a path without a slash is returned whole.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why a configuration value that exists cannot be searched.
const std::map<std::string, std::string>& Unsearchable() {
  // The keys are spelled as in the configuration files. ReadSearch looks here before it looks at
  // the searchable names, so a name must not be in both places: it would be refused.
  static const std::map<std::string, std::string> reasons = {
      {"windowStride",
       "it chooses which frames run the model, so the model's outputs could not be recorded once"},
      {"MarginRatio", "it widens the box, which changes what the model sees"},
      {"gaussWeightLen", "the assessor always weighs ten slots; search gaussWeightMap instead"},
      {"ImgRange", "it changes the model's input"},
      {"MaxBit", "it changes how the model's output is read"},
      {"Mean", "it changes the model's input"},
      {"Std", "it changes the model's input"},
      {"DumpOn", "it is a debugging switch, not a decision parameter"},
      {"LogOn", "it is a debugging switch, not a decision parameter"},
  };
  // The map is built on the first call and lives until the program ends, so the reference and its
  // iterators stay valid for callers.
  return reasons;
}

// Reads one set. It keeps the caller's error pointer without owning it, so the string must outlive
// the reader; ParseTuneSet uses the reader as a temporary within one call.
class SetReader {
 public:
  SetReader(std::string path, std::string baseDir, std::string* error)
      : mPath(std::move(path)), mBaseDir(std::move(baseDir)), mError(error) {}

  bool Read(const std::string& text, TuneSet* set) {
    Json root;
    try {
      // The parser reports bad text by throwing; it is caught here so that callers see only false
      // and a message.
      root = Json::parse(text);
    } catch (const Json::exception& e) {
      return Fail("", std::string("not JSON: ") + e.what());
    }
    if (!root.is_object()) return Fail("", "the set must be a JSON object");
    // Unknown keys are refused before the known ones are looked up, so a misspelt "clip" is
    // reported as such and not as missing "clips".
    for (auto it = root.begin(); it != root.end(); ++it) {
      if (it.key() != "sysroot" && it.key() != "clips" && it.key() != "search") {
        return Fail(it.key(), "unknown key (expected sysroot, clips and search)");
      }
    }
    set->path = mPath;
    const auto sysroot = root.find("sysroot");
    if (sysroot == root.end() || !sysroot->is_string() || sysroot->get<std::string>().empty()) {
      return Fail("sysroot",
                  "missing: the folder whose configuration files the tuning starts from");
    }
    set->sysroot = Resolve(mBaseDir, sysroot->get<std::string>());

    const auto clips = root.find("clips");
    if (clips == root.end() || !clips->is_array() || clips->empty()) {
      return Fail("clips", "missing: a non-empty array of clips");
    }
    // The index goes along only to name the clip in messages. The first bad clip ends the reading,
    // with the earlier ones already in the set.
    for (size_t i = 0; i < clips->size(); ++i) {
      ClipSpec clip;
      if (!ReadClip((*clips)[i], i, &clip)) return false;
      set->clips.push_back(clip);
    }

    const auto search = root.find("search");
    if (search == root.end() || !search->is_object() || search->empty()) {
      return Fail("search", "missing: an object of parameter names and [low, high] ranges");
    }
    return ReadSearch(*search, &set->search);
  }

 private:
  // Returns false in every case, so a caller can report and leave with `return Fail(...)`. An
  // empty `where` leaves out the place and gives "set.json: the set must be a JSON object".
  bool Fail(const std::string& where, const std::string& what) {
    *mError = mPath + ": " + (where.empty() ? "" : where + ": ") + what;
    return false;
  }

  bool ReadClip(const Json& item, size_t index, ClipSpec* clip) {
    std::string where = "clips[" + std::to_string(index) + "]";
    if (!item.is_object()) return Fail(where, "a clip must be a JSON object");
    // The loop runs over all four keys instead of stopping at the first, so that a clip giving two
    // of them is counted as 2 and refused below. What the later key overwrote in `clip` then no
    // longer matters.
    int forms = 0;
    for (const char* key : {"nv12", "y4m", "video", "capture"}) {
      const auto field = item.find(key);
      if (field == item.end()) continue;
      ++forms;
      if (!field->is_string() || field->get<std::string>().empty()) {
        return Fail(where + "." + key, "must be a file name");
      }
      clip->input = Resolve(mBaseDir, field->get<std::string>());
      // kVideo is what remains after the three comparisons, so a further key in the list above
      // needs a branch of its own here.
      clip->form = std::string(key) == "nv12"      ? ClipForm::kNv12
                   : std::string(key) == "y4m"     ? ClipForm::kY4m
                   : std::string(key) == "capture" ? ClipForm::kCapture
                                                   : ClipForm::kVideo;
    }
    if (forms != 1) return Fail(where, "give exactly one of nv12, y4m, video and capture");
    // From here on messages carry the name too: a missing meta in the third clip reads "clips[2]
    // (a.nv12).meta: missing: ...".
    clip->name = FileName(clip->input);
    where += " (" + clip->name + ")";
    // The keys are checked first and `||` stops at the first failure, so the message is the one
    // for the earliest problem. A capture takes neither size nor meta, as its file brings its
    // frames along.
    if (clip->form == ClipForm::kCapture) {
      if (!CheckKeys(item, where, {"capture", "labels", "labelsByTs", "tolerance"},
                     "capture, labels or labelsByTs, tolerance") ||
          !ReadCaptureLabels(item, where, clip)) {
        return false;
      }
    } else if (!CheckKeys(item, where,
                          {"nv12", "y4m", "video", "size", "meta", "labels", "tolerance"},
                          "nv12/y4m/video, size, meta, labels, tolerance") ||
               !ReadFrameInputs(item, where, clip) ||
               !ReadLabels(item, where, "labels", "frame indices", &clip->labels)) {
      return false;
    }

    const auto tolerance = item.find("tolerance");
    // Without the key the ClipSpec's default stays. A written 2.0 is not an integer for the parser
    // and is refused; a number too large for int64_t turns negative in the conversion and fails
    // the lower bound.
    if (tolerance != item.end()) {
      if (!tolerance->is_number_integer() || tolerance->get<int64_t>() < 0 ||
          tolerance->get<int64_t>() > kMaxTolerance) {
        return Fail(where + ".tolerance", "frames either side of a label: an integer from 0 to " +
                                              std::to_string(kMaxTolerance));
      }
      clip->tolerance = tolerance->get<int32_t>();
    }
    return true;
  }

  bool CheckKeys(const Json& item, const std::string& where,
                 std::initializer_list<const char*> keys, const char* expected) {
    for (auto it = item.begin(); it != item.end(); ++it) {
      // Compares as strings: `it.key()` is a std::string, so `==` looks at the characters and not
      // at the pointers.
      if (std::none_of(keys.begin(), keys.end(),
                       [&](const char* key) { return it.key() == key; })) {
        return Fail(where + "." + it.key(), std::string("unknown key (expected ") + expected + ")");
      }
    }
    return true;
  }

  // The size and metadata of a clip whose frames are pictures.
  bool ReadFrameInputs(const Json& item, const std::string& where, ClipSpec* clip) {
    const auto size = item.find("size");
    if (clip->form == ClipForm::kNv12) {
      // The end test must come first, since `size` may be dereferenced only when the key was
      // found.
      if (size == item.end() || !size->is_string()) {
        return Fail(where + ".size", "missing: a raw NV12 clip needs its size, \"WxH\"");
      }
      std::string why;
      if (!replay::ParseFrameSize(size->get<std::string>(), &clip->width, &clip->height, &why)) {
        return Fail(where + ".size", why);
      }
    } else if (size != item.end()) {
      // CheckKeys lets "size" through for all picture clips, so that a Y4M or video clip giving
      // one gets this explanation instead of "unknown key".
      return Fail(where + ".size", "only a raw NV12 clip takes a size; the file tells its own");
    }
    // Refused while the set is read, before any clip has been opened or run.
    if (clip->form == ClipForm::kVideo && !replay::VideoInputAvailable()) {
      return Fail(where + ".video",
                  "this build decodes no video (the FFmpeg libraries were missing)");
    }

    const auto meta = item.find("meta");
    if (meta == item.end() || !meta->is_string() || meta->get<std::string>().empty()) {
      return Fail(where + ".meta", "missing: the clip's JSON Lines metadata (boxes, gravity, ts)");
    }
    clip->meta = Resolve(mBaseDir, meta->get<std::string>());
    return true;
  }

  // A capture's labels: frame indices in capture order, or time stamps.
  bool ReadCaptureLabels(const Json& item, const std::string& where, ClipSpec* clip) {
    const bool byIndex = item.contains("labels");
    // Both sides are true when both keys are given and false when neither is, so equality covers
    // the two wrong cases at once.
    if (byIndex == item.contains("labelsByTs")) {
      return Fail(where, "give exactly one of labels (frame indices) and labelsByTs (time stamps)");
    }
    if (byIndex) return ReadLabels(item, where, "labels", "frame indices", &clip->labels);
    return ReadLabels(item, where, "labelsByTs", "time stamps", &clip->labelTimeStamps);
  }

  // A non-empty array of distinct whole numbers from 0, sorted.
  template <typename Label>
  bool ReadLabels(const Json& item, const std::string& clip, const char* key, const char* what,
                  std::vector<Label>* labels) {
    const std::string where = clip + "." + key;
    const auto array = item.find(key);
    if (array == item.end() || !array->is_array() || array->empty()) {
      return Fail(where, std::string("missing: a non-empty array of ") + what);
    }
    for (const Json& label : *array) {
      // The parser stores a number written without a minus as unsigned, so the signed value is
      // looked at only for the others. For those, reading it as int64_t loses nothing.
      const bool negative =
          label.is_number_integer() && !label.is_number_unsigned() && label.get<int64_t>() < 0;
      // Matters only for a signed Label: 9223372036854775808 is one more than int64_t holds and
      // would turn negative. An unsigned Label takes it as it is.
      const bool tooLarge = std::is_signed<Label>::value && label.is_number_unsigned() &&
                            label.get<uint64_t>() > uint64_t{INT64_MAX};
      // Fractions and numbers written like 3.0 are floating point to the parser, so they are
      // refused along with strings and other types.
      if (!label.is_number_integer() || negative || tooLarge) {
        return Fail(where, std::string(what) + " are integers from 0: " + label.dump());
      }
      labels->push_back(label.get<Label>());
    }
    // Sorting brings equal labels together for the check below: 30, 5, 30 becomes 5, 30, 30 and is
    // refused. It also means the order in the file carries no meaning.
    std::sort(labels->begin(), labels->end());
    if (std::adjacent_find(labels->begin(), labels->end()) != labels->end()) {
      return Fail(where, "a frame is labelled twice");
    }
    return true;
  }

  // Writes `low` and `high` before the bounds are tested, so they count only when this returns
  // true.
  bool ReadRange(const Json& value, const std::string& where, bool integer, double* low,
                 double* high) {
    if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number()) {
      return Fail(where, "a range is [low, high]");
    }
    *low = value[0].get<double>();
    *high = value[1].get<double>();
    // Equal ends are allowed and pin the parameter to one value: [0.5, 0.5] passes while [0.6,
    // 0.5] does not.
    if (!std::isfinite(*low) || !std::isfinite(*high) || *low > *high) {
      return Fail(where, "a range is two finite numbers, low first");
    }
    // Because low is at most high by now, testing low against 1 and high against the maximum
    // bounds both. [2, 8] passes, [0, 8] is too low, and [2.0, 8] fails as its first number is not
    // written as an integer.
    if (integer && (!value[0].is_number_integer() || !value[1].is_number_integer() || *low < 1 ||
                    *high > static_cast<double>(kMaxWindowSize))) {
      return Fail(
          where, "a window size range is two integers from 1 to " + std::to_string(kMaxWindowSize));
    }
    return true;
  }

  bool ReadSearch(const Json& search, std::vector<SearchRange>* ranges) {
    struct Known {
      const char* name;
      Parameter parameter;
    };
    static const Known kKnown[] = {{"CatoThreshold", Parameter::kCatoThreshold},
                                   {"BMThreshold", Parameter::kBMThreshold},
                                   {"windowSize", Parameter::kWindowSize},
                                   {"gaussConfThresh", Parameter::kGaussConfThresh},
                                   {"gaussWeightMap", Parameter::kGaussWeight}};
    // A first pass over the keys only refuses; no range is added until all names are known to be
    // searchable.
    for (auto it = search.begin(); it != search.end(); ++it) {
      const std::string where = "search." + it.key();
      const auto refused = Unsearchable().find(it.key());
      if (refused != Unsearchable().end()) {
        return Fail(where, "cannot be searched: " + refused->second);
      }
      bool known = false;
      // Compares a std::string with a C string, hence by content and with case: "catothreshold" is
      // not known.
      for (const Known& k : kKnown) known = known || it.key() == k.name;
      if (!known) {
        return Fail(where,
                    "not a searchable parameter (CatoThreshold, BMThreshold, windowSize, "
                    "gaussConfThresh, gaussWeightMap)");
      }
    }
    // The second pass follows kKnown and not the file, so the ranges come out in the same order
    // for the same set of names.
    for (const Known& k : kKnown) {
      const auto value = search.find(k.name);
      if (value == search.end()) continue;
      // A weight index of -1 marks a parameter that is not a weight slot.
      SearchRange range{k.parameter, -1, 0.0, 0.0};
      if (!ReadRange(*value, std::string("search.") + k.name, k.parameter == Parameter::kWindowSize,
                     &range.low, &range.high)) {
        return false;
      }
      if (k.parameter != Parameter::kGaussWeight) {
        ranges->push_back(range);
        continue;
      }
      // The one range given for gaussWeightMap is copied to each slot, so the slots are searched
      // separately within the same bounds. A set that names all five parameters thus gives 4 + 10
      // = 14 ranges.
      for (int w = 0; w < kWeightCount; ++w) {
        range.weightIndex = w;
        ranges->push_back(range);
      }
    }
    return true;
  }

  std::string mPath;
  std::string mBaseDir;
  std::string* mError;
};

}  // namespace

// Gives the names as the set file spells them, with the slot added for a weight, such as
// "gaussWeightMap[3]". The index is read for weights only, so the -1 of the others never shows.
std::string ParameterName(const SearchRange& range) {
  switch (range.parameter) {
    case Parameter::kCatoThreshold:
      return "CatoThreshold";
    case Parameter::kBMThreshold:
      return "BMThreshold";
    case Parameter::kWindowSize:
      return "windowSize";
    case Parameter::kGaussConfThresh:
      return "gaussConfThresh";
    case Parameter::kGaussWeight:
      return "gaussWeightMap[" + std::to_string(range.weightIndex) + "]";
  }
  // Reached only by a value outside the cases above; a new Parameter needs its own case to get a
  // name.
  return "?";
}

// Separate from the file reading, so a set can be parsed from text in memory. `path` is used for
// messages and kept in the set, while `baseDir` alone decides where relative names point.
bool ParseTuneSet(const std::string& text, const std::string& path, const std::string& baseDir,
                  TuneSet* set, std::string* error) {
  *set = TuneSet();
  return SetReader(path, baseDir, error).Read(text, set);
}

bool ReadTuneSet(const std::string& path, TuneSet* set, std::string* error) {
  std::string text;
  if (!toolcommon::ReadFileBounded(path, kMaxSetFileBytes, &text, error)) return false;
  // Names inside the set are relative to its own folder and not to the working directory:
  // "sets/a.json" gives "sets", and a bare "a.json" gives ".".
  const size_t slash = path.find_last_of('/');
  const std::string baseDir = slash == std::string::npos ? "." : path.substr(0, slash);
  return ParseTuneSet(text, path, baseDir, set, error);
}

}  // namespace tune
