#pragma once
// The engine model configuration: the model and text-features files, the
// input and output tensors with their quantisation, the normalisation
// values, the window size and the two decision thresholds.
#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QXActAssessAlgo {

constexpr const char* kEngineConfigPath =
    "/odm/etc/camera/semanticEngine/qxactionassessment/action_assessment_config.xml";

constexpr int kTensorNameSize = 52;
constexpr int kTensorShapeNum = 4;
constexpr int kConfigPathSize = 100;

// The largest element count a tensor description may give. Real networks
// are far below it; it keeps the buffers a configuration asks for at a few
// MB whatever the file says.
constexpr int32_t kMaxTensorElements = 1 << 20;

// One model input or output. The record begins with the name: the model
// session's tensor description points at the record itself.
struct TensorInfo {
  char name[kTensorNameSize];
  float min;
  float max;
  float offset;
  float scale;
  int32_t shape[kTensorShapeNum];
  int32_t size;
};
static_assert(sizeof(TensorInfo) == 88, "TensorInfo is 88 bytes");
static_assert(offsetof(TensorInfo, name) == 0, "TensorInfo begins with the name");
static_assert(offsetof(TensorInfo, shape) == 68, "TensorInfo shape offset");
static_assert(offsetof(TensorInfo, size) == 84, "TensorInfo size offset");

// A name of a Manager child's Value and the code it stands for.
struct NamedCode {
  const char* name;
  int32_t code;
};
// Tensor data types, as the NN adapter codes them.
constexpr NamedCode kDataTypeTable[] = {{"FP32", 1}, {"UINT8", 4}, {"UINT16", 6}};
constexpr NamedCode kRuntimeTable[] = {{"NPU", 1}, {"GPU", 2}, {"CPU", 4}, {"DSP", 8}};

// The values an engine model configuration can set, at their defaults.
struct EngineModelSettings {
  std::vector<TensorInfo> inputInfos;
  std::vector<TensorInfo> outputInfos;
  char modelPath[kConfigPathSize] = {};
  char modelName[kConfigPathSize] = {};
  char textFeatPath[kConfigPathSize] = {};
  float mean[3] = {};
  float std[3] = {};
  int32_t inputNum = 0;
  int32_t outputNum = 0;
  int32_t windowStride = 3;  // kept only
  int32_t windowSize = 1;
  int32_t maxBit = 0;
  float imgRange = 0.0f;  // kept only
  float catoThreshold = 0.0f;
  float bmThreshold = 0.0f;
  int32_t dumpOn = 0;  // kept only
  int32_t logOn = 0;   // kept only
  int32_t inputDataType = 4;
  int32_t outputDataType = 4;
  int32_t runtime = 8;  // kept only
};

// Reads the engine model values of a parsed document into `settings`.
// Returns 0, or -1 (with a message) on the first value that is missing or
// does not convert (or the list parser's code for a tensor shape); what was
// stored before stays stored, except the tensor lists, which every read
// starts empty. A tensor whose dimensions are not all positive, or that
// holds more than kMaxTensorElements values, is refused.
int32_t GetXMLConfig(const tinyxml2::XMLDocument& document, EngineModelSettings& settings);

// The whole load of `path` (decrypted text first, then the plain file)
// inside the "LoadConfig" trace section and Timer, with the engine's
// messages (tag "ActionAssessment", function "AlgoInit"). The values found
// land in `settings` over what it held. Returns 0 or -1.
int32_t LoadEngineConfig(const char* path, EngineModelSettings& settings);

}  // namespace QXActAssessAlgo
