// The host NN adapter stand-in: the QXNN computation, output quantisation,
// the refusals at load, request and run, and fault injection.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "AdapterSession.h"
#include "common/TestSupport.h"
#include "formats/QxnnModel.h"
#include "platform/NNAdapter.h"

namespace {

using adaptertest::Session;

// A model whose outputs are its bias: every weight 0.
qxnn::Model BiasModel(const std::vector<float>& bias) {
  qxnn::Model model;
  model.inHeight = 2;
  model.inWidth = 2;
  model.outCount = static_cast<uint32_t>(bias.size());
  model.weights.assign(model.CellFeatureCount() * model.outCount, 0);
  model.bias = bias;
  return model;
}

TEST(NNAdapterStandIn, OutputsAreWeightedCellMeansOfTheDequantisedInput) {
  // 7 x 5 input cut into 3 x 2 cells: rows {0, 1} and {2, 3, 4}, columns
  // {0, 1}, {2, 3} and {4, 5, 6}. Byte (r, c, ch) = 10 r + c + 100 ch, so a
  // cell's mean is 10 * (mean row) + (mean column) + 100 ch.
  qxnn::Model model;
  model.inHeight = 5;
  model.inWidth = 7;
  model.gridH = 2;
  model.gridW = 3;
  model.outCount = 19;
  model.inScale = 0.5f;
  model.inZeroPoint = 20;
  model.weightScale = 0.25f;
  const size_t features = model.CellFeatureCount();  // 18
  model.weights.assign(features * model.outCount, 0);
  for (size_t j = 0; j < features; ++j) model.weights[j * features + j] = 4;  // y_j = p_j
  // The last output mixes two cell means: 0.25 * (8 p_0 - 2 p_17) + 1.5.
  model.weights[18 * features + 0] = 8;
  model.weights[18 * features + 17] = -2;
  model.bias.assign(model.outCount, 0.0f);
  model.bias[18] = 1.5f;

  std::vector<uint8_t> input(model.InputBytes());
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 7; ++c) {
      for (int ch = 0; ch < 3; ++ch) input[(r * 7 + c) * 3 + ch] = uint8_t(10 * r + c + 100 * ch);
    }
  }
  Session session;
  ASSERT_EQ(session.Load(qxnn::Encode(model), Session::InputDesc(model),
                         Session::OutputDesc(model, kNNDataTypeFloat32)),
            0);
  ASSERT_EQ(session.Run(input), 0);
  const double meanRow[2] = {0.5, 3.0};
  const double meanColumn[3] = {0.5, 2.5, 5.0};
  for (int gy = 0; gy < 2; ++gy) {
    for (int gx = 0; gx < 3; ++gx) {
      for (int ch = 0; ch < 3; ++ch) {
        const double mean = 10.0 * meanRow[gy] + meanColumn[gx] + 100.0 * ch;
        const size_t j = (gy * 3 + gx) * 3 + ch;
        EXPECT_FLOAT_EQ(session.Output<float>(j), static_cast<float>(0.5 * (mean - 20.0)))
            << "cell " << gy << "," << gx << " channel " << ch;
      }
    }
  }
  const double p0 = 0.5 * (5.5 - 20.0);
  const double p17 = 0.5 * (10.0 * 3.0 + 5.0 + 200.0 - 20.0);
  EXPECT_FLOAT_EQ(session.Output<float>(18), static_cast<float>(0.25 * (8 * p0 - 2 * p17) + 1.5));
}

struct QuantCase {
  const char* name;
  int32_t dataType;
  bool request;
  int32_t offset;
  float scale;
  std::vector<float> y;
  std::vector<uint32_t> q;
};

// Test names show the case, not its bytes.
void PrintTo(const QuantCase& c, std::ostream* os) { *os << c.name; }

class NNAdapterQuantisation : public ::testing::TestWithParam<QuantCase> {};

TEST_P(NNAdapterQuantisation, RoundsHalvesAwayFromZeroAndClamps) {
  const QuantCase& c = GetParam();
  const qxnn::Model model = BiasModel(c.y);
  Session session;
  ASSERT_EQ(session.Load(qxnn::Encode(model), Session::InputDesc(model),
                         Session::OutputDesc(model, c.dataType)),
            0);
  if (c.request) {
    ASSERT_EQ(session.Quantise(c.offset, c.scale), 0);
  }
  ASSERT_EQ(session.Run(std::vector<uint8_t>(model.InputBytes(), 0)), 0);
  for (size_t i = 0; i < c.q.size(); ++i) {
    const uint32_t got =
        c.dataType == kNNDataTypeUint8 ? session.Output<uint8_t>(i) : session.Output<uint16_t>(i);
    EXPECT_EQ(got, c.q[i]) << "y = " << c.y[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, NNAdapterQuantisation,
    ::testing::Values(
        // Before any request the offset is 0 and the scale 1.
        QuantCase{"Uint8Default",
                  kNNDataTypeUint8,
                  false,
                  0,
                  1.0f,
                  {2.5f, 0.5f, 3.49f, -0.4f, -7.0f, 254.5f, 300.0f},
                  {3, 1, 3, 0, 0, 255, 255}},
        QuantCase{"Uint8Requested",
                  kNNDataTypeUint8,
                  true,
                  128,
                  0.5f,
                  {-64.0f, 0.0f, 63.5f, 63.75f, -64.25f, -64.3f},
                  {0, 128, 255, 255, 0, 0}},
        QuantCase{"Uint16Requested",
                  kNNDataTypeUint16,
                  true,
                  32768,
                  1.0f / 4096.0f,
                  {0.0f, 1.0f, -1.0f, 7.99987793f, 9.0f, -9.0f, 0.0001220703125f},
                  {32768, 36864, 28672, 65535, 65535, 0, 32769}}),
    [](const ::testing::TestParamInfo<QuantCase>& info) { return info.param.name; });

TEST(NNAdapterStandIn, Float32OutputStoresTheValue) {
  const qxnn::Model model = BiasModel({-1.25f, 1e6f, 0.1f});
  Session session;
  ASSERT_EQ(session.Load(qxnn::Encode(model), Session::InputDesc(model),
                         Session::OutputDesc(model, kNNDataTypeFloat32)),
            0);
  ASSERT_EQ(session.Quantise(5, 0.25f), 0);  // ignored for floats
  ASSERT_EQ(session.Run(std::vector<uint8_t>(model.InputBytes(), 0)), 0);
  EXPECT_EQ(session.Output<float>(0), -1.25f);
  EXPECT_EQ(session.Output<float>(1), 1e6f);
  EXPECT_EQ(session.Output<float>(2), 0.1f);
}

qxnn::Model SmallModel() {
  qxnn::Model model;
  model.inHeight = 6;
  model.inWidth = 8;
  model.gridH = 2;
  model.gridW = 2;
  model.outCount = 4;
  model.weights.assign(model.CellFeatureCount() * model.outCount, 1);
  model.bias.assign(model.outCount, 0.0f);
  return model;
}

void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

struct LoadRefusal {
  const char* name;
  // Changes the file, the descriptions, the input count, the tag or the count.
  void (*mutate)(std::vector<uint8_t>& bytes, TensorBufferDesc& input, TensorBufferDesc& output,
                 int32_t& inputNum, uint32_t& tag, int32_t& count);
};

// Test names show the case, not its bytes.
void PrintTo(const LoadRefusal& c, std::ostream* os) { *os << c.name; }

class NNAdapterLoadRefusal : public ::testing::TestWithParam<LoadRefusal> {};

TEST_P(NNAdapterLoadRefusal, RefusesAndLeavesNothingToRun) {
  const qxnn::Model model = SmallModel();
  std::vector<uint8_t> bytes = qxnn::Encode(model);
  TensorBufferDesc input = Session::InputDesc(model);
  TensorBufferDesc output = Session::OutputDesc(model, kNNDataTypeUint8);
  int32_t inputNum = 1;
  uint32_t tag = kNNModelLoadTag;
  int32_t count = 1;
  Session reference;
  ASSERT_EQ(reference.Load(bytes, input, output), 0);

  GetParam().mutate(bytes, input, output, inputNum, tag, count);
  Session session;
  EXPECT_NE(session.Load(bytes, input, output, inputNum, tag, count), 0);
  if (session.input != nullptr && session.output != nullptr) {
    NNTensorBuffer* inputs[1] = {session.input};
    NNTensorBuffer* outputs[1] = {session.output};
    EXPECT_NE(NNModelRun(session.manager, "net.qxnn", inputs, 1, outputs, 1, kNNRunTimeout), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, NNAdapterLoadRefusal,
                         ::testing::Values(
                             LoadRefusal{"Truncated", [](std::vector<uint8_t>& b, TensorBufferDesc&,
                                                         TensorBufferDesc&, int32_t&, uint32_t&,
                                                         int32_t&) { b.pop_back(); }},
                             LoadRefusal{
                                 "TrailingByte",
                                 [](std::vector<uint8_t>& b, TensorBufferDesc&, TensorBufferDesc&,
                                    int32_t&, uint32_t&, int32_t&) { b.push_back(0); }},
                             LoadRefusal{"HeaderOnly",
                                         [](std::vector<uint8_t>& b, TensorBufferDesc&,
                                            TensorBufferDesc&, int32_t&, uint32_t&,
                                            int32_t&) { b.resize(qxnn::kHeaderSize); }},
                             LoadRefusal{"Magic", [](std::vector<uint8_t>& b, TensorBufferDesc&,
                                                     TensorBufferDesc&, int32_t&, uint32_t&,
                                                     int32_t&) { b[3] = 'M'; }},
                             LoadRefusal{"Version2",
                                         [](std::vector<uint8_t>& b, TensorBufferDesc&,
                                            TensorBufferDesc&,
                                            int32_t&, uint32_t&, int32_t&) { PutU32(b, 4, 2); }},
                             LoadRefusal{"GridFinerThanInput",
                                         [](std::vector<uint8_t>& b, TensorBufferDesc&,
                                            TensorBufferDesc&, int32_t&, uint32_t&, int32_t&) {
                                           // 9 columns of cells on an 8-pixel row; the body grows
                                           // to match.
                                           PutU32(b, 24, 9);
                                           b.resize(qxnn::kHeaderSize + 4 * (2 * 9 * 3) + 4 * 4, 1);
                                         }},
                             LoadRefusal{"NoOutput",
                                         [](std::vector<uint8_t>& b, TensorBufferDesc&,
                                            TensorBufferDesc&, int32_t&, uint32_t&, int32_t&) {
                                           PutU32(b, 28, 0);
                                           b.resize(qxnn::kHeaderSize);
                                         }},
                             LoadRefusal{
                                 "InputBatch2",
                                 [](std::vector<uint8_t>&, TensorBufferDesc& in, TensorBufferDesc&,
                                    int32_t&, uint32_t&, int32_t&) { in.dims[0] = 2; }},
                             LoadRefusal{"InputWidthAndHeightSwapped",
                                         [](std::vector<uint8_t>&, TensorBufferDesc& in,
                                            TensorBufferDesc&, int32_t&, uint32_t&,
                                            int32_t&) { std::swap(in.dims[2], in.dims[3]); }},
                             LoadRefusal{
                                 "InputFourChannels",
                                 [](std::vector<uint8_t>&, TensorBufferDesc& in, TensorBufferDesc&,
                                    int32_t&, uint32_t&, int32_t&) { in.dims[1] = 4; }},
                             LoadRefusal{"InputUint16",
                                         [](std::vector<uint8_t>&, TensorBufferDesc& in,
                                            TensorBufferDesc&, int32_t&, uint32_t&,
                                            int32_t&) { in.dataType = kNNDataTypeUint16; }},
                             LoadRefusal{
                                 "OutputCount",
                                 [](std::vector<uint8_t>&, TensorBufferDesc&, TensorBufferDesc& out,
                                    int32_t&, uint32_t&, int32_t&) { out.dims[1] = 5; }},
                             LoadRefusal{
                                 "OutputType",
                                 [](std::vector<uint8_t>&, TensorBufferDesc&, TensorBufferDesc& out,
                                    int32_t&, uint32_t&, int32_t&) { out.dataType = 5; }},
                             LoadRefusal{"TwoInputs", [](std::vector<uint8_t>&, TensorBufferDesc&,
                                                         TensorBufferDesc&, int32_t& n, uint32_t&,
                                                         int32_t&) { n = 2; }},
                             LoadRefusal{"Tag", [](std::vector<uint8_t>&, TensorBufferDesc&,
                                                   TensorBufferDesc&, int32_t&, uint32_t& tag,
                                                   int32_t&) { tag = 0; }},
                             LoadRefusal{
                                 "TwoDescriptions",
                                 [](std::vector<uint8_t>&, TensorBufferDesc&, TensorBufferDesc&,
                                    int32_t&, uint32_t&, int32_t& count) { count = 2; }}),
                         [](const ::testing::TestParamInfo<LoadRefusal>& info) {
                           return info.param.name;
                         });

TEST(NNAdapterStandIn, RefusesForeignBuffersAndBadRequests) {
  const qxnn::Model model = SmallModel();
  Session session;
  Session other;
  ASSERT_EQ(session.Load(qxnn::Encode(model), Session::InputDesc(model),
                         Session::OutputDesc(model, kNNDataTypeUint8)),
            0);
  ASSERT_EQ(other.Load(qxnn::Encode(model), Session::InputDesc(model),
                       Session::OutputDesc(model, kNNDataTypeUint8)),
            0);
  EXPECT_NE(session.Quantise(0, 1.0f, other.output), 0);
  EXPECT_NE(session.Quantise(0, 0.0f), 0);
  QuantParam quant{};
  quant.outputTensorBuffer = session.output;
  quant.scale = 1.0f;
  RequestCmdDesc request{};
  request.count = 1;
  request.payloadSize = 32;
  request.payload = &quant;
  EXPECT_NE(NNSendRequestCmd(session.manager, kNNRequestQuantParam, nullptr, &request), 0);
  request.payloadSize = sizeof(QuantParam);
  EXPECT_NE(NNSendRequestCmd(session.manager, 3, nullptr, &request), 0);

  const std::vector<uint8_t> input(model.InputBytes(), 1);
  EXPECT_NE(session.Run(input, "other.qxnn"), 0);
  NNTensorBuffer* inputs[1] = {other.input};
  NNTensorBuffer* outputs[1] = {session.output};
  EXPECT_NE(NNModelRun(session.manager, "net.qxnn", inputs, 1, outputs, 1, kNNRunTimeout), 0);
  EXPECT_EQ(session.Run(input), 0);
}

struct Injection {
  const char* operation;
  // Calls the operation once; true when the call succeeded.
  bool (*call)(Session& session, const qxnn::Model& model);
};

// Test names show the case, not its bytes.
void PrintTo(const Injection& c, std::ostream* os) { *os << c.operation; }

class NNAdapterFaultInjection : public ::testing::TestWithParam<Injection> {};

TEST_P(NNAdapterFaultInjection, ListedOperationFailsWhileListed) {
  const Injection& c = GetParam();
  testsupport::TempDir dir;
  const std::string properties = dir.File("properties.txt");
  testsupport::ScopedEnv env("QXAA_PROPERTIES", properties);
  const qxnn::Model model = SmallModel();
  for (const char* list : {"", "NNModelRun ,NNModelUnload", "NNSendRequestCmd"}) {
    testsupport::WriteTextFile(properties, std::string("host.nnadapter.fail=") + list + "\n");
    Session session;
    ASSERT_EQ(session.Load(qxnn::Encode(model), Session::InputDesc(model),
                           Session::OutputDesc(model, kNNDataTypeUint8)),
              0);
    const bool listed = std::string(list).find(c.operation) != std::string::npos;
    const bool succeeded = c.call(session, model);
    EXPECT_EQ(succeeded, !listed) << "list '" << list << "'";
  }
  // Listed alone (a line read afresh on this very call).
  testsupport::WriteTextFile(properties, "");
  Session session;
  ASSERT_EQ(session.Load(qxnn::Encode(model), Session::InputDesc(model),
                         Session::OutputDesc(model, kNNDataTypeUint8)),
            0);
  testsupport::WriteTextFile(properties, std::string("host.nnadapter.fail=") + c.operation + "\n");
  EXPECT_FALSE(c.call(session, model));
  testsupport::WriteTextFile(properties, "");
  EXPECT_TRUE(c.call(session, model));
}

INSTANTIATE_TEST_SUITE_P(
    Operations, NNAdapterFaultInjection,
    ::testing::Values(
        Injection{"NNModelManagerCreateWithConfig",
                  [](Session&, const qxnn::Model&) {
                    ModelManagerConfig config{};
                    config.mode = 1;
                    config.instances = 1;
                    NNModelManager* manager = NNModelManagerCreateWithConfig(&config);
                    if (manager != nullptr) NNModelManagerDestroy(manager);
                    return manager != nullptr;
                  }},
        Injection{"NNTensorBufferCreateWithConfig",
                  [](Session& s, const qxnn::Model& model) {
                    const TensorBufferDesc desc = Session::InputDesc(model);
                    NNTensorBuffer* buffer = NNTensorBufferCreateWithConfig(s.manager, &desc);
                    if (buffer != nullptr) NNTensorBufferDestroy(buffer);
                    return buffer != nullptr;
                  }},
        Injection{"NNModelLoadFromBuffer",
                  [](Session& s, const qxnn::Model& model) {
                    return s.Load(qxnn::Encode(model), Session::InputDesc(model),
                                  Session::OutputDesc(model, kNNDataTypeUint8)) == 0;
                  }},
        Injection{"NNSendRequestCmd",
                  [](Session& s, const qxnn::Model&) { return s.Quantise(0, 1.0f) == 0; }},
        Injection{"NNTensorBufferGetData",
                  [](Session& s, const qxnn::Model&) {
                    return NNTensorBufferGetData(s.input) != nullptr;
                  }},
        Injection{"NNModelRun",
                  [](Session& s, const qxnn::Model& model) {
                    NNTensorBuffer* inputs[1] = {s.input};
                    NNTensorBuffer* outputs[1] = {s.output};
                    (void)model;
                    return NNModelRun(s.manager, "net.qxnn", inputs, 1, outputs, 1,
                                      kNNRunTimeout) == 0;
                  }},
        Injection{"NNTensorBufferDestroy",
                  [](Session& s, const qxnn::Model& model) {
                    const TensorBufferDesc desc = Session::InputDesc(model);
                    NNTensorBuffer* buffer = NNTensorBufferCreateWithConfig(s.manager, &desc);
                    if (NNTensorBufferDestroy(buffer) == 0) return true;
                    // A refused destroy keeps the buffer; release it unlisted.
                    testsupport::ScopedEnv off("QXAA_PROPERTIES", "");
                    NNTensorBufferDestroy(buffer);
                    return false;
                  }},
        Injection{"NNModelUnload",
                  [](Session& s, const qxnn::Model&) { return NNModelUnload(s.manager) == 0; }},
        Injection{"NNModelManagerDestroy",
                  [](Session&, const qxnn::Model&) {
                    ModelManagerConfig config{};
                    config.mode = 1;
                    config.instances = 1;
                    NNModelManager* manager = NNModelManagerCreateWithConfig(&config);
                    if (NNModelManagerDestroy(manager) == 0) return true;
                    testsupport::ScopedEnv off("QXAA_PROPERTIES", "");
                    NNModelManagerDestroy(manager);
                    return false;
                  }}),
    [](const ::testing::TestParamInfo<Injection>& info) { return info.param.operation; });

TEST(NNAdapterStandIn, ManagerRefusesAnotherConfiguration) {
  ModelManagerConfig config{};
  config.mode = 1;
  config.instances = 2;
  EXPECT_EQ(NNModelManagerCreateWithConfig(&config), nullptr);
  EXPECT_EQ(NNModelManagerCreateWithConfig(nullptr), nullptr);
}

}  // namespace
