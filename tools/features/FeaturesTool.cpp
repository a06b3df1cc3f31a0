#include "FeaturesTool.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "QxnnWriter.h"

namespace features {

namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool ReadJson(const std::string& text, std::vector<double>* values, size_t* rows, size_t* columns,
              std::string* error) {
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_array()) {
    *error = "not a JSON array of arrays of numbers";
    return false;
  }
  *rows = json.size();
  *columns = 0;
  for (size_t r = 0; r < json.size(); ++r) {
    const nlohmann::json& row = json[r];
    if (!row.is_array() || (r > 0 && row.size() != *columns)) {
      *error = "row " + std::to_string(r) + " is not an array of the first row's length";
      return false;
    }
    *columns = row.size();
    for (const nlohmann::json& value : row) {
      if (!value.is_number()) {
        *error = "row " + std::to_string(r) + " holds something that is not a number";
        return false;
      }
      values->push_back(value.get<double>());
    }
  }
  return true;
}

// NumPy's format: magic, version, header length, a Python dict literal
// ("{'descr': '<f4', 'fortran_order': False, 'shape': (6, 512), }"), data.
bool ReadNpy(const std::string& bytes, std::vector<double>* values, size_t* rows, size_t* columns,
             std::string* error) {
  if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0) {
    *error = "not a NumPy .npy file";
    return false;
  }
  const auto byte = [&bytes](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const int major = byte(6);
  size_t headerLength = 0;
  size_t start = 0;
  if (major == 1) {
    headerLength = byte(8) | static_cast<size_t>(byte(9)) << 8;
    start = 10;
  } else if ((major == 2 || major == 3) && bytes.size() >= 12) {
    headerLength = byte(8) | static_cast<size_t>(byte(9)) << 8 |
                   static_cast<size_t>(byte(10)) << 16 | static_cast<size_t>(byte(11)) << 24;
    start = 12;
  } else {
    *error = "a .npy version this tool does not read";
    return false;
  }
  if (headerLength > bytes.size() - start) {
    *error = "the .npy header runs past the end of the file";
    return false;
  }
  const std::string header = bytes.substr(start, headerLength);
  const bool f4 = header.find("'descr': '<f4'") != std::string::npos;
  const bool f8 = header.find("'descr': '<f8'") != std::string::npos;
  if (!f4 && !f8) {
    *error = "the array is not of little-endian float32 or float64 values";
    return false;
  }
  if (header.find("'fortran_order': False") == std::string::npos) {
    *error = "the array is in Fortran order; save it in C order";
    return false;
  }
  const size_t shape = header.find("'shape': (");
  unsigned long r = 0;
  unsigned long c = 0;
  char close = 0;
  if (shape == std::string::npos ||
      std::sscanf(header.c_str() + shape + 10, "%lu, %lu%c", &r, &c, &close) != 3 || close != ')') {
    *error = "the array is not two-dimensional";
    return false;
  }
  *rows = r;
  *columns = c;
  const size_t elementSize = f4 ? 4 : 8;
  const size_t data = start + headerLength;
  if (c != 0 && r > (bytes.size() - data) / elementSize / c) {
    *error = "the file holds fewer values than its shape says";
    return false;
  }
  for (size_t i = 0; i < r * c; ++i) {
    const char* at = bytes.data() + data + i * elementSize;
    if (f4) {
      float value = 0.0f;
      std::memcpy(&value, at, 4);
      values->push_back(value);
    } else {
      double value = 0.0;
      std::memcpy(&value, at, 8);
      values->push_back(value);
    }
  }
  return true;
}

int Usage() {
  std::fputs("usage: qxaa-features convert --in EMBEDDINGS.json|EMBEDDINGS.npy --out FILE\n",
             stderr);
  return 2;
}

}  // namespace

bool ReadEmbeddings(const std::string& path, std::vector<double>* values, size_t* rows,
                    size_t* columns, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  values->clear();
  bool ok = false;
  if (EndsWith(path, ".npy")) {
    ok = ReadNpy(bytes, values, rows, columns, error);
  } else if (EndsWith(path, ".json")) {
    ok = ReadJson(bytes, values, rows, columns, error);
  } else {
    *error = "the file's name ends in neither .json nor .npy";
  }
  if (!ok) *error = path + ": " + *error;
  return ok;
}

int FeaturesMain(int argc, const char* const* argv) {
  if (argc < 2 || std::string(argv[1]) != "convert") return Usage();
  std::string in;
  std::string out;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--in") {
      in = argv[i + 1];
    } else if (name == "--out") {
      out = argv[i + 1];
    } else {
      return Usage();
    }
  }
  if (in.empty() || out.empty() || argc % 2 != 0) return Usage();

  std::vector<double> values;
  size_t rows = 0;
  size_t columns = 0;
  std::string error;
  if (!ReadEmbeddings(in, &values, &rows, &columns, &error)) {
    std::fprintf(stderr, "qxaa-features: %s\n", error.c_str());
    return 1;
  }
  if (rows != static_cast<size_t>(qxnn::kCategoryNum) ||
      columns != static_cast<size_t>(qxnn::kFeatureDim)) {
    std::fprintf(stderr,
                 "qxaa-features: %s: %zu x %zu values; the text-features file takes %d x %d "
                 "(one row of %d per category)\n",
                 in.c_str(), rows, columns, qxnn::kCategoryNum, qxnn::kFeatureDim,
                 qxnn::kFeatureDim);
    return 1;
  }
  for (size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) {
      std::fprintf(stderr, "qxaa-features: %s: value %zu of category %zu is not finite\n",
                   in.c_str(), i % columns, i / columns);
      return 1;
    }
  }
  if (!qxnn::WriteTextFeaturesFile(out, qxnn::NormalisedTextFeatures(values))) {
    std::fprintf(stderr, "qxaa-features: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

}  // namespace features
