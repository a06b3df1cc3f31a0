/*
 * Makes the configuration XML, model and text features that an engine run needs, and writes them
 * singly or together. Models and features come from a seed, from prototype images run through a
 * model, or from the grey recipe, whose score functions predict in closed form what its model and
 * features give. The file writers all go through WriteBytes, and WriteEngineSysroot joins them
 * below one root. No state is shared, but the configuration, model and features of one sysroot
 * have to agree in size and range.
 */
#include "QxnnWriter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "toolcommon/FileIO.h"

namespace qxnn {

namespace {

// The engine's input dumps are at most 640 x 480 pixels (under 1 MB); a
// prototype image of any use is far below this.
constexpr size_t kMaxBmpFileBytes = size_t{64} * 1024 * 1024;

// splitmix64: a small, portable generator so seeds give the same files on
// every host.
class Random {
 public:
  explicit Random(uint64_t seed) : mState(seed) {}
  // The sequence depends on the seed and the number of calls alone, so adding or reordering draws
  // in a caller changes the files a seed gives.
  uint64_t Next() {
    uint64_t z = (mState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  // Box-Muller transform, with two draws a value. Uniform can return 0 but not 1, so 1 - Uniform()
  // lies in (0, 1] and the logarithm stays finite.
  double Normal() {
    const double u1 = 1.0 - Uniform();
    const double u2 = Uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  uint64_t mState;
};

// Nine significant digits are enough to read back the same float; a stream's default of six would
// turn 122.770935 into 122.771.
std::string FloatText(float value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
  return text;
}

// For /a/b/c.bin this makes /a, then /a/b. The result of mkdir is not looked at, as it also fails
// for a directory that exists.
void MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
}

// Needs at least kFeatureDim values and ignores further ones. A zero vector stays zero instead of
// being divided by its length.
void NormaliseInto(const std::vector<double>& values, float* out) {
  double sum = 0.0;
  for (int i = 0; i < kFeatureDim; ++i) sum += values[i] * values[i];
  const double norm = std::sqrt(sum);
  for (int i = 0; i < kFeatureDim; ++i) {
    out[i] = norm > 0.0 ? static_cast<float>(values[i] / norm) : 0.0f;
  }
}

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::string EngineConfigXml(const EngineConfig& c) {
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<ORVIK_ALGO_CONFIG>\n"
      << "  <ModelInfo path=\"" << c.modelDir << "\" name=\"" << c.modelName << "\" textFeatPath=\""
      << c.textFeatPath << "\">\n"
      << "    <Manager>\n"
      << "      <input_data_type Value=\"" << c.inputDataType << "\"/>\n"
      << "      <output_data_type Value=\"" << c.outputDataType << "\"/>\n"
      << "      <runtime Value=\"" << c.runtime << "\"/>\n"
      << "    </Manager>\n"
      << "    <InputInfo>\n"
      << "      <input Value=\"" << c.inputName << "\">\n"
      << "        <min>" << FloatText(c.inputMin) << "</min>\n"
      << "        <max>" << FloatText(c.inputMax) << "</max>\n"
      << "        <offset>0</offset>\n"
      << "        <scale>1</scale>\n"
      << "        <shape>1," << c.inputHeight << "," << c.inputWidth << ",3</shape>\n"
      << "      </input>\n"
      << "    </InputInfo>\n"
      << "    <OutputInfo>\n"
      << "      <output Value=\"" << c.outputName << "\">\n"
      << "        <min>0</min>\n"
      << "        <max>0</max>\n"
      << "        <offset>" << FloatText(c.outputOffset) << "</offset>\n"
      << "        <scale>" << FloatText(c.outputScale) << "</scale>\n"
      << "        <shape>1," << c.outputCount << "</shape>\n"
      << "      </output>\n"
      << "    </OutputInfo>\n"
      << "    <Mean>" << FloatText(c.mean[0]) << "," << FloatText(c.mean[1]) << ","
      << FloatText(c.mean[2]) << "</Mean>\n"
      << "    <Std>" << FloatText(c.std[0]) << "," << FloatText(c.std[1]) << ","
      << FloatText(c.std[2]) << "</Std>\n"
      << "    <windowStride>" << c.windowStride << "</windowStride>\n"
      << "    <windowSize>" << c.windowSize << "</windowSize>\n"
      << "    <ImgRange>1</ImgRange>\n"
      << "    <MaxBit>" << c.maxBit << "</MaxBit>\n"
      << "    <CatoThreshold>" << FloatText(c.catoThreshold) << "</CatoThreshold>\n"
      << "    <BMThreshold>" << FloatText(c.bmThreshold) << "</BMThreshold>\n"
      << "    <DumpOn>0</DumpOn>\n"
      << "    <LogOn>0</LogOn>\n"
      << c.extraModelInfo << "  </ModelInfo>\n"
      << "</ORVIK_ALGO_CONFIG>\n";
  return xml.str();
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string error;
  return toolcommon::WriteFileAtomic(path, bytes.data(), bytes.size(), &error);
}

bool WriteModelFile(const std::string& path, const Model& model) {
  const std::vector<uint8_t> bytes = Encode(model);
  return !bytes.empty() && WriteBytes(path, bytes);
}

bool WriteTextFeaturesFile(const std::string& path, const std::vector<float>& values) {
  std::vector<uint8_t> bytes;
  bytes.reserve(values.size() * 4);
  for (float value : values) {
    // Shifts take the bytes out lowest first, so the file is the same on any host: 1.0f,
    // 0x3F800000, becomes 00 00 80 3F.
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<uint8_t>(bits >> shift));
  }
  return WriteBytes(path, bytes);
}

std::string PathBelowRoot(const std::string& root, const std::string& devicePath) {
  std::string path = root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  path += devicePath;
  MakeParents(path);
  return path;
}

bool WriteEngineSysroot(const std::string& root, const EngineConfig& config, const Model& model,
                        const std::vector<float>& textFeatures) {
  const std::string xml = EngineConfigXml(config);
  // The chain stops at the first failure, and files written before it stay in place.
  return WriteBytes(PathBelowRoot(root, kEngineConfigPath),
                    std::vector<uint8_t>(xml.begin(), xml.end())) &&
         WriteModelFile(PathBelowRoot(root, config.modelDir + config.modelName), model) &&
         WriteTextFeaturesFile(PathBelowRoot(root, config.textFeatPath), textFeatures);
}

void SetInputRange(const EngineConfig& config, Model* model) {
  // For the default range -2 .. 2.5 the scale is 4.5 / 255 = 0.01765 and the zero point 2 /
  // 0.01765 = 113.3, rounded to 113. inputMax must be above inputMin, as the scale is a divisor.
  const float span = config.inputMax - config.inputMin;
  model->inScale = span / 255.0f;
  model->inZeroPoint = static_cast<int32_t>(std::lround(-config.inputMin / model->inScale));
}

Model SeededModel(uint32_t seed, const EngineConfig& config, uint32_t gridW, uint32_t gridH) {
  Random random(seed);
  Model model;
  model.inWidth = static_cast<uint32_t>(config.inputWidth);
  model.inHeight = static_cast<uint32_t>(config.inputHeight);
  model.gridW = gridW;
  model.gridH = gridH;
  model.outCount = static_cast<uint32_t>(config.outputCount);
  SetInputRange(config, &model);
  const size_t features = model.CellFeatureCount();
  // Outputs of order one for inputs of order one.
  model.weightScale = static_cast<float>(1.0 / (127.0 * std::sqrt(static_cast<double>(features))));
  model.weights.resize(features * model.outCount);
  for (int8_t& w : model.weights) {
    w = static_cast<int8_t>(static_cast<int>(random.Next() % 255) - 127);
  }
  model.bias.resize(model.outCount);
  for (float& b : model.bias) b = static_cast<float>(0.2 * random.Uniform() - 0.1);
  return model;
}

std::vector<float> SeededTextFeatures(uint32_t seed) {
  // The constant sets bits above the seed's 32, so this stream starts from a state that
  // SeededModel cannot start from, even when both get the same seed.
  Random random(seed ^ 0x5445585446454154ull);
  std::vector<float> features(kTextFeatureCount);
  std::vector<double> values(kFeatureDim);
  for (int k = 0; k < kCategoryNum; ++k) {
    for (double& v : values) v = random.Normal();
    NormaliseInto(values, &features[static_cast<size_t>(k) * kFeatureDim]);
  }
  return features;
}

std::vector<float> PrototypeTextFeatures(const Model& model,
                                         const std::vector<std::vector<uint8_t>>& prototypes) {
  std::vector<float> features(kTextFeatureCount, 0.0f);
  // NormaliseInto reads kFeatureDim values, so a model with fewer outputs gets all-zero features
  // instead.
  if (model.outCount < static_cast<uint32_t>(kFeatureDim)) return features;
  for (size_t k = 0; k < prototypes.size() && k < static_cast<size_t>(kCategoryNum); ++k) {
    // A prototype of the wrong size is passed over: its category keeps a zero feature and later
    // ones keep their places.
    if (prototypes[k].size() != model.InputBytes()) continue;
    NormaliseInto(Evaluate(model, prototypes[k].data()), &features[k * kFeatureDim]);
  }
  return features;
}

bool ReadBmpRgb(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb) {
  std::string bytes;
  std::string error;
  if (!toolcommon::ReadFileBounded(path, kMaxBmpFileBytes, &bytes, &error)) return false;
  const std::vector<uint8_t> file(bytes.begin(), bytes.end());
  // 54 bytes are the 14-byte file header and the 40-byte info header, so the fixed offsets read
  // below are inside the file.
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return false;
  const uint32_t dataOffset = ReadLe32(&file[10]);
  const int32_t w = static_cast<int32_t>(ReadLe32(&file[18]));
  const int32_t h = static_cast<int32_t>(ReadLe32(&file[22]));
  const uint16_t bits = static_cast<uint16_t>(file[28] | file[29] << 8);
  // A negative height means the top row comes first. INT32_MIN is refused because it cannot be
  // negated below.
  if (w <= 0 || h == 0 || h == INT32_MIN || bits != 24 || ReadLe32(&file[30]) != 0) return false;
  const bool bottomUp = h > 0;
  const size_t rows = static_cast<size_t>(bottomUp ? h : -h);
  // Rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes of pixels and a row
  // of 16.
  const size_t rowSize = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
  // The offset is compared first so that the subtraction cannot wrap, and dividing avoids a
  // product of rows and rowSize that could overflow. The outputs are untouched up to here.
  if (dataOffset > file.size() || (file.size() - dataOffset) / rowSize < rows) return false;
  rgb->assign(static_cast<size_t>(w) * rows * 3, 0);
  for (size_t y = 0; y < rows; ++y) {
    const uint8_t* row = &file[dataOffset + (bottomUp ? rows - 1 - y : y) * rowSize];
    uint8_t* out = &(*rgb)[y * static_cast<size_t>(w) * 3];
    for (size_t x = 0; x < static_cast<size_t>(w); ++x) {
      out[3 * x] = row[3 * x + 2];
      out[3 * x + 1] = row[3 * x + 1];
      out[3 * x + 2] = row[3 * x];
    }
  }
  *width = w;
  *height = static_cast<int>(rows);
  return true;
}

Model GreyRecipeModel(const GreyRecipe& recipe, uint32_t inWidth, uint32_t inHeight) {
  Model model;
  model.inWidth = inWidth;
  model.inHeight = inHeight;
  model.gridW = 1;
  model.gridH = 1;
  model.outCount = kFeatureDim;
  // Set directly, not by SetInputRange: with the recipe's 0 .. 255 configuration that would give a
  // scale of 1, and a green mean up to 255 instead of 1.
  model.inScale = 1.0f / 255.0f;
  model.inZeroPoint = 0;
  model.weightScale = 1.0f;
  model.weights.assign(model.CellFeatureCount() * model.outCount, 0);
  model.weights[1] = 1;  // output 0 <- mean of channel 1 (green)
  model.bias.assign(model.outCount, 0.0f);
  model.bias[1] = recipe.reference;
  return model;
}

std::vector<float> GreyRecipeTextFeatures(const GreyRecipe& recipe) {
  std::vector<float> features(kTextFeatureCount, 0.0f);
  features[0] = 1.0f;
  features[kFeatureDim + 1] = recipe.rivalWeight;
  return features;
}

EngineConfig GreyRecipeConfig(int inputWidth, int inputHeight) {
  EngineConfig config;
  config.inputWidth = inputWidth;
  config.inputHeight = inputHeight;
  config.inputMin = 0.0f;
  config.inputMax = 255.0f;
  for (int c = 0; c < 3; ++c) {
    config.mean[c] = 0.0f;
    config.std[c] = 1.0f;
  }
  return config;
}

int GreyFrameGreen(int luma) {
  // With neutral chroma this is 75 * luma - 1153: luma 128 gives 8447, and 8447 >> 6 is 131. The
  // clamp makes luma up to 16 give 0 and luma from 233 on give 255.
  int g = 75 * luma - 25 * 128 - 52 * 128 + 8703;
  g = g < 0 ? 0 : (g > 16383 ? 16383 : g);
  return g >> 6;
}

// Rises with the green mean; with the default reference of 1 it ends at 1 / sqrt(2) = 0.707 for a
// mean of 1.
double GreyRecipeScore(const GreyRecipe& recipe, double greenMean) {
  const double r = recipe.reference;
  return greenMean / std::sqrt(greenMean * greenMean + r * r);
}

double GreyRecipeRival(const GreyRecipe& recipe, double greenMean) {
  const double r = recipe.reference;
  return recipe.rivalWeight * r / std::sqrt(greenMean * greenMean + r * r);
}

// Compares the two confidences with their common divisor left out. With the defaults the limit is
// 0.25, so green byte 64 wins (0.251) and 63 does not (0.247).
bool GreyRecipeWins(const GreyRecipe& recipe, double greenMean) {
  return greenMean >= static_cast<double>(recipe.rivalWeight) * recipe.reference;
}

int GreyLumaForScore(const GreyRecipe& recipe, double score) {
  // Searching upward makes the first hit the smallest. With the default recipe a score of 0.5
  // gives luma 142 (green 148, score 0.502), as luma 141 reaches just 0.499; a score of 0.8 is out
  // of reach and gives -1.
  for (int luma = 0; luma < 256; ++luma) {
    const double g = GreyFrameGreen(luma) / 255.0;
    if (GreyRecipeWins(recipe, g) && GreyRecipeScore(recipe, g) >= score) return luma;
  }
  return -1;
}

}  // namespace qxnn
