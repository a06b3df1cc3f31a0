/* The NN adapter's binary contract as libQxActionAssessment.so uses it: the
 * size, alignment and every field's offset and size of each record the
 * library passes to libZyNNAdapter.so, the value of each constant it passes,
 * and each function's prototype. The library compiles this file against its
 * own declarations (platform/NNAdapter.h); a vendor team compiles it against
 * its chip vendor's adapter header, so that a layout difference, which would
 * corrupt memory without a word, stops the build instead:
 *
 *   cc -std=c11 -fsyntax-only \
 *      -DQXAA_NN_ADAPTER_HEADER='"ZyNNAdapter.h"' -I<sdk>/include \
 *      NNAdapterLayoutCheck.c
 *
 * Every record, field and constant is named as the library names it. A
 * header that spells one differently is checked through a small header of
 * one's own, named by QXAA_NN_ADAPTER_HEADER, that includes the vendor's and
 * then maps the names: a typedef per record (typedef struct zy_cfg
 * ModelManagerConfig;), a #define per field or constant (#define mode
 * zy_mode, #define kNNRunTimeout ZY_TIMEOUT_MS). Needs C11 (_Static_assert,
 * _Alignof) or a compiler that has them as extensions (GCC, clang). */
#ifdef QXAA_NN_ADAPTER_HEADER
#include QXAA_NN_ADAPTER_HEADER
#else
#include "platform/NNAdapter.h"
#endif

#include <stddef.h>

#define QXAA_FIELD_SIZE(record, field) sizeof(((record*)0)->field)

#define QXAA_CHECK_RECORD(record, size, alignment)                          \
  _Static_assert(sizeof(record) == (size), #record ": size is not " #size); \
  _Static_assert(_Alignof(record) == (alignment), #record ": alignment is not " #alignment)

#define QXAA_CHECK_FIELD(record, field, offset, size)            \
  _Static_assert(offsetof(record, field) == (offset),            \
                 #record "." #field ": offset is not " #offset); \
  _Static_assert(QXAA_FIELD_SIZE(record, field) == (size),       \
                 #record "." #field ": size is not " #size)

#define QXAA_CHECK_CONSTANT(name, value) _Static_assert((name) == (value), #name " is not " #value)

_Static_assert(sizeof(void*) == 8, "the adapter records are laid out for 64-bit pointers");

QXAA_CHECK_RECORD(ModelManagerConfig, 64, 4);
QXAA_CHECK_FIELD(ModelManagerConfig, reserved0, 0, 32);
QXAA_CHECK_FIELD(ModelManagerConfig, mode, 32, 4);
QXAA_CHECK_FIELD(ModelManagerConfig, priority, 36, 4);
QXAA_CHECK_FIELD(ModelManagerConfig, instances, 40, 4);
QXAA_CHECK_FIELD(ModelManagerConfig, reserved1, 44, 20);

QXAA_CHECK_RECORD(TensorBufferDesc, 64, 8);
QXAA_CHECK_FIELD(TensorBufferDesc, dims, 0, 16);
QXAA_CHECK_FIELD(TensorBufferDesc, layout, 16, 4);
QXAA_CHECK_FIELD(TensorBufferDesc, dataType, 20, 4);
QXAA_CHECK_FIELD(TensorBufferDesc, flags, 24, 4);
QXAA_CHECK_FIELD(TensorBufferDesc, padding0, 28, 4);
QXAA_CHECK_FIELD(TensorBufferDesc, tensorInfo, 32, 8);
QXAA_CHECK_FIELD(TensorBufferDesc, reserved, 40, 24);

QXAA_CHECK_RECORD(ModelLoadDesc, 128, 8);
QXAA_CHECK_FIELD(ModelLoadDesc, modelName, 0, 8);
QXAA_CHECK_FIELD(ModelLoadDesc, modelData, 8, 8);
QXAA_CHECK_FIELD(ModelLoadDesc, modelSize, 16, 4);
QXAA_CHECK_FIELD(ModelLoadDesc, padding0, 20, 4);
QXAA_CHECK_FIELD(ModelLoadDesc, tag, 24, 4);
QXAA_CHECK_FIELD(ModelLoadDesc, version, 28, 4);
QXAA_CHECK_FIELD(ModelLoadDesc, options, 32, 4);
QXAA_CHECK_FIELD(ModelLoadDesc, priority, 36, 2);
QXAA_CHECK_FIELD(ModelLoadDesc, padding1, 38, 2);
QXAA_CHECK_FIELD(ModelLoadDesc, reserved0, 40, 16);
QXAA_CHECK_FIELD(ModelLoadDesc, inputNum, 56, 4);
QXAA_CHECK_FIELD(ModelLoadDesc, outputNum, 60, 4);
QXAA_CHECK_FIELD(ModelLoadDesc, inputDescs, 64, 8);
QXAA_CHECK_FIELD(ModelLoadDesc, outputDescs, 72, 8);
QXAA_CHECK_FIELD(ModelLoadDesc, reserved1, 80, 48);

QXAA_CHECK_RECORD(QuantParam, 64, 8);
QXAA_CHECK_FIELD(QuantParam, outputTensorBuffer, 0, 8);
QXAA_CHECK_FIELD(QuantParam, offset, 8, 4);
QXAA_CHECK_FIELD(QuantParam, scale, 12, 4);
QXAA_CHECK_FIELD(QuantParam, reserved, 16, 48);

QXAA_CHECK_RECORD(RequestCmdDesc, 56, 8);
QXAA_CHECK_FIELD(RequestCmdDesc, count, 0, 4);
QXAA_CHECK_FIELD(RequestCmdDesc, payloadSize, 4, 4);
QXAA_CHECK_FIELD(RequestCmdDesc, payload, 8, 8);
QXAA_CHECK_FIELD(RequestCmdDesc, reserved, 16, 40);

QXAA_CHECK_CONSTANT(kNNDataTypeFloat32, 1);
QXAA_CHECK_CONSTANT(kNNDataTypeUint8, 4);
QXAA_CHECK_CONSTANT(kNNDataTypeUint16, 6);
QXAA_CHECK_CONSTANT(kNNRequestQuantParam, 4);
QXAA_CHECK_CONSTANT(kNNRunTimeout, 1000);
QXAA_CHECK_CONSTANT(kNNModelLoadTag, 0x43414645);

/* The prototypes the library calls through: a header that declares one
 * differently makes these redeclarations conflict. */
NNModelManager* NNModelManagerCreateWithConfig(const ModelManagerConfig* config);
NNTensorBuffer* NNTensorBufferCreateWithConfig(NNModelManager* manager,
                                               const TensorBufferDesc* desc);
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
