// ONNX graphs on the host NN adapter stand-in, through ONNX Runtime's C API.
// The runtime is opened with dlopen on the first ONNX load and stays mapped
// for the rest of the process: it keeps thread-local state and pools that do
// not survive being unmapped, and a process that runs only QXNN models never
// maps it at all.
#include "OnnxBackend.h"

#include <cstring>

namespace nnadapter {

namespace {

// The length test comes first so that the pointer handed to strcmp cannot fall before the start of
// the text. For "m.onnx" the comparison starts at 6 - 5 = 1. Case counts, so "m.ONNX" does not
// match.
bool EndsWith(const char* text, const char* suffix) {
  const size_t length = std::strlen(text);
  const size_t suffixLength = std::strlen(suffix);
  return length >= suffixLength && std::strcmp(text + length - suffixLength, suffix) == 0;
}

}  // namespace

bool IsOnnxModel(const void* data, size_t size, const char* name) {
  // The name settles it before the bytes are looked at, so a buffer with this name goes to the
  // ONNX loader even when it is null, empty or damaged, and the loader reports the failure.
  if (name != nullptr && EndsWith(name, ".onnx")) return true;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // A serialised ModelProto opens with ir_version (field 1, varint: tag 0x08)
  // holding a small number; the QXNN magic starts with 'Q'.
  return data != nullptr && size >= 2 && bytes[0] == 0x08 && bytes[1] >= 1 && bytes[1] < 0x80;
}

}  // namespace nnadapter

#ifndef QXAA_ONNXRUNTIME_LIBRARY

namespace nnadapter {

// Empty, but it must be a complete type here because the deleter below deletes through a pointer
// to it. In this build no object of it is made, as loading always fails.
class OnnxModel {};

void OnnxModelDeleter::operator()(OnnxModel* model) const { delete model; }

// Touches only *why, so the caller's *model keeps whatever it held.
int32_t LoadOnnxModel(const void* /*data*/, size_t /*size*/, const TensorBufferDesc& /*input*/,
                      const TensorBufferDesc& /*output*/, OnnxModelPtr* /*model*/,
                      std::string* why) {
  *why =
      "this NN adapter was built without its ONNX backend (no ONNX Runtime found at configure "
      "time; bash tools/setup-deps.sh fetches it)";
  return kOnnxBackendAbsent;
}

// Leaves *y as it was.
int32_t RunOnnxModel(OnnxModel& /*model*/, const void* /*input*/, size_t /*inputBytes*/,
                     std::vector<double>* /*y*/, std::string* why) {
  *why = "no ONNX backend";
  return kOnnxBackendAbsent;
}

}  // namespace nnadapter

#else  // QXAA_ONNXRUNTIME_LIBRARY

#include <dlfcn.h>

#include <cstdlib>
#include <new>

#include "onnxruntime_c_api.h"

namespace nnadapter {

namespace {

// The runtime's API table and its environment, or why they could not be
// had. Opened once: the environment is the runtime's process-wide state
// (logging, thread pools), and making one for each model would leave some
// of its allocations behind every time.
struct Runtime {
  // Null means the runtime is not usable, and then error holds the reason; LoadOnnxModel tests
  // this field alone.
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
  std::string error;
};

// The function-local static is initialised once, even when several threads make the first load
// together. A failure is kept as well: later loads get the same error text and dlopen is not tried
// again.
const Runtime& OpenRuntime() {
  static const Runtime runtime = [] {
    Runtime opened;
    // RTLD_NOW resolves the library's symbols here, so a missing dependency shows up as a failed
    // load with a message and not as a crash in a later call. RTLD_LOCAL keeps its symbols out of
    // the lookup of libraries loaded afterwards.
    void* library = dlopen(QXAA_ONNXRUNTIME_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      // dlerror may return null, and building a std::string from null is undefined, hence the
      // fallback text.
      const char* error = dlerror();
      opened.error = std::string("cannot load ONNX Runtime: ") + (error ? error : "dlopen failed");
      return opened;
    }
    using GetApiBase = const OrtApiBase* (*)();
    // A null at one step is carried to the next, so a library without the entry point and a
    // runtime too old for ORT_API_VERSION both end in the single test of opened.api below.
    auto getApiBase = reinterpret_cast<GetApiBase>(dlsym(library, "OrtGetApiBase"));
    const OrtApiBase* base = getApiBase != nullptr ? getApiBase() : nullptr;
    // GetApi returns null when the library does not know the requested API version.
    opened.api = base != nullptr ? base->GetApi(ORT_API_VERSION) : nullptr;
    if (opened.api == nullptr) {
      opened.error = std::string("ONNX Runtime at ") + QXAA_ONNXRUNTIME_LIBRARY +
                     " does not offer API version " + std::to_string(ORT_API_VERSION) +
                     (base != nullptr ? std::string(" (it is ") + base->GetVersionString() + ")"
                                      : std::string());
      return opened;
    }
    // The runtime's own logger stays quiet: its errors come back as
    // statuses, which the adapter reports.
    OrtStatus* status = opened.api->CreateEnv(ORT_LOGGING_LEVEL_FATAL, "ZyNNAdapter", &opened.env);
    if (status != nullptr) {
      opened.error = std::string("creating the ONNX Runtime environment: ") +
                     opened.api->GetErrorMessage(status);
      opened.api->ReleaseStatus(status);
      // Cleared last, because reading the message and releasing the status both go through this
      // table. The null is what tells LoadOnnxModel that there is no environment to use.
      opened.api = nullptr;
    }
    return opened;
  }();
  return runtime;
}

// Owners of the runtime's objects.
template <typename T, void (*OrtApi::*Release)(T*)>
struct Releaser {
  // The release functions are entries of the runtime's table and not linkable symbols, so each
  // deleter carries the table it has to look them up in.
  const OrtApi* api;
  void operator()(T* object) const {
    if (object != nullptr) (api->*Release)(object);
  }
};
// The deleter has no useful default: an owner has to be built with {api}, even one that starts out
// null, since reset() replaces the object but keeps the deleter.
template <typename T, void (*OrtApi::*Release)(T*)>
using Owned = std::unique_ptr<T, Releaser<T, Release> >;
using SessionPtr = Owned<OrtSession, &OrtApi::ReleaseSession>;
using OptionsPtr = Owned<OrtSessionOptions, &OrtApi::ReleaseSessionOptions>;
using TypeInfoPtr = Owned<OrtTypeInfo, &OrtApi::ReleaseTypeInfo>;
using MemoryInfoPtr = Owned<OrtMemoryInfo, &OrtApi::ReleaseMemoryInfo>;
using ValuePtr = Owned<OrtValue, &OrtApi::ReleaseValue>;
using ShapeInfoPtr = Owned<OrtTensorTypeAndShapeInfo, &OrtApi::ReleaseTensorTypeAndShapeInfo>;

// 0, or the status's code carried into a result code and its message into
// *why (prefixed with what was being done); the status is released.
int32_t Check(const OrtApi* api, OrtStatus* status, const char* doing, std::string* why) {
  // The C API reports success as a null status, so there is nothing to release on this path.
  if (status == nullptr) return 0;
  // Code and message belong to the status, so both are taken before it is released.
  const OrtErrorCode code = api->GetErrorCode(status);
  *why = std::string(doing) + ": " + api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  // A runtime code of 1 gives -200 - 1 = -201. The result is not 0 for a failed status, which is
  // what lets callers write "if (int32_t rc = Check(...)) return rc".
  return kOnnxRuntimeError - static_cast<int32_t>(code);
}

// Serves the mismatch messages only. It names more types than the adapter can be configured with,
// because the graph may declare one of the others.
const char* ElementTypeName(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return "float";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
      return "uint8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
      return "int8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
      return "uint16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
      return "int16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return "int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return "int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
      return "float16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
      return "double";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return "bool";
    default:
      return "an unsupported element type";
  }
}

// The graph element type of an adapter data type code.
ONNXTensorElementDataType ElementTypeOf(int32_t dataType) {
  switch (dataType) {
    case kNNDataTypeFloat32:
      return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    case kNNDataTypeUint8:
      return ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8;
    case kNNDataTypeUint16:
      return ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16;
    default:
      // LoadOnnxModel recognises this value when it words a mismatch and then prints the raw data
      // type code in place of a type name.
      return ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  }
}

// Bytes per element for the three types ElementTypeOf can map to, and 0 for others. LoadOnnxModel
// multiplies by it only after the input type has matched.
size_t ElementSize(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return 4;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
      return 1;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
      return 2;
    default:
      return 0;
  }
}

// "1x224x224x3", a free dimension as "?".
std::string ShapeText(const std::vector<int64_t>& dims) {
  std::string text;
  for (size_t i = 0; i < dims.size(); ++i) {
    if (i > 0) text += 'x';
    text += dims[i] < 0 ? std::string("?") : std::to_string(dims[i]);
  }
  // With no dimensions the loop adds nothing, so a rank of 0 gets a word of its own. The
  // dimensions {-1, 224, 224, 3} give "?x224x224x3".
  return dims.empty() ? std::string("scalar") : text;
}

// Element type and dimensions of one graph input or output.
struct GraphTensor {
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  // A negative entry is a free dimension, one the graph leaves open until it is run.
  std::vector<int64_t> dims;
  std::string name;
};

// Reads index 0 only, so the caller must first have made sure that the graph has an input and an
// output; LoadOnnxModel checks the counts before calling. On failure *tensor may be partly filled.
int32_t DescribeTensor(const OrtApi* api, OrtSession* session, bool input, std::string* why,
                       GraphTensor* tensor) {
  OrtAllocator* allocator = nullptr;
  if (int32_t rc = Check(api, api->GetAllocatorWithDefaultOptions(&allocator), "allocator", why)) {
    return rc;
  }
  char* name = nullptr;
  OrtStatus* status = input ? api->SessionGetInputName(session, 0, allocator, &name)
                            : api->SessionGetOutputName(session, 0, allocator, &name);
  if (int32_t rc = Check(api, status, "tensor name", why)) return rc;
  // The name was allocated by the runtime with this allocator and has to go back to the same one.
  // A failure to free it is dropped, but its status is still an object to release.
  const auto freeName = [api, allocator](char* text) {
    if (OrtStatus* failed = api->AllocatorFree(allocator, text)) api->ReleaseStatus(failed);
  };
  // Takes charge of the name before the next call that can fail, so the early returns below do not
  // leak it; the graph description keeps its own copy.
  const std::unique_ptr<char, decltype(freeName)> ownedName(name, freeName);
  tensor->name = name;

  OrtTypeInfo* rawInfo = nullptr;
  status = input ? api->SessionGetInputTypeInfo(session, 0, &rawInfo)
                 : api->SessionGetOutputTypeInfo(session, 0, &rawInfo);
  if (int32_t rc = Check(api, status, "tensor type", why)) return rc;
  // The shape obtained from the cast below is a view into this object and is not released by
  // itself, so info has to live until the last read through shape.
  const TypeInfoPtr info(rawInfo, {api});
  const OrtTensorTypeAndShapeInfo* shape = nullptr;
  if (int32_t rc =
          Check(api, api->CastTypeInfoToTensorInfo(info.get(), &shape), "tensor type", why)) {
    return rc;
  }
  // For a graph value that is a sequence or a map, the cast succeeds but yields null, so the
  // status alone does not catch it.
  if (shape == nullptr) {
    *why = std::string("model ") + (input ? "input" : "output") + " \"" + tensor->name +
           "\" is not a tensor";
    return kMismatch;
  }
  size_t rank = 0;
  if (int32_t rc = Check(api, api->GetTensorElementType(shape, &tensor->type), "tensor type", why);
      rc != 0) {
    return rc;
  }
  if (int32_t rc = Check(api, api->GetDimensionsCount(shape, &rank), "tensor shape", why)) {
    return rc;
  }
  // GetDimensions fills an array supplied by the caller, so the vector must have its full length
  // before the call.
  tensor->dims.assign(rank, 0);
  return Check(api, api->GetDimensions(shape, tensor->dims.data(), rank), "tensor shape", why);
}

// Intra-op threads: 1 (runs on the caller's thread, the same result on every
// run), or QXAA_ORT_THREADS.
int IntraOpThreads() {
  const char* text = std::getenv("QXAA_ORT_THREADS");
  if (text == nullptr || *text == '\0') return 1;
  char* end = nullptr;
  const long threads = std::strtol(text, &end, 10);
  return (*end == '\0' && threads >= 1 && threads <= 256) ? static_cast<int>(threads) : 1;
}

}  // namespace

class OnnxModel {
 public:
  // Both owners start empty but already hold the table, so a model dropped halfway through loading
  // is destroyed correctly.
  explicit OnnxModel(const OrtApi* runtime)
      : api(runtime), session(nullptr, {runtime}), memory(nullptr, {runtime}) {}

  const OrtApi* api;
  SessionPtr session;
  MemoryInfoPtr memory;
  // The names kept in these two descriptions are passed to the runtime on each run, so they must
  // stay as the graph gave them.
  GraphTensor input;
  GraphTensor output;
  std::vector<int64_t> inputShape;  // the configured NHWC shape
  // Exact size of an input buffer, which RunOnnxModel insists on.
  size_t inputBytes = 0;
  // Number of output values the caller configured; a run that yields another count is refused.
  size_t outputElements = 0;
};

void OnnxModelDeleter::operator()(OnnxModel* model) const { delete model; }

// The model is built up in a local owner and moved to *model only at the end, so a refusal at any
// step frees what was made so far and leaves the caller's pointer alone.
int32_t LoadOnnxModel(const void* data, size_t size, const TensorBufferDesc& input,
                      const TensorBufferDesc& output, OnnxModelPtr* model, std::string* why) {
  const Runtime& runtime = OpenRuntime();
  if (runtime.api == nullptr) {
    *why = runtime.error;
    return kOnnxRuntimeMissing;
  }
  const OrtApi* api = runtime.api;
  OnnxModelPtr loaded(new (std::nothrow) OnnxModel(api));
  if (loaded == nullptr) return kOutOfMemory;

  OrtSessionOptions* rawOptions = nullptr;
  if (int32_t rc = Check(api, api->CreateSessionOptions(&rawOptions), "session options", why)) {
    return rc;
  }
  const OptionsPtr options(rawOptions, {api});
  OrtStatus* status = api->SetIntraOpNumThreads(options.get(), IntraOpThreads());
  // Each option is set only if the one before it succeeded. A failed status therefore survives to
  // the single Check below and is not overwritten and leaked.
  if (status == nullptr) status = api->SetInterOpNumThreads(options.get(), 1);
  if (status == nullptr) status = api->SetSessionExecutionMode(options.get(), ORT_SEQUENTIAL);
  if (status == nullptr) {
    // With spinning off, idle worker threads sleep between pieces of work and do not burn
    // processor time waiting.
    status = api->AddSessionConfigEntry(options.get(), "session.intra_op.allow_spinning", "0");
  }
  if (int32_t rc = Check(api, status, "session options", why)) return rc;
  OrtSession* session = nullptr;
  if (int32_t rc =
          Check(api, api->CreateSessionFromArray(runtime.env, data, size, options.get(), &session),
                "loading the ONNX model", why)) {
    return rc;
  }
  // Ownership passes on at once, so the returns below release the session; the raw pointer stays
  // valid for the calls that follow.
  loaded->session.reset(session);

  size_t inputCount = 0;
  size_t outputCount = 0;
  status = api->SessionGetInputCount(session, &inputCount);
  if (status == nullptr) status = api->SessionGetOutputCount(session, &outputCount);
  if (int32_t rc = Check(api, status, "model signature", why)) return rc;
  if (inputCount != 1 || outputCount != 1) {
    *why = "model has " + std::to_string(inputCount) + " inputs and " +
           std::to_string(outputCount) + " outputs, configured 1 input and 1 output";
    return kMismatch;
  }
  if (int32_t rc = DescribeTensor(api, session, true, why, &loaded->input)) return rc;
  if (int32_t rc = DescribeTensor(api, session, false, why, &loaded->output)) return rc;

  // The configured input, NHWC: the description holds batch, channels,
  // width, height.
  loaded->inputShape = {input.dims[0], input.dims[3], input.dims[2], input.dims[1]};
  const ONNXTensorElementDataType inputType = ElementTypeOf(input.dataType);
  // This flag also guards the loop below: when the graph's rank is not 4 it is already false, and
  // the short circuit keeps dims[i] from being read out of range.
  bool inputMatches = inputType == loaded->input.type && loaded->input.dims.size() == 4;
  size_t inputElements = 1;
  for (size_t i = 0; i < 4; ++i) {
    const int64_t configured = loaded->inputShape[i];
    if (configured < 1) inputMatches = false;
    // A free dimension accepts whatever is configured; a fixed one must be equal to it.
    if (inputMatches && loaded->input.dims[i] >= 0 && loaded->input.dims[i] != configured) {
      inputMatches = false;
    }
    inputElements *= configured > 0 ? static_cast<size_t>(configured) : 0;
  }
  if (!inputMatches) {
    *why = "model input " + ShapeText(loaded->input.dims) + " " +
           ElementTypeName(loaded->input.type) + ", configured " + ShapeText(loaded->inputShape) +
           " " +
           (inputType == ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED
                ? "data type " + std::to_string(input.dataType)
                : std::string(ElementTypeName(inputType)));
    return kMismatch;
  }
  // Reached only with a matching type and positive dimensions. For 1x480x640x3 this is 921600
  // bytes as uint8 and 3686400 as float.
  loaded->inputBytes = inputElements * ElementSize(inputType);

  // The output: float or double, as many elements as configured (a free
  // dimension is checked on every run).
  size_t configuredOutput = 1;
  // A zero or negative dimension turns the whole product into 0, which the count test below
  // refuses.
  for (int32_t d : output.dims) configuredOutput *= d > 0 ? static_cast<size_t>(d) : 0;
  size_t fixedOutput = 1;
  bool freeOutput = false;
  // Multiplies the fixed dimensions only. A scalar output has none and keeps the product 1, so it
  // matches a configuration of one element.
  for (int64_t d : loaded->output.dims) {
    if (d < 0) {
      freeOutput = true;
    } else {
      fixedOutput *= static_cast<size_t>(d);
    }
  }
  const bool outputTypeOk = loaded->output.type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT ||
                            loaded->output.type == ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE;
  // With free dimensions the fixed part must divide the configured count: ?x10 fits 20 elements
  // but not 25. The test for fixedOutput > 0 has to come before the remainder, which would
  // otherwise divide by zero.
  const bool outputCountOk =
      configuredOutput > 0 && (freeOutput ? fixedOutput > 0 && configuredOutput % fixedOutput == 0
                                          : fixedOutput == configuredOutput);
  if (!outputTypeOk || !outputCountOk) {
    *why = "model output " + ShapeText(loaded->output.dims) + " " +
           ElementTypeName(loaded->output.type) +
           (freeOutput ? std::string() : " (" + std::to_string(fixedOutput) + " elements)") +
           ", configured " + std::to_string(configuredOutput) + " elements" +
           (outputTypeOk ? "" : " of float or double");
    return kMismatch;
  }
  loaded->outputElements = configuredOutput;

  // Tells the runtime that the input buffers later wrapped by RunOnnxModel lie in ordinary CPU
  // memory.
  OrtMemoryInfo* memory = nullptr;
  if (int32_t rc =
          Check(api, api->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &memory),
                "memory info", why)) {
    return rc;
  }
  loaded->memory.reset(memory);
  *model = std::move(loaded);
  return 0;
}

// Wraps the caller's buffer as a tensor without copying it, so the buffer must stay in place and
// unchanged until the call returns. *y is touched only once the checks have passed.
int32_t RunOnnxModel(OnnxModel& model, const void* input, size_t inputBytes, std::vector<double>* y,
                     std::string* why) {
  const OrtApi* api = model.api;
  // The tensor is built from the shape stored at load, so a shorter buffer would be read past its
  // end.
  if (inputBytes != model.inputBytes) {
    *why = "input buffer of " + std::to_string(inputBytes) + " bytes, the model takes " +
           std::to_string(model.inputBytes);
    return kMismatch;
  }
  OrtValue* rawInput = nullptr;
  // The runtime only reads the input; the API takes it as non-const.
  if (int32_t rc =
          Check(api,
                api->CreateTensorWithDataAsOrtValue(
                    model.memory.get(), const_cast<void*>(input), inputBytes,
                    model.inputShape.data(), model.inputShape.size(), model.input.type, &rawInput),
                "input tensor", why)) {
    return rc;
  }
  // Owns the tensor object alone; the buffer underneath remains the caller's.
  const ValuePtr inputValue(rawInput, {api});
  const char* inputName = model.input.name.c_str();
  const char* outputName = model.output.name.c_str();
  // Passing null asks the runtime to allocate the output itself, which is needed where free
  // dimensions leave its size unknown beforehand.
  OrtValue* rawOutput = nullptr;
  if (int32_t rc = Check(api,
                         api->Run(model.session.get(), nullptr, &inputName, &rawInput, 1,
                                  &outputName, 1, &rawOutput),
                         "running the ONNX model", why)) {
    return rc;
  }
  const ValuePtr outputValue(rawOutput, {api});
  OrtTensorTypeAndShapeInfo* rawShape = nullptr;
  if (int32_t rc = Check(api, api->GetTensorTypeAndShape(rawOutput, &rawShape), "output", why)) {
    return rc;
  }
  const ShapeInfoPtr shape(rawShape, {api});
  size_t elements = 0;
  if (int32_t rc =
          Check(api, api->GetTensorShapeElementCount(rawShape, &elements), "output", why)) {
    return rc;
  }
  // Free dimensions get their real size only in the run, so the check made at load cannot stand in
  // for this one.
  if (elements != model.outputElements) {
    *why = "model output of " + std::to_string(elements) + " elements, configured " +
           std::to_string(model.outputElements);
    return kMismatch;
  }
  // The pointer leads into memory owned by outputValue, so the values are copied out before this
  // function returns.
  void* data = nullptr;
  if (int32_t rc = Check(api, api->GetTensorMutableData(rawOutput, &data), "output", why)) {
    return rc;
  }
  y->resize(elements);
  // LoadOnnxModel admits only float and double outputs, so whatever is not double can be read as
  // float. Double values already have the element type of *y and are copied as they are.
  if (model.output.type == ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE) {
    std::memcpy(y->data(), data, elements * sizeof(double));
  } else {
    const auto* values = static_cast<const float*>(data);
    for (size_t i = 0; i < elements; ++i) (*y)[i] = static_cast<double>(values[i]);
  }
  return 0;
}

}  // namespace nnadapter

#endif  // QXAA_ONNXRUNTIME_LIBRARY
