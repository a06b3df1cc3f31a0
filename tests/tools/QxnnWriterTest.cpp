// The qxnn library: the file format's round trip and refusals, the files it
// writes, and the grey recipe's promises.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "QxnnWriter.h"
#include "common/TestSupport.h"

namespace {

// A small model that Encode accepts, used as the starting point of the layout and refusal tests.
// Its sizes depend on each other: 2 x 2 grid cells, 3 values a cell and 2 outputs need 24 weights,
// and 2 outputs need 2 biases. Change one size and the vectors must follow.
qxnn::Model TwoByTwo() {
  qxnn::Model model;
  model.inHeight = 3;
  model.inWidth = 5;
  model.gridH = 2;
  model.gridW = 2;
  model.outCount = 2;
  model.inScale = 0.125f;
  model.inZeroPoint = -7;
  model.weightScale = 3.5f;
  // The values run from 0 * 11 - 128 = -128 to 23 * 11 - 128 = 125, so none wraps and no two are
  // equal.
  for (int i = 0; i < 24; ++i) model.weights.push_back(static_cast<int8_t>(i * 11 - 128));
  model.bias = {-1.5f, 2.25f};
  return model;
}

TEST(QxnnModel, EncodesTheDocumentedLayout) {
  const std::vector<uint8_t> bytes = qxnn::Encode(TwoByTwo());
  // 44 header bytes, 24 one-byte weights and two 4-byte biases make 76. The ASSERT also guards the
  // fixed offsets read below, which would run past an empty result.
  ASSERT_EQ(bytes.size(), 44u + 24u + 8u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QXNN");
  const uint32_t fields[] = {1, 3, 5, 3, 2, 2, 2};  // version .. outCount
  for (int i = 0; i < 7; ++i) {
    uint32_t value = 0;
    std::memcpy(&value, &bytes[4 + 4 * i], 4);
    EXPECT_EQ(value, fields[i]) << "field at " << 4 + 4 * i;
  }
  int32_t zeroPoint = 0;
  std::memcpy(&zeroPoint, &bytes[36], 4);
  EXPECT_EQ(zeroPoint, -7);
  EXPECT_EQ(static_cast<int8_t>(bytes[44]), -128);
  float lastBias = 0.0f;
  std::memcpy(&lastBias, &bytes[72], 4);
  EXPECT_EQ(lastBias, 2.25f);

  qxnn::Model decoded;
  std::string why;
  ASSERT_TRUE(qxnn::Decode(bytes.data(), bytes.size(), &decoded, &why)) << why;
  // Encoding the decoded model again compares everything the format stores in one step, so a field
  // that Decode loses or alters shows as a byte difference.
  EXPECT_EQ(qxnn::Encode(decoded), bytes);
}

// One way to break the valid model. The lambdas in the table capture nothing, which is what lets
// them convert to this plain function pointer.
struct InvalidModel {
  const char* name;
  void (*spoil)(qxnn::Model&);
};

void PrintTo(const InvalidModel& c, std::ostream* os) { *os << c.name; }

class QxnnInvalidModel : public ::testing::TestWithParam<InvalidModel> {};

TEST_P(QxnnInvalidModel, IsNeitherValidNorEncoded) {
  qxnn::Model model = TwoByTwo();
  GetParam().spoil(model);
  std::string why;
  EXPECT_FALSE(qxnn::Validate(model, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(qxnn::Encode(model).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Models, QxnnInvalidModel,
    ::testing::Values(InvalidModel{"ZeroWidth", [](qxnn::Model& m) { m.inWidth = 0; }},
                      InvalidModel{"GridTallerThanInput", [](qxnn::Model& m) { m.gridH = 4; }},
                      InvalidModel{"NoOutput", [](qxnn::Model& m) { m.outCount = 0; }},
                      InvalidModel{"ShortWeights", [](qxnn::Model& m) { m.weights.pop_back(); }},
                      InvalidModel{"LongBias", [](qxnn::Model& m) { m.bias.push_back(0.0f); }},
                      InvalidModel{"NaNBias", [](qxnn::Model& m) { m.bias[0] = std::nanf(""); }},
                      InvalidModel{"InfiniteScale", [](qxnn::Model& m) { m.inScale = INFINITY; }}),
    [](const ::testing::TestParamInfo<InvalidModel>& info) { return info.param.name; });

TEST(QxnnWriter, TextFeaturesAreLittleEndianFloats) {
  testsupport::TempDir dir;
  const std::string path = dir.File("features.bin");
  ASSERT_TRUE(qxnn::WriteTextFeaturesFile(path, {1.0f, -2.5f}));
  // 1.0f is 0x3F800000 and -2.5f is 0xC0200000; low byte first gives these two groups of four,
  // with no header before them.
  EXPECT_EQ(testsupport::ReadBinaryFile(path),
            (std::vector<unsigned char>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0}));
  const std::vector<float> seeded = qxnn::SeededTextFeatures(5);
  ASSERT_EQ(seeded.size(), qxnn::kTextFeatureCount);
  for (int k = 0; k < qxnn::kCategoryNum; ++k) {
    double norm = 0.0;
    // Category k owns the 512 floats from k * 512. The sum is the squared length, which is 1 just
    // when the length is 1, so no square root is needed.
    for (int i = 0; i < qxnn::kFeatureDim; ++i)
      norm += double(seeded[k * 512 + i]) * seeded[k * 512 + i];
    EXPECT_NEAR(norm, 1.0, 1e-5) << "category " << k;
  }
  EXPECT_EQ(qxnn::SeededTextFeatures(5), seeded);
  EXPECT_NE(qxnn::SeededTextFeatures(6), seeded);
}

TEST(QxnnWriter, PrototypeFeaturesPointAtTheirPrototypesOutput) {
  qxnn::EngineConfig config;
  config.inputWidth = 16;
  config.inputHeight = 8;
  const qxnn::Model model = qxnn::SeededModel(9, config, 4, 2);
  std::vector<std::vector<uint8_t>> prototypes(2, std::vector<uint8_t>(model.InputBytes()));
  for (size_t i = 0; i < model.InputBytes(); ++i) {
    prototypes[0][i] = static_cast<uint8_t>(i * 7);
    prototypes[1][i] = static_cast<uint8_t>(255 - i);
  }
  // If a feature is the output y divided by its length |y|, its dot product with y is |y| * |y| /
  // |y| = |y|, the figure the loop compares with.
  const std::vector<float> features = qxnn::PrototypeTextFeatures(model, prototypes);
  for (size_t k = 0; k < 2; ++k) {
    const std::vector<double> y = qxnn::Evaluate(model, prototypes[k].data());
    double dot = 0.0;
    double norm = 0.0;
    for (int i = 0; i < 512; ++i) {
      dot += y[i] * features[k * 512 + i];
      norm += y[i] * y[i];
    }
    EXPECT_NEAR(dot, std::sqrt(norm), 1e-4 * std::sqrt(norm)) << "prototype " << k;
  }
  // Two prototypes fill the first 1024 floats; the categories after them must stay zero.
  for (size_t i = 2 * 512; i < features.size(); ++i) ASSERT_EQ(features[i], 0.0f);
}

TEST(QxnnWriter, ReadsBackA24BitBmpInEitherRowOrder) {
  // A 2 x 2 image stored bottom-up: rows (1,2,3) (4,5,6) over (7,8,9) (10,11,12).
  std::vector<unsigned char> bmp(54 + 16, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  // Header fields are little-endian, so values under 256 need just their low byte set: pixel
  // offset, info header size, width, height, planes and bits a pixel.
  bmp[10] = 54;
  bmp[14] = 40;
  bmp[18] = 2;
  bmp[22] = 2;
  bmp[26] = 1;
  bmp[28] = 24;
  // Pixels are stored blue first and each 6-byte row is padded to 8, so (7,8,9) (10,11,12) becomes
  // 9 8 7 12 11 10 0 0.
  const unsigned char pixels[] = {9, 8, 7, 12, 11, 10, 0, 0, 3, 2, 1, 6, 5, 4, 0, 0};
  std::memcpy(&bmp[54], pixels, sizeof(pixels));
  testsupport::TempDir dir;
  const std::string path = dir.File("image.bmp");
  testsupport::WriteBinaryFile(path, bmp);
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(qxnn::ReadBmpRgb(path, &width, &height, &rgb));
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(rgb, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

  // Top-down (negative height) keeps the file's row order.
  const int32_t negative = -2;
  std::memcpy(&bmp[22], &negative, 4);
  testsupport::WriteBinaryFile(path, bmp);
  ASSERT_TRUE(qxnn::ReadBmpRgb(path, &width, &height, &rgb));
  EXPECT_EQ(rgb, (std::vector<uint8_t>{7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}));
  bmp[28] = 32;
  testsupport::WriteBinaryFile(path, bmp);
  EXPECT_FALSE(qxnn::ReadBmpRgb(path, &width, &height, &rgb));
}

TEST(QxnnGreyRecipe, GreenValuesAndScores) {
  // The conversion's own figures: Y = U = V = 128 gives 131 in every channel,
  // black and white saturate.
  EXPECT_EQ(qxnn::GreyFrameGreen(128), 131);
  EXPECT_EQ(qxnn::GreyFrameGreen(0), 0);
  EXPECT_EQ(qxnn::GreyFrameGreen(255), 255);
  const qxnn::GreyRecipe recipe;
  // The figures fit g / sqrt(1 + g * g): 0.75 / 1.25 = 0.6, and 0.25 / 1.25 = 0.2 for the rival. A
  // value of 0.25 is then a tie, which counts as a win below.
  EXPECT_NEAR(qxnn::GreyRecipeScore(recipe, 0.75), 0.6, 1e-12);
  EXPECT_NEAR(qxnn::GreyRecipeRival(recipe, 0.75), 0.2, 1e-12);
  EXPECT_TRUE(qxnn::GreyRecipeWins(recipe, 0.25));
  EXPECT_FALSE(qxnn::GreyRecipeWins(recipe, 0.2499));
  // The answer is the lowest luma that reaches the score: this one does, the one below does not.
  // Asserting that it is above zero keeps luma - 1 a valid luma.
  const int luma = qxnn::GreyLumaForScore(recipe, 0.5);
  ASSERT_GT(luma, 0);
  EXPECT_GE(qxnn::GreyRecipeScore(recipe, qxnn::GreyFrameGreen(luma) / 255.0), 0.5);
  EXPECT_LT(qxnn::GreyRecipeScore(recipe, qxnn::GreyFrameGreen(luma - 1) / 255.0), 0.5);
  EXPECT_EQ(qxnn::GreyLumaForScore(recipe, 0.8), -1);  // above 1 / sqrt(2)
}

}  // namespace
