#pragma once
/* The NN adapter library (libZyNNAdapter.so, linked by name): a model
 * manager, tensor buffers, loading a model from memory, a request command, a
 * model run and teardown. The records below are passed by address; their
 * layouts are fixed byte for byte. NNAdapterLayoutCheck.c, which the library
 * compiles with this header and a vendor team with its chip vendor's,
 * asserts every size, alignment, field offset and constant. C and C++. */
#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stddef.h>
#include <stdint.h>
#endif

typedef struct NNModelManager NNModelManager; /* opaque, owned by the adapter */
typedef struct NNTensorBuffer NNTensorBuffer; /* opaque, owned by the adapter */

/* Tensor data type codes. */
enum { kNNDataTypeFloat32 = 1, kNNDataTypeUint8 = 4, kNNDataTypeUint16 = 6 };

enum {
  /* The request command that sends an output's quantisation parameters. */
  kNNRequestQuantParam = 4,
  /* The timeout the engine gives every model run. */
  kNNRunTimeout = 1000,
  /* The tag every model load description carries. */
  kNNModelLoadTag = 0x43414645
};

typedef struct ModelManagerConfig {
  uint8_t reserved0[32];
  int32_t mode;       // 1
  int32_t priority;   // 0
  int32_t instances;  // 1
  uint8_t reserved1[20];
} ModelManagerConfig;

typedef struct TensorBufferDesc {
  int32_t dims[4];  // shape indices 0, 3, 2, 1: batch, channels, width, height for an input
  int32_t layout;   // 0
  int32_t dataType;
  int32_t flags;  // 0
  uint8_t padding0[4];
  const void* tensorInfo;  // the engine's tensor record, which starts with the tensor name
  uint8_t reserved[24];
} TensorBufferDesc;

typedef struct ModelLoadDesc {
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
} ModelLoadDesc;

typedef struct QuantParam {
  NNTensorBuffer* outputTensorBuffer;
  int32_t offset;
  float scale;
  uint8_t reserved[48];
} QuantParam;

typedef struct RequestCmdDesc {
  int32_t count;        // 1
  int32_t payloadSize;  // sizeof(QuantParam)
  void* payload;
  uint8_t reserved[40];
} RequestCmdDesc;

#ifdef __cplusplus
extern "C" {
#endif
/* Creators return null on failure; the other operations return 0 on success. */
NNModelManager* NNModelManagerCreateWithConfig(const ModelManagerConfig* config);
NNTensorBuffer* NNTensorBufferCreateWithConfig(NNModelManager* manager,
                                               const TensorBufferDesc* desc);
/* The adapter takes what it needs from the model bytes during the call. */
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
#ifdef __cplusplus
}
#endif
