// The model input of one frame: geometry, placement and refusals, and the
// input held byte for byte against crop, resize, convert, turn and place
// composed from the image utilities' reference forms, with the dumps on and
// off.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/Frames.h"
#include "common/TestSupport.h"
#include "diag/PropertySwitches.h"
#include "imgproc/ModelInput.h"
#include "imgproctest/ModelInputReference.h"

namespace {

using imgproc::Box;
using imgproc::Frame;
using imgproctest::DefaultFormat;
using imgproctest::ModelInputRunner;
using imgproctest::ReferenceInput;
using testsupport::RandomFrame;

constexpr uint8_t kStale = 0xA5;

Frame MakeFrame(const std::vector<uint8_t>& pixels, int width, int height, const Box& box,
                int angle, int number = 7) {
  return Frame{pixels.data(), width, height, box, angle, number};
}

// The first byte offset where two images differ, or -1.
long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return -1;
}

bool RegionIsZero(const std::vector<uint8_t>& input, int inputWidth, int x0, int x1, int y0,
                  int y1) {
  for (int y = y0; y < y1; ++y) {
    for (size_t i = 3 * (static_cast<size_t>(y) * inputWidth + x0);
         i < 3 * (static_cast<size_t>(y) * inputWidth + x1); ++i) {
      if (input[i] != 0) return false;
    }
  }
  return true;
}

// While alive, dump files land in a temporary sysroot and the log in a file
// of its own.
class DumpSandbox {
 public:
  DumpSandbox()
      : mSysroot("QXAA_SYSROOT", mDir.path()), mLog("QXAA_LOG_FILE", mDir.File("log.txt")) {
    testsupport::MakeDirectories(mDir.path() + "/data/vendor/camera/img/actionassess");
  }
  std::vector<std::string> LogLines() const { return testsupport::ReadLines(mDir.File("log.txt")); }

 private:
  testsupport::TempDir mDir;
  testsupport::ScopedEnv mSysroot;
  testsupport::ScopedEnv mLog;
};

struct GeometryCase {
  const char* name;
  Box box;
  int angle;
  int inputWidth;
  int inputHeight;
  int cropX;
  int cropY;
  int resizeWidth;   // after the rotation
  int resizeHeight;  // after the rotation
  int imageX0;       // input columns [imageX0, imageX1) and rows [0, imageRows) hold the image
  int imageX1;
  int imageRows;
};

// Test names show the case, not its bytes.
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class ModelInputGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(ModelInputGeometry, ScalesRotatesAndPlacesTheBox) {
  const GeometryCase& c = GetParam();
  const int width = 1280;
  const int height = 720;
  const std::vector<uint8_t> pixels = RandomFrame(width, height, 11);
  const Frame frame = MakeFrame(pixels, width, height, c.box, c.angle);
  imgproc::InputGeometry g;
  ASSERT_EQ(imgproc::ComputeInputGeometry(frame, c.inputWidth, c.inputHeight, g), nullptr);
  EXPECT_EQ(g.cropX, c.cropX);
  EXPECT_EQ(g.cropY, c.cropY);
  EXPECT_EQ(g.uprightWidth, c.resizeWidth);
  EXPECT_EQ(g.uprightHeight, c.resizeHeight);

  ModelInputRunner runner(DefaultFormat(c.inputWidth, c.inputHeight));
  int32_t result = -2;
  const std::vector<uint8_t> input = runner.Run(frame, false, &result);
  ASSERT_EQ(result, 0);
  EXPECT_TRUE(RegionIsZero(input, c.inputWidth, 0, c.imageX0, 0, c.inputHeight));
  EXPECT_TRUE(RegionIsZero(input, c.inputWidth, c.imageX1, c.inputWidth, 0, c.inputHeight));
  EXPECT_TRUE(RegionIsZero(input, c.inputWidth, 0, c.inputWidth, c.imageRows, c.inputHeight));
  EXPECT_FALSE(RegionIsZero(input, c.inputWidth, c.imageX0, c.imageX0 + 1, 0, c.imageRows));
  EXPECT_FALSE(RegionIsZero(input, c.inputWidth, c.imageX1 - 1, c.imageX1, 0, c.imageRows));
  EXPECT_EQ(
      FirstDifference(input, ReferenceInput(frame, DefaultFormat(c.inputWidth, c.inputHeight))),
      -1);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, ModelInputGeometry,
    ::testing::Values(
        // s = 0.74666667 fills the input completely.
        GeometryCase{
            "FillsInput", {101, 51, 400, 350}, 0, 224, 224, 100, 50, 224, 224, 0, 224, 224},
        // s = 0.448: 134 x 224, centred with 45 zero columns on each side.
        GeometryCase{"Portrait", {0, 0, 300, 500}, 0, 224, 224, 0, 0, 134, 224, 45, 179, 224},
        GeometryCase{
            "PortraitQuarterTurn", {0, 0, 300, 500}, 90, 224, 224, 0, 0, 224, 134, 0, 224, 134},
        // The turned 134 x 224 image is taller than the 224 x 160 input.
        GeometryCase{"LandscapeTurnedOntoShortInput",
                     {0, 0, 500, 300},
                     270,
                     224,
                     160,
                     0,
                     0,
                     134,
                     224,
                     45,
                     179,
                     160},
        GeometryCase{
            "UnknownAngleLikeZero", {0, 0, 300, 500}, 45, 224, 224, 0, 0, 134, 224, 45, 179, 224},
        // An odd difference leaves the right margin one column wider.
        GeometryCase{"OddMargin", {0, 0, 300, 500}, 0, 225, 224, 0, 0, 134, 224, 45, 179, 224},
        GeometryCase{
            "HalfTurnWithMargins", {0, 0, 300, 500}, 180, 224, 224, 0, 0, 134, 224, 45, 179, 224},
        // The box's odd edges are rounded to an even origin and size.
        GeometryCase{"OddEdges", {33, 17, 334, 318}, 0, 224, 224, 32, 16, 224, 224, 0, 224, 224}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

TEST(ModelInputAngle, UnrecognisedAngleGivesTheUnturnedInput) {
  const std::vector<uint8_t> pixels = RandomFrame(1280, 720, 5);
  ModelInputRunner runner(DefaultFormat(224, 224));
  int32_t r0 = -2;
  int32_t r45 = -2;
  const Box box{10, 20, 410, 260};
  const std::vector<uint8_t> upright = runner.Run(MakeFrame(pixels, 1280, 720, box, 0), false, &r0);
  const std::vector<uint8_t> unknown =
      runner.Run(MakeFrame(pixels, 1280, 720, box, 45), false, &r45);
  ASSERT_EQ(r0, 0);
  ASSERT_EQ(r45, 0);
  EXPECT_EQ(FirstDifference(upright, unknown), -1);
}

// Every box, angle and input size against the composition with a crop buffer
// as large as the box, including boxes far larger than the 640 x 480 crop
// buffer; one workspace serves all cases, so nothing may carry over.
struct InputSize {
  int width;
  int height;
};

// Test names show the case, not its bytes.
void PrintTo(const InputSize& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class ModelInputIdentity : public ::testing::TestWithParam<InputSize> {};

TEST_P(ModelInputIdentity, MatchesTheCropScaleConvertRotateChain) {
  const int width = 1920;
  const int height = 1080;
  const std::vector<uint8_t> pixels = RandomFrame(width, height, 2024);
  const InputSize size = GetParam();
  ModelInputRunner runner(DefaultFormat(size.width, size.height));
  const Box boxes[] = {
      {10, 20, 50, 90},         // small, upscaled
      {101, 51, 400, 350},      // square-ish
      {0, 0, 300, 500},         // portrait
      {0, 0, 500, 300},         // landscape
      {333, 177, 1001, 777},    // odd edges, 668 x 600: larger than the crop buffer
      {200, 100, 1400, 1000},   // 1200 x 900
      {0, 0, 1920, 1080},       // the whole frame
      {1500, 700, 1920, 1080},  // reaching the frame's right and bottom edges
      {641, 3, 700, 1077},      // a thin column
  };
  for (const Box& box : boxes) {
    for (int angle : {0, 90, 180, 270}) {
      SCOPED_TRACE("box (" + std::to_string(box.left) + ", " + std::to_string(box.top) + ", " +
                   std::to_string(box.right) + ", " + std::to_string(box.bottom) + ") angle " +
                   std::to_string(angle));
      const Frame frame = MakeFrame(pixels, width, height, box, angle);
      int32_t result = -2;
      const std::vector<uint8_t> input = runner.Run(frame, false, &result);
      ASSERT_EQ(result, 0);
      EXPECT_EQ(
          FirstDifference(input, ReferenceInput(frame, DefaultFormat(size.width, size.height))),
          -1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(InputSizes, ModelInputIdentity,
                         ::testing::Values(InputSize{224, 224}, InputSize{224, 160},
                                           InputSize{160, 224}, InputSize{225, 224},
                                           InputSize{70, 46}, InputSize{640, 480}),
                         [](const ::testing::TestParamInfo<InputSize>& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

// The direct writes onto the input and the full chain through the workspace
// (which the dumps take) give the same bytes, also where the upright image
// is exactly as wide or tall as the input or 1 or 2 pixels more, so that
// the centring truncates. The boxes are found by search for every input
// size, angle and excess.
struct Excess {
  int amount;  // uprightWidth - inputWidth, or uprightHeight - inputHeight
  bool taller;
};

// A box in a 1920 x 1080 frame whose upright image exceeds the input by
// `excess`, or false when no box up to the frame's size does.
bool FindBox(int inputWidth, int inputHeight, int angle, const Excess& excess, Box* box) {
  for (int w = 2; w <= 1800; w += 1) {
    for (int h : {w * 3 / 4, w * 4 / 3, w, w * 3 / 2, w * 2 / 3}) {
      if (h < 2 || h > 1000) continue;
      const Box candidate{60, 40, 60 + w, 40 + h};
      const Frame frame{nullptr, 1920, 1080, candidate, angle, 0};
      imgproc::InputGeometry g;
      if (imgproc::ComputeInputGeometry(frame, inputWidth, inputHeight, g) != nullptr) continue;
      const bool found = excess.taller ? g.uprightHeight - inputHeight == excess.amount
                                       : g.uprightWidth - inputWidth == excess.amount;
      if (found) {
        *box = candidate;
        return true;
      }
    }
  }
  return false;
}

// The route a frame takes, by its scaled and upright sizes and what the
// caller observes.
struct RouteCase {
  const char* name;
  int32_t resizeWidth;
  int32_t uprightWidth;
  int32_t uprightHeight;
  int32_t inputWidth;
  int32_t angle;
  bool dumps;
  bool observeSteps;
  imgproc::InputRoute route;
};

TEST(ModelInputRoute, FollowsTheGeometryDumpsAndObservedSteps) {
  using imgproc::InputRoute;
  const RouteCase cases[] = {
      {"upright, lying whole", 224, 224, 126, 224, 0, false, false, InputRoute::OnePass},
      {"quarter turn, lying whole", 126, 126, 224, 224, 90, false, false, InputRoute::OnePass},
      {"steps observed", 224, 224, 126, 224, 0, false, true, InputRoute::Direct},
      {"half turn", 224, 224, 126, 224, 180, false, false, InputRoute::Direct},
      {"row too wide for one pass", 2050, 2050, 126, 2050, 0, false, false, InputRoute::Direct},
      {"dumps", 224, 224, 126, 224, 270, true, false, InputRoute::Staged},
      {"wider than the input", 226, 226, 126, 224, 0, false, false, InputRoute::Staged},
      {"taller than the input", 224, 224, 226, 224, 0, false, true, InputRoute::Staged},
  };
  for (const RouteCase& c : cases) {
    imgproc::InputGeometry g{};
    g.resizeWidth = c.resizeWidth;
    g.uprightWidth = c.uprightWidth;
    g.uprightHeight = c.uprightHeight;
    g.inputWidth = c.inputWidth;
    g.inputHeight = 224;
    EXPECT_EQ(imgproc::ChooseInputRoute(g, c.angle, c.dumps, c.observeSteps), c.route) << c.name;
  }
}

TEST(ModelInputPaths, DirectWritesEqualTheFullChainWithDumpsOnAndOff) {
  const std::vector<uint8_t> pixels = RandomFrame(1920, 1080, 77);
  DumpSandbox sandbox;
  // Odd and even widths and heights; a quarter-turned image can exceed the
  // input's width by up to its height minus its width, and the other way
  // round, in steps of two (scaled sizes are even).
  const InputSize sizes[] = {{224, 224}, {223, 224}, {222, 224}, {224, 223},
                             {224, 222}, {161, 162}, {162, 161}, {160, 162}};
  const Excess excesses[] = {{0, false}, {1, false}, {2, false},  {0, true},
                             {1, true},  {2, true},  {-1, false}, {-2, false}};
  int quarterTurnWider[3] = {};
  int quarterTurnTaller[3] = {};
  for (const InputSize& size : sizes) {
    const imgproc::InputFormat format = DefaultFormat(size.width, size.height);
    ModelInputRunner runner(format);
    for (int angle : {0, 90, 180, 270}) {
      for (const Excess& excess : excesses) {
        Box box;
        if (!FindBox(size.width, size.height, angle, excess, &box)) continue;
        if ((angle == 90 || angle == 270) && excess.amount >= 0) {
          ++(excess.taller ? quarterTurnTaller : quarterTurnWider)[excess.amount];
        }
        SCOPED_TRACE("input " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                     " angle " + std::to_string(angle) + " excess " +
                     std::to_string(excess.amount) + (excess.taller ? " taller" : " wider"));
        const Frame frame = MakeFrame(pixels, 1920, 1080, box, angle);
        const std::vector<uint8_t> expected = ReferenceInput(frame, format);
        for (bool dumps : {false, true}) {
          int32_t result = -2;
          const std::vector<uint8_t> input = runner.Run(frame, dumps, &result);
          ASSERT_EQ(result, 0) << "dumps " << dumps;
          EXPECT_EQ(FirstDifference(input, expected), -1) << "dumps " << dumps;
        }
      }
    }
  }
  for (int excess = 0; excess <= 2; ++excess) {
    EXPECT_GT(quarterTurnWider[excess], 0) << "wider by " << excess;
    EXPECT_GT(quarterTurnTaller[excess], 0) << "taller by " << excess;
  }
}

// The input once reported wrong: 223 x 224 at 270 degrees, one column wider
// than the input after the turn.
TEST(ModelInputPaths, OddInputOneColumnNarrowerThanTheTurnedImage) {
  const imgproc::InputFormat format = DefaultFormat(223, 224);
  const std::vector<uint8_t> pixels = RandomFrame(1280, 720, 3);
  const Frame frame = MakeFrame(pixels, 1280, 720, Box{100, 100, 300, 400}, 270);
  imgproc::InputGeometry g;
  ASSERT_EQ(imgproc::ComputeInputGeometry(frame, format.width, format.height, g), nullptr);
  EXPECT_EQ(g.uprightWidth, 224);
  EXPECT_FALSE(g.FitsInput());
  ModelInputRunner runner(format);
  int32_t result = -2;
  const std::vector<uint8_t> input = runner.Run(frame, false, &result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(FirstDifference(input, ReferenceInput(frame, format)), -1);
}

TEST(ModelInputFrame, OddHeightFrameIsReadWithinItsBytes) {
  // 640 x 361: the last luma row has no chroma row; the even crop height never
  // reaches it, and the frame buffer is exactly (640 * 361 * 3) / 2 bytes.
  const int width = 640;
  const int height = 361;
  const std::vector<uint8_t> pixels = RandomFrame(width, height, 3);
  ModelInputRunner runner(DefaultFormat(224, 224));
  for (const Box& box : {Box{0, 300, 640, 361}, Box{0, 0, 640, 361}, Box{5, 1, 600, 360}}) {
    const Frame frame = MakeFrame(pixels, width, height, box, 90);
    int32_t result = -2;
    const std::vector<uint8_t> input = runner.Run(frame, false, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(FirstDifference(input, ReferenceInput(frame, DefaultFormat(224, 224))), -1);
  }
}

// With the step timers on (or the trace sections), the steps run one by one
// so that each is timed on its own; without dumps the converted or turned
// image still goes straight onto the input. That path, the one-pass path
// (neither switch on) and the dumps' full chain give the same bytes. The
// switches are read once per process, so the timed run is a child's.
TEST(ModelInputPaths, StepsTimedOneByOneGiveTheOnePassBytes) {
  const std::vector<uint8_t> pixels = RandomFrame(1920, 1080, 41);
  const Box boxes[] = {
      {10, 20, 50, 90}, {0, 0, 300, 500}, {333, 177, 1001, 777}, {641, 3, 700, 1077}};
  const InputSize sizes[] = {{224, 224}, {70, 46}, {225, 224}};
  testsupport::PlatformSandbox sandbox;
  // A child forked after this process read the switches keeps the copy read
  // then: in a whole-program run (the CPU level shards) an earlier test may
  // have read them with the timers off.
  constexpr int kSwitchesReadBefore = 77;
  const int status = sandbox.Run("vendor.camera.pxm.actionassess.time.enable=1\n", [&] {
    if (!diag::GetPropertySwitches()->timeEnable) return kSwitchesReadBefore;
    int mismatches = 0;
    for (const InputSize& size : sizes) {
      const imgproc::InputFormat format = DefaultFormat(size.width, size.height);
      ModelInputRunner runner(format);
      runner.ObserveSteps(true);
      for (const Box& box : boxes) {
        for (int angle : {0, 90, 180, 270}) {
          const Frame frame = MakeFrame(pixels, 1920, 1080, box, angle);
          int32_t result = -2;
          const std::vector<uint8_t> input = runner.Run(frame, false, &result);
          if (result != 0 || FirstDifference(input, ReferenceInput(frame, format)) != -1) {
            ++mismatches;
          }
        }
      }
    }
    return mismatches == 0 ? 0 : 1;
  });
  if (status == kSwitchesReadBefore) GTEST_SKIP() << "the switches were read before the child";
  EXPECT_EQ(status, 0) << "the timed steps differ from the reference chain";
  // Each step was timed on its own.
  int timedConversions = 0;
  for (const std::string& line : sandbox.LogLines()) {
    if (line.find("ConvertNV12ToRGB") != std::string::npos) ++timedConversions;
  }
  EXPECT_EQ(timedConversions, 3 * 4 * 4);
}

struct RefusalCase {
  const char* name;
  int width;
  int height;
  Box box;
  const char* reason;
};

// Test names show the case, not its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ModelInputRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ModelInputRefusal, LogsTheBoxAndTheFrameAndFails) {
  const RefusalCase& c = GetParam();
  const testsupport::LogCapture log;
  const int frameWidth = c.width > 0 ? c.width : 2;
  const int frameHeight = c.height > 0 ? c.height : 2;
  const std::vector<uint8_t> pixels = RandomFrame(frameWidth, frameHeight, 9);
  ModelInputRunner runner(DefaultFormat(224, 224));
  int32_t result = 0;
  const std::vector<uint8_t> input =
      runner.Run(MakeFrame(pixels, c.width, c.height, c.box, 0), false, &result, kStale);
  EXPECT_EQ(result, -1);
  const std::string expected =
      "box (" + std::to_string(c.box.left) + ", " + std::to_string(c.box.top) + ", " +
      std::to_string(c.box.right) + ", " + std::to_string(c.box.bottom) + ") refused for the " +
      std::to_string(c.width) + " x " + std::to_string(c.height) + " frame: " + c.reason;
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("E/PXM.QxActionAssessment.ActionAssessment: [PreProcess   ,"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
  EXPECT_EQ(input, std::vector<uint8_t>(input.size(), kStale));
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, ModelInputRefusal,
    ::testing::Values(
        RefusalCase{"ZeroWidth", 640, 480, {100, 100, 100, 200}, "the box leaves no pixels"},
        RefusalCase{
            "OnePixelAtEvenLeft", 640, 480, {100, 100, 101, 200}, "the box leaves no pixels"},
        RefusalCase{
            "OnePixelAtEvenTop", 640, 480, {100, 100, 200, 101}, "the box leaves no pixels"},
        RefusalCase{"Inverted", 640, 480, {300, 100, 100, 200}, "the box leaves no pixels"},
        RefusalCase{"PastRightEdge", 640, 480, {600, 0, 642, 100}, "the box reaches outside"},
        RefusalCase{"PastBottomEdge", 640, 480, {0, 400, 100, 481}, "the box reaches outside"},
        RefusalCase{"NegativeLeft", 640, 480, {-2, 0, 100, 100}, "the box reaches outside"},
        RefusalCase{"NegativeTop", 640, 480, {0, -1, 100, 100}, "the box reaches outside"},
        RefusalCase{"ZeroWidthFrame", 0, 480, {0, 0, 100, 100}, "the frame size is not positive"},
        RefusalCase{
            "NegativeHeightFrame", 640, -5, {0, 0, 100, 100}, "the frame size is not positive"},
        RefusalCase{
            "OddWidthFrame", 641, 480, {0, 0, 100, 100}, "an NV12 frame needs an even width"},
        RefusalCase{"ScalesToNothing", 640, 480, {0, 0, 2, 480}, "the box scales to an empty"},
        // Edges at the 32-bit limits: no width or height computed from them
        // may wrap.
        RefusalCase{"LimitsInverted",
                    64,
                    48,
                    {2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1},
                    "the box reaches outside"},
        RefusalCase{
            "LeftBeyondTheFrame", 64, 48, {2147483647, 0, 10, 10}, "the box reaches outside"},
        RefusalCase{
            "TopBeyondTheFrame", 64, 48, {0, 2147483647, 10, 10}, "the box reaches outside"},
        RefusalCase{
            "RightAtTheLowerLimit", 64, 48, {0, 0, -2147483647 - 1, 10}, "the box reaches outside"},
        RefusalCase{"WholeRange",
                    64,
                    48,
                    {-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647},
                    "the box reaches outside"},
        RefusalCase{"EmptyAtTheRightEdge", 64, 48, {64, 0, 64, 48}, "the box leaves no pixels"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
