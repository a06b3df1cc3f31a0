// The nine NN operations doing nothing but what the engine needs to go on:
// a manager handle, tensor buffers of the described size (zero-filled), and
// success for every load, request and run.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "NullNN.h"
#include "platform/NNAdapter.h"

struct NNModelManager {
  int32_t models = 0;
};

struct NNTensorBuffer {
  std::vector<uint8_t> bytes;
};

namespace {

// One count for the whole process, added up over all managers and never reset, so a caller
// measures a stretch of work by the difference of two readings.
std::atomic<int64_t> gRuns{0};

// Bytes per tensor element; a type other than the two named counts as one byte.
size_t ElementBytes(int32_t dataType) {
  switch (dataType) {
    case kNNDataTypeFloat32:
      return 4;
    case kNNDataTypeUint16:
      return 2;
    default:
      return 1;
  }
}

}  // namespace

extern "C" {

int64_t QxaaNullNNRuns() { return gRuns.load(); }

NNModelManager* NNModelManagerCreateWithConfig(const ModelManagerConfig* config) {
  return config == nullptr ? nullptr : new NNModelManager();
}

NNTensorBuffer* NNTensorBufferCreateWithConfig(NNModelManager* manager,
                                               const TensorBufferDesc* desc) {
  if (manager == nullptr || desc == nullptr) return nullptr;
  // The product starts at 1 and takes in each dimension: 2, 3 and 4 in float32 give 24 elements,
  // so 96 bytes.
  size_t count = 1;
  for (const int32_t dim : desc->dims) {
    // This must come before the cast to size_t, which would turn -1 into a huge count.
    if (dim <= 0) return nullptr;
    count *= static_cast<size_t>(dim);
  }
  auto* buffer = new NNTensorBuffer();
  buffer->bytes.assign(count * ElementBytes(desc->dataType), 0);
  return buffer;
}

int32_t NNModelLoadFromBuffer(NNModelManager* manager, const ModelLoadDesc* descs, int32_t count) {
  if (manager == nullptr || descs == nullptr || count < 1) return -1;
  manager->models += count;
  return 0;
}

int32_t NNSendRequestCmd(NNModelManager* manager, int32_t, void*, const RequestCmdDesc*) {
  return manager == nullptr ? -1 : 0;
}

void* NNTensorBufferGetData(NNTensorBuffer* buffer) {
  // The vector is never resized after creation, so this pointer holds until NNTensorBufferDestroy.
  return buffer == nullptr ? nullptr : buffer->bytes.data();
}

int32_t NNModelRun(NNModelManager* manager, const char*, NNTensorBuffer* const*, int32_t,
                   NNTensorBuffer* const*, int32_t, int32_t) {
  if (manager == nullptr) return -1;
  // Relaxed order is enough because the counter publishes no other data. Runs refused for a null
  // manager are not counted, and the output tensors keep the bytes they had.
  gRuns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int32_t NNTensorBufferDestroy(NNTensorBuffer* buffer) {
  // Deleting null does nothing, so a null buffer also returns 0.
  delete buffer;
  return 0;
}

int32_t NNModelUnload(NNModelManager* manager) { return manager == nullptr ? -1 : 0; }

int32_t NNModelManagerDestroy(NNModelManager* manager) {
  delete manager;
  return 0;
}

}  // extern "C"
