#include "EngineTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <random>

#include "imgproc/ColorConvert.h"
#include "imgproc/CropResize.h"
#include "imgproc/RotateRGB.h"

namespace enginetest {

FirstEntry::FirstEntry(const QXActAssessAlgo::ActionResult& result)
    : bmScore(result.entries[0].bmScore),
      bmID(result.entries[0].bmID),
      cls(result.entries[0].cls),
      clsConf{result.entries[0].clsConf[0], result.entries[0].clsConf[1]} {}

EngineSysroot::EngineSysroot(const qxnn::EngineConfig& config, const qxnn::Model& model,
                             const std::vector<float>& textFeatures)
    : mProperties(mDir.File("host/properties.txt")),
      mLog(mDir.File("host/log.txt")),
      mSysrootEnv("QXAA_SYSROOT", mDir.path()),
      mPropertiesEnv("QXAA_PROPERTIES", mProperties),
      mLogEnv("QXAA_LOG_FILE", mLog) {
  WriteProperties("");
  ClearLog();
  if (!qxnn::WriteEngineSysroot(mDir.path(), config, model, textFeatures)) std::abort();
}

std::unique_ptr<EngineSysroot> EngineSysroot::Grey(int inputWidth, int inputHeight, int windowSize,
                                                   float catoThreshold, float bmThreshold) {
  qxnn::EngineConfig config = qxnn::GreyRecipeConfig(inputWidth, inputHeight);
  config.windowSize = windowSize;
  config.catoThreshold = catoThreshold;
  config.bmThreshold = bmThreshold;
  const qxnn::GreyRecipe recipe;
  return std::make_unique<EngineSysroot>(
      config,
      qxnn::GreyRecipeModel(recipe, static_cast<uint32_t>(inputWidth),
                            static_cast<uint32_t>(inputHeight)),
      qxnn::GreyRecipeTextFeatures(recipe));
}

std::string EngineSysroot::HostPath(const std::string& devicePath) const {
  return mDir.File(devicePath.substr(devicePath[0] == '/' ? 1 : 0));
}

void EngineSysroot::FailOperations(const std::string& operations) const {
  WriteProperties(operations.empty() ? "" : "host.nnadapter.fail=" + operations + "\n");
}

void EngineSysroot::WriteProperties(const std::string& lines) const {
  testsupport::WriteTextFile(mProperties, lines);
}

bool EngineSysroot::LogContains(const std::string& text) const {
  for (const std::string& line : LogLines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

void EngineSysroot::ClearLog() const { testsupport::WriteTextFile(mLog, ""); }

std::vector<uint8_t> RandomFrame(int width, int height, uint32_t seed) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2);
  std::mt19937 random(seed);
  for (uint8_t& byte : frame) byte = static_cast<uint8_t>(random() & 0xFF);
  return frame;
}

std::vector<uint8_t> GreyFrame(int width, int height, int luma) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2, 128);
  std::memset(frame.data(), luma, static_cast<size_t>(width) * height);
  return frame;
}

PreparedEngine::PreparedEngine(int inputWidth, int inputHeight, float inputMin, float inputMax)
    : mEngine(new QXActAssessAlgo::ActionAssessment()) {
  QXActAssessAlgo::TensorInfo input{};
  std::strcpy(input.name, "input");
  input.min = inputMin;
  input.max = inputMax;
  input.shape[0] = 1;
  input.shape[1] = inputHeight;
  input.shape[2] = inputWidth;
  input.shape[3] = 3;
  input.size = inputWidth * inputHeight * 3;
  mEngine->mInputInfos.push_back(input);
  mEngine->mInputWidth = inputWidth;
  mEngine->mInputHeight = inputHeight;
  mEngine->mCropImage = static_cast<uint8_t*>(std::malloc(QXActAssessAlgo::kNV12BufferSize));
  mEngine->mResizedNV12Image = static_cast<uint8_t*>(std::malloc(QXActAssessAlgo::kNV12BufferSize));
  mEngine->mRGBImage = static_cast<uint8_t*>(std::malloc(QXActAssessAlgo::kRGBBufferSize));
  mEngine->mRotateImage = static_cast<uint8_t*>(std::malloc(QXActAssessAlgo::kRGBBufferSize));
}

PreparedEngine::~PreparedEngine() {
  std::free(mEngine->mCropImage);
  std::free(mEngine->mResizedNV12Image);
  std::free(mEngine->mRGBImage);
  std::free(mEngine->mRotateImage);
}

std::vector<uint8_t> ReferenceInput(const uint8_t* frame, int width, int height, int left, int top,
                                    int right, int bottom, int angle, int inputWidth,
                                    int inputHeight, const float mean[3], const float stdDev[3],
                                    float inputMin, float inputMax) {
  const int cropX = (left / 2) * 2;
  const int cropY = (top / 2) * 2;
  const int cropW = ((right - cropX) / 2) * 2;
  const int cropH = ((bottom - cropY) / 2) * 2;
  const float sw = static_cast<float>(inputWidth) / static_cast<float>(cropW);
  const float sh = static_cast<float>(inputHeight) / static_cast<float>(cropH);
  const float s = sw > sh ? sh : sw;
  int resizeW = (static_cast<int>(s * static_cast<float>(cropW)) / 2) * 2;
  int resizeH = (static_cast<int>(s * static_cast<float>(cropH)) / 2) * 2;

  std::vector<uint8_t> crop(static_cast<size_t>(cropW) * cropH * 3 / 2);
  if (CropYUV(frame, crop.data(), cropX, cropY, width, height, cropW, cropH) != 0) return {};
  std::vector<uint8_t> resized(static_cast<size_t>(resizeW) * resizeH * 3 / 2);
  ResizeNV12_C(resized.data(), crop.data(), resizeW, resizeH, resizeW, cropW, cropH, cropW);
  std::vector<uint8_t> rgb(static_cast<size_t>(resizeW) * resizeH * 3);
  cvtNV12ToRGBNormU8Padding_C(resized.data(), rgb.data(), resizeW, resizeH, resizeW, resizeH, mean,
                              stdDev, inputMin, inputMax - inputMin, 255.0f, 0);
  std::vector<uint8_t> rotated(rgb.size(), 0);
  if (angle == 90) {
    rotatergb::Rotate90Reference(rgb.data(), 3 * resizeW, rotated.data(), 3 * resizeH, resizeW,
                                 resizeH, 3);
    std::swap(resizeW, resizeH);
  } else if (angle == 270) {
    rotatergb::Rotate270Reference(rgb.data(), 3 * resizeW, rotated.data(), 3 * resizeH, resizeW,
                                  resizeH, 3);
    std::swap(resizeW, resizeH);
  } else if (angle == 180) {
    rotatergb::Rotate180Reference(rgb.data(), rotated.data(), resizeW, resizeH);
  } else {
    rotated = rgb;
  }
  std::vector<uint8_t> input(static_cast<size_t>(inputWidth) * inputHeight * 3, 0);
  const int padX = (inputWidth - resizeW) / 2;
  for (int i = 0; i < inputHeight; ++i) {
    for (int j = 0; j < inputWidth; ++j) {
      if (j >= padX && j < padX + resizeW && i < resizeH) {
        for (int c = 0; c < 3; ++c) {
          input[3 * (static_cast<size_t>(i) * inputWidth + j) + c] =
              rotated[3 * (static_cast<size_t>(i) * resizeW + (j - padX)) + c];
        }
      }
    }
  }
  return input;
}

}  // namespace enginetest
