// What a caller or a device configuration can hand the built library beyond
// the usual: detector boxes anywhere in the 32-bit range and engine
// configurations with huge output shapes. Each case runs in a forked child
// (common/LibraryChild.h); a crash, a wrong result code, a changed caller
// record or memory left behind fails it. The heap is counted
// (HeapCounter.h), so Init's largest request is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "HeapCounter.h"
#include "LibraryCase.h"
#include "QxnnWriter.h"
#include "Replay.h"
#include "common/Frames.h"
#include "common/GuardedBuffer.h"
#include "common/TestSupport.h"

namespace {

using hardening::CallerFrame;
using hardening::Child;
using hardening::HasLine;
using hardening::InitLibrary;
using hardening::kError;
using hardening::kInitFailed;
using hardening::LibrarySysroot;

constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

const std::string kRefusalPrefix =
    "E/PXM.QxActionAssessment.ActionAssessment: [PreProcess   , ###] box (";
const std::string kEngineRunLine = "ActionAssessor input params";

std::string Describe(const replay::Box& box) {
  return "(" + std::to_string(box.left) + ", " + std::to_string(box.top) + ", " +
         std::to_string(box.right) + ", " + std::to_string(box.bottom) + ")";
}

// ---------------------------------------------------------------------------
// Detector boxes

// A grey NV12 frame of exactly width * height * 3 / 2 bytes that ends where
// an inaccessible page begins, so a read past its last byte faults at once.
testsupport::GuardedBuffer GuardedGreyFrame(int32_t width, int32_t height) {
  return testsupport::GuardedBuffer(testsupport::GreyFrame(width, height, 160),
                                    testsupport::GuardedPlacement::kEndAtGuard);
}

struct FrameSize {
  int32_t width;
  int32_t height;
};

struct BoxCase {
  const char* name;
  replay::Box (*make)(int32_t width, int32_t height);
};

void PrintTo(const FrameSize& frame, std::ostream* out) {
  *out << frame.width << " x " << frame.height;
}
void PrintTo(const BoxCase& box, std::ostream* out) { *out << box.name; }

// Boxes relative to the frame; on the smallest frames several of them shrink
// to one or no pixel, which the expectation below accounts for.
const BoxCase kBoxCases[] = {
    {"LimitsInvertedBoth",
     [](int32_t, int32_t) {
       return replay::Box{kIntMax, kIntMax, kIntMin, kIntMin, 2};
     }},
    {"LimitsSpanningTheFrame",
     [](int32_t, int32_t) {
       return replay::Box{kIntMin, kIntMin, kIntMax, kIntMax, 2};
     }},
    {"LimitsInvertedHorizontally",
     [](int32_t, int32_t h) {
       return replay::Box{kIntMax, 0, kIntMin, h, 2};
     }},
    {"LimitsInvertedVertically",
     [](int32_t w, int32_t) {
       return replay::Box{0, kIntMax, w, kIntMin, 2};
     }},
    {"LeftAtIntMin",
     [](int32_t w, int32_t h) {
       return replay::Box{kIntMin, 0, w / 2, h, 2};
     }},
    {"RightAtIntMax",
     [](int32_t w, int32_t h) {
       return replay::Box{w / 2, 0, kIntMax, h, 2};
     }},
    {"BeyondTheRightEdgeAtIntMax",
     [](int32_t, int32_t h) {
       return replay::Box{kIntMax - 1, 0, kIntMax, h, 2};
     }},
    {"AboveTheTopEdgeAtIntMin",
     [](int32_t w, int32_t) {
       return replay::Box{0, kIntMin, w, kIntMin + 1, 2};
     }},
    {"InvertedHorizontally",
     [](int32_t w, int32_t h) {
       return replay::Box{3 * w / 4, h / 4, w / 4, 3 * h / 4, 2};
     }},
    {"InvertedVertically",
     [](int32_t w, int32_t h) {
       return replay::Box{w / 4, 3 * h / 4, 3 * w / 4, h / 4, 2};
     }},
    {"InvertedBoth",
     [](int32_t w, int32_t h) {
       return replay::Box{3 * w / 4, 3 * h / 4, w / 4, h / 4, 2};
     }},
    {"ZeroWidth",
     [](int32_t w, int32_t h) {
       return replay::Box{w / 2, 0, w / 2, h, 2};
     }},
    {"ZeroHeight",
     [](int32_t w, int32_t h) {
       return replay::Box{0, h / 2, w, h / 2, 2};
     }},
    {"OnePixelAtAnEvenOrigin",
     [](int32_t w, int32_t h) {
       const int32_t x = w / 2 / 2 * 2;
       const int32_t y = h / 2 / 2 * 2;
       return replay::Box{x, y, x + 1, y + 1, 2};
     }},
    {"OnePixelAtAnOddOrigin",
     [](int32_t w, int32_t h) {
       const int32_t x = w / 2 / 2 * 2 + 1;
       const int32_t y = h / 2 / 2 * 2 + 1;
       return replay::Box{x, y, x + 1, y + 1, 2};
     }},
    {"OnePixelInTheLastCorner",
     [](int32_t w, int32_t h) {
       return replay::Box{w - 1, h - 1, w, h, 2};
     }},
    {"StraddlingTheLeftEdge",
     [](int32_t w, int32_t h) {
       return replay::Box{-7, h / 4, w / 2, 3 * h / 4, 2};
     }},
    {"StraddlingTheTopEdge",
     [](int32_t w, int32_t h) {
       return replay::Box{w / 4, -7, 3 * w / 4, h / 2, 2};
     }},
    {"StraddlingTheRightEdge",
     [](int32_t w, int32_t h) {
       return replay::Box{w / 2, h / 4, w + 7, 3 * h / 4, 2};
     }},
    {"StraddlingTheBottomEdge",
     [](int32_t w, int32_t h) {
       return replay::Box{w / 4, h / 2, 3 * w / 4, h + 7, 2};
     }},
    {"LeftOfTheFrame",
     [](int32_t w, int32_t h) {
       return replay::Box{-w, h / 4, -1, 3 * h / 4, 2};
     }},
    {"AboveTheFrame",
     [](int32_t w, int32_t h) {
       return replay::Box{w / 4, -h, 3 * w / 4, -1, 2};
     }},
    {"RightOfTheFrame",
     [](int32_t w, int32_t h) {
       return replay::Box{w + 1, h / 4, 2 * w, 3 * h / 4, 2};
     }},
    {"BelowTheFrame",
     [](int32_t w, int32_t h) {
       return replay::Box{w / 4, h + 1, 3 * w / 4, 2 * h, 2};
     }},
    {"ExactlyTheFrame",
     [](int32_t w, int32_t h) {
       return replay::Box{0, 0, w, h, 2};
     }},
    {"OnePixelBeyondEveryEdge",
     [](int32_t w, int32_t h) {
       return replay::Box{-1, -1, w + 1, h + 1, 2};
     }},
};

const FrameSize kFrameSizes[] = {{2, 2}, {64, 48}, {640, 480}, {1280, 720}, {1920, 1080}};

enum class BoxOutcome {
  kNotChosen,  // zero or negative area: the engine does not run, the frame succeeds
  kRuns,       // the engine runs on it and the frame succeeds
  kRefused,    // the engine refuses it and the frame fails
};

const char* OutcomeName(BoxOutcome outcome) {
  switch (outcome) {
    case BoxOutcome::kNotChosen:
      return "not chosen";
    case BoxOutcome::kRuns:
      return "runs";
    case BoxOutcome::kRefused:
      return "refused";
  }
  return "?";
}

// The box as the engine receives it with no margin: the margin step clamps
// the right and bottom edges to the frame size from above and the left and
// top edges to 0 from below, and nothing else.
replay::Box AfterMargin(const replay::Box& box, int32_t width, int32_t height) {
  replay::Box clamped = box;
  clamped.right = std::min(box.right, width);
  clamped.left = std::max(box.left, 0);
  clamped.top = std::max(box.top, 0);
  clamped.bottom = std::min(box.bottom, height);
  return clamped;
}

// A box whose area is not positive is never chosen. A chosen one is refused
// when an edge lies outside 0..width or 0..height once the margin is applied,
// or when no pixel is left after its left and top edges are rounded down to
// even and its width and height are rounded down to even.
BoxOutcome ExpectedOutcome(const replay::Box& box, int32_t width, int32_t height) {
  const int64_t boxWidth = static_cast<int64_t>(box.right) - box.left;
  const int64_t boxHeight = static_cast<int64_t>(box.bottom) - box.top;
  const bool positiveArea = (boxWidth > 0 && boxHeight > 0) || (boxWidth < 0 && boxHeight < 0);
  if (!positiveArea) return BoxOutcome::kNotChosen;
  const replay::Box b = AfterMargin(box, width, height);
  auto inside = [](int64_t edge, int64_t size) { return edge >= 0 && edge <= size; };
  if (!inside(b.left, width) || !inside(b.right, width) || !inside(b.top, height) ||
      !inside(b.bottom, height)) {
    return BoxOutcome::kRefused;
  }
  const int64_t cropWidth = (static_cast<int64_t>(b.right) - b.left / 2 * 2) / 2 * 2;
  const int64_t cropHeight = (static_cast<int64_t>(b.bottom) - b.top / 2 * 2) / 2 * 2;
  return cropWidth > 0 && cropHeight > 0 ? BoxOutcome::kRuns : BoxOutcome::kRefused;
}

class DetectorBoxTest : public ::testing::TestWithParam<std::tuple<FrameSize, BoxCase>> {};

// One frame with the box through Process, then a frame with the whole frame
// as the box: the first has the outcome the rule gives, the second works.
TEST_P(DetectorBoxTest, EitherRunsOrIsRefusedAndTheNextFrameWorks) {
  const FrameSize frame = std::get<0>(GetParam());
  const replay::Box box = std::get<1>(GetParam()).make(frame.width, frame.height);
  const BoxOutcome expected = ExpectedOutcome(box, frame.width, frame.height);
  SCOPED_TRACE("box " + Describe(box) + " on a " + std::to_string(frame.width) + " x " +
               std::to_string(frame.height) + " frame, expected: " + OutcomeName(expected));
  LibrarySysroot sysroot;
  std::string error;
  ASSERT_TRUE(sysroot.Write(&error)) << error;

  sysroot.Run("", [&](Child& c) {
    testsupport::GuardedBuffer pixels = GuardedGreyFrame(frame.width, frame.height);
    void* handle = nullptr;
    CHECK_EQ(c.checks, InitLibrary(c, &handle), 0);
    if (handle == nullptr) return;
    c.NewLogLines();

    CallerFrame caller(pixels.data(), frame.width, frame.height, box, 3);
    const ActionAssessProcessParams before = caller.params;
    const int32_t rc = c.api.process(handle, &caller.params, sizeof(caller.params));
    const std::vector<std::string> lines = c.NewLogLines();
    switch (expected) {
      case BoxOutcome::kNotChosen:
        CHECK_EQ(c.checks, rc, 0);
        c.checks.That(!HasLine(lines, kEngineRunLine), "the engine ran on an unchosen box",
                      __LINE__);
        break;
      case BoxOutcome::kRuns:
        CHECK_EQ(c.checks, rc, 0);
        c.checks.That(HasLine(lines, kEngineRunLine), "the engine did not run", __LINE__);
        c.checks.That(!HasLine(lines, kRefusalPrefix), "the box was refused", __LINE__);
        break;
      case BoxOutcome::kRefused: {
        CHECK_EQ(c.checks, rc, kError);
        const std::string frameText = ") refused for the " + std::to_string(frame.width) + " x " +
                                      std::to_string(frame.height) + " frame: ";
        bool refusalLogged = false;
        for (const std::string& line : lines) {
          refusalLogged = refusalLogged || (line.rfind(kRefusalPrefix, 0) == 0 &&
                                            line.find(frameText) != std::string::npos);
        }
        c.checks.That(refusalLogged, "no refusal message", __LINE__);
        // Only the first stage's sample flag may reach the record.
        ActionAssessProcessParams after = caller.params;
        after.isSampleFrame = before.isSampleFrame;
        CHECK_EQ(c.checks, after.bmScore, before.bmScore);
        CHECK_EQ(c.checks, int64_t{after.bmID}, int64_t{before.bmID});
        CHECK_EQ(c.checks, after.cls, before.cls);
        CHECK_EQ(c.checks, after.clsConf[0], before.clsConf[0]);
        CHECK_EQ(c.checks, after.clsConf[1], before.clsConf[1]);
        CHECK_EQ(c.checks, after.actionCount, before.actionCount);
        c.checks.That(std::memcmp(&after, &before, sizeof(after)) == 0,
                      "the record changed outside isSampleFrame", __LINE__);
        break;
      }
    }

    CallerFrame next(pixels.data(), frame.width, frame.height,
                     replay::Box{0, 0, frame.width, frame.height, 2}, 4);
    c.checks.Equal(c.api.process(handle, &next.params, sizeof(next.params)), 0,
                   "the next frame's result", __LINE__);
    CHECK_EQ(c.checks, c.api.deinit(&handle), 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Boxes, DetectorBoxTest,
                         ::testing::Combine(::testing::ValuesIn(kFrameSizes),
                                            ::testing::ValuesIn(kBoxCases)),
                         [](const ::testing::TestParamInfo<DetectorBoxTest::ParamType>& info) {
                           const FrameSize frame = std::get<0>(info.param);
                           return "Frame" + std::to_string(frame.width) + "x" +
                                  std::to_string(frame.height) + "_" + std::get<1>(info.param).name;
                         });

// The box at the 32-bit limits, inverted on both axes, on a 64 x 48 frame:
// refused with the box and the frame size in the message.
TEST(DetectorBoxMessageTest, TheRefusalNamesTheBoxAndTheFrame) {
  LibrarySysroot sysroot;
  std::string error;
  ASSERT_TRUE(sysroot.Write(&error)) << error;
  sysroot.Run("", [&](Child& c) {
    testsupport::GuardedBuffer pixels = GuardedGreyFrame(64, 48);
    void* handle = nullptr;
    CHECK_EQ(c.checks, InitLibrary(c, &handle), 0);
    if (handle == nullptr) return;
    c.NewLogLines();
    CallerFrame caller(pixels.data(), 64, 48, replay::Box{kIntMax, kIntMax, kIntMin, kIntMin, 2},
                       3);
    CHECK_EQ(c.checks, c.api.process(handle, &caller.params, sizeof(caller.params)), kError);
    const std::string expected = kRefusalPrefix +
                                 "2147483647, 2147483647, -2147483648, -2147483648) refused for "
                                 "the 64 x 48 frame: ";
    bool found = false;
    for (const std::string& line : c.NewLogLines()) {
      found = found || (line.rfind(expected, 0) == 0 && line.size() > expected.size());
    }
    c.checks.That(found, "no line starting \"" + expected + "\" and giving a reason", __LINE__);
    CHECK_EQ(c.checks, c.api.deinit(&handle), 0);
  });
}

// ---------------------------------------------------------------------------
// Output shapes in the engine configuration

// Init allocates nothing larger than this, whatever the configuration says.
constexpr std::size_t kLargestInitAllocation = std::size_t{64} << 20;

struct OutputShapeCase {
  int outputCount;
  int32_t rc;
};

void PrintTo(const OutputShapeCase& k, std::ostream* out) {
  *out << "shape 1," << k.outputCount << ", result " << k.rc;
}

class OutputShapeTest : public ::testing::TestWithParam<OutputShapeCase> {};

// An output shape of 1,N: a shape the model cannot have fails Init with a
// message naming the output tensor, before anything is sized by it.
TEST_P(OutputShapeTest, InitStaysWithinItsAllocationBound) {
  const OutputShapeCase k = GetParam();
  LibrarySysroot sysroot;
  std::string error;
  ASSERT_TRUE(sysroot.Write(&error)) << error;
  qxnn::EngineConfig config = sysroot.EngineConfig();
  config.outputCount = k.outputCount;
  ASSERT_TRUE(sysroot.WriteEngineConfig(config));

  sysroot.Run("", [&](Child& c) {
    void* handle = &handle;
    heapcount::Arm(0);
    int32_t rc = 0;
    try {
      rc = InitLibrary(c, &handle);
    } catch (...) {
      heapcount::Disarm();
      c.checks.That(false, "an exception crossed ActionAssessAlgoInit", __LINE__);
      return;
    }
    heapcount::Disarm();
    CHECK_EQ(c.checks, rc, k.rc);
    c.checks.That(
        heapcount::Largest() <= kLargestInitAllocation,
        "Init asked operator new for " + std::to_string(heapcount::Largest()) + " bytes at once",
        __LINE__);
    const std::vector<std::string> lines = c.NewLogLines();
    if (rc == 0) {
      CHECK_EQ(c.checks, c.api.deinit(&handle), 0);
      return;
    }
    CHECK_THAT(c.checks, handle == nullptr);
    bool named = false;
    std::string errors;
    for (const std::string& line : lines) {
      if (line.rfind("E/", 0) != 0) continue;
      named = named || line.find("output") != std::string::npos;
      errors += " | " + line;
    }
    c.checks.That(named, "no error message names the output tensor; the errors:" + errors,
                  __LINE__);
  });
}

INSTANTIATE_TEST_SUITE_P(Shapes, OutputShapeTest,
                         ::testing::Values(OutputShapeCase{512, 0},
                                           OutputShapeCase{100000000, kInitFailed},
                                           OutputShapeCase{2147483647, kInitFailed}),
                         [](const ::testing::TestParamInfo<OutputShapeCase>& info) {
                           return "Output1x" + std::to_string(info.param.outputCount);
                         });

}  // namespace
