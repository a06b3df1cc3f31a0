// The engine's model session on the NN adapter: open, run with dequantised
// output, close.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "diag/Log.h"
#include "diag/Timer.h"
#include "engine/ActionAssessment.h"
#include "platform/DevicePath.h"
#include "safemem/Ownership.h"
#include "safemem/SafeMem.h"

namespace QXActAssessAlgo {

namespace {

// Shared as the log tag by the messages of this file, and by the timed section around the model
// run.
constexpr const char* kTag = "ActionAssessment";

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the text-features file is read as little-endian floats in place");

// The description of one tensor buffer: its shape in the order 0, 3, 2, 1.
TensorBufferDesc DescribeTensor(const TensorInfo& info, int32_t dataType) {
  // An output, whose record holds its shape as d1, 1, 1, d2, is described as d1, d2, 1, 1; an
  // input with shape 1, 3, 224, 200 becomes 1, 200, 224, 3.
  TensorBufferDesc desc{};
  desc.dims[0] = info.shape[0];
  desc.dims[1] = info.shape[3];
  desc.dims[2] = info.shape[2];
  desc.dims[3] = info.shape[1];
  desc.layout = 0;
  desc.dataType = dataType;
  desc.flags = 0;
  // The description points at the caller's record and does not copy it, so that record must stay
  // in place for as long as the description is used.
  desc.tensorInfo = &info;
  return desc;
}

// Releases a session whose manager exists through FreeAlgoHandle.
struct SessionDeleter {
  // FreeAlgoHandle wants the address of a pointer because it nulls it; here that only clears the
  // local parameter.
  void operator()(AlgoHandle* handle) const { ActionAssessment::FreeAlgoHandle(&handle); }
};

using Session = std::unique_ptr<AlgoHandle, SessionDeleter>;

// A zeroed session record with its model manager; null after the message
// on failure.
Session CreateSession() {
  constexpr const char* kFn = "HandleCreate";
  // The record comes from malloc because FreeAlgoHandle ends with std::free. Until the manager
  // exists, this owner frees the plain memory on an early return.
  safemem::MallocPtr<AlgoHandle> record(static_cast<AlgoHandle*>(std::malloc(sizeof(AlgoHandle))));
  if (record == nullptr) {
    QXLOGE(kTag, kFn, "%s algoHandle malloc error!", kFn);
    return nullptr;
  }
  // FreeAlgoHandle decides by null tests which parts to destroy, so the zero fill is what allows a
  // session to be released with only some of its parts created.
  if (memset_s(record.get(), sizeof(AlgoHandle), 0, sizeof(AlgoHandle)) != 0) {
    QXLOGE_LINE(kTag, kFn, "Line %d: memset_s failed!");
    return nullptr;
  }
  ModelManagerConfig managerConfig{};
  managerConfig.mode = 1;
  managerConfig.priority = 0;
  managerConfig.instances = 1;
  record->modelManager = NNModelManagerCreateWithConfig(&managerConfig);
  if (record->modelManager == nullptr) {
    QXLOGE(kTag, kFn, "%s modelManager create fail!", kFn);
    return nullptr;
  }
  // From here on every failure releases the session through FreeAlgoHandle.
  return Session(record.release());
}

// The whole of the open model file in a zero-filled buffer of at least one
// byte, so that an empty file still has one. Returns 0, -1 or the failed
// seek's value.
int32_t ReadModelFile(std::FILE* model, const std::string& modelPath,
                      safemem::MallocPtr<uint8_t>& bytes, size_t& size) {
  constexpr const char* kFn = "HandleCreate";
  // The size is found by seeking to the end and back. A failed ftell is turned into -1 so that all
  // three calls share one error exit, and a failed step skips the ones after it.
  int seek = std::fseek(model, 0, SEEK_END);
  const long fileSize = seek == 0 ? std::ftell(model) : -1;
  if (seek == 0 && fileSize < 0) seek = -1;
  if (seek == 0) seek = std::fseek(model, 0, SEEK_SET);
  if (seek != 0) {
    QXLOGE(kTag, kFn, "fseek failed!");
    return seek;
  }
  // The load description carries the size as int32_t, so a file of 2147483647 bytes still passes
  // and one byte more is refused before the narrowing in LoadModel.
  if (fileSize > INT32_MAX) {
    QXLOGE(kTag, kFn, "%s model file %s of %ld bytes is too large!", kFn, modelPath.c_str(),
           fileSize);
    return -1;
  }
  size = static_cast<size_t>(fileSize);
  bytes.reset(static_cast<uint8_t*>(std::calloc(size > 0 ? size : 1, 1)));
  if (bytes == nullptr) {
    QXLOGE(kTag, kFn, "%s model buffer malloc error!", kFn);
    return -1;
  }
  // For an empty file nothing is read and both sizes are 0, so the comparison below succeeds and
  // the caller gets one zero byte with size 0.
  const size_t readSize = size > 0 ? std::fread(bytes.get(), 1, size, model) : 0;
  QXLOGD(kTag, kFn, "Buffer size : %zu", readSize);
  if (readSize != size) {
    QXLOGE(kTag, kFn, "fread failed readSize = %zu, size = %zu", readSize, size);
    return -1;
  }
  return 0;
}

// Loads the model's bytes with the two tensors' descriptions; 0 or -1.
int32_t LoadModel(const AlgoHandle& session, const EngineModelSettings& settings,
                  const uint8_t* bytes, size_t size, TensorBufferDesc& inputDesc,
                  TensorBufferDesc& outputDesc) {
  constexpr const char* kFn = "HandleCreate";
  // The load description takes arrays of pointers, so each single description is wrapped in a
  // local array that lasts until the load call returns.
  TensorBufferDesc* inputDescs[1] = {&inputDesc};
  TensorBufferDesc* outputDescs[1] = {&outputDesc};
  ModelLoadDesc load{};
  load.modelName = settings.modelName;
  load.modelData = bytes;
  load.modelSize = static_cast<int32_t>(size);
  load.tag = kNNModelLoadTag;
  load.version = 1;
  load.options = 0;
  load.priority = 0;
  load.inputNum = settings.inputNum;
  load.outputNum = settings.outputNum;
  load.inputDescs = inputDescs;
  load.outputDescs = outputDescs;
  const int32_t nc = NNModelLoadFromBuffer(session.modelManager, &load, 1);
  // The library's code goes only into the message; the caller sees -1 for every load failure.
  if (nc != 0) {
    QXLOGE(kTag, kFn, "%s NNModelLoadFromBuffer error! nc = %d", kFn, nc);
    return -1;
  }
  return 0;
}

// Hands the output's quantisation to the manager; its answer is not used.
void SendQuantParam(const AlgoHandle& session, const TensorInfo& output) {
  QuantParam quant{};
  quant.outputTensorBuffer = session.outputTensorBuffer;
  // The cast drops the fraction, so 127.9 becomes 127. IpuProcessRun converts the same value the
  // same way before dequantising, and the two must stay alike.
  quant.offset = static_cast<int32_t>(output.offset);
  quant.scale = output.scale;
  RequestCmdDesc request{};
  request.count = 1;
  request.payloadSize = static_cast<int32_t>(sizeof(QuantParam));
  // The payload is a pointer to the local record, which is gone once this function returns.
  request.payload = &quant;
  NNSendRequestCmd(session.modelManager, kNNRequestQuantParam, nullptr, &request);
}

// Classification without its text features is meaningless: a missing or
// short file fails the session. Returns 0 or -1.
int32_t ReadTextFeatures(const char* path, WindowClassifier& classifier) {
  constexpr const char* kFn = "HandleCreate";
  // A negative count means the file could not be opened; otherwise it is the number of whole
  // floats read.
  const int64_t values = classifier.LoadTextFeatures(path);
  if (values < 0) {
    QXLOGE(kTag, kFn, "text features file reading error !");
    return -1;
  }
  const size_t wanted = WindowClassifier::kTextFeatureCount;
  // Only a short file is caught here. The read stops at kTextFeatureCount values, so a longer file
  // passes and its tail is ignored.
  if (static_cast<size_t>(values) != wanted) {
    QXLOGE(kTag, kFn, "text features file reading error !");
    QXLOGE(kTag, kFn, "%s text features file %s holds %zu of %zu values!", kFn, path,
           static_cast<size_t>(values), wanted);
    return -1;
  }
  return 0;
}

}  // namespace

// Builds the session step by step under a local owner and hands it to the caller only after the
// last step. On any failure the owner releases what exists so far and *handle keeps its former
// value. The result is 0 on success and non-zero otherwise, usually -1, though a failed seek
// passes its own value on.
int32_t ActionAssessment::HandleCreate(AlgoHandle** handle) {
  constexpr const char* kFn = "HandleCreate";
  if (handle == nullptr) {
    QXLOGE(kTag, kFn, "%s input error!, handle(%p)", kFn, static_cast<void*>(handle));
    return -1;
  }
  const EngineModelSettings& settings = Settings();
  Session session = CreateSession();
  if (session == nullptr) return -1;

  TensorBufferDesc inputDesc = DescribeTensor(settings.inputInfos[0], settings.inputDataType);
  TensorBufferDesc outputDesc = DescribeTensor(settings.outputInfos[0], settings.outputDataType);
  // Both buffers are requested before either is checked, so the message shows which one is null;
  // the session still releases the other.
  session->inputTensorBuffer = NNTensorBufferCreateWithConfig(session->modelManager, &inputDesc);
  session->outputTensorBuffer = NNTensorBufferCreateWithConfig(session->modelManager, &outputDesc);
  if (session->inputTensorBuffer == nullptr || session->outputTensorBuffer == nullptr) {
    QXLOGE(kTag, kFn, "%s NNTensorBufferDesc_create failed! [%p, %p]\n", kFn,
           static_cast<void*>(session->inputTensorBuffer),
           static_cast<void*>(session->outputTensorBuffer));
    return -1;
  }

  // The path is the directory text followed directly by the name. The file
  // and its bytes are kept to the end of the session's creation.
  const std::string modelPath = std::string(settings.modelPath) + settings.modelName;
  const safemem::UniqueFile model(platform::OpenDeviceFile(modelPath.c_str(), "rb"));
  if (model.get() == nullptr) {
    QXLOGE(kTag, kFn, "fopen failed!");
    return -1;
  }
  safemem::MallocPtr<uint8_t> bytes;
  size_t size = 0;
  const int32_t read = ReadModelFile(model.get(), modelPath, bytes, size);
  if (read != 0) return read;
  QXLOGI(kTag, kFn, "input num %d, output num %d", settings.inputNum, settings.outputNum);
  // The load uses the same two descriptions as the tensor buffers above, which keeps the model and
  // its buffers agreed on shape and data type.
  if (LoadModel(*session, settings, bytes.get(), size, inputDesc, outputDesc) != 0) return -1;
  // This has to follow the creation of the output buffer, because the request names that buffer.
  SendQuantParam(*session, settings.outputInfos[0]);
  if (ReadTextFeatures(settings.textFeatPath, mClassifier) != 0) return -1;
  *handle = session.release();
  return 0;
}

// Runs the model on what the input tensor buffer already holds, since nothing here fills it, then
// writes the dequantised output into the mOutputResultMap vector of the first output name. The
// caller reads the result there after a return of 0.
int32_t ActionAssessment::IpuProcessRun(AlgoHandle* handle) {
  constexpr const char* kFn = "IpuProcessRun";
  QXLOGD(kTag, kFn, "enter %s", kFn);
  if (handle == nullptr) {
    QXLOGE(kTag, kFn, "%s input algoHandle is nullptr, error! \n", kFn);
    return -1;
  }
  {
    // The inner scope ends the timed section before the output is converted, so the measured time
    // is that of the model run alone.
    diag::TimedSection section(kTag, "_NetRun");
    NNTensorBuffer* inputs[1] = {handle->inputTensorBuffer};
    NNTensorBuffer* outputs[1] = {handle->outputTensorBuffer};
    const int32_t ret =
        NNModelRun(handle->modelManager, Settings().modelName, inputs, Settings().inputNum, outputs,
                   Settings().outputNum, kNNRunTimeout);
    if (ret != 0) {
      section.Close();
      QXLOGE(kTag, kFn, "%s runModel Fail! ret=%d", kFn, ret);
      return -1;
    }
    section.Succeed();
  }

  const TensorInfo& output = Settings().outputInfos[0];
  // find is used instead of operator[], which would insert an empty vector under a missing name.
  const auto found = mOutputResultMap.find(mOutputNames[0]);
  const void* quantised = NNTensorBufferGetData(handle->outputTensorBuffer);
  // The vector must already be large enough, as it is never resized here. The order of the tests
  // matters: the end check guards the access to the entry, and the size check guards the writes of
  // TfNToFloat.
  if (found == mOutputResultMap.end() || found->second.size() < static_cast<size_t>(output.size) ||
      TfNToFloat(found->second.data(), quantised, static_cast<int32_t>(output.offset), output.size,
                 Settings().maxBit, output.scale) != 0) {
    QXLOGE(kTag, kFn, "TfNToFloat failed!");
    return -1;
  }
  return 0;
}

// Each float is scale * (sample - offset): with scale 0.5 and offset 128, sample 200 gives 36.
// maxBit selects the sample width, 255 for one byte and 65535 for two. With any other value src is
// not read and dst is filled with zeros.
int32_t ActionAssessment::TfNToFloat(float* dst, const void* src, int32_t offset, int32_t count,
                                     int32_t maxBit, float scale) {
  if (maxBit == 255 || maxBit == 65535) {
    if (dst == nullptr || src == nullptr || count < 0) return -1;
    // The difference of a sample and the offset fits 64 bits whatever the offset.
    const int64_t zero = offset;
    if (maxBit == 255) {
      const uint8_t* q = static_cast<const uint8_t*>(src);
      for (int32_t i = 0; i < count; ++i) {
        dst[i] = scale * static_cast<float>(static_cast<int64_t>(q[i]) - zero);
      }
    } else {
      const uint8_t* bytes = static_cast<const uint8_t*>(src);
      for (int32_t i = 0; i < count; ++i) {
        uint16_t q = 0;
        // Copying the two bytes avoids reading through a uint16_t pointer that may be misaligned.
        // Sample 2, for example, is taken from bytes 4 and 5.
        std::memcpy(&q, bytes + 2 * static_cast<size_t>(i), sizeof(q));
        dst[i] = scale * static_cast<float>(static_cast<int64_t>(q) - zero);
      }
    }
    return 0;
  }
  const size_t bytes = static_cast<size_t>(static_cast<int64_t>(count)) * sizeof(float);
  const int ret = memset_s(dst, bytes, 0, bytes);
  if (ret != 0) {
    QXLOGE(kTag, "TfNToFloat", "Memset failed! ret = %d", ret);
    return -1;
  }
  return 0;
}

// Releases the parts in the order buffers, model, manager, record, since the manager was used to
// create the buffers and is needed for the unload. Null parts are skipped, so a partly built
// session is accepted, and the caller's pointer ends up null, which makes a second call through it
// harmless.
void ActionAssessment::FreeAlgoHandle(AlgoHandle** handle) {
  constexpr const char* kFn = "FreeAlgoHandle";
  QXLOGI(kTag, kFn, "Enter FreeAlgoHandle !!!");
  if (handle == nullptr || *handle == nullptr) {
    QXLOGI(kTag, kFn, "Exit FreeAlgoHandle !!!");
    return;
  }
  AlgoHandle* algoHandle = *handle;
  if (algoHandle->inputTensorBuffer != nullptr) {
    NNTensorBufferDestroy(algoHandle->inputTensorBuffer);
    algoHandle->inputTensorBuffer = nullptr;
  }
  if (algoHandle->outputTensorBuffer != nullptr) {
    NNTensorBufferDestroy(algoHandle->outputTensorBuffer);
    algoHandle->outputTensorBuffer = nullptr;
  }
  QXLOGI(kTag, kFn, "Enter NNModelUnload !!!");
  if (algoHandle->modelManager != nullptr) {
    const int32_t ret = NNModelUnload(algoHandle->modelManager);
    // A failed unload is only logged; the manager is destroyed and the record freed regardless.
    if (ret != 0) {
      QXLOGE(kTag, kFn, "%s  Model Unload failed! NNErrorCode=%d\n", kFn, ret);
    }
    NNModelManagerDestroy(algoHandle->modelManager);
    algoHandle->modelManager = nullptr;
  }
  QXLOGI(kTag, kFn, "Exit NNModelUnload !!!");
  std::free(algoHandle);
  *handle = nullptr;
  QXLOGI(kTag, kFn, "Exit FreeAlgoHandle !!!");
}

}  // namespace QXActAssessAlgo
