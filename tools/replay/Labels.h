#pragma once
// The labelled frames the report draws (--labels): a JSON list of frame
// indices, or a tuner clip's object {"labels": [...], "tolerance": n}.
#include <cstdint>
#include <string>
#include <vector>

namespace replay {

struct LabelFile {
  std::vector<int64_t> labels;  // ascending, each once
  int32_t tolerance = 0;        // the file's, or 0
};

// False with a reason naming the file.
bool ReadLabelFile(const std::string& path, LabelFile* labels, std::string* error);

}  // namespace replay
