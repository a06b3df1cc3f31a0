/* A link stub of the vendor's libZyNNAdapter.so, built from the library's
 * own declarations: every creator fails and every operation reports an
 * error. It is only linked against, never run. */
#include "platform/NNAdapter.h"

NNModelManager* NNModelManagerCreateWithConfig(const ModelManagerConfig* config) {
  (void)config;
  return NULL;
}
NNTensorBuffer* NNTensorBufferCreateWithConfig(NNModelManager* manager,
                                               const TensorBufferDesc* desc) {
  (void)manager;
  (void)desc;
  return NULL;
}
int32_t NNModelLoadFromBuffer(NNModelManager* manager, const ModelLoadDesc* descs, int32_t count) {
  (void)manager;
  (void)descs;
  (void)count;
  return -1;
}
int32_t NNSendRequestCmd(NNModelManager* manager, int32_t command, void* reserved,
                         const RequestCmdDesc* request) {
  (void)manager;
  (void)command;
  (void)reserved;
  (void)request;
  return -1;
}
void* NNTensorBufferGetData(NNTensorBuffer* buffer) {
  (void)buffer;
  return NULL;
}
int32_t NNModelRun(NNModelManager* manager, const char* modelName, NNTensorBuffer* const* inputs,
                   int32_t inputNum, NNTensorBuffer* const* outputs, int32_t outputNum,
                   int32_t timeout) {
  (void)manager;
  (void)modelName;
  (void)inputs;
  (void)inputNum;
  (void)outputs;
  (void)outputNum;
  (void)timeout;
  return -1;
}
int32_t NNTensorBufferDestroy(NNTensorBuffer* buffer) {
  (void)buffer;
  return -1;
}
int32_t NNModelUnload(NNModelManager* manager) {
  (void)manager;
  return -1;
}
int32_t NNModelManagerDestroy(NNModelManager* manager) {
  (void)manager;
  return -1;
}
