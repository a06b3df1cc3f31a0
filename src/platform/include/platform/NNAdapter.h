#pragma once
// The NN adapter library (libZyNNAdapter.so, linked by name): a model
// manager, tensor buffers, loading a model from memory, a request command, a
// model run and teardown. The records below are passed by address; their
// layouts are fixed byte for byte, so every size and offset is asserted.
#include <cstddef>
#include <cstdint>

struct NNModelManager;  // opaque, owned by the adapter
struct NNTensorBuffer;  // opaque, owned by the adapter

// Tensor data type codes.
constexpr int32_t kNNDataTypeFloat32 = 1;
constexpr int32_t kNNDataTypeUint8 = 4;
constexpr int32_t kNNDataTypeUint16 = 6;

// The request command that sends an output's quantisation parameters.
constexpr int32_t kNNRequestQuantParam = 4;
// The timeout the engine gives every model run.
constexpr int32_t kNNRunTimeout = 1000;
// The tag every model load description carries.
constexpr uint32_t kNNModelLoadTag = 0x43414645;

struct ModelManagerConfig {
  uint8_t reserved0[32];
  int32_t mode;       // 1
  int32_t priority;   // 0
  int32_t instances;  // 1
  uint8_t reserved1[20];
};

struct TensorBufferDesc {
  int32_t dims[4];  // shape indices 0, 3, 2, 1: batch, channels, width, height for an input
  int32_t layout;   // 0
  int32_t dataType;
  int32_t flags;  // 0
  uint8_t padding0[4];
  const void* tensorInfo;  // the engine's tensor record, which starts with the tensor name
  uint8_t reserved[24];
};

struct ModelLoadDesc {
  const char* modelName;
  const void* modelData;
  int32_t modelSize;
  uint8_t padding0[4];
  uint32_t tag;      // kNNModelLoadTag
  int32_t version;   // 1
  int32_t options;   // 0
  int16_t priority;  // 0
  uint8_t padding1[2];
  uint8_t reserved0[16];
  int32_t inputNum;
  int32_t outputNum;
  TensorBufferDesc* const* inputDescs;
  TensorBufferDesc* const* outputDescs;
  uint8_t reserved1[48];
};

struct QuantParam {
  NNTensorBuffer* outputTensorBuffer;
  int32_t offset;
  float scale;
  uint8_t reserved[48];
};

struct RequestCmdDesc {
  int32_t count;        // 1
  int32_t payloadSize;  // sizeof(QuantParam)
  void* payload;
  uint8_t reserved[40];
};

static_assert(sizeof(void*) == 8, "the adapter records are laid out for 64-bit pointers");

static_assert(sizeof(ModelManagerConfig) == 64, "ModelManagerConfig size");
static_assert(offsetof(ModelManagerConfig, mode) == 32, "ModelManagerConfig.mode");
static_assert(offsetof(ModelManagerConfig, priority) == 36, "ModelManagerConfig.priority");
static_assert(offsetof(ModelManagerConfig, instances) == 40, "ModelManagerConfig.instances");
static_assert(offsetof(ModelManagerConfig, reserved1) == 44, "ModelManagerConfig.reserved1");

static_assert(sizeof(TensorBufferDesc) == 64, "TensorBufferDesc size");
static_assert(offsetof(TensorBufferDesc, layout) == 16, "TensorBufferDesc.layout");
static_assert(offsetof(TensorBufferDesc, dataType) == 20, "TensorBufferDesc.dataType");
static_assert(offsetof(TensorBufferDesc, flags) == 24, "TensorBufferDesc.flags");
static_assert(offsetof(TensorBufferDesc, tensorInfo) == 32, "TensorBufferDesc.tensorInfo");
static_assert(offsetof(TensorBufferDesc, reserved) == 40, "TensorBufferDesc.reserved");

static_assert(sizeof(ModelLoadDesc) == 128, "ModelLoadDesc size");
static_assert(offsetof(ModelLoadDesc, modelData) == 8, "ModelLoadDesc.modelData");
static_assert(offsetof(ModelLoadDesc, modelSize) == 16, "ModelLoadDesc.modelSize");
static_assert(offsetof(ModelLoadDesc, tag) == 24, "ModelLoadDesc.tag");
static_assert(offsetof(ModelLoadDesc, version) == 28, "ModelLoadDesc.version");
static_assert(offsetof(ModelLoadDesc, options) == 32, "ModelLoadDesc.options");
static_assert(offsetof(ModelLoadDesc, priority) == 36, "ModelLoadDesc.priority");
static_assert(offsetof(ModelLoadDesc, reserved0) == 40, "ModelLoadDesc.reserved0");
static_assert(offsetof(ModelLoadDesc, inputNum) == 56, "ModelLoadDesc.inputNum");
static_assert(offsetof(ModelLoadDesc, outputNum) == 60, "ModelLoadDesc.outputNum");
static_assert(offsetof(ModelLoadDesc, inputDescs) == 64, "ModelLoadDesc.inputDescs");
static_assert(offsetof(ModelLoadDesc, outputDescs) == 72, "ModelLoadDesc.outputDescs");
static_assert(offsetof(ModelLoadDesc, reserved1) == 80, "ModelLoadDesc.reserved1");

static_assert(sizeof(QuantParam) == 64, "QuantParam size");
static_assert(offsetof(QuantParam, offset) == 8, "QuantParam.offset");
static_assert(offsetof(QuantParam, scale) == 12, "QuantParam.scale");
static_assert(offsetof(QuantParam, reserved) == 16, "QuantParam.reserved");

static_assert(sizeof(RequestCmdDesc) == 56, "RequestCmdDesc size");
static_assert(offsetof(RequestCmdDesc, payloadSize) == 4, "RequestCmdDesc.payloadSize");
static_assert(offsetof(RequestCmdDesc, payload) == 8, "RequestCmdDesc.payload");
static_assert(offsetof(RequestCmdDesc, reserved) == 16, "RequestCmdDesc.reserved");

extern "C" {
// Creators return null on failure; the other operations return 0 on success.
NNModelManager* NNModelManagerCreateWithConfig(const ModelManagerConfig* config);
NNTensorBuffer* NNTensorBufferCreateWithConfig(NNModelManager* manager,
                                               const TensorBufferDesc* desc);
// The adapter takes what it needs from the model bytes during the call.
int32_t NNModelLoadFromBuffer(NNModelManager* manager, const ModelLoadDesc* descs, int32_t count);
int32_t NNSendRequestCmd(NNModelManager* manager, int32_t command, void* reserved,
                         const RequestCmdDesc* request);
void* NNTensorBufferGetData(NNTensorBuffer* buffer);
int32_t NNModelRun(NNModelManager* manager, const char* modelName, NNTensorBuffer* const* inputs,
                   int32_t inputNum, NNTensorBuffer* const* outputs, int32_t outputNum,
                   int32_t timeout);
int32_t NNTensorBufferDestroy(NNTensorBuffer* buffer);
int32_t NNModelUnload(NNModelManager* manager);
int32_t NNModelManagerDestroy(NNModelManager* manager);
}
