#pragma once
// The assessment engine: opens the model session on the NN adapter, prepares
// each frame's model input, runs the model and classifies the windowed
// output against six category text features.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/OrvikAlgoBase.h"
#include "platform/NNAdapter.h"

namespace QXActAssessAlgo {

struct ActionResult;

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

constexpr int kFeatureDim = 512;
constexpr int kCategoryNum = 6;

// The working image buffers hold a 640 x 480 image.
constexpr int32_t kMaxImagePixels = 640 * 480;
constexpr size_t kNV12BufferSize = static_cast<size_t>(kMaxImagePixels) * 3 / 2;  // 460800
constexpr size_t kRGBBufferSize = static_cast<size_t>(kMaxImagePixels) * 3;       // 921600

class ActionAssessment : public OrvikAlgoBase {
 public:
  ActionAssessment();
  ~ActionAssessment() override;

  int32_t AlgoInit(AlgoHandle** handle) override;
  int32_t AlgoReset(AlgoHandle* handle) override;
  int32_t AlgoDeInit(AlgoHandle* handle) override;
  virtual int32_t AlgoProcess(AlgoHandle* handle, const uint8_t* imageData, int32_t width,
                              int32_t height, int32_t left, int32_t top, int32_t right,
                              int32_t bottom, int32_t angle, int32_t frameNum,
                              ActionResult* result);
  // Turns one NV12 frame and the subject's box into the model input tensor.
  virtual int32_t PreProcess(const uint8_t* imageData, int32_t width, int32_t height, int32_t left,
                             int32_t top, int32_t right, int32_t bottom, int32_t angle,
                             uint8_t* inputTensorData, int32_t frameNum);

  // The model session.
  int32_t HandleCreate(AlgoHandle** handle);
  int32_t IpuProcessRun(AlgoHandle* handle);
  static void FreeAlgoHandle(AlgoHandle** handle);
  // Dequantises `count` elements of 8-bit (maxBit 255) or 16-bit (maxBit
  // 65535) values: dst[i] = scale * (float)(q[i] - offset). Any other maxBit
  // gives zeros. Returns 0, or -1 when the zero fill fails.
  static int32_t TfNToFloat(float* dst, const void* src, int32_t offset, int32_t count,
                            int32_t maxBit, float scale);

  // The frame's share of AlgoProcess after the model run: appends this
  // frame's output vector to the window, resets the result's first entry and
  // classifies once the window is full. Returns 0.
  int32_t ClassifyFrame(ActionResult* result, int32_t frameNum);
  // Scores the window average against the text features; always 0.
  int32_t PostProcess(ActionResult* result, int32_t frameNum,
                      const std::vector<std::vector<float>>& window);

  int32_t mPixelMax;
  float mEpsilon;
  std::vector<std::string> mOutputNames;
  std::vector<std::vector<float>> mFeatureWindow;  // oldest first
  float mTextFeatures[kCategoryNum][kFeatureDim];
  float mNormMean[3];
  float mNormStd[3];

 private:
  // Refuses a configuration the engine cannot run, with a message.
  int32_t CheckModelConfig() const;
  void FreeImageBuffers();

  // Storage of the vector that left the window last, reused by the next
  // append so that a sliding window allocates nothing.
  std::vector<float> mSpareVector;
};

}  // namespace QXActAssessAlgo
