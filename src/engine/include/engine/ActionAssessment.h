#pragma once
// The assessment engine: opens the model session on the NN adapter, prepares
// each frame's model input, runs the model and classifies the windowed
// output against six category text features.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/OrvikAlgoBase.h"
#include "engine/WindowClassifier.h"
#include "imgproc/ModelInput.h"
#include "platform/NNAdapter.h"
#include "records/ActionResult.h"

namespace QXActAssessAlgo {

// The model session: the adapter's manager and the one input and one output
// tensor buffer. Allocated with malloc by HandleCreate, freed by
// FreeAlgoHandle.
struct AlgoHandle {
  NNModelManager* modelManager;
  NNTensorBuffer* inputTensorBuffer;
  NNTensorBuffer* outputTensorBuffer;
};
static_assert(sizeof(AlgoHandle) == 24, "AlgoHandle is 24 bytes");
static_assert(offsetof(AlgoHandle, inputTensorBuffer) == 8, "AlgoHandle.inputTensorBuffer");
static_assert(offsetof(AlgoHandle, outputTensorBuffer) == 16, "AlgoHandle.outputTensorBuffer");

// One frame as the engine receives it.
using EngineFrame = imgproc::Frame;

class ActionAssessment : public OrvikAlgoBase {
 public:
  ActionAssessment();
  ~ActionAssessment() override;

  // Loads the configuration, allocates the image buffers and the output
  // vector and opens the model session into *handle. Frees what it
  // allocated on every failure. 0, -1 or RC_Error.
  int32_t AlgoInit(AlgoHandle** handle) override;
  // Clears the image buffers; the window keeps sliding.
  int32_t AlgoReset(AlgoHandle* handle) override;
  // Frees the image buffers and the model session.
  int32_t AlgoDeInit(AlgoHandle* handle) override;
  // Prepares the input, runs the model and classifies; 0, -1 or PreProcess's
  // code. The result's first entry is written only when it returns 0.
  virtual int32_t AlgoProcess(AlgoHandle* handle, const EngineFrame& frame, ActionResult* result);
  // Turns one NV12 frame and the subject's box into the model input tensor.
  virtual int32_t PreProcess(const EngineFrame& frame, uint8_t* inputTensorData);

  // The model session.
  int32_t HandleCreate(AlgoHandle** handle);
  int32_t IpuProcessRun(AlgoHandle* handle);
  static void FreeAlgoHandle(AlgoHandle** handle);
  // Dequantises `count` elements of 8-bit (maxBit 255) or 16-bit (maxBit
  // 65535) values: dst[i] = scale * (float)(q[i] - offset). Any other maxBit
  // gives zeros. Returns 0, or -1 when the zero fill fails.
  static int32_t TfNToFloat(float* dst, const void* src, int32_t offset, int32_t count,
                            int32_t maxBit, float scale);
  // Scores the window average against the text features; always 0.
  int32_t PostProcess(ActionResult* result, int32_t frameNum,
                      const std::vector<std::vector<float>>& window) const;

  // For inspection.
  int32_t InputWidth() const { return mInputWidth; }
  int32_t InputHeight() const { return mInputHeight; }
  const WindowClassifier& Classifier() const { return mClassifier; }
  // The engine model configuration as read by AlgoInit.
  const EngineModelSettings& ModelSettings() const { return Settings(); }
  // The dequantised output vector the last model run wrote (what the
  // window received; zeros before the first run); null before AlgoInit.
  const std::vector<float>* LastOutput() const;
  // The four image buffers; null before AlgoInit and after AlgoDeInit.
  struct ImageBuffers {
    const uint8_t* crop;
    const uint8_t* resized;
    const uint8_t* rgb;
    const uint8_t* rotated;
  };
  ImageBuffers Buffers() const {
    return {mCropImage.get(), mResizedNV12Image.get(), mRGBImage.get(), mRotateImage.get()};
  }

 private:
  // Refuses a configuration the engine cannot run, with a message.
  int32_t CheckModelConfig() const;
  void FreeImageBuffers();
  imgproc::InputFormat InputFormat() const;

  int32_t mPixelMax = 255;
  std::vector<std::string> mOutputNames;
  float mNormMean[3];
  float mNormStd[3];
  int32_t mInputWidth = 0;
  int32_t mInputHeight = 0;
  std::unique_ptr<uint8_t[]> mCropImage;
  std::unique_ptr<uint8_t[]> mResizedNV12Image;
  std::unique_ptr<uint8_t[]> mRGBImage;
  std::unique_ptr<uint8_t[]> mRotateImage;
  std::map<std::string, std::vector<float>> mOutputResultMap;
  WindowClassifier mClassifier;
};

}  // namespace QXActAssessAlgo
