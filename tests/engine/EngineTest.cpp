// The engine through its API and container, on the NN adapter stand-in:
// start-up and its refusals, the model session's failure paths, per-frame
// processing and its failures, reset and teardown.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/ActionAssessAPI.h"
#include "engine/AlgoContainer.h"
#include "records/ActionResult.h"

namespace {

using enginetest::EngineSysroot;
using enginetest::GreyFrame;
using QXActAssessAlgo::ActionResult;

// Half the side of kFrame, so the whole-frame box used by most tests shrinks by exactly two in
// both directions and a uniform grey frame stays uniform.
constexpr int kInput = 64;
constexpr int kFrame = 128;  // a 128 x 128 box scales exactly onto the 64 x 64 input

// A marker that is compared but not dereferenced. It differs from null, so a test can tell a start
// that left the caller's pointer alone from one that overwrote it with nullptr.
void* const kUntouched = reinterpret_cast<void*>(0x1234);

// Filling the record with a byte pattern instead of zeros makes a written 0 visible. Expectations
// such as clsConf[0] == 0.0f therefore prove that the engine reset the field, not that it was zero
// from the start.
ActionResult StaleResult() {
  ActionResult result;
  std::memset(&result, 0x5A, sizeof(result));
  return result;
}

// Compares the whole record with a fresh pattern, so a changed byte in a later entry or a reserved
// field counts as much as one in the first entry.
bool IsStale(const ActionResult& result) {
  const ActionResult stale = StaleResult();
  return std::memcmp(&result, &stale, sizeof(result)) == 0;
}

// conf0 of the grey recipe for luma values averaged over a window, with the
// output quantised to 1/4096 as the configuration says.
double GreyScore(const std::vector<int>& lumas) {
  // Each frame is rounded before the average is taken, because the engine quantises one model
  // output at a time and averages afterwards. Luma 40 has green 29: 29 / 255 * 4096 = 465.82
  // rounds to 466, which gives 0.11377. The list must not be empty, as its size is the divisor.
  double sum = 0.0;
  for (int luma : lumas) {
    const double g = qxnn::GreyFrameGreen(luma) / 255.0;
    sum += std::round(g * 4096.0) / 4096.0;
  }
  return qxnn::GreyRecipeScore(qxnn::GreyRecipe(), sum / static_cast<double>(lumas.size()));
}

int32_t ProcessGrey(void* container, int luma, int32_t frameNum, ActionResult* result,
                    int angle = 0) {
  // The pixels live until this function returns, so the tests depend on the engine finishing with
  // the image inside the call. The box covers the full frame. The container is passed on
  // unchecked, which lets the null test use this helper too.
  const std::vector<uint8_t> frame = GreyFrame(kFrame, kFrame, luma);
  return QXActionAssessProcess(container, frame.data(), kFrame, kFrame, 0, 0, kFrame, kFrame, angle,
                               frameNum, result);
}

// Lines of the log that contain `text`, in order.
std::vector<std::string> Matching(const EngineSysroot& sysroot, const std::string& text) {
  // The search is for a plain substring, not a pattern. An empty text is found at position 0 of
  // each line and therefore returns the whole log.
  std::vector<std::string> found;
  for (const std::string& line : sysroot.LogLines()) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

// The four frames also run through the four rotations. A uniform grey image looks the same after
// each quarter turn, so GreyScore needs no angle and a wrong score points to the pixel path.
TEST(EngineApi, ClassifiesEachFrameWithAWindowOfOne) {
  auto sysroot = EngineSysroot::Grey(kInput, kInput);
  void* container = kUntouched;
  ASSERT_EQ(QXActionAssessInit(&container), 0);
  ASSERT_NE(container, kUntouched);
  // Luma 128 and 235 let category 0 win; luma 40 (green 29, G 0.11 < 0.25)
  // loses to category 1 and leaves the reset values.
  const struct {
    int luma;
    int angle;
    bool candidate;
  } frames[] = {{128, 0, true}, {40, 90, false}, {235, 180, true}, {200, 270, true}};
  // Starting at 100 keeps the frame number apart from the loop position. The expected bmID values
  // are 100, -1, 102 and 103: the losing frame still uses up number 101.
  int32_t frameNum = 100;
  for (const auto& f : frames) {
    SCOPED_TRACE("luma " + std::to_string(f.luma));
    // A new pattern for each frame, so values left by a winning frame cannot satisfy the checks of
    // the next one.
    ActionResult result = StaleResult();
    ASSERT_EQ(ProcessGrey(container, f.luma, frameNum, &result, f.angle), 0);
    const enginetest::FirstEntry entry(result);
    if (f.candidate) {
      // The score is computed for this luma alone, since a window of one has no memory: the losing
      // frame at luma 40 must not pull down the score of the frame after it.
      const double score = GreyScore({f.luma});
      EXPECT_EQ(entry.bmID, frameNum);
      EXPECT_EQ(entry.cls, 0);
      EXPECT_NEAR(entry.bmScore, score, 1e-5);
      // The class confidence and the best-moment score are copies of the same number, so they are
      // compared for exact equality, while the comparison with the computed score needs a
      // tolerance.
      EXPECT_EQ(entry.clsConf[0], entry.bmScore);
      EXPECT_EQ(entry.clsConf[1], entry.bmScore);
    } else {
      EXPECT_EQ(entry.bmID, -1);
      EXPECT_EQ(entry.cls, -1);
      EXPECT_EQ(entry.bmScore, 0.0f);
      EXPECT_EQ(entry.clsConf[0], 0.0f);
    }
    // Nothing but the first entry's result fields is written.
    EXPECT_EQ(result.actionCount, StaleResult().actionCount);
    ++frameNum;
  }
  EXPECT_EQ(QXActionAssessDeInit(container), 0);
}

TEST(EngineApi, WindowOfThreeAveragesTheLastThreeFrames) {
  auto sysroot = EngineSysroot::Grey(kInput, kInput, 3);
  void* container = nullptr;
  ASSERT_EQ(QXActionAssessInit(&container), 0);
  const std::vector<int> lumas = {235, 140, 90, 200, 60};
  for (size_t i = 0; i < lumas.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    ActionResult result = StaleResult();
    ASSERT_EQ(ProcessGrey(container, lumas[i], static_cast<int32_t>(i + 1), &result), 0);
    // A window that is still filling counts as success: the call returns 0 and writes the reset
    // values, so a caller sees "no candidate" and not an error.
    if (i < 2) {
      EXPECT_EQ(enginetest::FirstEntry(result).bmID, -1);
      EXPECT_EQ(enginetest::FirstEntry(result).cls, -1);
      EXPECT_EQ(enginetest::FirstEntry(result).bmScore, 0.0f);
      continue;
    }
    // Half-open range of the three newest lumas, ending with the current one. For i = 2 it is
    // {235, 140, 90}, for i = 3 {140, 90, 200}, for i = 4 {90, 200, 60}. The casts keep the
    // iterator offsets signed.
    const std::vector<int> window(lumas.begin() + static_cast<long>(i) - 2,
                                  lumas.begin() + static_cast<long>(i) + 1);
    EXPECT_EQ(enginetest::FirstEntry(result).bmID, static_cast<int64_t>(i + 1));
    EXPECT_NEAR(enginetest::FirstEntry(result).bmScore, GreyScore(window), 1e-5);
  }
  EXPECT_EQ(QXActionAssessDeInit(container), 0);
}

TEST(EngineApi, ResetKeepsTheWindowAndClearsTheImageBuffers) {
  auto sysroot = EngineSysroot::Grey(kInput, kInput, 3);
  // The engine class is driven directly instead of through the C functions, because the test has
  // to look at the window and the image buffers.
  QXActAssessAlgo::ActionAssessment engine;
  QXActAssessAlgo::AlgoHandle* handle = nullptr;
  ASSERT_EQ(engine.AlgoInit(&handle), 0);
  ActionResult result = StaleResult();
  const std::vector<uint8_t> frames[] = {GreyFrame(kFrame, kFrame, 200),
                                         GreyFrame(kFrame, kFrame, 210),
                                         GreyFrame(kFrame, kFrame, 220)};
  // Frame numbers are the index plus one, so the third frame reports bmID 3. All three calls share
  // one result record, and it is read after the last of them.
  auto process = [&](int index) {
    const QXActAssessAlgo::EngineFrame frame{frames[index].data(),   kFrame, kFrame,
                                             {0, 0, kFrame, kFrame}, 0,      index + 1};
    return engine.AlgoProcess(handle, frame, &result);
  };
  ASSERT_EQ(process(0), 0);
  ASSERT_EQ(process(1), 0);
  ASSERT_EQ(engine.AlgoReset(handle), 0);
  // Between frames a window of three holds at most two vectors; the third arrives with the next
  // frame. A reset that emptied the window would show 0 here and leave frame 3 without a
  // candidate.
  EXPECT_EQ(engine.Classifier().Window().size(), 2u);
  const auto buffers = engine.Buffers();
  // Without dumps there is no crop buffer; the others are cleared.
  EXPECT_EQ(buffers.crop, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(buffers.resized, buffers.resized + imgproc::kNV12BufferSize),
            std::vector<uint8_t>(imgproc::kNV12BufferSize, 0));
  for (const uint8_t* buffer : {buffers.rgb, buffers.rotated}) {
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + imgproc::kRGBBufferSize),
              std::vector<uint8_t>(imgproc::kRGBBufferSize, 0));
  }
  // The third frame completes the window filled before the reset.
  ASSERT_EQ(process(2), 0);
  EXPECT_EQ(enginetest::FirstEntry(result).bmID, 3);
  EXPECT_NEAR(enginetest::FirstEntry(result).bmScore, GreyScore({200, 210, 220}), 1e-5);
  EXPECT_EQ(engine.AlgoDeInit(handle), 0);
}

TEST(EngineApi, NullContainerIsRefused) {
  auto sysroot = EngineSysroot::Grey(kInput, kInput);
  ActionResult result = StaleResult();
  // No start has run in this test, so the three messages below are the complete log and can be
  // compared as a whole, in the order of the calls.
  EXPECT_EQ(ProcessGrey(nullptr, 128, 1, &result), -1);
  EXPECT_EQ(QXActionAssessReset(nullptr), -1);
  EXPECT_EQ(QXActionAssessDeInit(nullptr), -1);
  // The refused call must not even write the reset values: the caller's record keeps its bytes,
  // unlike after a frame that was processed without finding a candidate.
  EXPECT_TRUE(IsStale(result));
  // The function field in the log is 13 characters wide: longer names are cut, shorter ones padded
  // with blanks. That is why different API functions all appear as QXActionAsses.
  const std::vector<std::string> expected = {
      "E/PXM.QxActionAssessment.ActionAssessAPI: [QXActionAsses, ###] QXActionAssessProcess "
      "algoContainer is nullptr.",
      "E/PXM.QxActionAssessment.ActionAssessAPI: [QXActionAsses, ###] handle is nullptr.",
      "E/PXM.QxActionAssessment.ActionAssessAPI: [QXActionAsses, ###] QXActionAssessDeInit "
      "algoContainer is nullptr.",
  };
  EXPECT_EQ(testsupport::MaskLineNumbers(sysroot->LogLines()), expected);
}

TEST(EngineApi, MissingConfigurationFailsTheStart) {
  auto sysroot = EngineSysroot::Grey(kInput, kInput);
  // The file is deleted after the sysroot has written it, so the configuration is the one thing
  // the start cannot find.
  std::remove(sysroot->HostPath(qxnn::kEngineConfigPath).c_str());
  void* container = kUntouched;
  EXPECT_EQ(QXActionAssessInit(&container), -1);
  EXPECT_EQ(container, kUntouched);
  const std::vector<std::string> failures = Matching(*sysroot, "E/");
  // The failure is reported from the inside out: the XML loader, then the container, then the API.
  // The checks count back from the end because other error lines may come first, and this
  // assertion keeps the index size() - 3 valid.
  ASSERT_GE(failures.size(), 3u);
  EXPECT_NE(failures[failures.size() - 3].find("Load xml error!"), std::string::npos);
  EXPECT_EQ(testsupport::MaskLineNumber(failures[failures.size() - 2]),
            "E/PXM.QxActionAssessment.AlgoContainer: [ContainerInit, ###] "
            "mActionAssessment->AlgoInit failed!");
  EXPECT_EQ(testsupport::MaskLineNumber(failures.back()),
            "E/PXM.QxActionAssessment.ActionAssessAPI: [QXActionAsses, ###] ContainerInit failed!");
}

// A configuration the engine cannot run is refused at start-up with a message
// that says what is wrong.
struct ConfigRefusal {
  const char* name;
  // Changes the settings before the XML is produced from them. Either of the two edit functions
  // may be null, and the test skips it then.
  std::function<void(qxnn::EngineConfig&)> configure;
  // Changes the finished XML text. The cases use it to add or remove tensor elements and to alter
  // a shape.
  std::function<void(std::string&)> editXml;
  // Part of a log line, not the full text. It must occur on exactly one line.
  const char* message;
};

// Replaces the first occurrence. The assertion ends this helper but not the calling test; it
// records a failure when the expected text is absent, where replace() would throw for the position
// npos.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// Test names show the case, not its bytes.
void PrintTo(const ConfigRefusal& c, std::ostream* os) { *os << c.name; }

class EngineConfigRefusal : public ::testing::TestWithParam<ConfigRefusal> {};

TEST_P(EngineConfigRefusal, StartFailsWithAMessage) {
  const ConfigRefusal& c = GetParam();
  qxnn::EngineConfig config = qxnn::GreyRecipeConfig(kInput, kInput);
  // Calling an empty std::function throws, so both optional edits are tested first.
  if (c.configure) c.configure(config);
  const qxnn::GreyRecipe recipe;
  // The model and the text features stay those of the plain 64 x 64 recipe in each case. They are
  // not adapted to the changed settings, so the case depends on the configuration being refused
  // for the reason its message gives.
  EngineSysroot sysroot(config, qxnn::GreyRecipeModel(recipe, kInput, kInput),
                        qxnn::GreyRecipeTextFeatures(recipe));
  if (c.editXml) {
    // The XML is produced again from the same settings, edited, and written over the file the
    // sysroot created. This must happen before the start, which reads the file.
    std::string xml = qxnn::EngineConfigXml(config);
    c.editXml(xml);
    testsupport::WriteTextFile(sysroot.HostPath(qxnn::kEngineConfigPath), xml);
  }
  void* container = kUntouched;
  EXPECT_EQ(QXActionAssessInit(&container), -1);
  EXPECT_EQ(container, kUntouched);
  const std::vector<std::string> lines = Matching(sysroot, c.message);
  ASSERT_EQ(lines.size(), 1u) << c.message;
  // Position 0 means that the line begins with this prefix, which ties the refusal to AlgoInit and
  // not to a later stage that might log similar words.
  EXPECT_EQ(lines[0].find("E/PXM.QxActionAssessment.ActionAssessment: [AlgoInit     ,"), 0u)
      << lines[0];
  EXPECT_EQ(Matching(sysroot, "ContainerInit failed!").size(), 1u);
}

// An otherwise acceptable second input: three channels and only 8 x 8 pixels. This way the number
// of tensors is the thing to be refused, not the shape of the added one.
const char kSecondTensor[] =
    "<extra Value=\"extra\"><min>0</min><max>1</max><offset>0</offset><scale>1</scale>"
    "<shape>1,8,8,3</shape></extra>";
// Holds the 512 values the classification needs, so again only the number of tensors is wrong.
const char kSecondOutput[] =
    "<extra Value=\"extra\"><min>0</min><max>1</max><offset>0</offset><scale>1</scale>"
    "<shape>1,512</shape></extra>";

// Each case breaks one rule. ShortOutput is a single value below the required 512. The offset 3e9
// lies above the 32-bit maximum of 2147483647 and is exactly representable as a float, which is
// why the message can show it as 3000000000.000000.
INSTANTIATE_TEST_SUITE_P(
    Configurations, EngineConfigRefusal,
    ::testing::Values(
        ConfigRefusal{"TwoInputs", nullptr,
                      [](std::string& xml) {
                        // Inserted in front of the closing tag, so the regular input stays first
                        // and the extra one follows it.
                        Replace(xml, "</InputInfo>", std::string(kSecondTensor) + "</InputInfo>");
                      },
                      "the model needs exactly one input tensor, the configuration has 2!"},
        ConfigRefusal{"NoInput", nullptr,
                      [](std::string& xml) {
                        // 11 is the length of "<InputInfo>". The erased range lies between the
                        // tags, which leaves an empty element: the section exists but lists 0
                        // tensors.
                        const size_t from = xml.find("<InputInfo>") + 11;
                        xml.erase(from, xml.find("</InputInfo>") - from);
                      },
                      "the model needs exactly one input tensor, the configuration has 0!"},
        ConfigRefusal{"FourChannels", nullptr,
                      [](std::string& xml) { Replace(xml, "64,64,3</shape>", "64,64,4</shape>"); },
                      "input tensor input has 4 channels, the engine writes 3!"},
        ConfigRefusal{"InputLargerThanTheBuffers",
                      [](qxnn::EngineConfig& c) {
                        // 641 * 480 = 307680 pixels, 480 more than the buffers hold. A width of
                        // 640 would give exactly 307200 and fit.
                        c.inputWidth = 641;
                        c.inputHeight = 480;
                      },
                      nullptr,
                      "input tensor input is 641 x 480 pixels, the image buffers hold at most "
                      "307200 pixels!"},
        ConfigRefusal{"TwoOutputs", nullptr,
                      [](std::string& xml) {
                        Replace(xml, "</OutputInfo>", std::string(kSecondOutput) + "</OutputInfo>");
                      },
                      "the model needs exactly one output tensor, the configuration has 2!"},
        ConfigRefusal{"OutputName", [](qxnn::EngineConfig& c) { c.outputName = "features"; },
                      nullptr, "output tensor is named features, the engine reads \"output\"!"},
        ConfigRefusal{"ShortOutput", [](qxnn::EngineConfig& c) { c.outputCount = 511; }, nullptr,
                      "output tensor output holds 511 values, the classification needs 512!"},
        ConfigRefusal{"OffsetBeyondInt32", [](qxnn::EngineConfig& c) { c.outputOffset = 3e9f; },
                      nullptr, "offset 3000000000.000000 is not a 32-bit integer value!"},
        ConfigRefusal{"SixteenBitReadOfEightBitOutput",
                      [](qxnn::EngineConfig& c) { c.outputDataType = "UINT8"; }, nullptr,
                      "MaxBit 65535 reads 16-bit values, the output data type 4 holds 8-bit ones!"},
        ConfigRefusal{"WindowSizeZero", [](qxnn::EngineConfig& c) { c.windowSize = 0; }, nullptr,
                      "windowSize 0 refused: a window holds at least 1 frame!"},
        ConfigRefusal{"WindowSizeNegative", [](qxnn::EngineConfig& c) { c.windowSize = -3; },
                      nullptr, "windowSize -3 refused"}),
    [](const ::testing::TestParamInfo<ConfigRefusal>& info) { return info.param.name; });

// Every way the model session can fail to open: an adapter operation, or a
// file. The start fails, the session is released (the address sanitizer
// checks that nothing leaks) and the container pointer stays untouched.
struct SessionFailure {
  const char* name;
  // Name of the adapter function that is made to fail. An empty string fails none, and the damaged
  // file has to cause the error instead.
  const char* failOperations;
  // Runs after the sysroot has written its files, so it can delete or replace them. It also
  // receives a settings object from which the file paths are built.
  std::function<void(EngineSysroot&, qxnn::EngineConfig&)> damage;
  std::vector<const char*> messages;  // in order, among the log's lines
  // False for ManagerCreate alone: when the manager cannot be created there is no session to
  // release yet. The later failures must all pass through the release.
  bool releasesSession;               // FreeAlgoHandle runs
};

// Test names show the case, not its bytes.
void PrintTo(const SessionFailure& c, std::ostream* os) { *os << c.name; }

class ModelSessionFailure : public ::testing::TestWithParam<SessionFailure> {};

TEST_P(ModelSessionFailure, StartFailsAndReleasesTheSession) {
  const SessionFailure& c = GetParam();
  auto sysroot = EngineSysroot::Grey(kInput, kInput);
  // A local copy that supplies the paths. Changing it has no effect on the start unless the damage
  // function also writes it back with WriteConfig.
  qxnn::EngineConfig config = qxnn::GreyRecipeConfig(kInput, kInput);
  if (c.damage) c.damage(*sysroot, config);
  sysroot->FailOperations(c.failOperations);
  void* container = kUntouched;
  EXPECT_EQ(QXActionAssessInit(&container), -1);
  EXPECT_EQ(container, kUntouched);

  // The specific messages come first, followed by the three that the outer layers add to each
  // failure in this group.
  std::vector<std::string> expected(c.messages.begin(), c.messages.end());
  expected.push_back("HandleCreate error");
  expected.push_back("mActionAssessment->AlgoInit failed!");
  expected.push_back("ContainerInit failed!");
  // Walks through the log once and moves to the next expected text when the current one is found.
  // Other lines may stand in between, but a wrong order leaves next short of the end, and one line
  // cannot satisfy two expectations.
  size_t next = 0;
  for (const std::string& line : sysroot->LogLines()) {
    if (next < expected.size() && line.find(expected[next]) != std::string::npos) ++next;
  }
  EXPECT_EQ(next, expected.size()) << "missing: " << expected[std::min(next, expected.size() - 1)];
  EXPECT_EQ(Matching(*sysroot, "Exit FreeAlgoHandle !!!").size(), c.releasesSession ? 1u : 0u);
}

void WriteConfig(EngineSysroot& sysroot, const qxnn::EngineConfig& config) {
  testsupport::WriteTextFile(sysroot.HostPath(qxnn::kEngineConfigPath),
                             qxnn::EngineConfigXml(config));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ModelSessionFailure,
    ::testing::Values(
        SessionFailure{"ManagerCreate",
                       "NNModelManagerCreateWithConfig",
                       nullptr,
                       {"HandleCreate modelManager create fail!"},
                       false},
        SessionFailure{"TensorBufferCreate",
                       "NNTensorBufferCreateWithConfig",
                       nullptr,
                       {"HandleCreate NNTensorBufferDesc_create failed! [(nil), (nil)]"},
                       true},
        SessionFailure{
            "ModelLoad",
            "NNModelLoadFromBuffer",
            nullptr,
            {"input num 1, output num 1", "HandleCreate NNModelLoadFromBuffer error! nc = -100"},
            true},
        SessionFailure{"ModelFileMissing",
                       "",
                       [](EngineSysroot& s, qxnn::EngineConfig& c) {
                         // The path is the directory and the name joined without a separator, so
                         // modelDir has to end with a slash. The next case depends on this.
                         std::remove(s.HostPath(c.modelDir + c.modelName).c_str());
                       },
                       {"fopen failed!"},
                       true},
        SessionFailure{"ModelPathWithoutSlash",
                       "",
                       [](EngineSysroot& s, qxnn::EngineConfig& c) {
                         // Dropping the final slash makes the directory and the file name run
                         // together into a path that does not exist. The model file itself is
                         // intact, and the changed setting must be written back for the start to
                         // see it.
                         c.modelDir.pop_back();
                         WriteConfig(s, c);
                       },
                       {"fopen failed!"},
                       true},
        SessionFailure{"ModelFileNotQxnn",
                       "",
                       [](EngineSysroot& s, qxnn::EngineConfig& c) {
                         // The file opens and is read, so the failure moves from fopen to the
                         // model load. Code -2 separates unreadable content from an injected
                         // failure, which shows -100.
                         testsupport::WriteTextFile(s.HostPath(c.modelDir + c.modelName),
                                                    "not a model");
                       },
                       {"HandleCreate NNModelLoadFromBuffer error! nc = -2"},
                       true},
        SessionFailure{"ModelFileEmpty",
                       "",
                       [](EngineSysroot& s, qxnn::EngineConfig& c) {
                         testsupport::WriteTextFile(s.HostPath(c.modelDir + c.modelName), "");
                       },
                       {"HandleCreate NNModelLoadFromBuffer error! nc ="},
                       true},
        SessionFailure{"ModelForAnotherInput",
                       "",
                       [](EngineSysroot& s, qxnn::EngineConfig& c) {
                         // A well-formed model, but for a 32 x 32 input while the configuration
                         // still says 64 x 64. The load reports this as -3, distinct from the -2
                         // for content that is not a model.
                         qxnn::WriteModelFile(s.HostPath(c.modelDir + c.modelName),
                                              qxnn::GreyRecipeModel(qxnn::GreyRecipe(), 32, 32));
                       },
                       {"HandleCreate NNModelLoadFromBuffer error! nc = -3"},
                       true},
        SessionFailure{"TextFeaturesMissing",
                       "",
                       [](EngineSysroot& s, qxnn::EngineConfig& c) {
                         std::remove(s.HostPath(c.textFeatPath).c_str());
                       },
                       {"text features file reading error !"},
                       true},
        SessionFailure{"TextFeaturesShort",
                       "",
                       [](EngineSysroot& s, qxnn::EngineConfig& c) {
                         // The features are 6 categories of 512 values, 3072 in total. One value
                         // fewer must already be refused, and the second message reports both
                         // counts.
                         qxnn::WriteTextFeaturesFile(s.HostPath(c.textFeatPath),
                                                     std::vector<float>(3071, 0.5f));
                       },
                       {"text features file reading error !",
                        "text features file /odm/etc/camera/semanticEngine/qxactionassessment/"
                        "text_features.bin holds 3071 of 3072 values!"},
                       true}),
    [](const ::testing::TestParamInfo<SessionFailure>& info) { return info.param.name; });

TEST(ModelSession, RefusedRequestCommandIsIgnored) {
  // The quantisation request is not examined: the session opens, and the
  // adapter quantises with its own defaults (offset 0, scale 1), which
  // clamps the recipe's outputs to 0 and 1.
  auto sysroot = EngineSysroot::Grey(kInput, kInput);
  // Set before the start, because the request is sent while the session is being opened. It is
  // cleared again before the frame is processed.
  sysroot->FailOperations("NNSendRequestCmd");
  void* container = nullptr;
  ASSERT_EQ(QXActionAssessInit(&container), 0);
  sysroot->FailOperations("");
  ActionResult result = StaleResult();
  // Only the return code is checked: with the adapter's default quantisation the score no longer
  // follows GreyScore.
  ASSERT_EQ(ProcessGrey(container, 235, 4, &result), 0);
  EXPECT_EQ(QXActionAssessDeInit(container), 0);
}

TEST(ModelSession, FailedUnloadStillReleasesEverything) {
  auto sysroot = EngineSysroot::Grey(kInput, kInput);
  void* container = nullptr;
  ASSERT_EQ(QXActionAssessInit(&container), 0);
  // Set after a successful start, so the unload is the one step that fails. The teardown still
  // returns 0, which leaves the log as the place where the failure can be seen.
  sysroot->FailOperations("NNModelUnload");
  EXPECT_EQ(QXActionAssessDeInit(container), 0);
  EXPECT_EQ(Matching(*sysroot, "FreeAlgoHandle  Model Unload failed! NNErrorCode=-100").size(), 1u);
  EXPECT_EQ(Matching(*sysroot, "Exit FreeAlgoHandle !!!").size(), 1u);
}

// A failed frame returns its code through both layers, leaves the result and
// the window untouched, and the next frame works.
struct FrameFailure {
  const char* name;
  const char* failOperations;
  // Passes a box of width 0 instead of the full frame, an error in the arguments that needs no
  // failing adapter function.
  bool badBox;
  int32_t code;
  // The first lines of the log. Together with the two messages of the outer layers they must be
  // the complete log of the frame.
  std::vector<const char*> messages;
};

// Test names show the case, not its bytes.
void PrintTo(const FrameFailure& c, std::ostream* os) { *os << c.name; }

class EngineFrameFailure : public ::testing::TestWithParam<FrameFailure> {};

TEST_P(EngineFrameFailure, FailsTheFrameOnly) {
  const FrameFailure& c = GetParam();
  // With a window of two, one good frame before the failure and one after it are enough to show
  // whether the failed frame left a vector behind.
  auto sysroot = EngineSysroot::Grey(kInput, kInput, 2);
  void* container = nullptr;
  ASSERT_EQ(QXActionAssessInit(&container), 0);
  ActionResult result = StaleResult();
  ASSERT_EQ(ProcessGrey(container, 150, 1, &result), 0);

  sysroot->FailOperations(c.failOperations);
  // Drops the lines of the start and of frame 1, so that the count below covers the failed frame
  // alone.
  sysroot->ClearLog();
  result = StaleResult();
  const std::vector<uint8_t> frame = GreyFrame(kFrame, kFrame, 60);
  EXPECT_EQ(QXActionAssessProcess(container, frame.data(), kFrame, kFrame, 0, 0,
                                  c.badBox ? 0 : kFrame, kFrame, 0, 2, &result),
            c.code);
  EXPECT_TRUE(IsStale(result));
  std::vector<std::string> expected(c.messages.begin(), c.messages.end());
  expected.push_back("mActionAssessment->AlgoProcess failed!");
  expected.push_back("ContainerProcess failed!");
  const std::vector<std::string> lines = sysroot->LogLines();
  // Stricter than the session tests: the number of lines must match as well, so an additional
  // message would fail the case. The assertion also keeps expected[i] within range in the loop.
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
  }

  // The window still holds frame 1 only: frame 3 completes it.
  sysroot->FailOperations("");
  ASSERT_EQ(ProcessGrey(container, 170, 3, &result), 0);
  EXPECT_EQ(enginetest::FirstEntry(result).bmID, 3);
  // Had frame 2 entered the window, the score would be that of {60, 170} instead of {150, 170}.
  EXPECT_NEAR(enginetest::FirstEntry(result).bmScore, GreyScore({150, 170}), 1e-5);
  EXPECT_EQ(QXActionAssessDeInit(container), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, EngineFrameFailure,
    ::testing::Values(FrameFailure{"ModelRun",
                                   "NNModelRun",
                                   false,
                                   -1,
                                   {"IpuProcessRun runModel Fail! ret=-100",
                                    "ipuProcessRace Fail! ret=-1"}},
                      FrameFailure{"InputData",
                                   "NNTensorBufferGetData",
                                   false,
                                   -1,
                                   {"AlgoProcess ipuInputData is nullptr!"}},
                      FrameFailure{"EmptyBox",
                                   "",
                                   true,
                                   -1,
                                   {"box (0, 0, 0, 128) refused for the 128 x 128 frame",
                                    "AlgoProcess PreProcess Fail! ret=-1"}}),
    [](const ::testing::TestParamInfo<FrameFailure>& info) { return info.param.name; });

TEST(EngineProcess, ArgumentsAreCheckedInOrder) {
  auto sysroot = EngineSysroot::Grey(kInput, kInput);
  QXActAssessAlgo::ActionAssessment engine;
  QXActAssessAlgo::AlgoHandle* session = nullptr;
  ASSERT_EQ(engine.AlgoInit(&session), 0);
  const std::vector<uint8_t> frame = GreyFrame(kFrame, kFrame, 128);
  ActionResult result = StaleResult();
  // Incomplete copies of the open session, each lacking one pointer. They borrow the session's
  // manager and buffers, so they must not be released; the teardown at the end goes through the
  // session itself.
  QXActAssessAlgo::AlgoHandle noManager{nullptr, session->inputTensorBuffer,
                                        session->outputTensorBuffer};
  QXActAssessAlgo::AlgoHandle noOutput{session->modelManager, session->inputTensorBuffer, nullptr};
  struct Case {
    const uint8_t* image;
    QXActAssessAlgo::AlgoHandle* handle;
    ActionResult* result;
    const char* message;
  } cases[] = {
      {nullptr, nullptr, nullptr, "AlgoProcess, "},
      {frame.data(), nullptr, &result, "AlgoProcess input algoHandle is nullptr, error!"},
      {frame.data(), &noManager, &result,
       "AlgoProcess input algoHandle->modelManager is (nil), error!"},
      {frame.data(), &noOutput, &result, "AlgoProcess tensor buffer failed! ["},
      {frame.data(), session, nullptr, "AlgoProcess result is nullptr!"},
  };
  for (const Case& c : cases) {
    sysroot->ClearLog();
    const QXActAssessAlgo::EngineFrame engineFrame{c.image, kFrame, kFrame, {0, 0, kFrame, kFrame},
                                                   0,       1};
    EXPECT_EQ(engine.AlgoProcess(c.handle, engineFrame, c.result), -1);
    const std::vector<std::string> lines = sysroot->LogLines();
    // One line per call means that the first failed check ends the call and no later check adds
    // its own message.
    ASSERT_EQ(lines.size(), 1u) << c.message;
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
  }
  EXPECT_TRUE(IsStale(result));
  // An empty search text matches each line, so this says that the last refused call left something
  // in the log.
  EXPECT_NE(Matching(*sysroot, "").size(), 0u);
  EXPECT_EQ(engine.AlgoDeInit(session), 0);
}

TEST(EngineProcess, MissingImageMessageRepeatsItsLine) {
  auto sysroot = EngineSysroot::Grey(kInput, kInput);
  void* container = nullptr;
  ASSERT_EQ(QXActionAssessInit(&container), 0);
  sysroot->ClearLog();
  ActionResult result = StaleResult();
  EXPECT_EQ(QXActionAssessProcess(container, nullptr, kFrame, kFrame, 0, 0, 8, 8, 0, 1, &result),
            -1);
  const std::vector<std::string> lines = sysroot->LogLines();
  // One line each from the engine, the container and the API, in that order. The first is the one
  // parsed below.
  ASSERT_EQ(lines.size(), 3u);
  int line = 0;
  int repeated = -1;
  // Reads one number from the log prefix and one from the message text. Comparing them with each
  // other, and not with a constant, keeps the test valid when the engine's source moves. Different
  // starting values keep unread numbers from passing as equal.
  ASSERT_EQ(std::sscanf(lines[0].c_str(),
                        "E/PXM.QxActionAssessment.ActionAssessment: [AlgoProcess  , %d] "
                        "AlgoProcess, %d: input parms error! pRgbU8((nil))",
                        &line, &repeated),
            2)
      << lines[0];
  EXPECT_EQ(line, repeated);
  EXPECT_EQ(QXActionAssessDeInit(container), 0);
}

TEST(EngineLifecycle, ResetAndDeInitWithoutASession) {
  auto sysroot = EngineSysroot::Grey(kInput, kInput);
  QXActAssessAlgo::ActionAssessment engine;
  // Before AlgoInit there are no buffers to prepare an input in.
  const std::vector<uint8_t> frame = GreyFrame(kFrame, kFrame, 90);
  const QXActAssessAlgo::EngineFrame engineFrame{frame.data(),   kFrame, kFrame,
                                                 {0, 0, 64, 64}, 0,      1};
  // 64 * 64 pixels of three bytes, 12288 in total. The cast comes first so that the product is
  // computed as size_t.
  std::vector<uint8_t> input(static_cast<size_t>(kInput) * kInput * 3);
  EXPECT_EQ(engine.PreProcess(engineFrame, input.data()), -1);
  EXPECT_EQ(Matching(*sysroot, "[PreProcess] mCropImage is nullptr").size(), 1u);

  QXActAssessAlgo::AlgoHandle* session = nullptr;
  ASSERT_EQ(engine.AlgoInit(&session), 0);
  ActionResult result = StaleResult();
  ASSERT_EQ(engine.AlgoProcess(session, engineFrame, &result), 0);
  sysroot->ClearLog();
  // A reset without a session clears nothing and keeps the window.
  EXPECT_EQ(engine.AlgoReset(nullptr), -1);
  // An NV12 image begins with its luma plane, so the first byte is the grey value 90 of the
  // processed frame. A reset that had cleared the buffer would leave 0.
  EXPECT_EQ(engine.Buffers().resized[0], 90);
  // This configuration has a window of one, which keeps no vector between frames.
  EXPECT_EQ(engine.Classifier().Window().size(), 0u);

  // A record without a manager: both messages, and the record is freed.
  auto* bare = static_cast<QXActAssessAlgo::AlgoHandle*>(std::calloc(1, 24));
  // The call fails, yet it still gives up the image buffers. The crop pointer is null without
  // dumps anyway, so the rotated buffer is the one that shows the release.
  EXPECT_EQ(engine.AlgoDeInit(bare), -1);
  EXPECT_EQ(engine.Buffers().crop, nullptr);
  EXPECT_EQ(engine.Buffers().rotated, nullptr);
  EXPECT_EQ(engine.AlgoDeInit(nullptr), -1);
  const std::vector<std::string> expected = {
      "E/PXM.QxActionAssessment.ActionAssessment: [AlgoReset    , ###] handle is nullptr",
      "E/PXM.QxActionAssessment.ActionAssessment: [HandleDestroy, ###] HandleDestroy input "
      "algoHandle->modelManager is (nil), error! ",
      "E/PXM.QxActionAssessment.ActionAssessment: [AlgoDeInit   , ###] HandleDestroy error",
      "E/PXM.QxActionAssessment.ActionAssessment: [AlgoDeInit   , ###] AlgoDeInit input error: "
      "handle[(nil)]",
  };
  EXPECT_EQ(testsupport::MaskLineNumbers(sysroot->LogLines()), expected);
  // After AlgoDeInit a reset finds no buffers.
  EXPECT_EQ(engine.AlgoReset(session), -1);
  EXPECT_EQ(Matching(*sysroot, "memset_s mCropImage fail").size(), 1u);
  // AlgoDeInit was not called with this session, so it has to be released by hand, or its manager,
  // model and tensor buffers would leak.
  QXActAssessAlgo::ActionAssessment::FreeAlgoHandle(&session);
}

TEST(ModelSession, FreeAlgoHandleWithoutTensorBuffers) {
  auto sysroot = EngineSysroot::Grey(kInput, kInput);
  ModelManagerConfig config{};
  config.mode = 1;
  config.instances = 1;
  // Zeroed memory leaves both tensor buffers null while the manager added next is real, a state a
  // start can reach when it stops before the buffers exist.
  auto* handle = static_cast<QXActAssessAlgo::AlgoHandle*>(std::calloc(1, 24));
  handle->modelManager = NNModelManagerCreateWithConfig(&config);
  ASSERT_NE(handle->modelManager, nullptr);
  // Takes the address of the pointer and sets it to null, so the caller is not left with a pointer
  // to freed memory.
  QXActAssessAlgo::ActionAssessment::FreeAlgoHandle(&handle);
  EXPECT_EQ(handle, nullptr);
  // The full log: the unload step runs although no model was loaded, and the missing buffers
  // produce no message.
  const std::vector<std::string> expected = {
      "I/PXM.QxActionAssessment.ActionAssessment: [FreeAlgoHandl, ###] Enter FreeAlgoHandle !!!",
      "I/PXM.QxActionAssessment.ActionAssessment: [FreeAlgoHandl, ###] Enter NNModelUnload !!!",
      "I/PXM.QxActionAssessment.ActionAssessment: [FreeAlgoHandl, ###] Exit NNModelUnload !!!",
      "I/PXM.QxActionAssessment.ActionAssessment: [FreeAlgoHandl, ###] Exit FreeAlgoHandle !!!",
  };
  EXPECT_EQ(testsupport::MaskLineNumbers(sysroot->LogLines()), expected);
}

struct Dequantisation {
  const char* name;
  // Selects how the bytes are read: 255 means one byte per value, 65535 two. The other values
  // tested give zeros.
  int32_t maxBit;
  int32_t offset;
  float scale;
  std::vector<uint16_t> q;
  // Each value is (q - offset) * scale. For EightBit, q = 255 gives (255 - 128) * 0.5 = 63.5, and
  // for NegativeOffset, q = 5 gives (5 + 10) * 2 = 30.
  std::vector<float> expected;
};

// Test names show the case, not its bytes.
void PrintTo(const Dequantisation& c, std::ostream* os) { *os << c.name; }

class TfNToFloatCase : public ::testing::TestWithParam<Dequantisation> {};

TEST_P(TfNToFloatCase, DequantisesByMaxBit) {
  const Dequantisation& c = GetParam();
  std::vector<uint8_t> bytes;
  for (uint16_t q : c.q) {
    // Sixteen-bit values are laid out low byte first: 36864 is 0x9000 and becomes 0x00, 0x90. For
    // the other settings the value is stored as a single byte.
    if (c.maxBit == 65535) {
      bytes.push_back(static_cast<uint8_t>(q & 0xFF));
      bytes.push_back(static_cast<uint8_t>(q >> 8));
    } else {
      bytes.push_back(static_cast<uint8_t>(q));
    }
  }
  // Prefilled with 99 so that the cases expecting zeros prove that the function writes them and
  // does not just leave the output alone.
  std::vector<float> out(c.q.size(), 99.0f);
  // The count is the number of values, not of bytes, so the sixteen-bit case passes 4 for 8 bytes.
  // The return code is 0 even for a MaxBit that gives zeros.
  EXPECT_EQ(
      QXActAssessAlgo::ActionAssessment::TfNToFloat(
          out.data(), bytes.data(), c.offset, static_cast<int32_t>(c.q.size()), c.maxBit, c.scale),
      0);
  // Exact comparison is possible because the scales are powers of two and the values are small
  // enough for a float to hold them without rounding.
  EXPECT_EQ(out, c.expected);
}

// 256 and 65536 lie one above the two accepted settings and still give zeros, so MaxBit is matched
// exactly and not treated as a range.
INSTANTIATE_TEST_SUITE_P(
    MaxBits, TfNToFloatCase,
    ::testing::Values(
        // An offset of 128.7 in the configuration reaches this as 128.
        Dequantisation{"EightBit", 255, 128, 0.5f, {0, 128, 255}, {-64.0f, 0.0f, 63.5f}},
        Dequantisation{"SixteenBit",
                       65535,
                       32768,
                       1.0f / 4096.0f,
                       {0, 32768, 65535, 36864},
                       {-8.0f, 0.0f, 65535.0f / 4096.0f - 8.0f, 1.0f}},
        Dequantisation{"NegativeOffset", 255, -10, 2.0f, {0, 5}, {20.0f, 30.0f}},
        Dequantisation{"MaxBitZero", 0, 128, 0.5f, {1, 2, 3}, {0.0f, 0.0f, 0.0f}},
        Dequantisation{"MaxBit256", 256, 0, 1.0f, {1, 2}, {0.0f, 0.0f}},
        Dequantisation{"MaxBit65536", 65536, 0, 1.0f, {1, 2}, {0.0f, 0.0f}},
        Dequantisation{"MaxBitNegative", -1, 0, 1.0f, {7}, {0.0f}}),
    [](const ::testing::TestParamInfo<Dequantisation>& info) { return info.param.name; });

TEST(ModelSession, MaxBitZeroGivesZeroFeatures) {
  // MaxBit absent (0): every output value dequantises to 0, the window
  // average is 0 and nothing is ever a candidate.
  qxnn::EngineConfig config = qxnn::GreyRecipeConfig(kInput, kInput);
  config.maxBit = 0;
  const qxnn::GreyRecipe recipe;
  EngineSysroot sysroot(config, qxnn::GreyRecipeModel(recipe, kInput, kInput),
                        qxnn::GreyRecipeTextFeatures(recipe));
  void* container = nullptr;
  ASSERT_EQ(QXActionAssessInit(&container), 0);
  ActionResult result = StaleResult();
  // Luma 235 makes category 0 win under the regular settings, so the missing candidate here is due
  // to MaxBit alone.
  ASSERT_EQ(ProcessGrey(container, 235, 1, &result), 0);
  EXPECT_EQ(enginetest::FirstEntry(result).bmID, -1);
  // All six scores are logged as zero on a single line, which shows that the frame did reach the
  // classification and was not dropped earlier.
  EXPECT_EQ(Matching(sysroot,
                     "Catogery Confidence:  0.000000 0.000000 0.000000 0.000000 "
                     "0.000000 0.000000")
                .size(),
            1u);
  EXPECT_EQ(QXActionAssessDeInit(container), 0);
}

}  // namespace
