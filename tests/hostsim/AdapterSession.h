/*
 * Drives one model through the adapter from manager creation to reading results. Load creates the
 * two buffers and hands over the model bytes, Quantise sends an offset and scale for an output
 * buffer, Run fills the input and starts the model, and Output reads elements back. These steps
 * share the manager and buffer pointers, so Load has to come before Run and Output.
 */
#pragma once
// The NN adapter's nine operations driven as the engine drives them: one
// manager with one input and one output buffer.
#include <cstring>
#include <vector>

#include "formats/QxnnModel.h"
#include "platform/NNAdapter.h"

namespace adaptertest {

// One manager with one input and one output buffer for a model, released on
// destruction.
class Session {
 public:
  Session() {
    ModelManagerConfig config{};
    config.mode = 1;
    config.instances = 1;
    manager = NNModelManagerCreateWithConfig(&config);
  }
  // Buffers go before the manager they were created from. The null checks cover a session where
  // Load was never called.
  ~Session() {
    if (input != nullptr) NNTensorBufferDestroy(input);
    if (output != nullptr) NNTensorBufferDestroy(output);
    if (manager != nullptr) {
      NNModelUnload(manager);
      NNModelManagerDestroy(manager);
    }
  }
  static TensorBufferDesc Desc(int32_t d0, int32_t d1, int32_t d2, int32_t d3, int32_t type) {
    TensorBufferDesc desc{};
    desc.dims[0] = d0;
    desc.dims[1] = d1;
    desc.dims[2] = d2;
    desc.dims[3] = d3;
    desc.dataType = type;
    return desc;
  }
  // Input buffer: batch, channels, width, height.
  static TensorBufferDesc InputDesc(const qxnn::Model& model) {
    return Desc(1, static_cast<int32_t>(model.inChannels), static_cast<int32_t>(model.inWidth),
                static_cast<int32_t>(model.inHeight), kNNDataTypeUint8);
  }
  static TensorBufferDesc OutputDesc(const qxnn::Model& model, int32_t type) {
    return Desc(1, static_cast<int32_t>(model.outCount), 1, 1, type);
  }
  int32_t Load(const std::vector<uint8_t>& bytes, TensorBufferDesc inputDesc,
               TensorBufferDesc outputDesc, int32_t inputNum = 1, uint32_t tag = kNNModelLoadTag,
               int32_t count = 1) {
    // Buffers are created once and kept, so a later Load with other descriptors passes those to
    // the model load but leaves the existing buffers as they are.
    if (input == nullptr) input = NNTensorBufferCreateWithConfig(manager, &inputDesc);
    if (output == nullptr) output = NNTensorBufferCreateWithConfig(manager, &outputDesc);
    // The input descriptor is listed twice so that an inputNum of 2 still finds a valid pointer; a
    // larger count would read past the array.
    TensorBufferDesc* inputs[2] = {&inputDesc, &inputDesc};
    TensorBufferDesc* outputs[1] = {&outputDesc};
    ModelLoadDesc load{};
    load.modelName = modelName;
    load.modelData = bytes.data();
    load.modelSize = static_cast<int32_t>(bytes.size());
    load.tag = tag;
    load.version = 1;
    load.inputNum = inputNum;
    load.outputNum = 1;
    load.inputDescs = inputs;
    load.outputDescs = outputs;
    return NNModelLoadFromBuffer(manager, &load, count);
  }
  int32_t Quantise(int32_t offset, float scale, NNTensorBuffer* target = nullptr) {
    QuantParam quant{};
    quant.outputTensorBuffer = target != nullptr ? target : output;
    quant.offset = offset;
    quant.scale = scale;
    RequestCmdDesc request{};
    request.count = 1;
    request.payloadSize = sizeof(QuantParam);
    request.payload = &quant;
    return NNSendRequestCmd(manager, kNNRequestQuantParam, nullptr, &request);
  }
  int32_t Run(const std::vector<uint8_t>& in, const char* name = nullptr) {
    if (name == nullptr) name = modelName;
    // The input buffer must exist and hold at least in.size() bytes.
    std::memcpy(NNTensorBufferGetData(input), in.data(), in.size());
    NNTensorBuffer* inputs[1] = {input};
    NNTensorBuffer* outputs[1] = {output};
    return NNModelRun(manager, name, inputs, 1, outputs, 1, kNNRunTimeout);
  }
  template <typename T>
  T Output(size_t i) {
    T value;
    // The index counts elements of T, so with a 4-byte T index 3 starts at byte 12. Copying the
    // bytes avoids alignment and aliasing trouble.
    std::memcpy(&value, static_cast<uint8_t*>(NNTensorBufferGetData(output)) + i * sizeof(T),
                sizeof(T));
    return value;
  }

  // Load registers the model under this name and Run uses it unless given another.
  const char* modelName = "net.qxnn";
  NNModelManager* manager = nullptr;
  NNTensorBuffer* input = nullptr;
  NNTensorBuffer* output = nullptr;
};

}  // namespace adaptertest
