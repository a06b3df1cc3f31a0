// qxaa-features: the embeddings readers' refusals, the builder's
// normalisation, and features built from labelled clips of coloured crops
// that the library's classifier uses to recover the categories of held-out
// crops.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "CategoryFeatures.h"
#include "FeaturesTool.h"
#include "LabelledClips.h"
#include "QxnnWriter.h"
#include "Replay.h"
#include "Simulation.h"
#include "Tuning.h"
#include "common/TestSupport.h"
#include "common/ToolRunner.h"
#include "engine/WindowClassifier.h"

namespace {

using features::kCategoryCount;
using features::kFeatureLength;
using features::kFeatureValueCount;

// Copies the raw bytes into floats in the host's byte order. A remainder of fewer than 4 bytes is
// dropped, so a file with a few stray bytes at its end would read the same.
std::vector<float> ReadFeatureFile(const std::string& path) {
  const std::vector<unsigned char> bytes = testsupport::ReadBinaryFile(path);
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

// A .npy file of the given header dictionary and data bytes.
std::string Npy(const std::string& dict, const std::string& data, int version = 1) {
  std::string header = dict;
  // The bytes before the dictionary: 6 of magic, 2 of version, and a length of 2 bytes in version
  // 1 or 4 in version 2. The dictionary is padded with spaces until prefix, header and closing
  // newline fill a multiple of 64. The 61-character 6 x 512 dictionary gives 10 + 61 + 1 = 72, so
  // 56 spaces bring it to 128.
  const size_t prefix = version == 1 ? 10 : 12;
  while ((prefix + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  std::string file = "\x93NUMPY";
  file += static_cast<char>(version);
  file += '\0';
  // Counts the padding and the newline but not the prefix, 118 in that example. It is stored low
  // byte first; version 2 gets two zero high bytes, which holds for headers below 65536 bytes.
  const size_t length = header.size();
  file += static_cast<char>(length & 0xff);
  file += static_cast<char>((length >> 8) & 0xff);
  if (version != 1) file += std::string(2, '\0');
  return file + header + data;
}

// The values as they lie in memory, which matches the "<f4" of the headers only on a little-endian
// host.
std::string FloatData(const std::vector<float>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4);
}

std::string DoubleData(const std::vector<double>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * 8);
}

// Whole numbers from -48 to 48, exact in float, double and JSON text, so the tests can compare
// with ==. As 97 does not divide 512, the categories differ: category 1 starts at 512 % 97 - 48 =
// -21, category 0 at -48. Swapped or shifted rows would show.
std::vector<float> Ramp() {
  std::vector<float> values(kFeatureValueCount);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 97) - 48.0f;
  return values;
}

// The same values cut into 6 rows of 512, the nested form that the JSON reader takes.
nlohmann::json RampJson() {
  const std::vector<float> values = Ramp();
  nlohmann::json rows = nlohmann::json::array();
  for (int k = 0; k < kCategoryCount; ++k) {
    rows.push_back(std::vector<float>(values.begin() + k * kFeatureLength,
                                      values.begin() + (k + 1) * kFeatureLength));
  }
  return rows;
}

// ------------------------------------------------------- embeddings files

TEST(Embeddings, JsonAndNpyOfEachTypeGiveTheValues) {
  // Three encodings of one table must give identical floats: nested JSON, a version 1 file of
  // float32 in two dimensions, and a version 2 file of float64 in one dimension of 6 * 512 = 3072.
  const std::vector<float> want = Ramp();
  std::vector<float> values;
  std::string why;
  ASSERT_TRUE(features::ParseEmbeddingsJson(RampJson().dump(), &values, &why)) << why;
  EXPECT_EQ(values, want);
  const std::string square = "{'descr': '<f4', 'fortran_order': False, 'shape': (6, 512), }";
  ASSERT_TRUE(features::ParseEmbeddingsNpy(Npy(square, FloatData(want)), &values, &why)) << why;
  EXPECT_EQ(values, want);
  const std::string flat = "{'descr': '<f8', 'fortran_order': False, 'shape': (3072,), }";
  const std::vector<double> doubles(want.begin(), want.end());
  ASSERT_TRUE(features::ParseEmbeddingsNpy(Npy(flat, DoubleData(doubles), 2), &values, &why))
      << why;
  EXPECT_EQ(values, want);
}

// The file is a std::string because .npy bytes contain zeros, at which a C string would end.
struct RefusalCase {
  const char* name;
  std::string file;    // JSON text or .npy bytes
  const char* reason;  // expected in the message
};

// Each case spoils one thing in an otherwise valid table, so the reason in the message can come
// only from that.
std::vector<RefusalCase> RefusalCases() {
  const std::string f4 = "{'descr': '<f4', 'fortran_order': False, 'shape': (6, 512), }";
  std::vector<float> withNan = Ramp();
  // Index 2 * 512 + 7 is what the message must translate back into category 2, value 7.
  withNan[2 * kFeatureLength + 7] = std::nanf("");
  std::vector<float> withInf = Ramp();
  withInf[5] = INFINITY;
  nlohmann::json fiveRows = RampJson();
  fiveRows.erase(5);
  nlohmann::json shortRow = RampJson();
  shortRow[3].erase(0);
  nlohmann::json text = RampJson();
  text[1][4] = "0.5";
  nlohmann::json huge = RampJson();
  // Finite as a double but above the largest float, about 3.4e38, so a plain conversion could not
  // keep it.
  huge[0][9] = 1e39;
  // Where the fault lies in the header, the data length still agrees with it: 6 * 300 = 1800
  // values for the wrong shape, and 4-byte items for the integers. Only NpyShortData breaks the
  // length, with 3000 * 4 = 12000 bytes against 3072 * 4 = 12288.
  return {
      {"JsonFiveCategories", fiveRows.dump(), "not an array of 6 category arrays (6 x 512 values)"},
      {"JsonShortCategory", shortRow.dump(), "category 3 holds 511 values; the file needs 6 x 512"},
      {"JsonText", text.dump(), "category 1 value 4 is not a finite number that fits a float"},
      {"JsonBeyondFloat", huge.dump(), "category 0 value 9 is not a finite number that fits"},
      {"JsonBroken", "[[1, 2", "not JSON text"},
      {"NpyNan", Npy(f4, FloatData(withNan)), "category 2 value 7 is not a finite number"},
      {"NpyInfinity", Npy(f4, FloatData(withInf)), "category 0 value 5 is not a finite number"},
      {"NpyWrongShape",
       Npy("{'descr': '<f4', 'fortran_order': False, 'shape': (6, 300), }",
           FloatData(std::vector<float>(1800))),
       "shape is (6,300); the file needs 6 x 512 values"},
      {"NpyShortData", Npy(f4, FloatData(std::vector<float>(3000))),
       "the .npy data holds 12000 bytes, its header describes 12288"},
      {"NpyIntegers",
       Npy("{'descr': '<i4', 'fortran_order': False, 'shape': (6, 512), }",
           FloatData(std::vector<float>(3072))),
       "not little-endian float32"},
      {"NpyFortran",
       Npy("{'descr': '<f4', 'fortran_order': True, 'shape': (6, 512), }", FloatData(Ramp())),
       "not in C order"},
  };
}

class EmbeddingsRefused : public ::testing::TestWithParam<RefusalCase> {};

// Runs the whole tool rather than the parser, so the exit status, the file name in the message and
// the state of the directory are checked as a user would see them.
TEST_P(EmbeddingsRefused, WithTheReason) {
  const RefusalCase& c = GetParam();
  testsupport::TempDir dir;
  // The file's own first bytes choose the extension, so the cases need no separate flag for their
  // format.
  const bool npy = c.file.compare(0, 6, "\x93NUMPY") == 0;
  const std::string in = dir.File(npy ? "in.npy" : "in.json");
  const std::string out = dir.File("text_features.bin");
  testsupport::WriteTextFile(in, c.file);
  const tooltest::ToolRun run = tooltest::RunTool(features::FeaturesToolMain, "qxaa-features",
                                                  {"--embeddings", in, "--out", out});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("qxaa-features: " + in + ": "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  // The input must be the only entry left, which rules out a partial output as well as a forgotten
  // temporary file.
  EXPECT_TRUE(testsupport::ListDirectory(dir.path()) ==
              std::vector<std::string>{npy ? "in.npy" : "in.json"});
}

INSTANTIATE_TEST_SUITE_P(Features, EmbeddingsRefused, ::testing::ValuesIn(RefusalCases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Embeddings, ConvertedAsGivenOrNormalised) {
  testsupport::TempDir dir;
  const std::string in = dir.File("in.json");
  testsupport::WriteTextFile(in, RampJson().dump());
  tooltest::ToolRun run = tooltest::RunTool(features::FeaturesToolMain, "qxaa-features",
                                            {"--embeddings", in, "--out", dir.File("a.bin")});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // Exact equality: without --normalise the values must pass through unchanged, although the rows
  // are far from unit length.
  EXPECT_EQ(ReadFeatureFile(dir.File("a.bin")), Ramp());
  run = tooltest::RunTool(features::FeaturesToolMain, "qxaa-features",
                          {"--embeddings", in, "--normalise", "--out", dir.File("b.bin")});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::vector<float> normalised = ReadFeatureFile(dir.File("b.bin"));
  ASSERT_EQ(normalised.size(), kFeatureValueCount);
  for (int k = 0; k < kCategoryCount; ++k) {
    // Summed in double so that adding 512 squares brings little rounding of its own; a sum of 1
    // means a row of unit length.
    double squares = 0.0;
    for (int i = 0; i < kFeatureLength; ++i) {
      squares += std::pow(normalised[k * kFeatureLength + i], 2);
    }
    EXPECT_NEAR(squares, 1.0, 1e-5) << "category " << k;
  }
}

// ---------------------------------------------------------------- builder

TEST(Builder, AveragesUnitEmbeddingsAndNormalisesTheMean) {
  // Two crops of category 0 in different directions and lengths: the
  // feature is the direction halfway between them, whatever their lengths.
  std::vector<features::LabelledOutput> examples;
  // Each category gets one example along its own axis k + 2, which leaves axes 0 and 1 free for
  // category 0. The outputs are 8 values longer than a feature, so the builder must accept longer
  // outputs and read their first 512 values.
  for (int k = 0; k < kCategoryCount; ++k) {
    features::LabelledOutput example;
    example.category = k;
    example.output.assign(kFeatureLength + 8, 0.0f);
    example.output[k + 2] = 3.0f;
    examples.push_back(example);
  }
  // Replaces category 0's example by one of length 10 on axis 0, and adds one of length 0.5 on
  // axis 1. Scaled to unit length first, their mean is (0.5, 0.5), which normalises to 0.7071 on
  // both axes. Averaging the raw outputs would give (5, 0.25) and about 0.9988 on axis 0, so the
  // longer crop would dominate.
  examples[0].output.assign(kFeatureLength, 0.0f);
  examples[0].output[0] = 10.0f;
  features::LabelledOutput second = examples[0];
  second.output[0] = 0.0f;
  second.output[1] = 0.5f;
  examples.push_back(second);
  std::vector<float> values;
  std::string error;
  ASSERT_TRUE(features::BuildCategoryFeatures(examples, 1e-8f, &values, &error)) << error;
  ASSERT_EQ(values.size(), kFeatureValueCount);
  EXPECT_NEAR(values[0], std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(values[1], std::sqrt(0.5), 1e-6);
  for (int k = 1; k < kCategoryCount; ++k)
    EXPECT_NEAR(values[k * kFeatureLength + k + 2], 1.0, 1e-6);
}

// Describes the one example that is added last; the test supplies valid examples for the other
// categories.
struct BuilderCase {
  const char* name;
  int category;       // of the last example
  float value;        // its value 0
  size_t length;      // its output length
  bool dropCategory;  // category 4 has no example
  const char* reason;
};

// Except for UnknownCategory, the case's example is the only one of category 1. ZeroMean therefore
// leaves that category a mean of length zero, which has no direction to normalise.
const BuilderCase kBuilderCases[] = {
    {"UnknownCategory", 6, 1.0f, kFeatureLength, false, "category 6 is not one of 0 .. 5"},
    {"NanOutput", 1, NAN, kFeatureLength, false, "model output value 0 is not finite"},
    {"ShortOutput", 1, 1.0f, kFeatureLength - 1, false,
     "the model output holds 511 values, the classification reads 512"},
    {"CategoryWithoutExample", 1, 1.0f, kFeatureLength, true, "no example crop of category 4"},
    {"ZeroMean", 1, 0.0f, kFeatureLength, false, "the mean embedding of category 1"},
};

class BuilderRefuses : public ::testing::TestWithParam<BuilderCase> {};

// Builds a set that would be accepted but for the case's own fault, then expects the builder to
// return false with the matching reason.
TEST_P(BuilderRefuses, WithTheReason) {
  const BuilderCase& c = GetParam();
  std::vector<features::LabelledOutput> examples;
  for (int k = 0; k < kCategoryCount; ++k) {
    if (c.dropCategory && k == 4) continue;
    // Category 1's example is the case's own.
    if (k == 1) continue;
    features::LabelledOutput example;
    example.category = k;
    example.output.assign(kFeatureLength, 0.0f);
    example.output[k] = 1.0f;
    example.source = "frame " + std::to_string(k);
    examples.push_back(example);
  }
  features::LabelledOutput last;
  last.category = c.category;
  last.output.assign(c.length, 0.0f);
  last.output[0] = c.value;
  last.source = "last";
  examples.push_back(last);
  // Only UnknownCategory comes here. Its example is already in the vector as a copy, so that copy
  // is turned into a valid one of category 1 and the untouched original is appended. Otherwise
  // category 1 would have no example, and the refusal could be for that instead of for category 6.
  if (c.category != 1) {
    examples.back().category = 1;
    examples.back().output.assign(kFeatureLength, 1.0f);
    examples.push_back(last);
  }
  std::vector<float> values;
  std::string error;
  EXPECT_FALSE(features::BuildCategoryFeatures(examples, 1e-8f, &values, &error));
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Features, BuilderRefuses, ::testing::ValuesIn(kBuilderCases),
                         [](const ::testing::TestParamInfo<BuilderCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------- from labelled clips

constexpr int kSide = 128;
// Half of the frame's side, so the engine has to scale the crop down; a uniform colour comes
// through that unchanged.
constexpr int kModelSide = 64;
// Six colours whose directions in RGB differ by at least 45 degrees.
const int kColours[kCategoryCount][3] = {{200, 40, 40},  {40, 200, 40},  {40, 40, 200},
                                         {200, 200, 40}, {40, 200, 200}, {200, 40, 200}};

// A uniform NV12 frame of the colour (BT.601 limited range).
void AppendColourFrame(const int rgb[3], std::string* raw) {
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  // Limits before the cast, because a value outside 0 .. 255 would wrap to an unrelated byte.
  const auto clamp = [](double v) {
    return static_cast<char>(std::lround(std::min(255.0, std::max(0.0, v))));
  };
  // For the first colour, (200, 40, 40), the sums are 91.48, 104.32 and 198.24, stored as Y 91, U
  // 104 and V 198.
  const char y = clamp(16 + 0.257 * r + 0.504 * g + 0.098 * b);
  const char u = clamp(128 - 0.148 * r - 0.291 * g + 0.439 * b);
  const char v = clamp(128 + 0.439 * r - 0.368 * g - 0.071 * b);
  // NV12 layout: the full Y plane, then one interleaved U, V pair for each 2 x 2 block. That is
  // 16384 + 2 * 4096 = 24576 bytes a frame, and repeated calls append the frames of a clip back to
  // back.
  raw->append(static_cast<size_t>(kSide) * kSide, y);
  for (int i = 0; i < kSide * kSide / 4; ++i) {
    *raw += u;
    *raw += v;
  }
}

// A model whose outputs 0, 1 and 2 are the input's mean red, green and blue
// (0 .. 1), on an engine with identity normalisation.
void WriteColourSysroot(const std::string& root, int windowStride = 1) {
  // The assertions in this helper end only the helper itself: after a failure the calling test
  // goes on, with an incomplete sysroot.
  qxnn::EngineConfig config = qxnn::GreyRecipeConfig(kModelSide, kModelSide);
  qxnn::Model model;
  model.inWidth = kModelSide;
  model.inHeight = kModelSide;
  model.outCount = kFeatureLength;
  model.inScale = 1.0f / 255.0f;
  // One row of weights for each output. Setting entry c of row c makes output c copy cell feature
  // c; the other outputs keep zero weights and zero bias, so the embedding has just three values
  // that can differ from 0.
  model.weights.assign(model.CellFeatureCount() * model.outCount, 0);
  for (int c = 0; c < 3; ++c) model.weights[c * model.CellFeatureCount() + c] = 1;
  model.bias.assign(model.outCount, 0.0f);
  ASSERT_TRUE(
      qxnn::WriteEngineSysroot(root, config, model, std::vector<float>(kFeatureValueCount)));
  // The features are what the tool makes: the sysroot starts without them.
  ASSERT_EQ(std::remove(qxnn::PathBelowRoot(root, config.textFeatPath).c_str()), 0);
  // The stride decides which frames the engine runs on: 1 means every frame, larger values let a
  // test skip some.
  replay::DetectionSettings detection;
  detection.windowStride = windowStride;
  const std::string xml = replay::DetectionConfigXml(detection);
  testsupport::WriteTextFile(qxnn::PathBelowRoot(root, replay::kDetectionConfigPath), xml);
}

// A clip of `frames` frames, frame i of category i % 6 in its colour with
// noise; its metadata with the categories (every seventh frame unlabelled).
void WriteColourClip(const std::string& stem, int frames, uint32_t seed,
                     std::vector<int>* categories) {
  // A fixed seed makes a clip repeatable, and different seeds give clips with different noise
  // around the same colours.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-25, 25);
  std::string raw, meta;
  // The list describes this clip alone: what an earlier call stored in the same vector is lost.
  categories->clear();
  for (int i = 0; i < frames; ++i) {
    const int k = i % kCategoryCount;
    int rgb[3];
    // With noise of up to 25 the channels stay between 40 - 25 = 15 and 200 + 25 = 225, so no
    // colour is cut off at the ends of the byte range.
    for (int c = 0; c < 3; ++c) rgb[c] = kColours[k][c] + noise(random);
    AppendColourFrame(rgb, &raw);
    // The extra pair of braces makes "objects" an array holding one object. The JSON library turns
    // a list of pairs that start with a string into an object, and other lists into arrays.
    nlohmann::json line = {{"objects", {{{"box", {0, 0, kSide, kSide}}, {"type", 2}}}}};
    // Frames 3, 10, 17 and so on: null in the metadata and -1 in the list, so both stay aligned
    // with the frame numbers.
    if (i % 7 == 3) {
      line["category"] = nullptr;
      categories->push_back(-1);
    } else {
      line["category"] = k;
      categories->push_back(k);
    }
    meta += line.dump() + "\n";
  }
  testsupport::WriteTextFile(stem + ".nv12", raw);
  testsupport::WriteTextFile(stem + ".jsonl", meta);
}

std::vector<std::string> ClipArgs(const std::string& stem) {
  return {"--nv12", stem + ".nv12", "--size", std::to_string(kSide) + "x" + std::to_string(kSide),
          "--meta", stem + ".jsonl"};
}

// The full path: train on two clips, write the features into the engine's sysroot, then run a
// third clip with other noise through the library and classify its outputs with those features.
TEST(FromClips, HeldOutCropsAreClassifiedIntoTheirCategories) {
  testsupport::TempDir dir;
  const std::string root = dir.File("sysroot");
  WriteColourSysroot(root);
  std::vector<int> trainCategories, heldOutCategories;
  WriteColourClip(dir.File("train-a"), 30, 1, &trainCategories);
  WriteColourClip(dir.File("train-b"), 24, 2, &trainCategories);
  WriteColourClip(dir.File("held-out"), 60, 3, &heldOutCategories);

  const std::string out = qxnn::PathBelowRoot(root, qxnn::EngineConfig().textFeatPath);
  const std::string engineDir = qxnn::PathBelowRoot(root, qxnn::EngineConfig().modelDir);
  // Listed before the tool runs, so the comparison afterwards shows exactly what the tool added.
  std::vector<std::string> files = testsupport::ListDirectory(engineDir);
  std::vector<std::string> args = {"--sysroot", root, "--out", out};
  for (const char* clip : {"train-a", "train-b"}) {
    for (const std::string& arg : ClipArgs(dir.File(clip))) args.push_back(arg);
  }
  const tooltest::ToolRun run =
      tooltest::RunTool(features::FeaturesToolMain, "qxaa-features", args);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // Every seventh frame is unlabelled; every frame runs the model.
  EXPECT_NE(run.out.find("train-a.nv12: 26 labelled frames, 26 of them ran the model"),
            std::string::npos)
      << run.out;
  // The clips of 30 and 24 frames hold 5 + 4 = 9 frames of each category. Unlabelled are frames 3,
  // 10, 17 and 24 of the first and 3, 10 and 17 of the second. That takes two each from categories
  // 3, 4 and 5 and one from category 0.
  EXPECT_NE(run.out.find("examples per category: 8 9 9 7 7 7"), std::string::npos) << run.out;
  // The sysroot gained the features and nothing else.
  files.push_back("text_features.bin");
  std::sort(files.begin(), files.end());
  EXPECT_EQ(testsupport::ListDirectory(engineDir), files);

  // The held-out clip through the library with the features in place: its
  // engine reads them with its own reader.
  std::string error;
  ASSERT_TRUE(tune::PrepareLibraryEnvironment(root, dir.File("library.log"), dir.path(), &error))
      << error;
  tune::ClipSpec spec;
  spec.name = "held-out";
  spec.input = dir.File("held-out.nv12");
  spec.width = kSide;
  spec.height = kSide;
  std::vector<int32_t> categories;
  // Set before the next call, which gets this path for the metadata without the categories;
  // RecordClip then takes its metadata from there.
  spec.meta = dir.File("held-out-plain.jsonl");
  ASSERT_TRUE(features::SplitCategories(dir.File("held-out.jsonl"), spec.meta, &categories, &error))
      << error;
  tune::RecordedClip clip;
  tune::EngineModel model;
  ASSERT_TRUE(tune::RecordClip(spec, &clip, &model, &error)) << error;
  // The features that the engine loaded must equal the tool's file value for value, so writer and
  // reader agree on layout and order.
  EXPECT_EQ(model.textFeatures, ReadFeatureFile(out));
  // With a stride of 1 there is one call for each frame. The loop below relies on this when it
  // uses a call's index to look up the frame's category.
  ASSERT_EQ(clip.calls.size(), heldOutCategories.size());

  // The library's classifier, with the features of category k moved to the
  // front, writes a candidate exactly when category k wins.
  int recovered = 0, labelled = 0;
  for (size_t i = 0; i < clip.calls.size(); ++i) {
    const int k = heldOutCategories[i];
    if (k < 0) continue;
    ++labelled;
    // A new classifier for each frame, so nothing gathered from one frame can influence the next.
    QXActAssessAlgo::ClassifierSettings settings;
    settings.catoThreshold = -2.0f;
    QXActAssessAlgo::WindowClassifier classifier(settings);
    std::memcpy(classifier.TextFeatures(), model.textFeatures.data(),
                kFeatureValueCount * sizeof(float));
    // Rows 0 and k trade places; for k = 3, floats 0 .. 511 change with 1536 .. 2047. The other
    // rows remain in the table as competitors, so the frame still has to win against all six.
    std::swap_ranges(classifier.TextFeatures(), classifier.TextFeatures() + kFeatureLength,
                     classifier.TextFeatures() + k * kFeatureLength);
    QXActAssessAlgo::ActionResult result{};
    classifier.AddFrame(clip.calls[i].output, clip.calls[i].frameNum, result);
    if (result.entries[0].cls == 0) {
      ++recovered;
    } else {
      ADD_FAILURE() << "held-out frame " << i << " of category " << k << " not recovered";
    }
  }
  // Of 60 frames, 3, 10, ..., 59 are unlabelled, which leaves 60 - 9 = 51. Fixing this number
  // keeps the next check from passing on 0 of 0.
  EXPECT_EQ(labelled, 51);
  EXPECT_EQ(recovered, labelled);
}

// A colour sysroot and a clip "train" of `frames` frames in `dir`.
void WriteTrainingSetup(const testsupport::TempDir& dir, int windowStride, int frames) {
  // The category list is dropped, because the tests that use this setup work from the metadata
  // file and the tool's messages.
  WriteColourSysroot(dir.File("sysroot"), windowStride);
  std::vector<int> categories;
  WriteColourClip(dir.File("train"), frames, 5, &categories);
}

// The tool on that clip, writing dir/features.bin.
tooltest::ToolRun RunOnTrainingClip(const testsupport::TempDir& dir) {
  // The output goes beside the sysroot rather than into it, so a refused run can be checked by
  // looking for this one file.
  std::vector<std::string> args = {"--sysroot", dir.File("sysroot"), "--out",
                                   dir.File("features.bin")};
  for (const std::string& arg : ClipArgs(dir.File("train"))) args.push_back(arg);
  return tooltest::RunTool(features::FeaturesToolMain, "qxaa-features", args);
}

// True for whatever stat can reach, directories included; a failure of any kind counts as absent.
bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

struct ClipRefusal {
  const char* name;
  // An empty text asks the test to remove the labels of category 4 instead.
  const char* line;  // replaces the metadata's line 5
  const char* reason;
};

// Lines count from 1, so "train.jsonl:5" is frame 4. MetadataKey has a valid category and fails on
// another key, yet its message must still name the line in the file the user gave.
const ClipRefusal kClipRefusals[] = {
    {"CategorySix", R"({"category": 6})",
     "train.jsonl:5: \"category\" is not one of 0 .. 5 or null: 6"},
    {"CategoryNegative", R"({"category": -1})",
     "train.jsonl:5: \"category\" is not one of 0 .. 5 or null: -1"},
    {"CategoryName", R"({"category": "jump"})",
     "\"category\" is not one of 0 .. 5 or null: \"jump\""},
    {"CategoryFraction", R"({"category": 1.5})", "\"category\" is not one of 0 .. 5 or null: 1.5"},
    {"MetadataKey", R"({"category": 1, "gravty": [0, 9.8, 0]})",
     "train.jsonl:5: unknown key \"gravty\""},
    {"NoExampleOfOne", "", "no example crop of category 4"},
};

class ClipsRefused : public ::testing::TestWithParam<ClipRefusal> {};

TEST_P(ClipsRefused, WithTheReasonAndNoFile) {
  const ClipRefusal& c = GetParam();
  testsupport::TempDir dir;
  // Twelve frames hold two of each category. With frames 3 and 10 unlabelled, each category still
  // has at least one example, so the unedited clip covers all six.
  WriteTrainingSetup(dir, 1, 12);
  std::vector<std::string> lines = testsupport::ReadLines(dir.File("train.jsonl"));
  if (c.line[0] != '\0') {
    // This also takes away the only labelled frame of category 4. The expected reasons are about
    // the line itself, so it has to be refused before the examples are counted.
    lines[4] = c.line;
  } else {
    // Frames 4 and 10 are the category-4 ones.
    for (const int frame : {4, 10}) {
      // Only the label changes; the objects of the frame are kept, so the frame still reaches the
      // engine as before.
      nlohmann::json line = nlohmann::json::parse(lines[frame]);
      line["category"] = nullptr;
      lines[frame] = line.dump();
    }
  }
  std::string meta;
  for (const std::string& line : lines) meta += line + "\n";
  testsupport::WriteTextFile(dir.File("train.jsonl"), meta);
  const tooltest::ToolRun run = RunOnTrainingClip(dir);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  EXPECT_FALSE(Exists(dir.File("features.bin")));
}

INSTANTIATE_TEST_SUITE_P(Features, ClipsRefused, ::testing::ValuesIn(kClipRefusals),
                         [](const ::testing::TestParamInfo<ClipRefusal>& info) {
                           return std::string(info.param.name);
                         });

// The labels are 36 frames less 3, 10, 17, 24 and 31, which is 31. The engine runs on 12 frames,
// and two of those are unlabelled, so 10 examples remain. The report on standard output must
// explain the stride, while the refusal on standard error names the categories left empty.
TEST(FromClips, OnlyTheFramesTheEngineRunsOnAreExamples) {
  // With a stride of 3 the engine runs on frames 0, 3, ..., 33: categories 0
  // and 3 alone, frames 3 and 24 unlabelled.
  testsupport::TempDir dir;
  WriteTrainingSetup(dir, 3, 36);
  const tooltest::ToolRun run = RunOnTrainingClip(dir);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find("train.nv12: 31 labelled frames, 10 of them ran the model\n"
                         "  the engine runs on frames whose time stamp is a multiple of "
                         "windowStride (3)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("no example crop of category 1, 2, 4, 5 (10 crops in all)"),
            std::string::npos)
      << run.err;
}

TEST(FromClips, AnEngineThatDoesNotStartIsExplainedByTheLibrarysLog) {
  testsupport::TempDir dir;
  WriteTrainingSetup(dir, 1, 12);
  const qxnn::EngineConfig config;
  // Requiring success proves that the model file was there, so the failed start comes from its
  // removal and not from a wrong path.
  ASSERT_EQ(std::remove((dir.File("sysroot") + config.modelDir + config.modelName).c_str()), 0);
  const tooltest::ToolRun run = RunOnTrainingClip(dir);
  EXPECT_EQ(run.exitStatus, 1);
  // The three parts are the clip that failed, the introduction to the library's log, and the line
  // from that log which gives the cause.
  EXPECT_NE(run.err.find("train.nv12: Init failed"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the library's log says:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("] fopen failed!"), std::string::npos) << run.err;
  EXPECT_FALSE(Exists(dir.File("features.bin")));
}

// Mistakes in the arguments end with status 2, while input that is refused ends with 1. The files
// named here are never created, so each mistake must be found from the arguments before a file is
// needed.
TEST(Usage, MistakesAreNamed) {
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"--sysroot", "r", "--nv12", "a.nv12", "--meta", "a.jsonl", "--out", "f"},
       "a.nv12: an NV12 file needs --size WxH"},
      {{"--sysroot", "r", "--y4m", "a.y4m", "--out", "f"}, "a.y4m has no --meta"},
      {{"--sysroot", "r", "--out", "f"}, "no labelled clip given"},
      {{"--embeddings", "e.json"}, "--out is missing"},
      {{"--embeddings", "e.json", "--sysroot", "r", "--out", "f"},
       "--embeddings takes no clips and no --sysroot"},
      {{"--meta", "a.jsonl"}, "--meta a.jsonl follows no clip input"},
      {{"--out", "f", "--bogus"}, "unknown option --bogus"},
      {{"--sysroot", "r", "--y4m", "", "--meta", "a.jsonl", "--out", "f"}, "--y4m needs a value"},
  };
  for (const auto& c : cases) {
    const tooltest::ToolRun run =
        tooltest::RunTool(features::FeaturesToolMain, "qxaa-features", c.args);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  }
}

}  // namespace
