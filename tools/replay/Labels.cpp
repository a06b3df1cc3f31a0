/*
 * Reads labelled frame indices from a JSON file, either a bare list or an object with "labels" and
 * an optional "tolerance", into a sorted list without repeats.
 */
#include "Labels.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace replay {

bool ReadLabelFile(const std::string& path, LabelFile* out, std::string* error) {
  *out = LabelFile();
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "--labels: cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << file.rdbuf();
  // Bad JSON gives a discarded value instead of an exception. It is neither object nor array, so
  // the list check below reports it.
  const nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
  // Points into `json`, either at the whole value or at its "labels" member, so both forms share
  // the loop below.
  const nlohmann::json* list = &json;
  if (json.is_object()) {
    const auto labels = json.find("labels");
    if (labels == json.end()) {
      *error = "--labels: " + path + " has no \"labels\"";
      return false;
    }
    list = &*labels;
    const auto tolerance = json.find("tolerance");
    if (tolerance != json.end()) {
      if (!tolerance->is_number_integer() || tolerance->get<int64_t>() < 0 ||
          tolerance->get<int64_t>() > 1000000) {
        *error = "--labels: " + path + ": \"tolerance\" is not a number of frames";
        return false;
      }
      out->tolerance = tolerance->get<int32_t>();
    }
  }
  if (!list->is_array()) {
    *error = "--labels: " + path + " is not a JSON list of frame indices";
    return false;
  }
  for (const nlohmann::json& label : *list) {
    if (!label.is_number_integer() || label.get<int64_t>() < 0) {
      *error = "--labels: " + path + ": frame indices are integers from 0: " + label.dump();
      return false;
    }
    out->labels.push_back(label.get<int64_t>());
  }
  std::sort(out->labels.begin(), out->labels.end());
  // unique drops only neighbouring repeats, hence the sort first: 7, 3, 7 becomes 3, 7.
  out->labels.erase(std::unique(out->labels.begin(), out->labels.end()), out->labels.end());
  return true;
}

}  // namespace replay
