// The five entry points driven through the built libQxActionAssessment.so,
// loaded by path in a forked child per case (the library's switches are
// cached per process), under a temporary sysroot that holds the demo
// configuration: a detection configuration and an engine whose score is a
// known function of a grey frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LibraryApi.h"
#include "Replay.h"
#include "common/LibraryChild.h"
#include "common/TestSupport.h"

namespace {

// The result codes are written as 32-bit patterns with the top bit set, so the casts turn them
// into negative int32_t values that compare directly with what the entry points return. Success is
// 0.
constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80000007u);
constexpr int32_t kNullPointer = static_cast<int32_t>(0x80000002u);
constexpr int32_t kError = static_cast<int32_t>(0x80000000u);
constexpr int32_t kInitFailed = static_cast<int32_t>(0x8000000Eu);

// Log expectations are built from these prefixes and most are compared as whole lines, so the
// text, blanks included, has to match the library's output character for character.
const std::string kTag = "PXM.QxActionAssessment.";
const std::string kInterface = "PXM.QxActionAssessment.Interface: ";
const char kBypass[] = "vendor.camera.pxm.actionassess.bypass";

// The separate declaration carries the printf attribute, which lets the compiler check each call's
// arguments. That is why callers cast to void pointers for %p and to unsigned long for %lu.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // vsnprintf cuts off whatever exceeds 511 characters without an error, so an expected line
  // longer than that would silently compare as a shortened one.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

// Relies on the C library's %p output. With glibc a null pointer prints as "(nil)", the form that
// the expected lines below spell out literally.
std::string Pointer(const void* pointer) { return Format("%p", pointer); }

// Matches `text` against `shape`: literal text except for {d} (a digit),
// {x} (a lowercase hexadecimal digit), {A} and {a} (an upper- and a
// lowercase letter), {_d} (a blank or a digit), {d+} (one or more digits)
// and {*} (one or more characters up to the end).
bool MatchShape(const std::string& text, const std::string& shape) {
  // t walks the text and s walks the shape. Each pass of the loop consumes one token or one
  // literal character, and the first mismatch ends the match without backtracking.
  size_t t = 0;
  size_t s = 0;
  // compare() limits the range to what is left of the shape, so a token longer than the remainder
  // is simply unequal and never read past the end.
  auto is = [&](const char* token) { return shape.compare(s, std::strlen(token), token) == 0; };
  while (s < shape.size()) {
    // The rest of the text is accepted unseen, so this token has to close the shape. A shape with
    // anything after {*} matches nothing, and so does a text that has already run out.
    if (is("{*}")) return t < text.size() && s + 3 == shape.size();
    if (is("{d+}")) {
      // The run of digits is taken greedily: "{d+} ms" matches "12 ms", but a shape such as
      // "{d+}{d}" can never match because no digit is left for the second token.
      const size_t start = t;
      while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t]))) ++t;
      if (t == start) return false;
      s += 4;
      continue;
    }
    // The tokens and literals handled from here on each need one character, so exhausted text
    // fails. The test also has to precede the read of text[t].
    if (t >= text.size()) return false;
    // The character classification functions are undefined for negative values other than EOF,
    // which a plain char may hold for bytes above 127.
    const unsigned char c = static_cast<unsigned char>(text[t]);
    bool ok = false;
    // Length is how far the shape advances: 3 for tokens like {d}, 4 for {_d} and 1 for a literal.
    // The text advances by one character in all of these cases.
    size_t length = 3;
    if (is("{d}")) {
      ok = std::isdigit(c);
    } else if (is("{x}")) {
      ok = std::isdigit(c) || (c >= 'a' && c <= 'f');
    } else if (is("{A}")) {
      ok = std::isupper(c);
    } else if (is("{a}")) {
      ok = std::islower(c);
    } else if (is("{_d}")) {
      ok = c == ' ' || std::isdigit(c);
      length = 4;
    } else {
      // A brace that starts no known token ends up here too and stands for itself.
      ok = shape[s] == text[t];
      length = 1;
    }
    if (!ok) return false;
    s += length;
    ++t;
  }
  // Text left over after the last token is a mismatch, so the shape has to cover the whole line.
  return t == text.size();
}

using librarychild::Child;

// The fixture writes the sysroot in the parent process before a child is forked. Expectations
// inside a child go through c.checks, because a googletest failure recorded in the forked process
// would not reach the parent's result; ASSERT and EXPECT belong in the parent.
class EntryPointsTest : public ::testing::Test {
 protected:
  // Writes the configuration from mSettings as it stands at this moment, so a derived fixture has
  // to change the settings first. It may run more than once in a test to restore files that were
  // removed.
  void SetUp() override {
    mRoot = mDir.path() + "/sysroot";
    std::string error;
    ASSERT_TRUE(replay::WriteDemoSysroot(mRoot, mSettings, &error)) << error;
  }

  // Runs `body` in a forked child with the library loaded; its checks and
  // any leak found at the end fail the test.
  void RunWithLibrary(const std::string& properties, const std::function<void(Child&)>& body) {
    librarychild::RunWithLibrary(QXAA_TEST_LIBRARY, mDir, mRoot, properties, body);
  }

  // Lies beside the sysroot rather than in it, so writing the sysroot anew does not clear it. The
  // parent reads it after the child has finished.
  std::string TracePath() { return mDir.path() + "/trace.txt"; }

  testsupport::TempDir mDir;
  std::string mRoot;
  replay::DemoSettings mSettings;
};

// A valid frame record: a grey 1920 x 1080 frame and one subject.
struct Frame {
  // The record points into its own object: params.img to image, image.data to pixels and
  // params.gSensor to gravity. A copied Frame would therefore still refer to the buffers of the
  // one it came from, so build a new one instead of copying.
  Frame() {
    replay::FillGreyNv12(200, replay::kDemoWidth, replay::kDemoHeight, &pixels);
    // Clearing the raw bytes gives each field a defined starting value, which the bytewise
    // comparisons in SameBytes depend on.
    std::memset(&params, 0, sizeof(params));
    std::memset(&image, 0, sizeof(image));
    image.data = pixels.data();
    image.imgWidth = replay::kDemoWidth;
    image.imgHeight = replay::kDemoHeight;
    params.img = &image;
    params.gSensor = gravity;
    params.objectNum = 1;
    // The box is 128 x 128 pixels (1024 - 896 and 604 - 476) and is centred on (960, 540), the
    // middle of the 1920 x 1080 frame.
    params.objectInfo[0].left = 896;
    params.objectInfo[0].top = 476;
    params.objectInfo[0].right = 1024;
    params.objectInfo[0].bottom = 604;
    params.objectInfo[0].type = 2;
    // -1 is also the bmID expected from a frame that publishes no best moment, so a record starts
    // out in that state.
    params.bmID = -1;
    params.cls = -1;
  }
  std::vector<uint8_t> pixels;
  ActionAssessImage image;
  float gravity[3] = {0.0f, 9.8f, 0.0f};
  ActionAssessProcessParams params;
};

// Compares the record itself, with its pointers as addresses. A change to the pixels, the image
// header or the gravity values behind those pointers would not show here.
bool SameBytes(const ActionAssessProcessParams& a, const ActionAssessProcessParams& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

TEST_F(EntryPointsTest, GetVersionIsOneStaticTextAvailableBeforeInit) {
  RunWithLibrary("", [](Child& c) {
    const char* first = c.api.getVersion();
    CHECK_EQ(c.checks, std::string(first), std::string("QxActionAssessment V0.0.8"));
    // Compares addresses, not characters: both calls have to return the same storage, not merely
    // equal text.
    CHECK_THAT(c.checks, c.api.getVersion() == first);
    CHECK_THAT(c.checks, c.NewLogLines().empty());
  });
}

TEST_F(EntryPointsTest, InitRefusesBadArgumentsWithoutTouchingTheHandle) {
  RunWithLibrary("", [](Child& c) {
    ActionAssessInitParams init{};
    std::memset(&init, 0, sizeof(init));
    // Any non-null address serves as the sentinel. It is never dereferenced through the handle and
    // only shows whether init wrote to it.
    void* sentinel = &init;
    struct Case {
      bool nullHandle;
      bool nullParam;
      uint64_t size;
    };
    // Sizes 63 and 65 lie on either side of 64, so the size has to match exactly rather than reach
    // a minimum. The two null cases pass the correct size, which leaves the null pointer as the
    // sole reason for the refusal.
    for (const Case& k : {Case{false, false, 63}, Case{false, false, 65}, Case{true, false, 64},
                          Case{false, true, 64}}) {
      void* handle = sentinel;
      void** handlePointer = k.nullHandle ? nullptr : &handle;
      const ActionAssessInitParams* param = k.nullParam ? nullptr : &init;
      CHECK_EQ(c.checks, c.api.init(handlePointer, param, k.size), kInvalidArgument);
      CHECK_THAT(c.checks, handle == sentinel);
      // The enter line comes before the argument check, so even a refused call logs it. The error
      // line shows the arguments as received, with a null one printed as "(nil)".
      const std::vector<std::string> expected = {
          "I/" + kInterface + "[ActionAssessA, ###] Enter ActionAssessAlgoInit!",
          "E/" + kInterface +
              Format("[ActionAssessA, ###] handle = %p, param = %p, sizeofParam = %lu, "
                     "sizeof(ActionAssessInitParams) = 64",
                     static_cast<void*>(handlePointer), static_cast<const void*>(param),
                     static_cast<unsigned long>(k.size))};
      CHECK_THAT(c.checks, c.NewLogLines() == expected);
    }
  });
}

TEST_F(EntryPointsTest, InitFailsWhenAConfigurationCannotBeLoaded) {
  struct Case {
    const char* devicePath;
    const char* reported;
  };
  // The two missing files differ in the reason that is logged, while init returns kInitFailed to
  // its caller for both.
  const Case cases[] = {
      {replay::kDetectionConfigPath, "RC_Error"},
      {"/odm/etc/camera/semanticEngine/qxactionassessment/action_assessment_config.xml",
       "RC_InitFailed"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.devicePath);
    // Writes the sysroot again so that the file removed by the previous case is back. Otherwise
    // the second case would still lack the detection configuration and fail for the wrong reason.
    SetUp();
    ASSERT_EQ(std::remove((mRoot + k.devicePath).c_str()), 0);
    RunWithLibrary("", [&](Child& c) {
      ActionAssessInitParams init{};
      std::memset(&init, 0, sizeof(init));
      // Starts non-null so that the later null check proves init cleared it. A failed load resets
      // the handle, unlike a refused argument, which leaves it as it was.
      void* handle = &init;
      CHECK_EQ(c.checks, c.api.init(&handle, &init, sizeof(init)), kInitFailed);
      CHECK_THAT(c.checks, handle == nullptr);
      const auto lines = c.NewLogLines();
      const std::string failure =
          "E/" + kInterface + "[ActionAssessA, ###] algo Init failed! ret = " + k.reported;
      CHECK_THAT(c.checks, std::find(lines.begin(), lines.end(), failure) != lines.end());
    });
  }
}

TEST_F(EntryPointsTest, ProcessRefusesBadArgumentsAndLeavesTheRecordAlone) {
  RunWithLibrary("", [](Child& c) {
    ActionAssessInitParams init{};
    void* handle = nullptr;
    CHECK_EQ(c.checks, c.api.init(&handle, &init, sizeof(init)), 0);
    // Reading the lines consumes them, so the first case below compares only what its own process
    // call logged.
    c.NewLogLines();

    // spoil breaks one thing in an otherwise valid call, and lines builds the expected log from
    // the values after that, so addresses and sizes are those actually passed.
    struct Case {
      const char* name;
      std::function<void(Frame&, void**, uint64_t*)> spoil;
      std::function<std::vector<std::string>(const Frame&, void*, uint64_t)> lines;
    };
    auto sizeLine = [](const Frame& f, void* h, uint64_t size, bool nullParams) {
      return std::vector<std::string>{
          "E/" + kInterface +
          Format("[ActionAssessA, ###] handle = %p, processParams = %p, sizeofParam = %lu, "
                 "sizeof(ActionAssessProcessParams) = 3965",
                 h, nullParams ? nullptr : static_cast<const void*>(&f.params),
                 static_cast<unsigned long>(size))};
    };
    // The detail line comes from the parameter check and the second line from its caller. The
    // logged code may be RC_NullPointer or RC_Error, yet process returns kInvalidArgument for
    // both.
    auto checkLines = [](const std::string& detail, const char* code) {
      return std::vector<std::string>{
          "E/" + kInterface + "[CheckProcessP, ###] " + detail,
          "E/" + kInterface + "[ActionAssessA, ###] CheckProcessParam Failed! ret = " + code};
    };
    // The record is 3965 bytes long. 3964 is one byte short, and 3968 is the size rounded up to a
    // multiple of 4 or 8, as a caller with a padded layout would pass; both have to be refused.
    const Case cases[] = {
        {"size 3964", [](Frame&, void**, uint64_t* size) { *size = 3964; },
         [&](const Frame& f, void* h, uint64_t s) { return sizeLine(f, h, s, false); }},
        {"size 3968", [](Frame&, void**, uint64_t* size) { *size = 3968; },
         [&](const Frame& f, void* h, uint64_t s) { return sizeLine(f, h, s, false); }},
        {"null handle", [](Frame&, void** h, uint64_t*) { *h = nullptr; },
         [&](const Frame& f, void* h, uint64_t s) { return sizeLine(f, h, s, false); }},
        {"null image", [](Frame& f, void**, uint64_t*) { f.params.img = nullptr; },
         [&](const Frame& f, void*, uint64_t) {
           return checkLines("img = (nil), gSensor = " + Pointer(f.gravity), "RC_NullPointer");
         }},
        {"null gravity", [](Frame& f, void**, uint64_t*) { f.params.gSensor = nullptr; },
         [&](const Frame& f, void*, uint64_t) {
           return checkLines("img = " + Pointer(&f.image) + ", gSensor = (nil)", "RC_NullPointer");
         }},
        {"null pixels", [](Frame& f, void**, uint64_t*) { f.image.data = nullptr; },
         [&](const Frame&, void*, uint64_t) {
           return checkLines("img.data = (nil)", "RC_NullPointer");
         }},
        {"width 0", [](Frame& f, void**, uint64_t*) { f.image.imgWidth = 0; },
         [&](const Frame&, void*, uint64_t) {
           return checkLines("img->imgWidth = 0, img->imgHeight = 1080", "RC_Error");
         }},
        {"height 0", [](Frame& f, void**, uint64_t*) { f.image.imgHeight = 0; },
         [&](const Frame&, void*, uint64_t) {
           return checkLines("img->imgWidth = 1920, img->imgHeight = 0", "RC_Error");
         }},
    };
    for (const Case& k : cases) {
      // A new frame for each case keeps one case's damage from reaching the next.
      Frame frame;
      void* h = handle;
      uint64_t size = sizeof(frame.params);
      k.spoil(frame, &h, &size);
      // Taken after the spoiling, so a difference found later can only come from the library.
      const ActionAssessProcessParams before = frame.params;
      // Calls the checker directly instead of through the macro so that a failure names the case.
      c.checks.Equal(c.api.process(h, &frame.params, size), kInvalidArgument, k.name, __LINE__);
      c.checks.That(SameBytes(frame.params, before), std::string(k.name) + ": record changed",
                    __LINE__);
      c.checks.That(c.NewLogLines() == k.lines(frame, h, size), std::string(k.name) + ": log lines",
                    __LINE__);
    }
    CHECK_EQ(c.checks, c.api.process(handle, nullptr, 3965), kInvalidArgument);
    CHECK_EQ(c.checks, c.api.deinit(&handle), 0);
  });
}

TEST_F(EntryPointsTest, ANegativeWidthPassesTheEntryChecks) {
  RunWithLibrary("", [](Child& c) {
    ActionAssessInitParams init{};
    void* handle = nullptr;
    CHECK_EQ(c.checks, c.api.init(&handle, &init, sizeof(init)), 0);
    Frame frame;
    // The entry check turns away a width of 0, but -5 gets past it. The frame without an engine
    // run then succeeds, and the error appears only once the engine is given the image.
    frame.image.imgWidth = -5;
    frame.params.timeStamp = 1;  // no engine run
    CHECK_EQ(c.checks, c.api.process(handle, &frame.params, sizeof(frame.params)), 0);
    frame.params.timeStamp = 3;  // the engine sees the frame and refuses it
    CHECK_EQ(c.checks, c.api.process(handle, &frame.params, sizeof(frame.params)), kError);
    for (const std::string& line : c.NewLogLines()) {
      // A line naming CheckProcessParam would mean that the entry check had refused the frame,
      // which would make the kError above prove nothing about the engine.
      CHECK_THAT(c.checks, line.find("CheckProcessParam") == std::string::npos);
    }
    CHECK_EQ(c.checks, c.api.deinit(&handle), 0);
  });
}

TEST_F(EntryPointsTest, AFailureInsideThePipelineIsRcErrorAndTheNextFrameWorks) {
  RunWithLibrary("", [](Child& c) {
    ActionAssessInitParams init{};
    void* handle = nullptr;
    CHECK_EQ(c.checks, c.api.init(&handle, &init, sizeof(init)), 0);
    c.NewLogLines();
    Frame frame;
    // A box that leaves no pixels once its edges are rounded to even.
    frame.params.objectInfo[0].right = 897;
    frame.params.objectInfo[0].bottom = 477;
    frame.params.timeStamp = 3;
    // These output fields get values unlike their initial ones, so that a failed call that cleared
    // or reset them would show in the byte comparison.
    frame.params.bmScore = 0.5f;
    frame.params.bmID = 7;
    frame.params.cls = 2;
    frame.params.clsConf[0] = 0.25f;
    frame.params.actionCount = 9;
    const ActionAssessProcessParams before = frame.params;
    CHECK_EQ(c.checks, c.api.process(handle, &frame.params, sizeof(frame.params)), kError);
    // Only the sample flag of the first stage reached the record.
    CHECK_EQ(c.checks, static_cast<int>(frame.params.isSampleFrame), 1);
    // Puts back the one expected change so that the rest of the record can be compared as a whole.
    frame.params.isSampleFrame = 0;
    CHECK_THAT(c.checks, SameBytes(frame.params, before));
    const auto lines = c.NewLogLines();
    // The failure is logged from the inside out, by the assessor, then the algorithm list, then
    // the interface. Only the end of the log is compared, so earlier lines from the same call do
    // not matter.
    const std::vector<std::string> tail = {
        "E/" + kTag + "ActionAssessor: [Process      , ###] QXActionAssess_Process failed!",
        "E/" + kTag +
            "ActionAlgo: [Process      , ###] mAlgoList *it Process() failed! ret = "
            "RC_Error",
        "E/" + kInterface + "[ActionAssessA, ###] algo process failed! ret = RC_Error"};
    // The size test comes first because lines.end() - 3 is invalid for a shorter log. The 3 has to
    // stay equal to the number of entries in tail.
    CHECK_THAT(c.checks, lines.size() >= tail.size() &&
                             std::equal(tail.begin(), tail.end(), lines.end() - 3));

    Frame next;
    next.params.timeStamp = 6;
    CHECK_EQ(c.checks, c.api.process(handle, &next.params, sizeof(next.params)), 0);
    // The braces make a copy of the field. The record's odd size shows that it is packed, and a
    // reference cannot bind to a packed field that may be misaligned.
    CHECK_EQ(c.checks, int64_t{next.params.bmID}, -1);
    CHECK_EQ(c.checks, c.api.reset(handle), 0);
    CHECK_EQ(c.checks, c.api.deinit(&handle), 0);
  });
}

// A run that breaks off on a frame on which the engine also runs: the best
// moment the break publishes is that frame's result, with stride 1 (every
// frame runs the engine) and with stride 3 when frame numbers skip.
struct BreakCase {
  const char* name;
  int stride;
  // Each pair is a frame number and the score that the engine should give it.
  std::vector<std::pair<uint64_t, double>> scores;  // every frame sent, in order
  uint64_t breakFrame;
  // The frame number expected as bmID at breakFrame; the other frames have to report -1.
  int64_t published;
};
// googletest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the case.
void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.name; }

class RunBreakOnAnEngineFrame : public EntryPointsTest,
                                public ::testing::WithParamInterface<BreakCase> {
 protected:
  void SetUp() override {
    // The settings have to change before the base SetUp, which writes them into the configuration
    // files that the child loads.
    mSettings.detection.windowStride = GetParam().stride;
    mSettings.detection.gaussConfThresh = 0.1f;
    EntryPointsTest::SetUp();
  }
};

TEST_P(RunBreakOnAnEngineFrame, PublishesTheRunsBest) {
  const BreakCase& param = GetParam();
  RunWithLibrary("", [&](Child& c) {
    replay::Session session(c.api);
    CHECK_EQ(c.checks, session.Init(), 0);
    std::vector<uint8_t> nv12;
    for (const auto& [frameNumber, score] : param.scores) {
      replay::FrameSpec frame;
      frame.timeStamp = frameNumber;
      // Works backwards from the wanted score to the grey level that makes the demo engine produce
      // it.
      frame.luma = replay::LumaForScore(mSettings, score);
      frame.boxes.push_back({896, 476, 1024, 604, 2});
      replay::FillGreyNv12(frame.luma, replay::kDemoWidth, replay::kDemoHeight, &nv12);
      const replay::FrameResult result =
          session.Process(frame, nv12.data(), replay::kDemoWidth, replay::kDemoHeight);
      CHECK_EQ(c.checks, result.rc, 0);
      // In the stride 1 case, frames 10 to 12 report -1 and frame 13 reports 10, the frame that
      // scored 0.95. In the stride 3 case, frame 39 reports 33, and frame 42 has to report -1
      // again, so a best moment is published once.
      const int64_t expected = frameNumber == param.breakFrame ? param.published : -1;
      CHECK_EQ(c.checks, result.bmID, expected);
      CHECK_EQ(c.checks, result.actionCount, expected == -1 ? 0 : 1);
    }
    CHECK_EQ(c.checks, session.Deinit(), 0);
  });
}

// Candidates score above the demo's BMThreshold of 0.8; 0.6 is no candidate.
INSTANTIATE_TEST_SUITE_P(
    EntryPointsTest, RunBreakOnAnEngineFrame,
    ::testing::Values(
        BreakCase{"stride1", 1, {{10, 0.95}, {11, 0.9}, {12, 0.6}, {13, 0.6}}, 13, 10},
        BreakCase{"stride3_skipping", 3, {{30, 0.9}, {33, 0.95}, {39, 0.6}, {42, 0.6}}, 39, 33}),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return info.param.name; });

TEST_F(EntryPointsTest, NullHandlesAndASecondDeinit) {
  RunWithLibrary("", [](Child& c) {
    void* handle = nullptr;
    // A null handle and a null pointer to a handle are refused alike, with the same code and the
    // same two log lines.
    CHECK_EQ(c.checks, c.api.deinit(&handle), kNullPointer);
    CHECK_EQ(c.checks, c.api.deinit(nullptr), kNullPointer);
    CHECK_EQ(c.checks, c.api.reset(nullptr), kNullPointer);
    const std::vector<std::string> expected = {
        "I/" + kInterface + "[ActionAssessA, ###] Enter ActionAssessAlgoDeInit!",
        "E/" + kInterface + "[ActionAssessA, ###] ActionAssessAlgoDeinit handle is nullptr!",
        "I/" + kInterface + "[ActionAssessA, ###] Enter ActionAssessAlgoDeInit!",
        "E/" + kInterface + "[ActionAssessA, ###] ActionAssessAlgoDeinit handle is nullptr!",
        "I/" + kInterface + "[ActionAssessA, ###] Enter ActionAssessAlgoReset!",
        "E/" + kInterface + "[ActionAssessA, ###] ActionAssessAlgoReset handle is nullptr!"};
    CHECK_THAT(c.checks, c.NewLogLines() == expected);

    ActionAssessInitParams init{};
    CHECK_EQ(c.checks, c.api.init(&handle, &init, sizeof(init)), 0);
    CHECK_THAT(c.checks, handle != nullptr);
    CHECK_EQ(c.checks, c.api.deinit(&handle), 0);
    // Deinit clears the caller's variable, which is why the second deinit below is refused as null
    // instead of reaching the destroyed pipeline.
    CHECK_THAT(c.checks, handle == nullptr);
    CHECK_EQ(c.checks, c.api.deinit(&handle), kNullPointer);
  });
}

TEST_F(EntryPointsTest, TheBypassSwitchTakesEffectAtTheNextCall) {
  RunWithLibrary(std::string(kBypass) + "=1\n", [](Child& c) {
    ActionAssessInitParams init{};
    // A non-null start value shows that a bypassed init reports success without storing a handle.
    void* handle = &init;
    CHECK_EQ(c.checks, c.api.init(&handle, &init, sizeof(init)), 0);
    CHECK_THAT(c.checks, handle == &init);
    // Null pointers and a size of 0 would normally be refused. Returning 0 shows that the switch
    // is tested before the arguments.
    CHECK_EQ(c.checks, c.api.process(nullptr, nullptr, 0), 0);
    CHECK_EQ(c.checks, c.api.reset(nullptr), 0);
    CHECK_EQ(c.checks, c.api.deinit(nullptr), 0);
    const std::string bypassed =
        "I/" + kInterface + "[ActionAssessA, ###] property = " + std::string(kBypass) + " has set";
    // Four calls give exactly four lines, so a bypassed call logs neither its enter line nor an
    // argument error.
    CHECK_THAT(c.checks, c.NewLogLines() == std::vector<std::string>(4, bypassed));

    // The properties change while the same process keeps running, so this passes only if the
    // library reads the bypass switch again on later calls.
    c.SetProperties(std::string(kBypass) + "=0\n");
    handle = nullptr;
    CHECK_EQ(c.checks, c.api.init(&handle, &init, sizeof(init)), 0);
    CHECK_THAT(c.checks, handle != nullptr);

    // The text "true" has to switch the bypass on just as "1" did.
    c.SetProperties(std::string(kBypass) + "=true\n");
    Frame frame;
    const ActionAssessProcessParams before = frame.params;
    CHECK_EQ(c.checks, c.api.process(handle, &frame.params, sizeof(frame.params)), 0);
    CHECK_THAT(c.checks, SameBytes(frame.params, before));
    // Keeps the address, because a deinit that really ran would set handle to null.
    void* const live = handle;
    CHECK_EQ(c.checks, c.api.deinit(&handle), 0);
    CHECK_THAT(c.checks, handle == live);  // the pipeline stays

    c.SetProperties("");
    // The flag was 0 in the record until now, so a value of 1 after this call shows that the
    // pipeline kept through the bypassed deinit still processes frames.
    frame.params.timeStamp = 6;
    CHECK_EQ(c.checks, c.api.process(handle, &frame.params, sizeof(frame.params)), 0);
    CHECK_EQ(c.checks, static_cast<int>(frame.params.isSampleFrame), 1);
    CHECK_EQ(c.checks, c.api.deinit(&handle), 0);
    CHECK_THAT(c.checks, handle == nullptr);
  });
}

// The interface's own lines for Init, two frames, Reset and Deinit, with
// the diagnostics switches as given.
TEST_F(EntryPointsTest, TheInterfaceLogsItsBracketsExactly) {
  struct Case {
    std::string properties;
    bool debug;
    bool time;
  };
  const Case cases[] = {
      {"", false, false},
      {"vendor.camera.pxm.actionassess.debuglog.enable=1\n"
       "vendor.camera.pxm.actionassess.time.enable=1\n"
       "vendor.camera.pxm.actionassess.systrace.enable=1\n"
       "debug.atrace.tags.enableflags=0x400\n",
       true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.properties);
    // The trace path is shared by the cases, so an old file is removed before the child runs and
    // what is read afterwards belongs to this case.
    std::remove(TracePath().c_str());
    RunWithLibrary(k.properties, [&](Child& c) {
      ActionAssessInitParams init{};
      void* handle = nullptr;
      CHECK_EQ(c.checks, c.api.init(&handle, &init, sizeof(init)), 0);
      // Has to be taken before deinit clears the handle, as the expected lines below still name
      // it.
      const std::string h = Pointer(handle);
      Frame frame;
      for (uint64_t t : {1, 3}) {
        frame.params.timeStamp = t;
        CHECK_EQ(c.checks, c.api.process(handle, &frame.params, sizeof(frame.params)), 0);
      }
      CHECK_EQ(c.checks, c.api.reset(handle), 0);
      CHECK_EQ(c.checks, c.api.deinit(&handle), 0);

      std::vector<std::string> shapes;
      auto add = [&](const std::string& level, const std::string& text) {
        shapes.push_back(level + "/" + kInterface + "[ActionAssessA, ###] " + text);
      };
      // Adds a timer line only when timing is on. The label is padded to 40 columns as in the log,
      // and {d+} stands for the milliseconds, which vary from run to run.
      auto timed = [&](const char* label) {
        if (k.time) {
          shapes.push_back(
              Format("I/%sInterface.Timer: [Time] %-40s: {d+} ms", kTag.c_str(), label));
        }
      };
      add("I", "Enter ActionAssessAlgoInit!");
      // Commit, build time and branch change with the build, so they are matched by form alone.
      // {_d}{d} allows for a one-digit day, which the compiler's date text pads with a blank.
      shapes.push_back("I/" + kTag +
                       "CBaseAlgo: [ShowVersion  , ###] Vantix.QxActionAssessment V0.0.8 , "
                       "Version Info: QxActionAssessment Algo, Modify BM Return Strategy and "
                       "Model update. Last Commit: " +
                       [] {
                         std::string hex;
                         for (int i = 0; i < 40; ++i) hex += "{x}";
                         return hex;
                       }() +
                       " Compiled at {d}{d}:{d}{d}:{d}{d} {A}{a}{a} {_d}{d} {d}{d}{d}{d} "
                       "From branch {*}");
      // The order of these calls is the expected order of the log: an entry point's timer line
      // comes after its enter line and before its exit line.
      timed("ActionAssessInit");
      add("I", "Exit ActionAssessAlgoInit! *handle = " + h);
      for (int frameIndex = 0; frameIndex < 2; ++frameIndex) {
        if (k.debug) add("D", "Enter ActionAssessAlgoProcess!");
        timed("ActionAssessProcess");
        if (k.debug) add("D", "Exit ActionAssessAlgoProcess! handle = " + h);
      }
      add("I", "Enter ActionAssessAlgoReset!");
      if (k.debug) add("D", "ActionAssessAlgoReset Enter. handle=" + h);
      timed("ActionAssessReset");
      add("I", "Exit ActionAssessAlgoReset! handle = " + h);
      add("I", "Enter ActionAssessAlgoDeInit!");
      timed("ActionAssessDeinit");
      // The exit line is written after the handle has been cleared, hence "(nil)" rather than the
      // old address.
      add("I", "Exit ActionAssessAlgoDeinit! *handle = (nil)");

      // Lines from other stages are dropped, since the diagnostics switches may add more of them.
      // Searching for "Interface" without the colon also keeps the "Interface.Timer" lines.
      std::vector<std::string> own;
      for (const std::string& line : c.NewLogLines()) {
        if (line.find(kTag + "Interface") != std::string::npos ||
            line.find(kTag + "CBaseAlgo") != std::string::npos) {
          own.push_back(line);
        }
      }
      CHECK_EQ(c.checks, own.size(), shapes.size());
      // Stops at the shorter list, so a missing or extra line is reported by the size check
      // without reading out of range.
      for (size_t i = 0; i < own.size() && i < shapes.size(); ++i) {
        c.checks.That(MatchShape(own[i], shapes[i]), own[i] + " does not match " + shapes[i],
                      __LINE__);
      }
    });
    // Each entry point's section encloses everything it calls.
    const auto trace = testsupport::ReadLines(TracePath());
    if (!k.time) {
      EXPECT_TRUE(trace.empty());
      continue;
    }
    std::vector<std::string> outer;
    int depth = 0;
    for (const std::string& line : trace) {
      if (line[0] == 'B') {
        // Only a section opened at depth 0 is recorded, under the name after the last '|'. One
        // opened inside it raises the depth to 2 and is left out, so work done outside an entry
        // point's section would appear as an extra entry.
        if (depth++ == 0) outer.push_back(line.substr(line.rfind('|') + 1));
      } else {
        --depth;
      }
      // A negative depth means that a section was closed without having been opened; the final
      // check for 0 catches those left open.
      ASSERT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(outer, std::vector<std::string>({"ActionAssessInit", "ActionAssessProcess",
                                               "ActionAssessProcess", "ActionAssessReset",
                                               "ActionAssessDeinit"}));
  }
}

// The demo sequence through two handles at once, frames interleaved: each
// publishes the best moments the detection and engine configurations
// predict, independently of the other.
TEST_F(EntryPointsTest, TwoHandlesPublishThePredictedBestMoments) {
  RunWithLibrary("", [&](Child& c) {
    const std::vector<replay::FrameSpec> frames = replay::DemoFrames(mSettings);
    replay::Session first(c.api);
    replay::Session second(c.api);
    CHECK_EQ(c.checks, first.Init(), 0);
    CHECK_EQ(c.checks, second.Init(), 0);
    // One result list per handle, in frame order, so that each can be checked against the same
    // frames on its own.
    std::vector<replay::FrameResult> results[2];
    std::vector<uint8_t> nv12;
    for (const replay::FrameSpec& frame : frames) {
      replay::FillGreyNv12(frame.luma, replay::kDemoWidth, replay::kDemoHeight, &nv12);
      int index = 0;
      // Both handles receive a frame before either gets the next, so state shared between them
      // would disturb the results of at least one.
      for (replay::Session* session : {&first, &second}) {
        if (frame.resetBefore) CHECK_EQ(c.checks, session->Reset(), 0);
        results[index++].push_back(
            session->Process(frame, nv12.data(), replay::kDemoWidth, replay::kDemoHeight));
      }
    }
    for (const auto& result : results) {
      // Each text that CheckDemo returns describes one deviation from the prediction and is
      // recorded as a failure of its own; an empty list means that the handle passed.
      for (const std::string& failure : replay::CheckDemo(mSettings, frames, result)) {
        c.checks.That(false, failure, __LINE__);
      }
    }
    CHECK_EQ(c.checks, first.Deinit(), 0);
    CHECK_EQ(c.checks, second.Deinit(), 0);
  });
}

}  // namespace
