// The NN adapter stand-in's ONNX backend: a graph twin of a QXNN model gives
// the same output bytes in every output type, a graph that does not meet the
// configured tensors is refused with both sides named in one log line, and
// fault injection covers the ONNX path.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "AdapterSession.h"
#include "common/OnnxModels.h"
#include "common/TestSupport.h"
#include "formats/QxnnModel.h"
#include "platform/NNAdapter.h"

namespace {

using adaptertest::Session;

#define SKIP_WITHOUT_ONNX()                                          \
  do {                                                               \
    const std::string why = onnxmodels::WhyUnavailable();            \
    if (!why.empty()) GTEST_SKIP() << "ONNX tests skipped: " << why; \
  } while (false)

// 12 rows of 10 pixels, 3 x 2 cells of unequal sizes, 20 outputs, weights,
// bias and input quantisation drawn from the seed.
qxnn::Model RandomModel(uint32_t seed) {
  std::mt19937 random(seed);
  qxnn::Model model;
  model.inHeight = 12;
  model.inWidth = 10;
  model.gridW = 3;
  model.gridH = 2;
  model.outCount = 20;
  model.inScale = 0.0173f;
  model.inZeroPoint = 117;
  model.weightScale = 0.031f;
  for (size_t i = 0; i < model.CellFeatureCount() * model.outCount; ++i) {
    model.weights.push_back(static_cast<int8_t>(static_cast<int>(random() % 255) - 127));
  }
  for (uint32_t j = 0; j < model.outCount; ++j) {
    model.bias.push_back(static_cast<float>(static_cast<int>(random() % 2001) - 1000) / 997.0f);
  }
  return model;
}

std::vector<uint8_t> RandomInput(const qxnn::Model& model, std::mt19937& random) {
  std::vector<uint8_t> input(model.InputBytes());
  for (uint8_t& byte : input) byte = static_cast<uint8_t>(random());
  return input;
}

// The output bytes of the model's outputs for one output type.
struct OutputCase {
  const char* name;
  int32_t dataType;
  int32_t offset;
  float scale;
  bool floatGraph;  // the twin gives float instead of double
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class NNAdapterOnnxTwin : public ::testing::TestWithParam<OutputCase> {};

TEST_P(NNAdapterOnnxTwin, GivesTheQxnnOutputBytes) {
  SKIP_WITHOUT_ONNX();
  const OutputCase& c = GetParam();
  testsupport::TempDir dir;
  const qxnn::Model model = RandomModel(3);
  const std::vector<uint8_t> qxnnBytes = qxnn::Encode(model);
  const std::vector<uint8_t> onnxBytes = onnxmodels::Twin(qxnnBytes, dir.path(), c.floatGraph);
  ASSERT_FALSE(onnxBytes.empty());
  const size_t elementBytes = c.dataType == kNNDataTypeUint8    ? 1
                              : c.dataType == kNNDataTypeUint16 ? 2
                                                                : 4;

  Session reference;
  Session onnx;
  ASSERT_EQ(
      reference.Load(qxnnBytes, Session::InputDesc(model), Session::OutputDesc(model, c.dataType)),
      0);
  ASSERT_EQ(onnx.Load(onnxBytes, Session::InputDesc(model), Session::OutputDesc(model, c.dataType)),
            0);
  ASSERT_EQ(reference.Quantise(c.offset, c.scale), 0);
  ASSERT_EQ(onnx.Quantise(c.offset, c.scale), 0);
  std::mt19937 random(17);
  for (int run = 0; run < 20; ++run) {
    std::vector<uint8_t> input = RandomInput(model, random);
    if (run == 0) std::fill(input.begin(), input.end(), 0);
    if (run == 1) std::fill(input.begin(), input.end(), 255);
    ASSERT_EQ(reference.Run(input), 0);
    ASSERT_EQ(onnx.Run(input), 0);
    const auto* expected = static_cast<const uint8_t*>(NNTensorBufferGetData(reference.output));
    const auto* actual = static_cast<const uint8_t*>(NNTensorBufferGetData(onnx.output));
    ASSERT_EQ(std::memcmp(expected, actual, model.outCount * elementBytes), 0) << "run " << run;
  }
}

INSTANTIATE_TEST_SUITE_P(
    OutputTypes, NNAdapterOnnxTwin,
    ::testing::Values(OutputCase{"Uint8", kNNDataTypeUint8, 128, 0.05f, false},
                      OutputCase{"Uint16", kNNDataTypeUint16, 32768, 1.0f / 4096.0f, false},
                      OutputCase{"Float32", kNNDataTypeFloat32, 0, 1.0f, false},
                      OutputCase{"Float32FromFloatGraph", kNNDataTypeFloat32, 0, 1.0f, true},
                      OutputCase{"Uint16FromFloatGraph", kNNDataTypeUint16, 32768, 1.0f / 64.0f,
                                 true}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

// A load the adapter refuses: the graph, what is configured, and the log line.
struct Refusal {
  const char* name;
  enum Graph { kTwin, kNchwFloat, kNotAModel } graph;
  int32_t inputType;
  int32_t outputElements;
  const char* modelName;
  const char* logged;  // part of the one error line
  bool runtimeError;   // the result carries the runtime's error code
  int32_t outputType = kNNDataTypeUint16;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class NNAdapterOnnxRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(NNAdapterOnnxRefusal, FailsTheLoadNamingBothSides) {
  SKIP_WITHOUT_ONNX();
  const Refusal& c = GetParam();
  testsupport::TempDir dir;
  const std::string log = dir.File("log.txt");
  testsupport::ScopedEnv logEnv("QXAA_LOG_FILE", log);
  const qxnn::Model model = RandomModel(5);
  std::vector<uint8_t> bytes;
  switch (c.graph) {
    case Refusal::kTwin:
      bytes = onnxmodels::Twin(qxnn::Encode(model), dir.path());
      break;
    case Refusal::kNchwFloat:
      bytes = onnxmodels::NchwFloatGraph(10, 12, 20, dir.path());
      break;
    case Refusal::kNotAModel:
      bytes = {'n', 'o', 't', ' ', 'o', 'n', 'n', 'x'};
      break;
  }
  ASSERT_FALSE(bytes.empty());
  TensorBufferDesc input = Session::InputDesc(model);
  input.dataType = c.inputType;
  TensorBufferDesc output = Session::Desc(1, c.outputElements, 1, 1, c.outputType);
  Session session;
  session.modelName = c.modelName;
  const int32_t rc = session.Load(bytes, input, output);
  EXPECT_NE(rc, 0);
  if (c.runtimeError) {
    EXPECT_LE(rc, -200);
  }
  const std::vector<std::string> lines = testsupport::ReadLines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(std::string("E/ZyNNAdapter: NNModelLoadFromBuffer ") + c.modelName),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
  EXPECT_NE(session.Run(std::vector<uint8_t>(model.InputBytes())), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, NNAdapterOnnxRefusal,
    ::testing::Values(
        Refusal{"NchwFloatInput", Refusal::kNchwFloat, kNNDataTypeUint8, 20, "net.bin",
                "model input 1x3x12x10 float, configured 1x12x10x3 uint8", false},
        Refusal{"ConfiguredFloatInput", Refusal::kTwin, kNNDataTypeFloat32, 20, "net.bin",
                "model input 1x12x10x3 uint8, configured 1x12x10x3 float", false},
        Refusal{"OutputCount", Refusal::kTwin, kNNDataTypeUint8, 21, "net.bin",
                "model output 1x20 double (20 elements), configured 21 elements", false},
        Refusal{"UnknownOutputType", Refusal::kTwin, kNNDataTypeUint8, 20, "net.bin",
                "configured output data type 9 is none of FP32, UINT8, UINT16", false, 9},
        Refusal{"NotAModelNamedOnnx", Refusal::kNotAModel, kNNDataTypeUint8, 20, "net.onnx",
                "loading the ONNX model: ", true}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST(NNAdapterOnnx, FaultInjectionCoversLoadAndRun) {
  SKIP_WITHOUT_ONNX();
  testsupport::TempDir dir;
  const std::string properties = dir.File("properties.txt");
  testsupport::ScopedEnv env("QXAA_PROPERTIES", properties);
  const qxnn::Model model = RandomModel(7);
  const std::vector<uint8_t> bytes = onnxmodels::Twin(qxnn::Encode(model), dir.path());
  const std::vector<uint8_t> input(model.InputBytes(), 9);
  for (const char* list : {"", "NNModelLoadFromBuffer", "NNModelRun"}) {
    testsupport::WriteTextFile(properties, std::string("host.nnadapter.fail=") + list + "\n");
    Session session;
    const int32_t load = session.Load(bytes, Session::InputDesc(model),
                                      Session::OutputDesc(model, kNNDataTypeUint8));
    const int32_t run = session.Run(input);
    EXPECT_EQ(load == 0, std::string(list) != "NNModelLoadFromBuffer") << list;
    EXPECT_EQ(run == 0, std::string(list).empty()) << list;
  }
}

}  // namespace
