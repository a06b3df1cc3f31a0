/*
 * Turns model outputs on labelled crops, or the contents of an embeddings file, into one flat,
 * category-major float array. BuildCategoryFeatures normalises each crop's output, averages per
 * category and normalises the averages. ReadEmbeddingsFile loads a file, hands its bytes to the
 * .npy or the JSON parser and puts the path before the parser's reason. NormaliseRows is a
 * separate step on values already read, so a caller that leaves it out keeps the numbers as given.
 * A parser that fails may leave its output vector partly filled, so use the values only after
 * true.
 */
#include "CategoryFeatures.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "toolcommon/FileIO.h"

namespace features {

namespace {

// An embeddings file of six rows of kFeatureLength float64 values and a
// header is about 25 kB; JSON text some ten times that.
constexpr size_t kMaxEmbeddingsFileBytes = size_t{16} * 1024 * 1024;

// The index counts through the flat array: with rows of 512, index 1030 reads as "category 2 value
// 6".
std::string Position(size_t index) {
  return "category " + std::to_string(index / kFeatureLength) + " value " +
         std::to_string(index % kFeatureLength);
}

// Must pass before a double is narrowed, because converting one beyond the float range is
// undefined behaviour: 1e39 is refused. A value too small for a float, such as 1e-60, passes and
// loses its magnitude.
bool FitsFloat(double value) { return std::isfinite(value) && std::fabs(value) <= FLT_MAX; }

const std::string kWanted = "6 x " + std::to_string(kFeatureLength) + " values";

}  // namespace

// Epsilon is added to the length, not under the root, so the result is slightly shorter than 1: 3
// and 4 with epsilon 0.01 are divided by 5.01. With a positive epsilon an all-zero input stays
// zero rather than dividing by zero.
void NormaliseAsClassifier(float* values, size_t count, float epsilon) {
  float squares = 0.0f;
  for (size_t i = 0; i < count; ++i) squares += values[i] * values[i];
  const float norm = std::sqrt(squares) + epsilon;
  for (size_t i = 0; i < count; ++i) values[i] /= norm;
}

// Sums the normalised embeddings per category, then turns each sum into a mean and normalises it
// in the same place. `features` is assigned only at the end, so a failure leaves it as it was.
bool BuildCategoryFeatures(const std::vector<LabelledOutput>& examples, float epsilon,
                           std::vector<float>* features, std::string* error) {
  std::vector<float> sums(kFeatureValueCount, 0.0f);
  size_t counts[kCategoryCount] = {};
  std::vector<float> embedding(kFeatureLength);
  for (const LabelledOutput& example : examples) {
    // Checked first because the category indexes both `sums` and `counts` below.
    if (example.category < 0 || example.category >= kCategoryCount) {
      *error = example.source + ": category " + std::to_string(example.category) +
               " is not one of 0 .. " + std::to_string(kCategoryCount - 1);
      return false;
    }
    // A longer output is accepted; the values after the first kFeatureLength are ignored.
    if (example.output.size() < static_cast<size_t>(kFeatureLength)) {
      *error = example.source + ": the model output holds " +
               std::to_string(example.output.size()) + " values, the classification reads " +
               std::to_string(kFeatureLength);
      return false;
    }
    // One NaN or infinity would spread through the length into the whole embedding, and from there
    // into the category's mean.
    for (int i = 0; i < kFeatureLength; ++i) {
      if (!std::isfinite(example.output[i])) {
        *error = example.source + ": model output value " + std::to_string(i) + " is not finite";
        return false;
      }
    }
    std::memcpy(embedding.data(), example.output.data(), kFeatureLength * sizeof(float));
    // Normalising before summing keeps a crop with large output values from outweighing the others
    // in the mean.
    NormaliseAsClassifier(embedding.data(), embedding.size(), epsilon);
    float* sum = &sums[static_cast<size_t>(example.category) * kFeatureLength];
    for (int i = 0; i < kFeatureLength; ++i) sum[i] += embedding[i];
    ++counts[example.category];
  }
  std::string missing;
  // Collects every category without a crop, so that one message names them all, as in "1, 4".
  for (int k = 0; k < kCategoryCount; ++k) {
    if (counts[k] == 0) missing += (missing.empty() ? "" : ", ") + std::to_string(k);
  }
  if (!missing.empty()) {
    *error = "no example crop of category " + missing + " (" + std::to_string(examples.size()) +
             " crops in all): every one of the six categories needs at least one";
    return false;
  }
  // The check above has made sure that no count is zero, so the division is defined.
  for (int k = 0; k < kCategoryCount; ++k) {
    float* mean = &sums[static_cast<size_t>(k) * kFeatureLength];
    const float count = static_cast<float>(counts[k]);
    float squares = 0.0f;
    for (int i = 0; i < kFeatureLength; ++i) {
      mean[i] /= count;
      squares += mean[i] * mean[i];
    }
    // Embeddings that point in opposite ways can cancel out: (1, 0) and (-1, 0) have the mean (0,
    // 0). The negated test also refuses a NaN.
    if (!(squares > 0.0f)) {
      *error = "the mean embedding of category " + std::to_string(k) + " (" +
               std::to_string(counts[k]) + " crops) is zero: the model tells nothing about it";
      return false;
    }
    // A mean of unit vectors is usually shorter than they are: (1, 0) and (0, 1) give (0.5, 0.5),
    // of length about 0.71, hence the second normalisation.
    NormaliseAsClassifier(mean, kFeatureLength, epsilon);
  }
  *features = std::move(sums);
  return true;
}

bool ParseEmbeddingsJson(const std::string& text, std::vector<float>* values, std::string* why) {
  // With the last argument false, malformed text yields a discarded value instead of an exception.
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    *why = "not JSON text";
    return false;
  }
  if (!value.is_array() || value.size() != static_cast<size_t>(kCategoryCount)) {
    *why =
        "not an array of " + std::to_string(kCategoryCount) + " category arrays (" + kWanted + ")";
    return false;
  }
  values->clear();
  for (size_t k = 0; k < value.size(); ++k) {
    const nlohmann::json& row = value[k];
    if (!row.is_array()) {
      *why = "category " + std::to_string(k) + " is not an array of numbers";
      return false;
    }
    if (row.size() != static_cast<size_t>(kFeatureLength)) {
      *why = "category " + std::to_string(k) + " holds " + std::to_string(row.size()) +
             " values; the file needs " + kWanted;
      return false;
    }
    for (const nlohmann::json& item : row) {
      // The type test comes first because get<double>() throws on a string or an object. `values`
      // holds what was accepted so far, so its size is the index of the item being refused.
      if (!item.is_number() || !FitsFloat(item.get<double>())) {
        *why =
            Position(values->size()) + " is not a finite number that fits a float: " + item.dump();
        return false;
      }
      values->push_back(static_cast<float>(item.get<double>()));
    }
  }
  return true;
}

// The header is a Python dictionary in text form. It is not parsed but searched for the exact
// spellings of the few entries accepted here, after its spaces are removed.
bool ParseEmbeddingsNpy(const std::string& bytes, std::vector<float>* values, std::string* why) {
  // Magic, version, header length (2 bytes in version 1, 4 in 2 and 3).
  if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0) {
    *why = "not a .npy file (no \\x93NUMPY magic)";
    return false;
  }
  const unsigned major = static_cast<uint8_t>(bytes[6]);
  if (major < 1 || major > 3) {
    *why = ".npy version " + std::to_string(major) + " is not one of 1, 2, 3";
    return false;
  }
  const size_t lengthBytes = major == 1 ? 2 : 4;
  size_t headerLength = 0;
  // The length is little-endian: the bytes 0x76 0x00 give 118. The bound matters for versions 2
  // and 3, whose four length bytes end at offset 11, past the ten bytes checked so far.
  for (size_t i = 0; i < lengthBytes && 8 + i < bytes.size(); ++i) {
    headerLength |= static_cast<size_t>(static_cast<uint8_t>(bytes[8 + i])) << (8 * i);
  }
  // A version 1 file with a header of 118 bytes has its data at 8 + 2 + 118 = 128.
  const size_t dataStart = 8 + lengthBytes + headerLength;
  if (dataStart > bytes.size()) {
    *why = "the .npy header runs past the end of the file";
    return false;
  }
  std::string header = bytes.substr(8 + lengthBytes, headerLength);
  std::string compact;
  // Makes "(6, 512)" and "(6,512)" compare equal, and drops the padding at the end of the header.
  for (const char c : header) {
    if (c != ' ' && c != '\n') compact += c;
  }
  size_t valueSize = 0;
  if (compact.find("'descr':'<f4'") != std::string::npos) {
    valueSize = 4;
  } else if (compact.find("'descr':'<f8'") != std::string::npos) {
    valueSize = 8;
  } else {
    *why = "the .npy data type is not little-endian float32 ('<f4') or float64 ('<f8'): " + header;
    return false;
  }
  // In Fortran order the values of the six categories would be interleaved, and each row would be
  // read wrongly.
  if (compact.find("'fortran_order':False") == std::string::npos) {
    *why = "the .npy array is not in C order: " + header;
    return false;
  }
  // Python writes a tuple of one element with a comma after it.
  const std::string flat = "'shape':(" + std::to_string(kFeatureValueCount) + ",)";
  const std::string square =
      "'shape':(" + std::to_string(kCategoryCount) + "," + std::to_string(kFeatureLength) + ")";
  if (compact.find(flat) == std::string::npos && compact.find(square) == std::string::npos) {
    // `'shape':` is 8 characters long, so the text starts at shape + 8, and the count keeps the
    // closing bracket: for "(3,4)" at offset 8 it is 12 - 0 - 7 = 5.
    const size_t shape = compact.find("'shape':");
    *why = "the .npy array's shape is " +
           (shape == std::string::npos
                ? std::string("not given")
                : compact.substr(shape + 8, compact.find(')', shape) - shape - 7)) +
           "; the file needs " + kWanted + " (shape (6, " + std::to_string(kFeatureLength) + "))";
    return false;
  }
  // dataStart is known to lie within the file, so the subtraction cannot wrap. Extra bytes are
  // refused as well as missing ones.
  if (bytes.size() - dataStart != kFeatureValueCount * valueSize) {
    *why = "the .npy data holds " + std::to_string(bytes.size() - dataStart) +
           " bytes, its header describes " + std::to_string(kFeatureValueCount * valueSize);
    return false;
  }
  values->assign(kFeatureValueCount, 0.0f);
  for (size_t i = 0; i < kFeatureValueCount; ++i) {
    // The data can start at any offset, so the values are copied out rather than read through a
    // cast pointer.
    const char* at = bytes.data() + dataStart + i * valueSize;
    double value = 0.0;
    if (valueSize == 4) {
      float single = 0.0f;
      std::memcpy(&single, at, sizeof(single));
      value = single;
    } else {
      std::memcpy(&value, at, sizeof(value));
    }
    if (!FitsFloat(value)) {
      *why = Position(i) + " is not a finite number that fits a float: " + std::to_string(value);
      return false;
    }
    (*values)[i] = static_cast<float>(value);
  }
  return true;
}

bool ReadEmbeddingsFile(const std::string& path, std::vector<float>* values, std::string* error) {
  std::string bytes;
  if (!toolcommon::ReadFileBounded(path, kMaxEmbeddingsFileBytes, &bytes, error)) return false;
  std::string why;
  // A file named .npy goes to the .npy parser even without the magic, so the reason speaks of the
  // format its name promises. The size test keeps size() - 4 from wrapping on a short path.
  const bool npy = bytes.compare(0, 6, "\x93NUMPY") == 0 ||
                   (path.size() > 4 && path.compare(path.size() - 4, 4, ".npy") == 0);
  const bool ok =
      npy ? ParseEmbeddingsNpy(bytes, values, &why) : ParseEmbeddingsJson(bytes, values, &why);
  if (!ok) *error = path + ": " + why;
  return ok;
}

// Expects a full array of kFeatureValueCount values, as the parsers leave on success. Rows before
// a refused one have already been changed.
bool NormaliseRows(std::vector<float>* values, float epsilon, std::string* error) {
  for (int k = 0; k < kCategoryCount; ++k) {
    float* row = values->data() + static_cast<size_t>(k) * kFeatureLength;
    bool zero = true;
    // Stops at the first value other than zero; -0.0 counts as zero.
    for (int i = 0; i < kFeatureLength && zero; ++i) zero = row[i] == 0.0f;
    if (zero) {
      *error = "category " + std::to_string(k) + " is all zeros and has no direction to normalise";
      return false;
    }
    NormaliseAsClassifier(row, kFeatureLength, epsilon);
  }
  return true;
}

}  // namespace features
