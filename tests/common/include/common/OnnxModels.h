#pragma once
// ONNX graphs for the tests of the NN adapter's ONNX backend, written when a
// test needs them by tools/onnx/qxnn_onnx.py (nothing binary is kept in the
// source tree), and whether those tests can run in this build.
#include <string>
#include <vector>

namespace onnxmodels {

// Empty when this build's NN adapter has its ONNX backend and the script's
// Python has the onnx package; otherwise why the ONNX tests are skipped.
std::string WhyUnavailable();

// The script's twin of a QXNN model (the file's bytes), written in `dir`:
// the same arithmetic, double output (float with floatOutput).
std::vector<unsigned char> Twin(const std::vector<unsigned char>& qxnn, const std::string& dir,
                                bool floatOutput = false);
// A graph taking float NCHW input of 1 x 3 x height x width and giving
// `outputs` values.
std::vector<unsigned char> NchwFloatGraph(int width, int height, int outputs,
                                          const std::string& dir);

}  // namespace onnxmodels
