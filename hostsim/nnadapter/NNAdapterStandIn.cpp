// Host stand-in of the NN adapter, libZyNNAdapter.so: the nine NN operations
// the engine's model session calls, running QXNN models (formats/QxnnModel.h)
// on the CPU, and ONNX graphs through ONNX Runtime (OnnxBackend.h). Besides
// the formats' own checks, it holds the engine to the records it
// must send: the manager configuration's fixed values, the load tag, one input
// and one output matching the model, the quantisation request of an output
// buffer of the same manager.
//
// Fault injection: the property host.nnadapter.fail holds a comma-separated
// list of operation names; while an operation is listed every call of it
// fails (creators and NNTensorBufferGetData return null, the others a
// non-zero code, without doing anything). The property is read on every call.
//
// A refused ONNX load or run is logged, one line under the tag "ZyNNAdapter"
// saying why; the result code carries the runtime's error code (see
// OnnxBackend.h).
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "OnnxBackend.h"
#include "formats/QxnnModel.h"
#include "platform/AndroidLog.h"
#include "platform/NNAdapter.h"
#include "platform/SystemProperties.h"

namespace {

using nnadapter::kBadArgument;
using nnadapter::kBadModel;
using nnadapter::kInjectedFailure;
using nnadapter::kMismatch;
using nnadapter::kNotLoaded;
using nnadapter::kOutOfMemory;

constexpr const char* kFailProperty = "host.nnadapter.fail";

void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  __android_log_vprint(platform::kLogPriorityError, "ZyNNAdapter", format, args);
  va_end(args);
}

// Splits the property value at commas and compares whole items, with spaces around an item
// ignored. "NNModelRun, NNModelUnload" matches these two operations, while "NNModel" would match
// neither. An unset or empty property injects nothing.
bool FailureInjected(const char* operation) {
  char value[platform::kPropertyValueMax] = {};
  if (__system_property_get(kFailProperty, value) <= 0) return false;
  const std::string list(value);
  size_t start = 0;
  // After the last item `start` becomes size + 1, which ends the loop.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    size_t first = start;
    size_t last = end;
    while (first < last && list[first] == ' ') ++first;
    while (last > first && list[last - 1] == ' ') --last;
    if (list.compare(first, last - first, operation) == 0 && last > first) return true;
    start = end + 1;
  }
  return false;
}

// Returns 0 for an unsupported type. Callers use this as their validity test, so a buffer that
// exists has one of these three types.
size_t ElementBytes(int32_t dataType) {
  switch (dataType) {
    case kNNDataTypeFloat32:
      return 4;
    case kNNDataTypeUint8:
      return 1;
    case kNNDataTypeUint16:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

// One tensor's storage plus the settings StoreOutput needs to fill it. `data` gets its full size
// at creation and is not resized afterwards, so pointers handed out by NNTensorBufferGetData stay
// valid until the buffer is destroyed.
struct NNTensorBuffer {
  NNModelManager* manager = nullptr;
  int32_t dims[4] = {};
  int32_t dataType = 0;
  size_t elements = 0;
  std::vector<uint8_t> data;
  // Output quantisation, set by the request command.
  int32_t quantOffset = 0;
  // The default of 1 with offset 0 means that an integer output without a quantisation request is
  // just rounded and clamped.
  float quantScale = 1.0f;
};

// Holds at most one loaded model, either QXNN in `model` or ONNX in `onnx`; a non-null `onnx`
// makes NNModelRun take the ONNX path.
struct NNModelManager {
  // Not owning: destroying the manager leaves these buffers alive. Creation adds a buffer and
  // NNTensorBufferDestroy removes it.
  std::set<NNTensorBuffer*> buffers;
  bool loaded = false;
  std::string modelName;
  qxnn::Model model;
  // Set when the loaded model is an ONNX graph; its outputs of the last run.
  nnadapter::OnnxModelPtr onnx;
  std::vector<double> onnxOutput;

  // Looks up the address without reading through the pointer. Null and buffers of another manager
  // give false, so callers need no separate null check.
  bool Owns(const NNTensorBuffer* buffer) const {
    return buffer != nullptr && buffers.count(const_cast<NNTensorBuffer*>(buffer)) != 0;
  }
};

namespace {

// Dimensions are compared as 64-bit values, so a negative one cannot match a large unsigned model
// size: -1 stays -1 and does not become 4294967295.
bool InputMatches(const qxnn::Model& model, const TensorBufferDesc& desc) {
  // batch, channels, width, height
  return desc.dataType == kNNDataTypeUint8 && desc.dims[0] == 1 &&
         static_cast<int64_t>(desc.dims[1]) == model.inChannels &&
         static_cast<int64_t>(desc.dims[2]) == model.inWidth &&
         static_cast<int64_t>(desc.dims[3]) == model.inHeight;
}

// The shape is free as long as the element count fits: for 10 outputs both 1x10x1x1 and 1x2x5x1
// match.
bool OutputMatches(const qxnn::Model& model, const TensorBufferDesc& desc) {
  int64_t elements = 1;
  for (int32_t d : desc.dims) {
    if (d < 1) return false;
    elements *= d;
    // Leaving as soon as the product exceeds outCount also keeps it from overflowing: it stays
    // below 2^32 before being multiplied by a 32-bit dimension.
    if (elements > static_cast<int64_t>(model.outCount)) return false;
  }
  return elements == static_cast<int64_t>(model.outCount) && ElementBytes(desc.dataType) != 0;
}

// Stores y into an output buffer in its data type.
void StoreOutput(NNTensorBuffer& output, const std::vector<double>& y) {
  const double scale = output.quantScale;
  const double offset = output.quantOffset;
  // Reads y up to output.elements without a check, so the caller must first make sure that the
  // counts agree.
  for (size_t i = 0; i < output.elements; ++i) {
    if (output.dataType == kNNDataTypeFloat32) {
      const float value = static_cast<float>(y[i]);
      // Float outputs are stored as they are; the quantisation scale and offset do not apply.
      // memcpy puts the value into the byte vector without a typed pointer.
      std::memcpy(&output.data[i * 4], &value, 4);
      continue;
    }
    const double top = output.dataType == kNNDataTypeUint8 ? 255.0 : 65535.0;
    // With scale 0.5 and offset 10, y = 1.25 gives 2.5 + 10 = 12.5, stored as 13. The scale is not
    // zero because NNSendRequestCmd refuses that.
    double q = std::round(y[i] / scale + offset);  // halves away from zero
    // Written as a negated test so that NaN, for which comparisons are false, also becomes 0. Both
    // limits must be applied before the casts below, as converting an out-of-range double to an
    // integer is undefined.
    if (!(q >= 0.0)) q = 0.0;
    if (q > top) q = top;
    if (output.dataType == kNNDataTypeUint8) {
      output.data[i] = static_cast<uint8_t>(q);
    } else {
      const uint16_t value = static_cast<uint16_t>(q);
      std::memcpy(&output.data[i * 2], &value, 2);
    }
  }
}

// No exception may leave an adapter operation (a C interface): a failed
// allocation inside one is reported as the operation's failure.
template <typename Result, typename Body>
Result Guarded(Result failure, Body body) {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

}  // namespace

extern "C" {

NNModelManager* NNModelManagerCreateWithConfig(const ModelManagerConfig* config) {
  return Guarded<NNModelManager*>(nullptr, [&]() -> NNModelManager* {
    if (FailureInjected("NNModelManagerCreateWithConfig")) return nullptr;
    // Only this exact combination of values is accepted; any other gives null, as does a failed
    // allocation.
    if (config == nullptr || config->mode != 1 || config->priority != 0 || config->instances != 1) {
      return nullptr;
    }
    return new (std::nothrow) NNModelManager();
  });
}

NNTensorBuffer* NNTensorBufferCreateWithConfig(NNModelManager* manager,
                                               const TensorBufferDesc* desc) {
  return Guarded<NNTensorBuffer*>(nullptr, [&]() -> NNTensorBuffer* {
    if (FailureInjected("NNTensorBufferCreateWithConfig")) return nullptr;
    if (manager == nullptr || desc == nullptr || ElementBytes(desc->dataType) == 0) return nullptr;
    size_t elements = 1;
    for (int32_t d : desc->dims) {
      // Each dimension must be at least 1 and the product is checked at every step, so the element
      // count below is never a wrapped value.
      if (d < 1 || __builtin_mul_overflow(elements, static_cast<size_t>(d), &elements)) {
        return nullptr;
      }
    }
    // Caps a buffer at 2^28 elements, whatever the type. A 1x3x224x224 tensor has 150528 elements,
    // which is 150528 bytes as UINT8 and 602112 as FP32.
    if (elements > (size_t{1} << 28)) return nullptr;
    // Held by unique_ptr until it is registered: if filling `data` or the insertion throws, the
    // buffer is freed and the manager keeps no pointer to it.
    std::unique_ptr<NNTensorBuffer> buffer(new (std::nothrow) NNTensorBuffer());
    if (buffer == nullptr) return nullptr;
    buffer->manager = manager;
    std::memcpy(buffer->dims, desc->dims, sizeof(buffer->dims));
    buffer->dataType = desc->dataType;
    buffer->elements = elements;
    buffer->data.assign(elements * ElementBytes(desc->dataType), 0);
    manager->buffers.insert(buffer.get());
    return buffer.release();
  });
}

// Checks run from the arguments to the model bytes and then the descriptors, so undecodable data
// gives kBadModel even if the descriptors are wrong too. The manager is changed only after these
// checks, so a refused load keeps the model loaded before.
int32_t NNModelLoadFromBuffer(NNModelManager* manager, const ModelLoadDesc* descs, int32_t count) {
  return Guarded<int32_t>(kOutOfMemory, [&]() -> int32_t {
    if (FailureInjected("NNModelLoadFromBuffer")) return kInjectedFailure;
    if (manager == nullptr || descs == nullptr || count != 1) return kBadArgument;
    const ModelLoadDesc& desc = descs[0];
    if (desc.modelName == nullptr || desc.modelData == nullptr || desc.modelSize <= 0 ||
        desc.tag != kNNModelLoadTag) {
      return kBadArgument;
    }
    const auto* bytes = static_cast<const uint8_t*>(desc.modelData);
    const auto size = static_cast<size_t>(desc.modelSize);
    const bool onnx = nnadapter::IsOnnxModel(bytes, size, desc.modelName);
    // Stays default-constructed for an ONNX graph, since Decode is then skipped.
    qxnn::Model model;
    if (!onnx && !qxnn::Decode(bytes, size, &model, nullptr)) return kBadModel;
    if (desc.inputNum != 1 || desc.outputNum != 1 || desc.inputDescs == nullptr ||
        desc.outputDescs == nullptr || desc.inputDescs[0] == nullptr ||
        desc.outputDescs[0] == nullptr) {
      return kMismatch;
    }
    nnadapter::OnnxModelPtr graph;
    if (onnx) {
      std::string why;
      int32_t rc = kMismatch;
      // The type is tested before the graph is loaded because StoreOutput can write just these
      // three. `rc` keeps its kMismatch value on this branch and is logged below with the reason.
      if (ElementBytes(desc.outputDescs[0]->dataType) == 0) {
        why = "configured output data type " + std::to_string(desc.outputDescs[0]->dataType) +
              " is none of FP32, UINT8, UINT16";
      } else {
        rc = nnadapter::LoadOnnxModel(bytes, size, *desc.inputDescs[0], *desc.outputDescs[0],
                                      &graph, &why);
      }
      if (rc != 0) {
        LogError("NNModelLoadFromBuffer %s: %s (result %d)", desc.modelName, why.c_str(), rc);
        return rc;
      }
    } else if (!InputMatches(model, *desc.inputDescs[0]) ||
               !OutputMatches(model, *desc.outputDescs[0])) {
      return kMismatch;
    }
    manager->model = std::move(model);
    // For a QXNN model `graph` was never filled, so this also drops an earlier ONNX graph and
    // switches NNModelRun back to the QXNN path.
    manager->onnx = std::move(graph);
    manager->onnxOutput.clear();
    manager->modelName = desc.modelName;
    manager->loaded = true;
    return 0;
  });
}

// Stores the scale and offset on the output buffer, where later runs pick them up. Values already
// in the buffer are not converted, so the request has to come before the run it is meant for. The
// setting stays with the buffer until the next request, even across a model reload.
int32_t NNSendRequestCmd(NNModelManager* manager, int32_t command, void* /*reserved*/,
                         const RequestCmdDesc* request) {
  return Guarded<int32_t>(kOutOfMemory, [&]() -> int32_t {
    if (FailureInjected("NNSendRequestCmd")) return kInjectedFailure;
    if (manager == nullptr || command != kNNRequestQuantParam || request == nullptr ||
        request->payloadSize != static_cast<int32_t>(sizeof(QuantParam)) ||
        request->payload == nullptr) {
      return kBadArgument;
    }
    QuantParam param{};
    std::memcpy(&param, request->payload, sizeof(param));
    // A scale of zero, NaN or infinity is refused here because StoreOutput divides by it.
    if (!manager->Owns(param.outputTensorBuffer) || !std::isfinite(param.scale) ||
        param.scale == 0.0f) {
      return kBadArgument;
    }
    param.outputTensorBuffer->quantOffset = param.offset;
    param.outputTensorBuffer->quantScale = param.scale;
    return 0;
  });
}

void* NNTensorBufferGetData(NNTensorBuffer* buffer) {
  return Guarded<void*>(nullptr, [&]() -> void* {
    if (FailureInjected("NNTensorBufferGetData")) return nullptr;
    if (buffer == nullptr) return nullptr;
    // This is the buffer's own storage and not a copy: the caller writes input here before
    // NNModelRun and reads the output here afterwards.
    return buffer->data.data();
  });
}

// Runs the loaded model on one input buffer and stores the result in one output buffer, converted
// to that buffer's data type. Needs a successful NNModelLoadFromBuffer first, and the name must
// equal the one given at that load.
int32_t NNModelRun(NNModelManager* manager, const char* modelName, NNTensorBuffer* const* inputs,
                   int32_t inputNum, NNTensorBuffer* const* outputs, int32_t outputNum,
                   int32_t /*timeout*/) {
  return Guarded<int32_t>(kOutOfMemory, [&]() -> int32_t {
    if (FailureInjected("NNModelRun")) return kInjectedFailure;
    if (manager == nullptr || inputs == nullptr || outputs == nullptr || inputNum != 1 ||
        outputNum != 1) {
      return kBadArgument;
    }
    if (!manager->loaded) return kNotLoaded;
    if (modelName == nullptr || manager->modelName != modelName) return kMismatch;
    NNTensorBuffer* input = inputs[0];
    NNTensorBuffer* output = outputs[0];
    // Both buffers must come from this manager; a null entry fails here as well.
    if (!manager->Owns(input) || !manager->Owns(output)) return kBadArgument;
    if (manager->onnx != nullptr) {
      std::string why;
      const int32_t rc = nnadapter::RunOnnxModel(*manager->onnx, input->data.data(),
                                                 input->data.size(), &manager->onnxOutput, &why);
      // The graph's result count is known only after the run, so it is compared here. StoreOutput
      // would otherwise index past the result when the buffer is larger.
      if (rc == 0 && manager->onnxOutput.size() != output->elements) {
        why = "output buffer of " + std::to_string(output->elements) +
              " elements, the model gives " + std::to_string(manager->onnxOutput.size());
        LogError("NNModelRun %s: %s", modelName, why.c_str());
        return kMismatch;
      }
      if (rc != 0) {
        LogError("NNModelRun %s: %s (result %d)", modelName, why.c_str(), rc);
        return rc;
      }
      StoreOutput(*output, manager->onnxOutput);
      return 0;
    }
    const qxnn::Model& model = manager->model;
    // The load compared descriptors, not these buffers, so their sizes are checked again. Evaluate
    // reads InputBytes() bytes and StoreOutput needs exactly outCount values. The output type is
    // left open, since the buffer's own type decides the conversion.
    if (input->dataType != kNNDataTypeUint8 || input->elements != model.InputBytes() ||
        output->elements != model.outCount) {
      return kMismatch;
    }
    StoreOutput(*output, qxnn::Evaluate(model, input->data.data()));
    return 0;
  });
}

int32_t NNTensorBufferDestroy(NNTensorBuffer* buffer) {
  return Guarded<int32_t>(kOutOfMemory, [&]() -> int32_t {
    if (FailureInjected("NNTensorBufferDestroy")) return kInjectedFailure;
    if (buffer == nullptr) return kBadArgument;
    // The link is null once the manager has been destroyed. Otherwise the buffer leaves the set
    // before it is freed, so that Owns no longer finds it and NNModelManagerDestroy does not write
    // to it.
    if (buffer->manager != nullptr) buffer->manager->buffers.erase(buffer);
    delete buffer;
    return 0;
  });
}

// Drops the model but leaves the manager and its buffers in place, so another model can be loaded
// and run with them. Calling it with nothing loaded also succeeds.
int32_t NNModelUnload(NNModelManager* manager) {
  return Guarded<int32_t>(kOutOfMemory, [&]() -> int32_t {
    if (FailureInjected("NNModelUnload")) return kInjectedFailure;
    if (manager == nullptr) return kBadArgument;
    manager->loaded = false;
    manager->modelName.clear();
    manager->model = qxnn::Model();
    manager->onnx.reset();
    return 0;
  });
}

int32_t NNModelManagerDestroy(NNModelManager* manager) {
  return Guarded<int32_t>(kOutOfMemory, [&]() -> int32_t {
    if (FailureInjected("NNModelManagerDestroy")) return kInjectedFailure;
    if (manager == nullptr) return kBadArgument;
    // Buffers still alive outlive their manager; they only lose the link back.
    for (NNTensorBuffer* buffer : manager->buffers) buffer->manager = nullptr;
    delete manager;
    return 0;
  });
}

}  // extern "C"
