#pragma once
// The tuner's input: the labelled clips, the sysroot whose configuration
// they start from, and the parameters to search with their ranges.
#include <cstdint>
#include <string>
#include <vector>

namespace tune {

// How a clip's frames are stored: the workbench's input forms, or a device
// capture (its frames' inputs and the model outputs the device recorded).
enum class ClipForm { kNv12, kY4m, kVideo, kCapture };

struct ClipSpec {
  std::string name;  // for messages and the report: the input's file name
  ClipForm form = ClipForm::kNv12;
  std::string input;  // path, resolved against the set file's folder
  int32_t width = 0;  // nv12 only
  int32_t height = 0;
  std::string meta;             // JSON Lines, one line per frame
  std::vector<int64_t> labels;  // frame indices a person would keep, ascending
  // A capture's labels given as time stamps ("labelsByTs"): turned into
  // `labels` once the capture is read.
  std::vector<uint64_t> labelTimeStamps;
  int32_t tolerance = 0;  // frames either side of a label that still match it
};

// The searchable parameters. The engine's two thresholds and window size
// and the assessor's threshold and weights change neither which frames run
// the model nor what it sees, so the model's outputs can be recorded once.
enum class Parameter { kCatoThreshold, kBMThreshold, kWindowSize, kGaussConfThresh, kGaussWeight };

struct SearchRange {
  Parameter parameter;
  int32_t weightIndex = -1;  // kGaussWeight: which of the ten weights
  double low = 0.0;
  double high = 0.0;
};
// "BMThreshold", "gaussWeightMap[3]", ...
std::string ParameterName(const SearchRange& range);

struct TuneSet {
  std::string path;     // the set file
  std::string sysroot;  // resolved
  std::vector<ClipSpec> clips;
  // One range per searched value (the weight map's range repeated for each
  // of its ten weights), in the order CatoThreshold, BMThreshold,
  // windowSize, gaussConfThresh, gaussWeightMap[0..9].
  std::vector<SearchRange> search;
};

// Reads and checks a set file; false with "<path>: <where>: <what>" naming
// the clip and the field at fault.
bool ReadTuneSet(const std::string& path, TuneSet* set, std::string* error);
// The same from the file's text; relative paths are resolved against
// `baseDir`.
bool ParseTuneSet(const std::string& text, const std::string& path, const std::string& baseDir,
                  TuneSet* set, std::string* error);

}  // namespace tune
