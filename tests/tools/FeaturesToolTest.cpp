// qxaa-features convert: six embeddings of 512 values, from JSON or .npy
// (float32 or float64), become the text-features file with every category
// at unit length; a wrong count, a non-finite value or a file it cannot read
// is refused with a message naming it, and nothing is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "FeaturesTool.h"
#include "common/TestSupport.h"
#include "tools/ToolRunner.h"

namespace {

// Drives the converter through its main function on files built here, then reads back what it
// wrote. Embeddings makes the values, Json and Npy encode them, and Convert hands the paths to the
// tool and returns its exit status and error text. One parameterized test checks the numbers for
// three encodings of the same data, the other checks that bad input gives a message and no output.
// Builders and checks share the two counts, so these have to agree with the shape the tool
// accepts.
constexpr size_t kRows = 6;
constexpr size_t kColumns = 512;

// Category k's embedding: k times a pattern, so category 0 is zero.
std::vector<double> Embeddings(size_t rows, size_t columns) {
  std::vector<double> values;
  for (size_t k = 0; k < rows; ++k) {
    for (size_t i = 0; i < columns; ++i) {
      // Each value is a multiple of 0.5 and at most 17.5 in size (category 5 times 3.5), so
      // neither float32 nor six printed decimals lose anything.
      values.push_back(static_cast<double>(k) * (static_cast<double>(i % 7) - 2.5));
    }
  }
  return values;
}

std::string Json(const std::vector<double>& values, size_t columns) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    // A row starts at each multiple of columns: index 0 only opens its array, while a later one
    // such as 512 first closes the array before it. The values must not be empty, or the closing
    // brackets would not match.
    if (i % columns == 0) text += i == 0 ? "[" : "], [";
    if (i % columns != 0) text += ", ";
    text += std::to_string(values[i]);
  }
  return text + "]]";
}

std::vector<unsigned char> Npy(const std::vector<double>& values, size_t rows, size_t columns,
                               bool float32, bool fortran = false) {
  std::string header = std::string("{'descr': '") + (float32 ? "<f4" : "<f8") +
                       "', 'fortran_order': " + (fortran ? "True" : "False") + ", 'shape': (" +
                       std::to_string(rows) + ", " + std::to_string(columns) + "), }";
  while ((10 + header.size() + 1) % 64 != 0) header += ' ';
  // The newline ends the header and counts towards its length. For 6 x 512 float32 the text has 61
  // characters, is padded to 117, and with the newline and the 10 bytes in front of it the data
  // starts at byte 128.
  header += '\n';
  // The explicit length of 8 keeps the zero byte of the version, where a plain C string would end.
  std::string bytes = std::string("\x93NUMPY\x01\x00", 8);
  // The header length takes two bytes, low byte first: 118 is stored as 0x76 and 0.
  bytes += static_cast<char>(header.size() & 0xff);
  bytes += static_cast<char>(header.size() >> 8);
  bytes += header;
  for (double value : values) {
    char raw[8];
    if (float32) {
      const float f = static_cast<float>(value);
      std::memcpy(raw, &f, 4);
      bytes.append(raw, 4);
    } else {
      std::memcpy(raw, &value, 8);
      bytes.append(raw, 8);
    }
  }
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

std::vector<float> ReadFloats(const std::string& path) {
  const std::vector<unsigned char> bytes = testsupport::ReadBinaryFile(path);
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

tooltest::ToolRun Convert(const std::string& in, const std::string& out) {
  return tooltest::RunTool(features::FeaturesMain, "qxaa-features",
                           {"convert", "--in", in, "--out", out});
}

struct Input {
  const char* name;
  const char* file;
  // Chooses the element type of the .npy file; the Json case does not use it.
  bool float32;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const Input& c, std::ostream* os) { *os << c.name; }

class FeaturesConvert : public ::testing::TestWithParam<Input> {};

TEST_P(FeaturesConvert, WritesUnitLengthCategories) {
  const Input& c = GetParam();
  testsupport::TempDir dir;
  const std::vector<double> values = Embeddings(kRows, kColumns);
  const std::string in = dir.File(c.file);
  if (std::strstr(c.file, ".json") != nullptr) {
    testsupport::WriteTextFile(in, Json(values, kColumns));
  } else {
    testsupport::WriteBinaryFile(in, Npy(values, kRows, kColumns, c.float32));
  }
  const tooltest::ToolRun run = Convert(in, dir.File("text_features.bin"));
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::vector<float> written = ReadFloats(dir.File("text_features.bin"));
  // Has to stop the test on a mismatch, because the loop indexes all 3072 values.
  ASSERT_EQ(written.size(), kRows * kColumns);
  for (size_t k = 0; k < kRows; ++k) {
    double norm = 0.0;
    double dot = 0.0;
    double reference = 0.0;
    for (size_t i = 0; i < kColumns; ++i) {
      norm += static_cast<double>(written[k * kColumns + i]) * written[k * kColumns + i];
      // The written row is projected on the pattern before scaling. A unit vector along that
      // pattern gives the pattern's own length, sqrt(2178) or about 46.67, whatever k was; a
      // flipped or reordered row would give another value.
      dot += static_cast<double>(written[k * kColumns + i]) * (static_cast<double>(i % 7) - 2.5);
      reference += (static_cast<double>(i % 7) - 2.5) * (static_cast<double>(i % 7) - 2.5);
    }
    if (k == 0) {
      EXPECT_EQ(norm, 0.0) << "a zero embedding stays zero";
    } else {
      EXPECT_NEAR(norm, 1.0, 1e-5) << "category " << k;
      EXPECT_NEAR(dot, std::sqrt(reference), 1e-3) << "category " << k << " keeps its direction";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FeaturesConvert,
                         ::testing::Values(Input{"Json", "embeddings.json", false},
                                           Input{"NpyFloat32", "embeddings.npy", true},
                                           Input{"NpyFloat64", "embeddings.npy", false}),
                         [](const ::testing::TestParamInfo<Input>& info) {
                           return std::string(info.param.name);
                         });

struct Refusal {
  const char* name;
  const char* file;
  // A std::string and not a C string, since the .npy cases contain zero bytes.
  std::string contents;
  const char* message;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

std::string Text(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::vector<double> WithNan() {
  std::vector<double> values = Embeddings(kRows, kColumns);
  // This is index 1027, which the expected message reports as value 3 of category 2, both counted
  // from 0.
  values[2 * kColumns + 3] = std::nan("");
  return values;
}

class FeaturesRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(FeaturesRefusal, SaysWhyAndWritesNothing) {
  const Refusal& c = GetParam();
  testsupport::TempDir dir;
  const std::string in = dir.File(c.file);
  testsupport::WriteTextFile(in, c.contents);
  const std::string out = dir.File("text_features.bin");
  const tooltest::ToolRun run = Convert(in, out);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  struct stat info {};
  // stat fails when nothing exists at the output path, so success here would mean the refused run
  // had left a file.
  EXPECT_NE(stat(out.c_str(), &info), 0) << "a file was written";
}

// The two wrong counts agree with their own shape, so only the fixed 6 x 512 rule can refuse them.
// Truncated keeps 5000 of 12416 bytes: after the 128-byte header 4872 are left, enough for 1218 of
// the 3072 values.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FeaturesRefusal,
    ::testing::Values(
        Refusal{"ShortRows", "e.json", Json(Embeddings(kRows, 511), 511),
                "6 x 511 values; the text-features file takes 6 x 512"},
        Refusal{"FiveCategories", "e.npy", Text(Npy(Embeddings(5, kColumns), 5, kColumns, true)),
                "5 x 512 values; the text-features file takes 6 x 512"},
        Refusal{"NotFinite", "e.npy", Text(Npy(WithNan(), kRows, kColumns, false)),
                "value 3 of category 2 is not finite"},
        Refusal{"FortranOrder", "e.npy",
                Text(Npy(Embeddings(kRows, kColumns), kRows, kColumns, true, true)),
                "Fortran order"},
        Refusal{"Truncated", "e.npy",
                Text(Npy(Embeddings(kRows, kColumns), kRows, kColumns, true)).substr(0, 5000),
                "fewer values than its shape says"},
        Refusal{"RaggedJson", "e.json", "[[1, 2], [3]]", "row 1 is not an array"},
        Refusal{"OtherFormat", "e.txt", "1 2 3", "neither .json nor .npy"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
