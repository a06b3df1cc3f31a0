// The engine with every switch on: dumps, debug messages, time lines and
// trace sections. The switches are read once per process, so this program
// turns them on before its first test runs (no forked children, which keeps
// the tests runnable under user-mode emulation).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "common/TestSupport.h"
#include "diag/PropertySwitches.h"
#include "engine/ActionAssessAPI.h"
#include "imgproctest/ModelInputReference.h"
#include "platform/AndroidTrace.h"
#include "records/ActionResult.h"

namespace {

using enginetest::EngineSysroot;
using enginetest::RandomFrame;

// Writes a property file that turns the switches on and points the process at it and at a trace
// file, both in one temporary directory that lives as long as the object. TraceLines reads the
// whole trace file at each call, so a test that wants only its own events must note the line count
// first.
class SwitchesOn {
 public:
  SwitchesOn() : mProperties(mDir.File("switches.txt")), mTrace(mDir.File("trace.txt")) {
    testsupport::WriteTextFile(mProperties,
                               "vendor.camera.pxm.actionassess.dumpfile.enable=1\n"
                               "vendor.camera.pxm.actionassess.debuglog.enable=1\n"
                               "vendor.camera.pxm.actionassess.time.enable=1\n"
                               "vendor.camera.pxm.actionassess.systrace.enable=1\n"
                               "debug.atrace.tags.enableflags=0x400\n");
    // Both variables must be set before the two calls below: what is read once per process would
    // otherwise keep the values found without these files.
    setenv("QXAA_PROPERTIES", mProperties.c_str(), 1);
    setenv("QXAA_TRACE_FILE", mTrace.c_str(), 1);
    diag::GetPropertySwitches();
    atrace_setup();
  }
  std::vector<std::string> TraceLines() const { return testsupport::ReadLines(mTrace); }

 private:
  // Must stay the first member: members are initialised in declaration order, and both paths below
  // are built from this directory.
  testsupport::TempDir mDir;
  std::string mProperties;
  std::string mTrace;
};

// Constructed during static initialisation, so its constructor has finished before main starts and
// a test body can run.
const SwitchesOn gSwitchesOn;

// Backs up the other tests: if something had read the properties before the file was in place,
// this test fails and explains their failures.
TEST(SwitchesOn, AreOn) {
  const diag::PropertySwitches* switches = diag::GetPropertySwitches();
  EXPECT_TRUE(switches->dumpFileEnable && switches->debugLogEnable && switches->timeEnable &&
              switches->systraceEnable);
}

// Frame pixels, with right and bottom exclusive: {0, 0, 300, 500} is 300 wide and 500 high.
struct Box {
  int left;
  int top;
  int right;
  int bottom;
};

// With the dump switch on every intermediate image is written and the model
// input is the one of crop, resize, convert, turn and place, as with dumps
// off.
struct DumpCase {
  const char* name;
  Box box;
  int angle;
  // False where the crop dump is expected to be left out with a warning; the later images are
  // expected in either case.
  bool cropDumped;
};

// Test names show the case, not its bytes.
void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class PreProcessDumps : public ::testing::TestWithParam<DumpCase> {};

TEST_P(PreProcessDumps, WritesEveryStepAndTheSameInput) {
  const DumpCase& c = GetParam();
  const int width = 1280;
  const int height = 720;
  const int frameNum = 42;
  testsupport::TempDir sysroot;
  testsupport::ScopedEnv sysrootEnv("QXAA_SYSROOT", sysroot.path());
  const std::string log = sysroot.File("log.txt");
  testsupport::ScopedEnv logEnv("QXAA_LOG_FILE", log);
  // The test makes this directory before the run, because the dumps fail when it does not exist.
  const std::string dumpDir = sysroot.path() + "/data/vendor/camera/img/actionassess/";
  testsupport::MakeDirectories(dumpDir);

  const std::vector<uint8_t> frame = RandomFrame(width, height, 77);
  const imgproc::Frame subject{frame.data(), width,
                               height,       {c.box.left, c.box.top, c.box.right, c.box.bottom},
                               c.angle,      frameNum};
  imgproctest::ModelInputRunner runner(imgproctest::DefaultFormat(224, 224));
  // Starts at a value other than 0, so a run that never sets it cannot pass the check below.
  int32_t result = -2;
  const std::vector<uint8_t> input = runner.Run(subject, true, &result);
  ASSERT_EQ(result, 0);
  const std::vector<uint8_t> expected =
      imgproctest::ReferenceInput(subject, imgproctest::DefaultFormat(224, 224));
  EXPECT_EQ(input, expected);

  // Left and top are rounded down to even, then the size is too, as NV12 shares one chroma pair
  // between 2 x 2 pixels. For Upright, left 101 becomes 100 and 400 - 100 gives 300; top 51
  // becomes 50 and the height is 300 as well, so the dump holds 300 * 300 * 3 / 2 = 135000 bytes.
  const int cropW = ((c.box.right - (c.box.left / 2) * 2) / 2) * 2;
  const int cropH = ((c.box.bottom - (c.box.top / 2) * 2) / 2) * 2;
  EXPECT_EQ(testsupport::ReadBinaryFile(dumpDir + "inImage.yuv"), frame);
  const std::vector<uint8_t> crop = testsupport::ReadBinaryFile(dumpDir + "cropImage.yuv");
  bool warned = false;
  // A line counts only if the warning tag stands at its very start (find returns 0) and it names
  // the crop file.
  for (const std::string& line : testsupport::ReadLines(log)) {
    warned = warned || (line.find("W/PXM.QxActionAssessment.ActionAssessment") == 0 &&
                        line.find("cropImage.yuv not written") != std::string::npos);
  }
  if (c.cropDumped) {
    EXPECT_EQ(crop.size(), static_cast<size_t>(cropW) * cropH * 3 / 2);
    EXPECT_FALSE(warned);
  } else {
    EXPECT_TRUE(crop.empty());
    EXPECT_TRUE(warned);
  }
  EXPECT_FALSE(testsupport::ReadBinaryFile(dumpDir + "resizedNV12.yuv").empty());
  const std::string number = std::to_string(frameNum);
  EXPECT_FALSE(testsupport::ReadBinaryFile(dumpDir + "mRGBImage_" + number + ".bmp").empty());
  EXPECT_FALSE(testsupport::ReadBinaryFile(dumpDir + "mRotateImage_" + number + ".bmp").empty());
  // The last dump is the model input itself, stored as a 224 x 224 BMP.
  const std::vector<uint8_t> placed = testsupport::ReadBinaryFile(
      dumpDir + "dst_rotate" + std::to_string(c.angle) + "_" + number + ".bmp");
  // 54 bytes of BMP headers, then the pixels. A row of 224 * 3 = 672 bytes is already a multiple
  // of 4, so the format adds no padding and the offsets below need none.
  ASSERT_EQ(placed.size(), 54u + 224u * 224u * 3u);
  for (int y = 0; y < 224; ++y) {
    for (int x = 0; x < 224; ++x) {
      // BMP rows run from the bottom up: row 0 of the tensor is the last in the file, at 54 + 223
      // * 672 = 149910. The three checks also swap the channels, since BMP stores blue first and
      // the tensor red first.
      const size_t file = 54 + (static_cast<size_t>(223 - y) * 224 + x) * 3;
      const size_t tensor = (static_cast<size_t>(y) * 224 + x) * 3;
      ASSERT_EQ(placed[file], expected[tensor + 2]) << x << "," << y;
      ASSERT_EQ(placed[file + 1], expected[tensor + 1]) << x << "," << y;
      ASSERT_EQ(placed[file + 2], expected[tensor]) << x << "," << y;
    }
  }
}

// Each quarter turn appears once, and Upright adds odd left and top edges to exercise the
// rounding.
INSTANTIATE_TEST_SUITE_P(
    Boxes, PreProcessDumps,
    ::testing::Values(DumpCase{"QuarterTurn", {0, 0, 300, 500}, 90, true},
                      DumpCase{"Upright", {101, 51, 400, 350}, 0, true},
                      DumpCase{"HalfTurn", {0, 0, 300, 500}, 180, true},
                      DumpCase{"CropLargerThanBuffer", {100, 0, 1100, 700}, 270, false}),
    [](const ::testing::TestParamInfo<DumpCase>& info) { return info.param.name; });

// The trace lines this process wrote since `from`, with the pid cut out:
// "B|name" and "E".
std::vector<std::string> TraceSince(size_t from) {
  std::vector<std::string> lines = gSwitchesOn.TraceLines();
  std::vector<std::string> events;
  // Cutting out "|pid" turns "B|4321|LoadConfig" into "B|LoadConfig" and "E|4321" into "E"; a line
  // without it is kept as it is.
  const std::string pid = "|" + std::to_string(getpid());
  for (size_t i = from; i < lines.size(); ++i) {
    std::string line = lines[i];
    const size_t at = line.find(pid);
    if (at != std::string::npos) line.erase(at, pid.size());
    events.push_back(line);
  }
  return events;
}

// Returns the labels in log order, which is the order in which the timed steps ended.
std::vector<std::string> TimeLabels(const EngineSysroot& sysroot) {
  std::vector<std::string> labels;
  for (const std::string& line : sysroot.LogLines()) {
    const size_t at = line.find("[Time] ");
    if (at == std::string::npos) continue;
    std::string label = line.substr(at + 7, 40);
    // Strips the padding of the 40-character label column. For a blank label find_last_not_of
    // returns npos, npos + 1 wraps to 0, and the label becomes empty.
    label.erase(label.find_last_not_of(' ') + 1);
    labels.push_back(label);
  }
  return labels;
}

TEST(EngineBrackets, EveryStepIsTimedAndTracedAndFailedStepsAreNotTimed) {
  auto sysroot = EngineSysroot::Grey(64, 64);
  // The trace file is shared by the whole process and is not cleared between tests, so events are
  // counted from this mark.
  size_t mark = gSwitchesOn.TraceLines().size();
  void* container = nullptr;
  ASSERT_EQ(QXActionAssessInit(&container), 0);
  EXPECT_EQ(TraceSince(mark),
            (std::vector<std::string>{"B|actionAssessment_Init", "B|LoadConfig", "E", "E"}));
  // The time line of a step is written when it ends, so the inner LoadConfig comes before the
  // outer init; the trace shows the same nesting by its begin events.
  EXPECT_EQ(TimeLabels(*sysroot),
            (std::vector<std::string>{"LoadConfig", "actionAssessment_Init"}));

  const std::vector<uint8_t> frame = enginetest::GreyFrame(128, 128, 200);
  QXActAssessAlgo::ActionResult result{};
  sysroot->ClearLog();
  mark = gSwitchesOn.TraceLines().size();
  ASSERT_EQ(
      QXActionAssessProcess(container, frame.data(), 128, 128, 0, 0, 128, 128, 90, 1, &result), 0);
  // Again in order of ending: _PreProcess follows its four image steps, _NetRun comes before the
  // _IpuProcessRun around it, and the whole call is last.
  const std::vector<std::string> steps = {
      "cropYUVImage",   "ResizeNV12",   "ConvertNV12ToRGB",
      "RotateRGB",      "_PreProcess",  "_NetRun",
      "_IpuProcessRun", "_PostProcess", "actionAssessment_Process"};
  EXPECT_EQ(TimeLabels(*sysroot), steps);
  // Nine begins and nine ends. The second "E" after RotateRGB closes _PreProcess, and the last one
  // closes the whole call.
  EXPECT_EQ(TraceSince(mark),
            (std::vector<std::string>{
                "B|actionAssessment_Process", "B|_PreProcess", "B|cropYUVImage", "E",
                "B|ResizeNV12", "E", "B|ConvertNV12ToRGB", "E", "B|RotateRGB", "E", "E",
                "B|_IpuProcessRun", "B|_NetRun", "E", "E", "B|_PostProcess", "E", "E"}));
  // The dump directory does not exist: the dumps fail, the frame does not.
  EXPECT_TRUE(sysroot->LogContains("WriteFile Failed!"));

  // A box that leaves no pixels: the sections close, nothing is timed.
  sysroot->ClearLog();
  mark = gSwitchesOn.TraceLines().size();
  // The box is 1 pixel wide, which rounds down to an even width of 0. The call fails inside
  // _PreProcess before the crop section opens, yet both open sections must still end, or later
  // traces would nest wrongly.
  ASSERT_EQ(QXActionAssessProcess(container, frame.data(), 128, 128, 0, 0, 1, 128, 0, 2, &result),
            -1);
  EXPECT_TRUE(TimeLabels(*sysroot).empty());
  EXPECT_EQ(TraceSince(mark),
            (std::vector<std::string>{"B|actionAssessment_Process", "B|_PreProcess", "E", "E"}));
  EXPECT_EQ(QXActionAssessDeInit(container), 0);
}

TEST(EngineDebugMessages, NameTheSessionAndTheFrame) {
  auto sysroot = EngineSysroot::Grey(64, 64);
  void* container = nullptr;
  ASSERT_EQ(QXActionAssessInit(&container), 0);
  // Taken from the model file in the sysroot, so the expected buffer size follows the model if its
  // writer changes.
  const size_t modelSize =
      testsupport::ReadBinaryFile(
          sysroot->HostPath(std::string(qxnn::kDefaultModelDir) + qxnn::kDefaultModelName))
          .size();
  const std::vector<uint8_t> frame = enginetest::GreyFrame(128, 128, 200);
  QXActAssessAlgo::ActionResult result{};
  ASSERT_EQ(QXActionAssessProcess(container, frame.data(), 128, 128, 0, 0, 128, 128, 0, 1, &result),
            0);
  ASSERT_EQ(QXActionAssessReset(container), 0);
  // The messages in the order of the calls above. The function column is 13 characters wide, so
  // QXActionAssessReset is cut and AlgoInit padded; "###" stands where MaskLineNumbers hid the
  // line number.
  const std::vector<std::string> expected = {
      "D/PXM.QxActionAssessment.ActionAssessment: [AlgoInit     , ###] Init mOutputResultMap: "
      "output : 512",
      "D/PXM.QxActionAssessment.ActionAssessment: [HandleCreate , ###] Buffer size : " +
          std::to_string(modelSize),
      "D/PXM.QxActionAssessment.ActionAssessment: [PreProcess   , ###] PreProcess: Input image "
      "info: [width = 128 | height = 128 | rotate = 0]",
      "D/PXM.QxActionAssessment.ActionAssessment: [PreProcess   , ###] dstCropWidth 128, "
      "dstCropHeight 128, mResizeWidth 64, mResizeHeight 64",
      "D/PXM.QxActionAssessment.ActionAssessment: [IpuProcessRun, ###] enter IpuProcessRun",
      "D/PXM.QxActionAssessment.ActionAssessAPI: [QXActionAsses, ###] QXActionAssessReset "
      "Sucess.",
  };
  const std::vector<std::string> lines = testsupport::MaskLineNumbers(sysroot->LogLines());
  // One pass that finds the expected messages as an ordered subsequence: other lines may come
  // between them, but a message out of order is not counted. On failure, next is the index of the
  // first one not found.
  size_t next = 0;
  for (const std::string& line : lines) {
    if (next < expected.size() && line == expected[next]) ++next;
  }
  EXPECT_EQ(next, expected.size()) << "missing: " << expected[std::min(next, expected.size() - 1)];
  // Checked apart from the list because the digits after "0." are left open; only the winning
  // index 0 and the start of the value are fixed.
  bool maxIndex = false;
  for (const std::string& line : lines) {
    maxIndex = maxIndex || line.find(
                               "[PostProcess  , ###] maxIndex 0, catogeryConf[maxIndex] "
                               "0.") != std::string::npos;
  }
  EXPECT_TRUE(maxIndex);
  EXPECT_EQ(QXActionAssessDeInit(container), 0);
}

}  // namespace
