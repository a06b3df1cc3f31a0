#pragma once
// The NN adapter stand-in's second model format: ONNX graphs run by ONNX
// Runtime (its C API, loaded with dlopen on the first ONNX load, so that a
// process that never loads an ONNX model never maps the runtime). The tensor
// descriptions the engine gives at load are the contract the graph must meet:
// a single input of the configured element type and NHWC shape, a single
// float or double output holding the configured number of elements.
//
// Without ONNX Runtime at configure time the backend is built absent: every
// load fails with kOnnxBackendAbsent and a message that says so.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/NNAdapter.h"

namespace nnadapter {

// Result codes of the stand-in's refusals, shared by both formats.
constexpr int32_t kBadArgument = -1;
constexpr int32_t kBadModel = -2;
constexpr int32_t kMismatch = -3;
constexpr int32_t kNotLoaded = -4;
constexpr int32_t kOutOfMemory = -6;
constexpr int32_t kOnnxBackendAbsent = -7;
constexpr int32_t kOnnxRuntimeMissing = -8;
constexpr int32_t kInjectedFailure = -100;
// An error status of ONNX Runtime: this base less the runtime's error code.
constexpr int32_t kOnnxRuntimeError = -200;

// True when the buffer is to be run as ONNX: the name ends in ".onnx", or the
// bytes start as a serialised ONNX model does (field 1, ir_version, a small
// varint) rather than with the QXNN magic.
bool IsOnnxModel(const void* data, size_t size, const char* name);

class OnnxModel;
struct OnnxModelDeleter {
  void operator()(OnnxModel* model) const;
};
using OnnxModelPtr = std::unique_ptr<OnnxModel, OnnxModelDeleter>;

// Loads the graph from the buffer (copied by the runtime; the buffer may go
// after the call). 0 and *model set, or a result code and *why saying what
// failed, naming both sides of a mismatch.
int32_t LoadOnnxModel(const void* data, size_t size, const TensorBufferDesc& input,
                      const TensorBufferDesc& output, OnnxModelPtr* model, std::string* why);

// Runs the graph on an input of the configured type and shape (inputBytes
// long) and stores the output values in *y (resized to the output's element
// count). 0, or a result code and *why.
int32_t RunOnnxModel(OnnxModel& model, const void* input, size_t inputBytes, std::vector<double>* y,
                     std::string* why);

}  // namespace nnadapter
