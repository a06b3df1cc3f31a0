#include "engine/ActionAssessment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "diag/Log.h"
#include "diag/PropertySwitches.h"
#include "diag/Timer.h"
#include "interface/ResultCode.h"
#include "pipeline/ActionRecords.h"
#include "safemem/SafeMem.h"

namespace QXActAssessAlgo {

namespace {

constexpr const char* kTag = "ActionAssessment";
constexpr const char* kEngineOutputName = "output";
// The window's outer storage is reserved up to this many vectors at once.
constexpr int32_t kWindowReserveLimit = 64;

}  // namespace

ActionAssessment::ActionAssessment()
    : mPixelMax(255),
      mEpsilon(1e-8f),
      mOutputNames{kEngineOutputName},
      mTextFeatures{},
      mNormMean{122.770935f, 116.746010f, 104.093735f},
      mNormStd{68.5005341f, 66.6321564f, 70.3231659f} {}

ActionAssessment::~ActionAssessment() = default;

int32_t ActionAssessment::CheckModelConfig() const {
  constexpr const char* kFn = "AlgoInit";
  if (mInputInfos.size() != 1) {
    QXLOGE(kTag, kFn, "the model needs exactly one input tensor, the configuration has %zu!",
           mInputInfos.size());
    return -1;
  }
  const TensorInfo& input = mInputInfos[0];
  if (input.shape[3] != 3) {
    QXLOGE(kTag, kFn, "input tensor %s has %d channels, the engine writes 3!", input.name,
           input.shape[3]);
    return -1;
  }
  const int64_t inputPixels = static_cast<int64_t>(input.shape[1]) * input.shape[2];
  if (input.shape[1] < 1 || input.shape[2] < 1 || inputPixels > kMaxImagePixels) {
    QXLOGE(kTag, kFn,
           "input tensor %s is %d x %d pixels, the image buffers hold at most %d pixels!",
           input.name, input.shape[2], input.shape[1], kMaxImagePixels);
    return -1;
  }
  if (mOutputInfos.size() != 1) {
    QXLOGE(kTag, kFn, "the model needs exactly one output tensor, the configuration has %zu!",
           mOutputInfos.size());
    return -1;
  }
  const TensorInfo& output = mOutputInfos[0];
  if (mOutputNames[0] != output.name) {
    QXLOGE(kTag, kFn, "output tensor is named %s, the engine reads \"%s\"!", output.name,
           mOutputNames[0].c_str());
    return -1;
  }
  if (output.size < kFeatureDim) {
    QXLOGE(kTag, kFn, "output tensor %s holds %d values, the classification needs %d!", output.name,
           output.size, kFeatureDim);
    return -1;
  }
  // The quantisation offset is used as a 32-bit integer.
  if (!(std::fabs(output.offset) < 2147483520.0f)) {
    QXLOGE(kTag, kFn, "output tensor %s offset %f is not a 32-bit integer value!", output.name,
           static_cast<double>(output.offset));
    return -1;
  }
  // Dequantisation reads 2 bytes per element for MaxBit 65535.
  if (mMaxBit == 65535 && mOutputDataType == 4) {
    QXLOGE(kTag, kFn, "MaxBit %d reads 16-bit values, the output data type %d holds 8-bit ones!",
           mMaxBit, mOutputDataType);
    return -1;
  }
  if (mWindowSize < 1) {
    QXLOGE(kTag, kFn, "windowSize %d refused: a window holds at least 1 frame!", mWindowSize);
    return -1;
  }
  return 0;
}

void ActionAssessment::FreeImageBuffers() {
  std::free(mCropImage);
  std::free(mResizedNV12Image);
  std::free(mRGBImage);
  std::free(mRotateImage);
  mCropImage = nullptr;
  mResizedNV12Image = nullptr;
  mRGBImage = nullptr;
  mRotateImage = nullptr;
}

int32_t ActionAssessment::AlgoInit(AlgoHandle** handle) {
  constexpr const char* kFn = "AlgoInit";
  QXLOGI(kTag, kFn, "XML path:%s", mConfigPath.c_str());
  if (LoadConfig() != 0) return -1;
  if (CheckModelConfig() != 0) return -1;

  const int meanCopy = memcpy_s(mNormMean, sizeof(mNormMean), mMean, sizeof(mMean));
  const int stdCopy = memcpy_s(mNormStd, sizeof(mNormStd), mStd, sizeof(mStd));
  if (meanCopy != 0 || stdCopy != 0) {
    QXLOGE(kTag, kFn, "memcpy failed !");
    return RC_Error;
  }

  mInputWidth = mInputInfos[0].shape[2];
  mInputHeight = mInputInfos[0].shape[1];

  mCropImage = static_cast<uint8_t*>(std::malloc(kNV12BufferSize));
  mResizedNV12Image = static_cast<uint8_t*>(std::malloc(kNV12BufferSize));
  mRGBImage = static_cast<uint8_t*>(std::malloc(kRGBBufferSize));
  mRotateImage = static_cast<uint8_t*>(std::malloc(kRGBBufferSize));
  if (mCropImage == nullptr || mResizedNV12Image == nullptr || mRGBImage == nullptr ||
      mRotateImage == nullptr) {
    QXLOGE(kTag, kFn, "Malloc failed!");
    FreeImageBuffers();
    return -1;
  }

  for (const TensorInfo& output : mOutputInfos) {
    if (mOutputResultMap.find(output.name) == mOutputResultMap.end()) {
      mOutputResultMap[output.name] = std::vector<float>(static_cast<size_t>(output.size), 0.0f);
    }
    QXLOGD(kTag, kFn, "Init mOutputResultMap: %s : %d", output.name, output.size);
  }
  mFeatureWindow.reserve(static_cast<size_t>(std::min(mWindowSize, kWindowReserveLimit)));

  if (HandleCreate(handle) != 0) {
    QXLOGE(kTag, kFn, "HandleCreate error\n");
    FreeImageBuffers();
    return -1;
  }
  return 0;
}

int32_t ActionAssessment::AlgoProcess(AlgoHandle* handle, const uint8_t* imageData, int32_t width,
                                      int32_t height, int32_t left, int32_t top, int32_t right,
                                      int32_t bottom, int32_t angle, int32_t frameNum,
                                      ActionResult* result) {
  constexpr const char* kFn = "AlgoProcess";
  if (imageData == nullptr) {
    QXLOGE(kTag, kFn, "%s, %d: input parms error! pRgbU8(%p)", kFn, __LINE__,
           static_cast<const void*>(imageData));
    return -1;
  }
  if (handle == nullptr) {
    QXLOGE(kTag, kFn, "%s input algoHandle is nullptr, error! \n", kFn);
    return -1;
  }
  if (handle->modelManager == nullptr) {
    QXLOGE(kTag, kFn, "%s input algoHandle->modelManager is %p, error! \n", kFn,
           static_cast<void*>(handle->modelManager));
    return -1;
  }
  if (handle->inputTensorBuffer == nullptr || handle->outputTensorBuffer == nullptr) {
    QXLOGE(kTag, kFn, "%s tensor buffer failed! [%p, %p]\n", kFn,
           static_cast<void*>(handle->inputTensorBuffer),
           static_cast<void*>(handle->outputTensorBuffer));
    return -1;
  }
  uint8_t* ipuInputData = static_cast<uint8_t*>(NNTensorBufferGetData(handle->inputTensorBuffer));
  if (ipuInputData == nullptr) {
    QXLOGE(kTag, kFn, "%s ipuInputData is nullptr!", kFn);
    return -1;
  }
  if (result == nullptr) {
    QXLOGE(kTag, kFn, "%s result is nullptr!", kFn);
    return -1;
  }

  {
    TimedSection section(kTag, "_PreProcess");
    const int32_t ret = PreProcess(imageData, width, height, left, top, right, bottom, angle,
                                   ipuInputData, frameNum);
    if (ret != 0) {
      section.Close();
      QXLOGE(kTag, kFn, "%s PreProcess Fail! ret=%d", kFn, ret);
      return ret;
    }
    section.Succeed();
  }
  {
    TimedSection section(kTag, "_IpuProcessRun");
    const int32_t ret = IpuProcessRun(handle);
    if (ret != 0) {
      section.Close();
      QXLOGE(kTag, kFn, "%s ipuProcessRace Fail! ret=%d", kFn, ret);
      return -1;
    }
    section.Succeed();
  }
  return ClassifyFrame(result, frameNum);
}

int32_t ActionAssessment::ClassifyFrame(ActionResult* result, int32_t frameNum) {
  const auto output = mOutputResultMap.find(mOutputNames[0]);
  if (result == nullptr || output == mOutputResultMap.end()) return -1;
  mSpareVector.assign(output->second.begin(), output->second.end());
  mFeatureWindow.push_back(std::move(mSpareVector));
  mSpareVector.clear();

  SetNoneState(result->entries[0]);
  if (static_cast<int64_t>(mFeatureWindow.size()) == mWindowSize) {
    TimedSection section(kTag, "_PostProcess");
    PostProcess(result, frameNum, mFeatureWindow);
    section.Succeed();
    mSpareVector = std::move(mFeatureWindow.front());
    mFeatureWindow.erase(mFeatureWindow.begin());
  }
  return 0;
}

int32_t ActionAssessment::PostProcess(ActionResult* result, int32_t frameNum,
                                      const std::vector<std::vector<float>>& window) {
  constexpr const char* kFn = "PostProcess";
  const int32_t frames = mWindowSize;
  if (result == nullptr || frames < 1 || window.size() < static_cast<size_t>(frames)) return 0;
  for (int32_t n = 0; n < frames; ++n) {
    if (window[n].size() < static_cast<size_t>(kFeatureDim)) return 0;
  }

  // Window average: for each value the frames are added oldest first (the
  // frame loop outside keeps that order per value).
  float average[kFeatureDim] = {};
  for (int32_t n = 0; n < frames; ++n) {
    const float* vector = window[n].data();
    for (int i = 0; i < kFeatureDim; ++i) average[i] += vector[i];
  }
  const float frameCount = static_cast<float>(frames);
  for (int i = 0; i < kFeatureDim; ++i) average[i] /= frameCount;

  float squares = 0.0f;
  for (int i = 0; i < kFeatureDim; ++i) squares += average[i] * average[i];
  const float norm = std::sqrt(squares) + mEpsilon;
  for (int i = 0; i < kFeatureDim; ++i) average[i] /= norm;

  // Six dot products, each summed from index 0 upwards; six accumulators
  // side by side keep the six sums in registers.
  static_assert(kCategoryNum == 6, "one accumulator per category");
  float c0 = 0.0f, c1 = 0.0f, c2 = 0.0f, c3 = 0.0f, c4 = 0.0f, c5 = 0.0f;
  for (int i = 0; i < kFeatureDim; ++i) {
    const float a = average[i];
    c0 += a * mTextFeatures[0][i];
    c1 += a * mTextFeatures[1][i];
    c2 += a * mTextFeatures[2][i];
    c3 += a * mTextFeatures[3][i];
    c4 += a * mTextFeatures[4][i];
    c5 += a * mTextFeatures[5][i];
  }
  const float conf[kCategoryNum] = {c0, c1, c2, c3, c4, c5};

  if (!GetPropertySwitches()->logiDisable) {
    char line[kCategoryNum * 64] = {};
    size_t used = 0;
    for (int k = 0; k < kCategoryNum && used < sizeof(line); ++k) {
      const int written =
          std::snprintf(line + used, sizeof(line) - used, " %f", static_cast<double>(conf[k]));
      if (written < 0) break;
      used += static_cast<size_t>(written);
    }
    QXLOGI(kTag, kFn, "Catogery Confidence: %s", line);
  }

  int maxIndex = 0;
  for (int k = 1; k < kCategoryNum; ++k) {
    if (conf[k] > conf[maxIndex]) maxIndex = k;
  }
  QXLOGD(kTag, kFn, "maxIndex %d, catogeryConf[maxIndex] %f", maxIndex,
         static_cast<double>(conf[maxIndex]));

  if (maxIndex == 0) {
    ActionResultEntry& entry = result->entries[0];
    if (conf[0] > mCatoThreshold) {
      entry.cls = 0;
      entry.clsConf[0] = conf[0];
      entry.clsConf[1] = conf[0];
    }
    if (conf[0] > mBMThreshold) {
      entry.bmID = static_cast<int64_t>(frameNum);
      entry.bmScore = conf[0];
    }
  }
  return 0;
}

int32_t ActionAssessment::AlgoReset(AlgoHandle* handle) {
  constexpr const char* kFn = "AlgoReset";
  if (handle == nullptr) {
    QXLOGE(kTag, kFn, "handle is nullptr");
    return -1;
  }
  if (!mInputInfos.empty()) {
    mInputWidth = mInputInfos[0].shape[2];
    mInputHeight = mInputInfos[0].shape[1];
  }
  if (memset_s(mCropImage, kNV12BufferSize, 0, kNV12BufferSize) != 0) {
    QXLOGE(kTag, kFn, "memset_s mCropImage fail");
    return -1;
  }
  if (memset_s(mResizedNV12Image, kNV12BufferSize, 0, kNV12BufferSize) != 0) {
    QXLOGE(kTag, kFn, "memset_s mResizedNV12Image fail");
    return -1;
  }
  if (memset_s(mRGBImage, kRGBBufferSize, 0, kRGBBufferSize) != 0) {
    QXLOGE(kTag, kFn, "memset_s mRGBImage fail");
    return -1;
  }
  if (memset_s(mRotateImage, kRGBBufferSize, 0, kRGBBufferSize) != 0) {
    QXLOGE(kTag, kFn, "memset_s mRotateImage fail");
    return -1;
  }
  return 0;
}

int32_t ActionAssessment::AlgoDeInit(AlgoHandle* handle) {
  constexpr const char* kFn = "AlgoDeInit";
  FreeImageBuffers();
  if (handle == nullptr) {
    QXLOGE(kTag, kFn, "%s input error: handle[%p]", kFn, static_cast<void*>(handle));
    return -1;
  }
  if (handle->modelManager == nullptr) {
    QXLOGE(kTag, "HandleDestroy", "%s input algoHandle->modelManager is %p, error! \n",
           "HandleDestroy", static_cast<void*>(handle->modelManager));
    QXLOGE(kTag, kFn, "HandleDestroy error");
    // A record without a manager holds no session; only the record is left.
    std::free(handle);
    return -1;
  }
  FreeAlgoHandle(&handle);
  return 0;
}

}  // namespace QXActAssessAlgo
