// What a caller or a device configuration can hand the built library beyond
// the usual: detector boxes anywhere in the 32-bit range, engine
// configurations with huge output shapes, and allocations that fail part way
// through Init. Each case runs in a forked child (LibraryChild.h); a crash,
// a wrong result code, a changed caller record or memory left behind fails
// it.
//
// This binary replaces the global operator new and delete with counting
// versions (below): they record the largest single request and the number of
// live blocks, and can fail a chosen request. Only operator new is seen;
// malloc-based allocations are not.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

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

#include "LibraryChild.h"
#include "QxnnWriter.h"
#include "Replay.h"
#include "common/TestSupport.h"

namespace heapcount {

// Requests above this size fail outright, so that a runaway size cannot take
// the test machine down; the largest request is recorded either way.
constexpr std::size_t kRefusedSize = std::size_t{1} << 30;

std::atomic<long> gLive{0};
std::atomic<std::size_t> gLargest{0};
std::atomic<long> gRequests{0};
std::atomic<long> gFailAt{0};
std::atomic<bool> gArmed{false};

// From now on counts the requests and records the largest; request number
// `failAt` (from 1) fails, none when it is 0.
void Arm(long failAt) {
  gRequests = 0;
  gLargest = 0;
  gFailAt = failAt;
  gArmed = true;
}
void Disarm() { gArmed = false; }
long Requests() { return gRequests; }
std::size_t Largest() { return gLargest; }
long Live() { return gLive; }

// Out of line, so that the compiler never sees a block of operator new
// reach free().
__attribute__((noinline)) void* Allocate(std::size_t size, std::size_t alignment) {
  if (gArmed) {
    std::size_t largest = gLargest;
    while (size > largest && !gLargest.compare_exchange_weak(largest, size)) {
    }
    if (gRequests.fetch_add(1) + 1 == gFailAt) return nullptr;
  }
  if (size > kRefusedSize) return nullptr;
  const std::size_t bytes = size == 0 ? 1 : size;
  void* block = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    block = std::malloc(bytes);
  } else if (posix_memalign(&block, alignment, bytes) != 0) {
    block = nullptr;
  }
  if (block != nullptr) ++gLive;
  return block;
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* block = Allocate(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

__attribute__((noinline)) void Release(void* block) {
  if (block == nullptr) return;
  --gLive;
  std::free(block);
}

}  // namespace heapcount

void* operator new(std::size_t size) { return heapcount::AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return heapcount::AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return heapcount::Allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return heapcount::Allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return heapcount::AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return heapcount::AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return heapcount::Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return heapcount::Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept { heapcount::Release(block); }
void operator delete[](void* block) noexcept { heapcount::Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { heapcount::Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { heapcount::Release(block); }
void operator delete(void* block, std::size_t) noexcept { heapcount::Release(block); }
void operator delete[](void* block, std::size_t) noexcept { heapcount::Release(block); }
void operator delete(void* block, std::align_val_t) noexcept { heapcount::Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { heapcount::Release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  heapcount::Release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  heapcount::Release(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  heapcount::Release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  heapcount::Release(block);
}

namespace {

using librarychild::Child;

constexpr int32_t kError = static_cast<int32_t>(0x80000000u);
constexpr int32_t kInitFailed = static_cast<int32_t>(0x8000000Eu);
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

const std::string kRefusalPrefix =
    "E/PXM.QxActionAssessment.ActionAssessment: [PreProcess   , ###] box (";
const std::string kEngineRunLine = "ActionAssessor input params";

std::string Describe(const replay::Box& box) {
  return "(" + std::to_string(box.left) + ", " + std::to_string(box.top) + ", " +
         std::to_string(box.right) + ", " + std::to_string(box.bottom) + ")";
}

bool HasLine(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// A demo sysroot in a temporary directory: every frame is a stride frame and
// boxes get no margin, so a box reaches the engine as the caller gave it.
class LibrarySysroot {
 public:
  LibrarySysroot() : mRoot(mDir.path() + "/sysroot") {
    mSettings.detection.windowStride = 1;
    mSettings.detection.marginRatio = 0.0f;
  }
  bool Write(std::string* error) { return replay::WriteDemoSysroot(mRoot, mSettings, error); }
  // Rewrites the engine configuration below the root.
  bool WriteEngineConfig(const qxnn::EngineConfig& config) {
    const std::string xml = qxnn::EngineConfigXml(config);
    return qxnn::WriteBytes(qxnn::PathBelowRoot(mRoot, qxnn::kEngineConfigPath),
                            std::vector<uint8_t>(xml.begin(), xml.end()));
  }
  // The demo's own engine configuration.
  qxnn::EngineConfig EngineConfig() const {
    qxnn::EngineConfig config = qxnn::GreyRecipeConfig(mSettings.inputSize, mSettings.inputSize);
    config.catoThreshold = mSettings.catoThreshold;
    config.bmThreshold = mSettings.bmThreshold;
    config.windowSize = mSettings.engineWindowSize;
    return config;
  }
  void Run(const std::string& properties, const std::function<void(Child&)>& body) {
    librarychild::RunWithLibrary(QXAA_TEST_LIBRARY, mDir, mRoot, properties, body);
  }

 private:
  testsupport::TempDir mDir;
  std::string mRoot;
  replay::DemoSettings mSettings;
};

int32_t InitLibrary(Child& c, void** handle) {
  ActionAssessInitParams init;
  std::memset(&init, 0, sizeof(init));
  return c.api.init(handle, &init, sizeof(init));
}

// ---------------------------------------------------------------------------
// Detector boxes

// A grey NV12 frame of exactly width * height * 3 / 2 bytes that ends where
// an inaccessible page begins, so a read past its last byte faults at once.
class GuardedFrame {
 public:
  GuardedFrame(int32_t width, int32_t height)
      : mSize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t dataPages = (mSize + page - 1) / page;
    mMappedSize = (dataPages + 1) * page;
    void* mapped =
        mmap(nullptr, mMappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    mMapped = static_cast<uint8_t*>(mapped);
    if (mprotect(mMapped + dataPages * page, page, PROT_NONE) != 0) return;
    mData = mMapped + dataPages * page - mSize;
    const size_t lumaSize = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::memset(mData, 160, lumaSize);
    std::memset(mData + lumaSize, 128, mSize - lumaSize);
  }
  ~GuardedFrame() {
    if (mMapped != nullptr) munmap(mMapped, mMappedSize);
  }
  uint8_t* data() const { return mData; }

  GuardedFrame(const GuardedFrame&) = delete;
  GuardedFrame& operator=(const GuardedFrame&) = delete;

 private:
  size_t mSize;
  size_t mMappedSize = 0;
  uint8_t* mMapped = nullptr;
  uint8_t* mData = nullptr;
};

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

// The caller's record for one frame with one subject, its in/out fields
// holding values the engine would never produce.
struct CallerFrame {
  CallerFrame(uint8_t* pixels, int32_t width, int32_t height, const replay::Box& box,
              uint64_t timeStamp) {
    std::memset(&params, 0, sizeof(params));
    std::memset(&image, 0, sizeof(image));
    image.data = pixels;
    image.imgWidth = width;
    image.imgHeight = height;
    params.timeStamp = timeStamp;
    params.img = &image;
    params.gSensor = gravity;
    params.objectNum = 1;
    params.objectInfo[0].left = box.left;
    params.objectInfo[0].top = box.top;
    params.objectInfo[0].right = box.right;
    params.objectInfo[0].bottom = box.bottom;
    params.objectInfo[0].type = box.type;
    params.bmScore = 0.5f;
    params.cls = 2;
    params.clsConf[0] = 0.25f;
    params.clsConf[1] = 0.75f;
    params.bmID = 7;
    params.actionCount = 9;
  }
  ActionAssessImage image;
  float gravity[3] = {0.0f, 9.8f, 0.0f};
  ActionAssessProcessParams params;
};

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
    GuardedFrame pixels(frame.width, frame.height);
    if (pixels.data() == nullptr) {
      c.checks.That(false, "cannot map the frame buffer", __LINE__);
      return;
    }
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
    GuardedFrame pixels(64, 48);
    void* handle = nullptr;
    CHECK_EQ(c.checks, InitLibrary(c, &handle), 0);
    if (handle == nullptr || pixels.data() == nullptr) return;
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

// ---------------------------------------------------------------------------
// Allocations failing during Init

// Under qemu every Init is slow, so the sweep fails every n-th request
// there, n chosen to keep it near this many Inits.
#if defined(__aarch64__)
constexpr long kSweepInits = 150;
#else
constexpr long kSweepInits = 100000;
#endif

struct SweepCase {
  const char* name;
  const char* properties;
};

void PrintTo(const SweepCase& k, std::ostream* out) { *out << k.name; }

class FailingAllocationTest : public ::testing::TestWithParam<SweepCase> {};

// Request N of operator new during Init fails, for N = 1, 2, ... until an
// Init no longer reaches N: Init then fails with RC_InitFailed (or succeeds
// when the failure was absorbed, and is undone by Deinit), and every block
// it allocated is freed again.
TEST_P(FailingAllocationTest, InitFreesEverythingWhenAnAllocationFails) {
  LibrarySysroot sysroot;
  std::string error;
  ASSERT_TRUE(sysroot.Write(&error)) << error;

  sysroot.Run(GetParam().properties, [&](Child& c) {
    // The first Init and Deinit set up whatever lives as long as the
    // process; the second counts the requests of one Init.
    for (int round = 0; round < 2; ++round) {
      void* handle = nullptr;
      const long before = heapcount::Live();
      heapcount::Arm(0);
      const int32_t rc = InitLibrary(c, &handle);
      heapcount::Disarm();
      const int32_t deinitRc = rc == 0 ? c.api.deinit(&handle) : 0;
      const long after = heapcount::Live();
      CHECK_EQ(c.checks, rc, 0);
      CHECK_EQ(c.checks, deinitRc, 0);
      if (rc != 0) return;
      if (round == 1) CHECK_EQ(c.checks, after, before);
    }
    const long requests = heapcount::Requests();
    c.checks.That(requests > 0, "operator new saw none of the library's allocations", __LINE__);
    const long step = std::max(1L, requests / kSweepInits);

    std::vector<long> leaking;
    long leakedBlocks = 0;
    for (long failAt = 1;; failAt += step) {
      void* handle = &handle;
      const long before = heapcount::Live();
      heapcount::Arm(failAt);
      int32_t rc = 0;
      bool thrown = false;
      try {
        rc = InitLibrary(c, &handle);
      } catch (...) {
        thrown = true;
      }
      const bool reached = heapcount::Requests() >= failAt;
      heapcount::Disarm();
      const bool handedOut = handle != nullptr && handle != &handle;
      const int32_t deinitRc = rc == 0 && handedOut ? c.api.deinit(&handle) : 0;
      const long leaked = heapcount::Live() - before;

      const std::string failing = "request " + std::to_string(failAt) + " failing: ";
      if (thrown) {
        c.checks.That(false, failing + "an exception crossed ActionAssessAlgoInit", __LINE__);
        break;
      }
      if (rc == 0) {
        c.checks.That(handedOut, failing + "Init succeeded without a handle", __LINE__);
        c.checks.That(deinitRc == 0, failing + "Deinit failed after Init", __LINE__);
      } else {
        c.checks.That(rc == kInitFailed, failing + "Init returned " + std::to_string(rc), __LINE__);
        c.checks.That(!handedOut, failing + "Init failed but handed out a handle", __LINE__);
      }
      if (leaked != 0) {
        leaking.push_back(failAt);
        leakedBlocks += leaked;
      }
      if (!reached) break;
    }
    if (!leaking.empty()) {
      std::string first;
      for (size_t i = 0; i < leaking.size() && i < 10; ++i) {
        first += (i ? ", " : "") + std::to_string(leaking[i]);
      }
      c.checks.That(false,
                    std::to_string(leaking.size()) + " Inits with a failing request left " +
                        std::to_string(leakedBlocks) + " blocks behind (failing request " + first +
                        (leaking.size() > 10 ? ", ...)" : ")"),
                    __LINE__);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    Sweep, FailingAllocationTest,
    ::testing::Values(SweepCase{"SwitchesOff", ""},
                      SweepCase{"DiagnosticsOn",
                                "vendor.camera.pxm.actionassess.debuglog.enable=1\n"
                                "vendor.camera.pxm.actionassess.time.enable=1\n"
                                "vendor.camera.pxm.actionassess.systrace.enable=1\n"
                                "debug.atrace.tags.enableflags=0x400\n"}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

}  // namespace
