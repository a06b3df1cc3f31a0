// PreProcess: geometry, placement, refusals and dumps, and the model input
// held byte for byte against the specified chain composed from the image
// utilities' reference forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "common/TestSupport.h"

namespace {

using enginetest::PreparedEngine;
using enginetest::RandomFrame;
using enginetest::ReferenceInput;

// These go only to ReferenceInput, never to the engine through RunPreProcess, so the byte
// comparisons hold only while the engine normalises with matching values.
constexpr float kMean[3] = {122.770935f, 116.746010f, 104.093735f};
constexpr float kStd[3] = {68.5005341f, 66.6321564f, 70.3231659f};
// Fills the input before each run. Being non-zero, it shows up in a margin the engine failed to
// clear, and it proves that a refused call wrote nothing.
constexpr uint8_t kStale = 0xA5;

// Right and bottom are exclusive: {0, 0, 300, 500} is 300 x 500 pixels, and 1920 is a valid right
// edge in a 1920-wide frame.
struct Box {
  int left;
  int top;
  int right;
  int bottom;
};

// Width and height are passed on as given, separately from the frame's bytes, so a caller can
// announce a size the engine must refuse. The return code goes out through result because the
// input buffer matters after a failure too.
std::vector<uint8_t> RunPreProcess(PreparedEngine& engine, const std::vector<uint8_t>& frame,
                                   int width, int height, const Box& box, int angle,
                                   int32_t* result, int frameNum = 7) {
  std::vector<uint8_t> input(static_cast<size_t>(engine->mInputWidth) * engine->mInputHeight * 3,
                             kStale);
  *result = engine->PreProcess(frame.data(), width, height, box.left, box.top, box.right,
                               box.bottom, angle, input.data(), frameNum);
  return input;
}

// The first byte offset where two images differ, or -1.
long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Images of different size count as differing at offset 0, so a caller expecting -1 still fails.
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return -1;
}

// Checks columns [x0, x1) of rows [y0, y1) at three interleaved bytes per pixel. With a width of
// 224, row 1 from column 45 starts at byte 3 * (224 + 45) = 807. An empty range gives true, which
// lets cases without a margin use the same checks.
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

// Expected values follow from the box. Edges are rounded down to even numbers: {101, 51, 400, 350}
// crops 300 x 300 at (100, 50). For a 300 x 500 box on a 224 x 224 input the scale is 224 / 500 =
// 0.448, giving 134 x 224 with the fraction of 134.4 dropped. The left margin is (224 - 134) / 2 =
// 45, so the image spans columns 45 to 178. It is centred across but starts at row 0.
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

class PreProcessGeometry : public ::testing::TestWithParam<GeometryCase> {};

// Checks the geometry the engine keeps in its members first, then the placement in the input, then
// each byte. The earlier checks tell a wrong crop or margin apart from wrong pixel arithmetic.
TEST_P(PreProcessGeometry, ScalesRotatesAndPlacesTheBox) {
  const GeometryCase& c = GetParam();
  const int width = 1280;
  const int height = 720;
  const std::vector<uint8_t> frame = RandomFrame(width, height, 11);
  PreparedEngine engine(c.inputWidth, c.inputHeight);
  int32_t result = -2;
  const std::vector<uint8_t> input =
      RunPreProcess(engine, frame, width, height, c.box, c.angle, &result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(engine->mCropX, c.cropX);
  EXPECT_EQ(engine->mCropY, c.cropY);
  EXPECT_EQ(engine->mResizeWidth, c.resizeWidth);
  EXPECT_EQ(engine->mResizeHeight, c.resizeHeight);
  // The left margin, right margin and bottom strip must have been cleared, since the buffer
  // started out filled with kStale.
  EXPECT_TRUE(RegionIsZero(input, c.inputWidth, 0, c.imageX0, 0, c.inputHeight));
  EXPECT_TRUE(RegionIsZero(input, c.inputWidth, c.imageX1, c.inputWidth, 0, c.inputHeight));
  EXPECT_TRUE(RegionIsZero(input, c.inputWidth, 0, c.inputWidth, c.imageRows, c.inputHeight));
  // The outermost image columns must hold something other than zero. Together with the margin
  // checks this pins both side edges to the exact column; an image one column too narrow would
  // otherwise pass.
  EXPECT_FALSE(RegionIsZero(input, c.inputWidth, c.imageX0, c.imageX0 + 1, 0, c.imageRows));
  EXPECT_FALSE(RegionIsZero(input, c.inputWidth, c.imageX1 - 1, c.imageX1, 0, c.imageRows));
  // On failure the printed offset locates the pixel: 807 in a 224-wide input is pixel 269, which
  // is row 1, column 45, first channel.
  EXPECT_EQ(
      FirstDifference(input, ReferenceInput(frame.data(), width, height, c.box.left, c.box.top,
                                            c.box.right, c.box.bottom, c.angle, c.inputWidth,
                                            c.inputHeight, kMean, kStd, -2.0f, 2.5f)),
      -1);
}

// The scale is chosen before the turn. In LandscapeTurnedOntoShortInput the 500 x 300 box becomes
// 224 x 134, then 134 x 224 once turned, and only 160 of those rows fit. In OddMargin, (225 - 134)
// / 2 gives 45 on the left and leaves 46 on the right. The case name becomes part of the test
// name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Boxes, PreProcessGeometry,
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

TEST(PreProcessAngle, UnrecognisedAngleGivesTheUnturnedInput) {
  const std::vector<uint8_t> frame = RandomFrame(1280, 720, 5);
  PreparedEngine engine(224, 224);
  int32_t r0 = -2;
  int32_t r45 = -2;
  // The 400 x 240 box is not square, so a quarter turn would change the image's outline as well as
  // its pixels.
  const Box box{10, 20, 410, 260};
  const std::vector<uint8_t> upright = RunPreProcess(engine, frame, 1280, 720, box, 0, &r0);
  const std::vector<uint8_t> unknown = RunPreProcess(engine, frame, 1280, 720, box, 45, &r45);
  ASSERT_EQ(r0, 0);
  ASSERT_EQ(r45, 0);
  EXPECT_EQ(FirstDifference(upright, unknown), -1);
}

// Every box, angle and input size against the composition with a crop buffer
// as large as the box, including boxes far larger than the 640 x 480 crop
// buffer; one engine serves all cases, so nothing may carry over.
struct InputSize {
  int width;
  int height;
};

// Test names show the case, not its bytes.
void PrintTo(const InputSize& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class PreProcessIdentity : public ::testing::TestWithParam<InputSize> {};

// Runs nine boxes at four angles, 36 calls on one engine. A mismatch can therefore come from what
// an earlier call left behind, not just from the box named in the trace.
TEST_P(PreProcessIdentity, MatchesTheCropScaleConvertRotateChain) {
  const int width = 1920;
  const int height = 1080;
  const std::vector<uint8_t> frame = RandomFrame(width, height, 2024);
  const InputSize size = GetParam();
  PreparedEngine engine(size.width, size.height);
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
    // Going through all angles per box makes the image swap between upright and turned dimensions
    // from one call to the next.
    for (int angle : {0, 90, 180, 270}) {
      // All combinations share one test body, so the trace is what tells which of them failed.
      SCOPED_TRACE("box (" + std::to_string(box.left) + ", " + std::to_string(box.top) + ", " +
                   std::to_string(box.right) + ", " + std::to_string(box.bottom) + ") angle " +
                   std::to_string(angle));
      int32_t result = -2;
      const std::vector<uint8_t> input =
          RunPreProcess(engine, frame, width, height, box, angle, &result);
      // An unexpected refusal ends the test for this input size, while a pixel mismatch below lets
      // the remaining combinations run.
      ASSERT_EQ(result, 0);
      EXPECT_EQ(
          FirstDifference(input, ReferenceInput(frame.data(), width, height, box.left, box.top,
                                                box.right, box.bottom, angle, size.width,
                                                size.height, kMean, kStd, -2.0f, 2.5f)),
          -1);
    }
  }
}

// The sizes cover square, wide, tall, odd-width and very small inputs, and one as large as the
// crop buffer.
INSTANTIATE_TEST_SUITE_P(InputSizes, PreProcessIdentity,
                         ::testing::Values(InputSize{224, 224}, InputSize{224, 160},
                                           InputSize{160, 224}, InputSize{225, 224},
                                           InputSize{70, 46}, InputSize{640, 480}),
                         [](const ::testing::TestParamInfo<InputSize>& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

TEST(PreProcessFrame, OddHeightFrameIsReadWithinItsBytes) {
  // 640 x 361: the last luma row has no chroma row; the even crop height never
  // reaches it, and the frame buffer is exactly (640 * 361 * 3) / 2 bytes.
  const int width = 640;
  const int height = 361;
  // The 640 * 361 = 231040 luma bytes are followed by 115520 chroma bytes, which is 180.5 rows of
  // 640. A crop that used row 360 would need a 181st chroma row and run past the end.
  const std::vector<uint8_t> frame = RandomFrame(width, height, 3);
  PreparedEngine engine(224, 224);
  // The first two boxes end at the odd last row, which rounds down to 360. The third has an odd
  // origin and ends at 360 already.
  for (const Box& box : {Box{0, 300, 640, 361}, Box{0, 0, 640, 361}, Box{5, 1, 600, 360}}) {
    int32_t result = -2;
    const std::vector<uint8_t> input =
        RunPreProcess(engine, frame, width, height, box, 90, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(FirstDifference(
                  input, ReferenceInput(frame.data(), width, height, box.left, box.top, box.right,
                                        box.bottom, 90, 224, 224, kMean, kStd, -2.0f, 2.5f)),
              -1);
  }
}

// The size is what PreProcess is told and may be zero or negative. The reason is matched as a
// substring, so it need only be the start of the logged text.
struct RefusalCase {
  const char* name;
  int width;
  int height;
  Box box;
  const char* reason;
};

// Test names show the case, not its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class PreProcessRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PreProcessRefusal, LogsTheBoxAndTheFrameAndFails) {
  const RefusalCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string log = dir.File("log.txt");
  testsupport::ScopedEnv logEnv("QXAA_LOG_FILE", log);
  // A frame cannot be generated with a zero or negative side, so 2 stands in for it. PreProcess
  // still receives the original size: ZeroWidthFrame has a 2 x 480 buffer but passes width 0.
  const int frameWidth = c.width > 0 ? c.width : 2;
  const int frameHeight = c.height > 0 ? c.height : 2;
  const std::vector<uint8_t> frame = RandomFrame(frameWidth, frameHeight, 9);
  PreparedEngine engine(224, 224);
  int32_t result = 0;
  const std::vector<uint8_t> input =
      RunPreProcess(engine, frame, c.width, c.height, c.box, 0, &result);
  EXPECT_EQ(result, -1);
  // For PastRightEdge this reads "box (600, 0, 642, 100) refused for the 640 x 480 frame: the box
  // reaches outside".
  const std::string expected =
      "box (" + std::to_string(c.box.left) + ", " + std::to_string(c.box.top) + ", " +
      std::to_string(c.box.right) + ", " + std::to_string(c.box.bottom) + ") refused for the " +
      std::to_string(c.width) + " x " + std::to_string(c.height) + " frame: " + c.reason;
  const std::vector<std::string> lines = testsupport::ReadLines(log);
  // Exactly one line also means that preparing the engine logs nothing, as the log is redirected
  // before the engine is built. The assertion protects the lines[0] accesses below.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("E/PXM.QxActionAssessment.ActionAssessment: [PreProcess   ,"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
  // A refusal must come before the first write, so the whole input still holds the fill value.
  EXPECT_EQ(input, std::vector<uint8_t>(input.size(), kStale));
}

// One-pixel boxes vanish because 100 and 101 both round down to 100. PastBottomEdge shows that the
// given edges are tested, not the rounded ones: 481 would round to 480 and fit. ScalesToNothing
// has a scale of 224 / 480, which turns a width of 2 into 0.93 and so into no column at all.
INSTANTIATE_TEST_SUITE_P(
    Boxes, PreProcessRefusal,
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
        RefusalCase{"ScalesToNothing", 640, 480, {0, 0, 2, 480}, "the box scales to an empty"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(PreProcessBuffers, MissingBufferIsNamed) {
  testsupport::TempDir dir;
  const std::string log = dir.File("log.txt");
  testsupport::ScopedEnv logEnv("QXAA_LOG_FILE", log);
  const std::vector<uint8_t> frame = RandomFrame(640, 480, 1);
  struct Missing {
    // A pointer to member lets one loop clear a different buffer of the engine in each pass.
    uint8_t* QXActAssessAlgo::OrvikAlgoBase::*member;
    const char* message;
  };
  const Missing cases[] = {
      {&QXActAssessAlgo::OrvikAlgoBase::mCropImage, "[PreProcess] mCropImage is nullptr"},
      {&QXActAssessAlgo::OrvikAlgoBase::mResizedNV12Image,
       "[PreProcess] mResizedNV12Image is nullptr"},
      {&QXActAssessAlgo::OrvikAlgoBase::mRGBImage, "[PreProcess] mRGBImage is nullptr"},
      {&QXActAssessAlgo::OrvikAlgoBase::mRotateImage, "[PreProcess] mRotateImage is nullptr"},
  };
  for (const Missing& missing : cases) {
    // Emptying the log for each pass keeps the count of one line below true for every case.
    testsupport::WriteTextFile(log, "");
    PreparedEngine engine(224, 224);
    uint8_t* kept = engine.engine().*missing.member;
    engine.engine().*missing.member = nullptr;
    int32_t result = 0;
    // The box and frame are valid, so the missing buffer is the sole reason to fail. The angle is
    // 0, yet a missing mRotateImage must still be refused.
    RunPreProcess(engine, frame, 640, 480, Box{0, 0, 100, 100}, 0, &result);
    // The pointer goes back before the checks, because a failing ASSERT returns at once and the
    // engine would then be destroyed without its buffer.
    engine.engine().*missing.member = kept;
    EXPECT_EQ(result, -1);
    const std::vector<std::string> lines = testsupport::ReadLines(log);
    ASSERT_EQ(lines.size(), 1u) << missing.message;
    EXPECT_NE(lines[0].find(missing.message), std::string::npos) << lines[0];
  }
}

}  // namespace
