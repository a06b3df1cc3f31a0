#pragma once
// Writing working engine configurations: QXNN models (QxnnModel.h), the
// category text-features file (3 072 little-endian float32 values, category
// k at values 512*k .. 512*k + 511) and the engine configuration XML, each
// alone or all three below a sysroot at their device paths (QXAA_SYSROOT).
// The qxnn command-line tool is a thin front end to these functions.
//
// Controlling the classification: the grey recipe
// -----------------------------------------------
// GreyRecipeModel, GreyRecipeTextFeatures and GreyRecipeConfig together make
// an engine whose category-0 score is a closed-form function of the frame:
//   - the configuration normalises by identity (Mean 0,0,0, Std 1,1,1, input
//     range 0..255), so every input byte is the colour value itself;
//   - the model reads x = q / 255 and has a single 1 x 1 cell; output 0 is the
//     mean green value g of the whole model input (0..1, zero margins
//     included), output 1 is the constant `reference`, outputs 2..511 are 0;
//   - the output is UINT16 with scale 1/4096 and offset 32768 (MaxBit 65535),
//     so g reaches the engine to within 1/8192;
//   - text feature 0 is the unit vector of output 0, text feature 1 is
//     `rivalWeight` times the unit vector of output 1, features 2..5 are 0.
// With G the window-averaged g (one frame with windowSize 1) and R =
// reference, the engine's confidences are
//   conf0 = G / sqrt(G^2 + R^2),  conf1 = rivalWeight * R / sqrt(G^2 + R^2),
//   conf2..5 = 0
// (up to float rounding and the 1e-8 added to the norm): category 0 wins
// (ties go to it) exactly when G >= rivalWeight * R, and then conf0 is the
// score that the thresholds test and bmScore reports. GreyRecipeScore gives
// conf0 and GreyRecipeWins the winner test.
//
// A frame that makes G known: a uniform grey NV12 frame (luma Y, U = V = 128)
// and a box whose even-rounded crop scales exactly onto the model input (for a
// 64 x 64 input: a 64 x 64 or 128 x 128 box at an even origin, any angle),
// with an input width that is a multiple of 16. Every input byte is then the
// block-column green value GreyFrameGreen(Y) and G = GreyFrameGreen(Y) / 255.
// GreyLumaForScore inverts that for a wanted score.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/QxnnModel.h"

namespace qxnn {

constexpr int kFeatureDim = 512;
constexpr int kCategoryNum = 6;
constexpr size_t kTextFeatureCount = static_cast<size_t>(kFeatureDim) * kCategoryNum;

constexpr const char* kEngineConfigPath =
    "/odm/etc/camera/semanticEngine/qxactionassessment/action_assessment_config.xml";
constexpr const char* kDefaultModelDir = "/odm/etc/camera/semanticEngine/qxactionassessment/";
constexpr const char* kDefaultModelName = "action_assessment.qxnn";
constexpr const char* kDefaultTextFeatPath =
    "/odm/etc/camera/semanticEngine/qxactionassessment/text_features.bin";

// What the engine configuration XML says. Paths are device paths.
struct EngineConfig {
  std::string modelDir = kDefaultModelDir;  // ends with '/': the engine appends modelName
  std::string modelName = kDefaultModelName;
  std::string textFeatPath = kDefaultTextFeatPath;
  std::string inputDataType = "UINT8";
  std::string outputDataType = "UINT16";
  std::string runtime = "NPU";
  std::string inputName = "input";
  int inputWidth = 224;
  int inputHeight = 224;
  float inputMin = -2.0f;
  float inputMax = 2.5f;
  std::string outputName = "output";
  int outputCount = kFeatureDim;
  float outputOffset = 32768.0f;
  float outputScale = 1.0f / 4096.0f;
  float mean[3] = {122.770935f, 116.746010f, 104.093735f};
  float std[3] = {68.5005341f, 66.6321564f, 70.3231659f};
  int windowStride = 3;
  int windowSize = 1;
  int maxBit = 65535;
  float catoThreshold = 0.0f;
  float bmThreshold = 0.0f;
  // Appended verbatim inside ModelInfo (extra or repeated elements for tests).
  std::string extraModelInfo;
};

std::string EngineConfigXml(const EngineConfig& config);

// Writes the bytes as the whole of the file (toolcommon::WriteFileAtomic).
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool WriteModelFile(const std::string& path, const Model& model);
// Writes the values as little-endian float32, as many as given.
bool WriteTextFeaturesFile(const std::string& path, const std::vector<float>& values);

// root + devicePath, creating the parent directories.
std::string PathBelowRoot(const std::string& root, const std::string& devicePath);

// Writes the configuration XML at kEngineConfigPath, the model at
// modelDir + modelName and the text features at textFeatPath, all below root.
bool WriteEngineSysroot(const std::string& root, const EngineConfig& config, const Model& model,
                        const std::vector<float>& textFeatures);

// The model input quantisation matching the configuration's input range:
// byte q stands for inputMin + q * (inputMax - inputMin) / 255.
void SetInputRange(const EngineConfig& config, Model* model);

// A model of the configuration's input size with gridW x gridH cells and
// outputCount outputs, weights and bias drawn from the seed.
Model SeededModel(uint32_t seed, const EngineConfig& config, uint32_t gridW, uint32_t gridH);
// Six unit-length text features drawn from the seed.
std::vector<float> SeededTextFeatures(uint32_t seed);
// Six category embeddings of kFeatureDim values each (category-major), each
// scaled to unit length (a zero embedding stays zero): a text-features file's
// values.
// Text feature k is the unit-length output of the model on prototype input k
// (model input bytes, inHeight x inWidth x 3); categories without a prototype
// get a zero feature. At most six prototypes.
std::vector<float> PrototypeTextFeatures(const Model& model,
                                         const std::vector<std::vector<uint8_t>>& prototypes);

// A 24-bit uncompressed BMP file (either row order) as interleaved R, G, B
// bytes, top row first: the form of the engine's input dumps.
bool ReadBmpRgb(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb);

// The grey recipe (see the top of this header).
struct GreyRecipe {
  float reference = 1.0f;
  float rivalWeight = 0.25f;
};
Model GreyRecipeModel(const GreyRecipe& recipe, uint32_t inWidth, uint32_t inHeight);
std::vector<float> GreyRecipeTextFeatures(const GreyRecipe& recipe);
// An engine configuration with identity normalisation for the recipe.
EngineConfig GreyRecipeConfig(int inputWidth, int inputHeight);
// The block-column green byte of a grey NV12 pixel (luma Y, U = V = 128)
// under identity normalisation.
int GreyFrameGreen(int luma);
// conf0 for a window-averaged green mean G (0..1).
double GreyRecipeScore(const GreyRecipe& recipe, double greenMean);
// conf1 for the same G.
double GreyRecipeRival(const GreyRecipe& recipe, double greenMean);
bool GreyRecipeWins(const GreyRecipe& recipe, double greenMean);
// The smallest luma whose grey frame scores at least `score` (and wins), or
// -1 when no luma does.
int GreyLumaForScore(const GreyRecipe& recipe, double score);

}  // namespace qxnn
