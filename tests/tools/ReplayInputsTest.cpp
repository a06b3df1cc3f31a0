// The replay tool's readers of its inputs: the command line, per-frame
// metadata lines, script lines and the raw and YUV4MPEG2 frame files, with
// what each refuses and the reason it gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "FrameMeta.h"
#include "FrameSource.h"
#include "LogTail.h"
#include "Replay.h"
#include "ReplayOptions.h"
#include "Script.h"
#include "common/TestSupport.h"
#include "common/ToolRunner.h"

namespace {

using replay::Box;
using replay::FrameSpec;

// ---- the command line ------------------------------------------------------

struct OptionCase {
  // Names the row in failure messages and, through the lambda at the end of the table, in the
  // test's own name, so it must be unique and hold no spaces.
  const char* name;
  std::vector<std::string> args;
  replay::ParseOutcome outcome;
  const char* errorPart;  // for kUsageError
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it the row
// would appear as raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class ReplayOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ReplayOptionsTest, OutcomeAndReason) {
  const OptionCase& c = GetParam();
  replay::ReplayOptions options;
  std::string error;
  EXPECT_EQ(replay::ParseReplayOptions(c.args, &options, &error), c.outcome) << error;
  // Reasons exist for usage errors alone, so the run and help rows leave errorPart empty and it is
  // not looked at. A substring is matched, which leaves the rest of the message free to change.
  if (c.outcome == replay::ParseOutcome::kUsageError) {
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
  }
}

using replay::ParseOutcome;
// Rows that differ in one respect mark the edges of a rule. The help row has --nv12 without
// --size, a usage error by itself, so --help must win over that check. An empty value is refused
// like a missing one, and -1 after --expect-slack is read as a bad value, not as the next option.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplayOptionsTest,
    ::testing::Values(
        OptionCase{"NoArgumentsIsTheDemo", {}, ParseOutcome::kRun, ""},
        OptionCase{"Help", {"--nv12", "x", "--help"}, ParseOutcome::kHelp, ""},
        OptionCase{"Nv12WithSize", {"--nv12", "f", "--size", "64x32"}, ParseOutcome::kRun, ""},
        OptionCase{"UnknownOptionIsNamed",
                   {"--widht", "3"},
                   ParseOutcome::kUsageError,
                   "unknown option --widht"},
        OptionCase{"StrayArgument",
                   {"frames.nv12"},
                   ParseOutcome::kUsageError,
                   "unexpected argument \"frames.nv12\""},
        OptionCase{
            "Nv12WithoutSize", {"--nv12", "f"}, ParseOutcome::kUsageError, "--nv12 needs --size"},
        OptionCase{
            "OddWidth", {"--nv12", "f", "--size", "641x480"}, ParseOutcome::kUsageError, "is odd"},
        OptionCase{"SizeNotWxH",
                   {"--nv12", "f", "--size", "640"},
                   ParseOutcome::kUsageError,
                   "not a frame size"},
        OptionCase{"ZeroHeight",
                   {"--nv12", "f", "--size", "640x0"},
                   ParseOutcome::kUsageError,
                   "not positive"},
        OptionCase{"TwoInputs",
                   {"--nv12", "a", "--y4m", "b"},
                   ParseOutcome::kUsageError,
                   "choose one input: --nv12 and --y4m"},
        OptionCase{"SizeWithY4m",
                   {"--y4m", "a", "--size", "64x64"},
                   ParseOutcome::kUsageError,
                   "--size applies to --nv12 and --script"},
        OptionCase{"MissingValue", {"--jsonl"}, ParseOutcome::kUsageError, "--jsonl needs a value"},
        OptionCase{
            "EmptyValue", {"--report", ""}, ParseOutcome::kUsageError, "--report needs a value"},
        OptionCase{"BoxOfThree",
                   {"--y4m", "a", "--box", "1,2,3"},
                   ParseOutcome::kUsageError,
                   "not four integers"},
        OptionCase{"BoxNotIntegers",
                   {"--y4m", "a", "--box", "1,2,3.5,4"},
                   ParseOutcome::kUsageError,
                   "not four integers"},
        OptionCase{"GravityOfTwo",
                   {"--y4m", "a", "--gravity", "1,2"},
                   ParseOutcome::kUsageError,
                   "not three numbers"},
        OptionCase{"PropWithoutValue",
                   {"--prop", "vendor.x"},
                   ParseOutcome::kUsageError,
                   "is not name=value"},
        OptionCase{"DemoWithMeta",
                   {"--demo", "--meta", "m"},
                   ParseOutcome::kUsageError,
                   "brings its own metadata"},
        OptionCase{"ScriptWithBox",
                   {"--script", "s", "--box", "0,0,2,2"},
                   ParseOutcome::kUsageError,
                   "brings its own metadata"},
        OptionCase{
            "LogToStandardError", {"--log", "-"}, ParseOutcome::kUsageError, "--log needs a file"},
        OptionCase{"WriteTuneDemo", {"--write-tune-demo", "d"}, ParseOutcome::kRun, ""},
        OptionCase{"WriteTuneDemoWithInput",
                   {"--write-tune-demo", "d", "--nv12", "f", "--size", "64x64"},
                   ParseOutcome::kUsageError,
                   "--write-tune-demo writes the tuner's demo set and exits"},
        OptionCase{"NegativeSlack",
                   {"--y4m", "a", "--expect-slack", "-1"},
                   ParseOutcome::kUsageError,
                   "not a number of frames"},
        OptionCase{"TimeStampModeIndex", {"--y4m", "a", "--ts", "index"}, ParseOutcome::kRun, ""},
        OptionCase{"UnknownTimeStampMode",
                   {"--y4m", "a", "--ts", "ms"},
                   ParseOutcome::kUsageError,
                   "--ts: \"ms\" is not given, index or offset"}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

TEST(ReplayOptionsValues, DefaultsAndRepeatedProperties) {
  replay::ReplayOptions options;
  std::string error;
  // The property b=x=y holds a second equals sign and must come through whole. The gravity and the
  // box both contain minus signs, and the box begins with one, so a leading minus must not turn a
  // value into an option.
  ASSERT_EQ(replay::ParseReplayOptions({"--y4m", "a.y4m", "--prop", "a=1", "--prop", "b=x=y",
                                        "--gravity", "0,-9.8,0.5", "--box", "-4,2,100,200"},
                                       &options, &error),
            ParseOutcome::kRun)
      << error;
  EXPECT_EQ(options.input, replay::InputKind::kY4m);
  EXPECT_EQ(options.properties, (std::vector<std::string>{"a=1", "b=x=y"}));
  EXPECT_EQ(options.gravity[1], -9.8f);
  EXPECT_EQ(options.box.left, -4);
  EXPECT_EQ(options.box.bottom, 200);
  // The option gives four edges and no type, so the box takes type 2, the one that FrameSubject
  // looks for further down.
  EXPECT_EQ(options.box.type, 2);

  // A new options object, so nothing from the first parse can stand in for a default. A script has
  // no pictures to take a size from, and without --size it gets the demo's.
  replay::ReplayOptions script;
  ASSERT_EQ(replay::ParseReplayOptions({"--script", "s"}, &script, &error), ParseOutcome::kRun);
  EXPECT_EQ(script.width, replay::kDemoWidth);
  EXPECT_EQ(script.height, replay::kDemoHeight);
}

// ---- metadata lines -------------------------------------------------------

struct MetaCase {
  const char* name;
  const char* line;
  const char* errorPart;  // null: the line is accepted
};
void PrintTo(const MetaCase& c, std::ostream* os) { *os << c.name; }

class MetaLineRefusalTest : public ::testing::TestWithParam<MetaCase> {};

TEST_P(MetaLineRefusalTest, Reason) {
  const MetaCase& c = GetParam();
  FrameSpec frame;
  std::string why;
  // Index 0 and plain defaults are enough here, because a refused line yields no frame. ASSERT
  // keeps the reason from being searched when the line was wrongly accepted.
  ASSERT_FALSE(replay::ParseMetaLine(c.line, 0, replay::MetaDefaults(), &frame, &why));
  EXPECT_NE(why.find(c.errorPart), std::string::npos) << why;
}

// Builds a metadata line with the given number of equal boxes, so one helper serves both sides of
// the limit: 16 objects are refused and 15 accepted. A count of 2 gives {"objects": [{"box": [0,
// 0, 8, 8]},{"box": [0, 0, 8, 8]}]}.
std::string ObjectsLine(int count) {
  std::string line = "{\"objects\": [";
  // The comma goes before every object but the first. One side of the plus has to be a
  // std::string, as two character pointers cannot be added.
  for (int i = 0; i < count; ++i) line += (i ? "," : "") + std::string("{\"box\": [0, 0, 8, 8]}");
  return line + "]}";
}
// Kept at namespace scope because the table stores just its c_str() pointer; a temporary string
// would be gone before the test reads it.
const std::string kSixteenObjects = ObjectsLine(16);

// Several rows sit just past a limit. 1e300 is a finite double but beyond a float's range of about
// 3.4e38, and 4294967296 is 2^32. Objects are numbered from 1 in the reasons. Unknown keys are
// refused, so a misspelt "gravty" cannot quietly leave the default gravity in force.
INSTANTIATE_TEST_SUITE_P(
    Table, MetaLineRefusalTest,
    ::testing::Values(
        MetaCase{"NotJson", "{\"ts\": 1,", "not a JSON value"},
        MetaCase{"EmptyLine", "", "not a JSON value"},
        MetaCase{"Array", "[1, 2]", "not a JSON object"},
        MetaCase{"NegativeTimeStamp", "{\"ts\": -3}", "\"ts\" is negative"},
        MetaCase{"FractionalTimeStamp", "{\"ts\": 1.5}", "\"ts\" is not an integer"},
        MetaCase{"TimeStampAsText", "{\"ts\": \"7\"}", "\"ts\" is not an integer"},
        MetaCase{"GravityOfTwo", "{\"gravity\": [1, 2]}", "not three finite numbers"},
        MetaCase{"GravityOutOfFloatRange", "{\"gravity\": [1e300, 0, 0]}",
                 "not three finite numbers"},
        MetaCase{"SixteenObjects", kSixteenObjects.c_str(), "16 objects, at most 15"},
        MetaCase{"BoxOfThree", "{\"objects\": [{\"box\": [0, 0, 8]}]}",
                 "object 1: \"box\" is not four 32-bit integers"},
        MetaCase{"BoxWithFraction", "{\"objects\": [{\"box\": [0, 0, 8.5, 8]}]}",
                 "not four 32-bit integers"},
        MetaCase{"BoxBeyond32Bits", "{\"objects\": [{\"box\": [0, 0, 4294967296, 8]}]}",
                 "not four 32-bit integers"},
        MetaCase{"ObjectWithoutBox", "{\"objects\": [{\"type\": 2}]}", "object 1 has no \"box\""},
        MetaCase{"TypeAsText", "{\"objects\": [{\"box\": [0, 0, 8, 8], \"type\": \"cat\"}]}",
                 "\"type\" is not a 32-bit integer"},
        MetaCase{"UnknownKey", "{\"gravty\": [0, 9.8, 0]}", "unknown key \"gravty\""},
        MetaCase{"UnknownObjectKey", "{\"objects\": [{\"box\": [0, 0, 8, 8], \"score\": 1}]}",
                 "unknown key \"score\""}),
    [](const ::testing::TestParamInfo<MetaCase>& info) { return info.param.name; });

TEST(MetaLine, MissingKeysTakeTheDefaults) {
  replay::MetaDefaults defaults;
  defaults.gravity[0] = 0.0f;
  defaults.gravity[1] = 9.8f;
  // The default box and gravity differ from what the second line gives, so the checks can tell a
  // default from a parsed value.
  defaults.objects.push_back({10, 20, 30, 40, 2});
  FrameSpec frame;
  std::string why;
  // An empty object is a valid line. The time stamp falls back to the index passed in, 7, and the
  // gravity and boxes to the defaults.
  ASSERT_TRUE(replay::ParseMetaLine("{}", 7, defaults, &frame, &why)) << why;
  EXPECT_EQ(frame.timeStamp, 7u);
  EXPECT_EQ(frame.gravity[1], 9.8f);
  ASSERT_EQ(frame.boxes.size(), 1u);
  EXPECT_EQ(frame.boxes[0].right, 30);

  // The same frame is parsed into again, so its old contents must be replaced: two boxes are
  // expected, not the default one plus two. The time stamp is 2^64 - 1, which a double cannot hold
  // exactly, so it must be read as an integer.
  ASSERT_TRUE(replay::ParseMetaLine(
      "{\"ts\": 18446744073709551615, \"gravity\": [0.5, -1, 9], \"objects\": "
      "[{\"box\": [-5, 2, 300, 400], \"type\": 1}, {\"box\": [1, 2, 3, 4]}]}",
      7, defaults, &frame, &why))
      << why;
  EXPECT_EQ(frame.timeStamp, UINT64_MAX);
  EXPECT_EQ(frame.gravity[0], 0.5f);
  ASSERT_EQ(frame.boxes.size(), 2u);
  EXPECT_EQ(frame.boxes[0].left, -5);
  EXPECT_EQ(frame.boxes[0].type, 1);
  EXPECT_EQ(frame.boxes[1].type, 2);

  // An empty list is not the same as a missing key: it overrides the default box and leaves the
  // frame with none.
  ASSERT_TRUE(replay::ParseMetaLine("{\"objects\": []}", 0, defaults, &frame, &why));
  EXPECT_TRUE(frame.boxes.empty());
  ASSERT_TRUE(replay::ParseMetaLine(ObjectsLine(15), 0, defaults, &frame, &why)) << why;
  EXPECT_EQ(frame.boxes.size(), 15u);
}

TEST(MetaLine, FormattedLinesReadBack) {
  FrameSpec frame;
  frame.timeStamp = 42;
  // None of these three has an exact binary form. The line must carry enough digits to give back
  // the same float, which is why the comparison below is exact and not a near one.
  frame.gravity[0] = 0.1f;
  frame.gravity[1] = 9.79f;
  frame.gravity[2] = -0.3f;
  frame.boxes = {{100, 50, 292, 242, 2}, {7, 8, 9, 10, 1}};
  FrameSpec back;
  std::string why;
  // The index passed is 0, so a time stamp of 42 can come from nowhere but the line.
  ASSERT_TRUE(
      replay::ParseMetaLine(replay::FormatMetaLine(frame), 0, replay::MetaDefaults(), &back, &why))
      << why;
  EXPECT_EQ(back.timeStamp, 42u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(back.gravity[i], frame.gravity[i]);
  ASSERT_EQ(back.boxes.size(), 2u);
  EXPECT_EQ(back.boxes[1].type, 1);
  EXPECT_EQ(back.boxes[0].bottom, 242);
}

// The tool's view of a frame is the library's: the subject it chooses and
// the frames on which its engine runs, for any box the metadata accepts.
TEST(FrameRules, SubjectAndEngineFramesAsTheLibraryChooses) {
  // A box spanning these limits is 2^32 - 1 wide and high. The width does not fit an int32_t, and
  // the area, just under 2^64, does not fit a signed 64-bit integer, so plain signed arithmetic
  // would misjudge the largest box.
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // The two answers are separate: a frame can have a subject and still not be an engine frame, as
  // the two stride rows show.
  struct SubjectCase {
    const char* name;
    std::vector<Box> boxes;
    uint64_t timeStamp;
    int32_t stride;
    int subject;  // index into boxes, or -1
    bool engineFrame;
  };
  // Fifteen equal small boxes and a far larger one in sixteenth place. The expected subject is box
  // 0, so the last box must not be considered and the first of equal boxes must win.
  std::vector<Box> sixteen(16, Box{0, 0, 1, 1, 2});
  sixteen[15] = {0, 0, 500, 500, 2};
  // The time stamps are chosen so that a wrong width or sign changes the answer. (7 << 32) | 6 has
  // low bits 6, a multiple of 3, while the whole number leaves 1. 0xFFFFFFFD is -3 when signed,
  // again a multiple of 3, but leaves 1 when unsigned. A stride of 0 gives no engine frames and
  // must not be divided by.
  const SubjectCase cases[] = {
      {"the box at the 32-bit limits",
       {{0, 0, 64, 64, 2}, {kMin, kMin, kMax, kMax, 2}},
       3,
       3,
       1,
       true},
      {"the limits box first keeps its place",
       {{kMin, kMin, kMax, kMax, 2}, {kMin, kMin, kMax, kMax, 2}},
       3,
       3,
       0,
       true},
      {"a box inside out across is no subject", {{kMax, kMin, kMin, kMax, 2}}, 0, 3, -1, false},
      {"other types are not the subject", {{0, 0, 900, 900, 1}, {0, 0, 10, 10, 2}}, 0, 3, 1, true},
      {"no box of type 2", {{0, 0, 900, 900, 1}}, 0, 3, -1, false},
      {"not a stride frame", {{0, 0, 10, 10, 2}}, 4, 3, 0, false},
      {"no stride", {{0, 0, 10, 10, 2}}, 0, 0, 0, false},
      // The frame number is the time stamp's low 32 bits, signed.
      {"the time stamp's low 32 bits", {{0, 0, 10, 10, 2}}, (uint64_t{7} << 32) | 6u, 3, 0, true},
      {"a frame number below zero", {{0, 0, 10, 10, 2}}, 0xFFFFFFFDu, 3, 0, true},
      {"the library reads 15 objects", sixteen, 0, 3, 0, true},
  };
  for (const SubjectCase& c : cases) {
    // The rows share one test, so the trace is what names the failing row in a message.
    SCOPED_TRACE(c.name);
    FrameSpec frame;
    frame.timeStamp = c.timeStamp;
    frame.boxes = c.boxes;
    Box subject{};
    ASSERT_EQ(replay::FrameSubject(frame, &subject), c.subject >= 0);
    // The box is compared only when a subject was found. When two boxes have equal edges, as in
    // the tie row, this comparison cannot tell which of them was taken.
    if (c.subject >= 0) {
      const Box& expected = c.boxes[static_cast<size_t>(c.subject)];
      EXPECT_EQ(subject.left, expected.left);
      EXPECT_EQ(subject.top, expected.top);
      EXPECT_EQ(subject.right, expected.right);
      EXPECT_EQ(subject.bottom, expected.bottom);
    }
    EXPECT_EQ(replay::EngineRuleFrame(frame, c.stride), c.engineFrame);
  }
}

TEST(MetaFile, ErrorNamesTheFileAndLine) {
  testsupport::TempDir dir;
  const std::string path = dir.File("meta.jsonl");
  // The third line is the bad one and lines are counted from 1, hence ":3:" below. The lines
  // before it are valid, so the reader has to get past them first.
  testsupport::WriteTextFile(path, "{\"ts\": 0}\n{\"ts\": 1}\n" + kSixteenObjects + "\n{}\n");
  std::vector<FrameSpec> frames;
  std::string error;
  ASSERT_FALSE(replay::ReadMetaFile(path, replay::MetaDefaults(), &frames, &error));
  EXPECT_EQ(error, path + ":3: 16 objects, at most 15 fit the record");

  // A carriage return before the newline is accepted. The second line has no time stamp and gets
  // its own index, 1, rather than carrying on from the 5 above it. The vector has been through a
  // failed read and must now hold just these two frames.
  testsupport::WriteTextFile(path, "{\"ts\": 5}\r\n{}\n");
  ASSERT_TRUE(replay::ReadMetaFile(path, replay::MetaDefaults(), &frames, &error)) << error;
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].timeStamp, 5u);
  EXPECT_EQ(frames[1].timeStamp, 1u);  // the frame's index
  EXPECT_EQ(frames[1].gravity[0], 9.8f);

  EXPECT_FALSE(
      replay::ReadMetaFile(dir.File("none.jsonl"), replay::MetaDefaults(), &frames, &error));
  // The system's own words for the failure are part of the message, so a missing file can be told
  // from one that may not be read.
  EXPECT_NE(error.find("cannot read " + dir.File("none.jsonl") + ": No such file"),
            std::string::npos)
      << error;
}

// ---- script lines ---------------------------------------------------------

struct ScriptCase {
  const char* name;
  const char* line;
  const char* errorPart;
};
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class ScriptLineRefusalTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptLineRefusalTest, Reason) {
  FrameSpec frame;
  // The parser reports resets and lines without a frame through these two flags, so it needs
  // somewhere to put them. They start false, and a refused line is judged by the return value and
  // the reason alone.
  bool reset = false;
  bool empty = false;
  std::string why;
  ASSERT_FALSE(replay::ParseScriptLine(GetParam().line, &frame, &reset, &empty, &why));
  EXPECT_NE(why.find(GetParam().errorPart), std::string::npos) << why;
}

// A script line is a time stamp, a luma, three gravity numbers and then boxes, separated by
// spaces. This one is valid except for having one box more than the 15 allowed.
std::string SixteenBoxes() {
  std::string line = "3 128 0 9.8 0";
  for (int i = 0; i < 16; ++i) line += " 0,0,8,8";
  return line;
}
// As with the metadata line, the table keeps a pointer into this string, so it must live as long
// as the tests.
const std::string kSixteenBoxes = SixteenBoxes();

// Each row breaks one field of an otherwise acceptable line, in roughly the order the fields are
// written. The fifth number of a box is its optional type, so 1,2,3,4,x fails on the type and
// 1,2,3 on the edges.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptLineRefusalTest,
    ::testing::Values(ScriptCase{"NegativeTimeStamp", "-5 128 0 9.8 0", "not a non-negative"},
                      ScriptCase{"LumaAbove255", "5 300 0 9.8 0", "from 0 to 255"},
                      ScriptCase{"TooFewFields", "5 128 0 9.8", "a frame is"},
                      ScriptCase{"GravityNotNumbers", "5 128 0 up 0", "not three numbers"},
                      ScriptCase{"BoxOfThree", "5 128 0 9.8 0 1,2,3", "left,top,right,bottom"},
                      ScriptCase{"TypeNotInteger", "5 128 0 9.8 0 1,2,3,4,x", "type"},
                      ScriptCase{"SixteenBoxes", kSixteenBoxes.c_str(), "16 boxes, at most 15"},
                      ScriptCase{"ResetWithArgument", "reset now", "takes nothing"}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return info.param.name; });

TEST(ScriptFile, FramesResetsAndComments) {
  testsupport::TempDir dir;
  const std::string path = dir.File("frames.txt");
  // Five kinds of line in one file. The comment, the blank line and the reset give no frame of
  // their own; the reset is remembered and marks the next frame instead. Text after a # at the end
  // of a frame line is dropped too.
  testsupport::WriteTextFile(path,
                             "# a comment\n0 100 0 9.8 0 10,10,74,74\n\nreset\n"
                             "3 200 9.8 0 0 10,10,74,74,1 0,0,4,4  # two boxes\n");
  std::vector<FrameSpec> frames;
  std::string error;
  ASSERT_TRUE(replay::ReadScript(path, &frames, &error)) << error;
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_FALSE(frames[0].resetBefore);
  EXPECT_TRUE(frames[1].resetBefore);
  EXPECT_EQ(frames[1].luma, 200);
  ASSERT_EQ(frames[1].boxes.size(), 2u);
  // The first box names type 1 and the second names none, so it gets 2, the same default as in the
  // metadata lines.
  EXPECT_EQ(frames[1].boxes[0].type, 1);
  EXPECT_EQ(frames[1].boxes[1].type, 2);

  testsupport::WriteTextFile(path, "0 100 0 9.8 0\n7 999 0 9.8 0\n");
  ASSERT_FALSE(replay::ReadScript(path, &frames, &error));
  EXPECT_EQ(error.rfind(path + ":2: ", 0), 0u) << error;
}

// ---- frame files ----------------------------------------------------------

// Frame k of a test clip: luma and chroma that differ from pixel to pixel
// and from frame to frame.
std::vector<uint8_t> TestFrameNv12(int32_t width, int32_t height, int k) {
  std::vector<uint8_t> nv12(replay::Nv12FrameBytes(width, height));
  // The values wrap at 256. Neighbours differ by 7, so swapped chroma samples or a shifted row
  // would show, and frames 0, 1 and 2 start at 0, 31 and 62, so frames out of order would show as
  // well.
  for (size_t i = 0; i < nv12.size(); ++i) nv12[i] = static_cast<uint8_t>(i * 7 + k * 31);
  return nv12;
}

// Wraps NV12 frames as a YUV4MPEG2 file: one header line, then a FRAME line and the planes for
// each picture. The tags are a parameter so that the refusal table can claim a format the reader
// does not take.
std::string Y4mOf(int32_t width, int32_t height, const std::vector<std::vector<uint8_t>>& frames,
                  const std::string& headerTags = " F30:1 Ip A1:1 C420jpeg") {
  std::string file =
      "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + headerTags + "\n";
  // The cast comes first so that the product is worked out in size_t and not in 32 bits.
  const size_t luma = static_cast<size_t>(width) * height;
  for (const auto& nv12 : frames) {
    file += "FRAME\n";
    file.append(reinterpret_cast<const char*>(nv12.data()), luma);
    for (int plane = 0; plane < 2; ++plane) {
      // NV12 interleaves the two chroma planes, while this file keeps them apart. For 16 x 8 the
      // luma is 128 bytes, so the first plane takes bytes 128, 130, 132 and so on, the second 129,
      // 131, 133, with 32 bytes in each.
      for (size_t i = 0; i < luma / 4; ++i)
        file.push_back(static_cast<char>(nv12[luma + 2 * i + plane]));
    }
  }
  return file;
}

// ---- the library's log, read back as it grows ----------------------------

TEST(LogTail, NewCompleteLinesOnlyEachKeptToItsBound) {
  testsupport::TempDir dir;
  const std::string log = dir.File("log");
  testsupport::WriteTextFile(log, "before\n");
  // The tail is made when the log already holds a line, and "before" is not expected later:
  // reading starts from the file's end at this moment.
  replay::LogTail tail(log);
  const std::string longLine(replay::LogTail::kMaxLogLineBytes + 100, 'x');
  // The file is rewritten whole, but with the old text in front, so to the tail it has simply
  // grown. "sec" has no newline yet and must be held back until the line is complete.
  testsupport::WriteTextFile(log, "before\nfirst\nsec");
  EXPECT_EQ(tail.NewLines(), std::vector<std::string>{"first"});
  testsupport::WriteTextFile(log, "before\nfirst\nsecond\n" + longLine + "\n");
  const std::vector<std::string> lines = tail.NewLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "second");
  // The line is 100 bytes over the bound and is cut to it. The next call returns nothing, so the
  // cut part does not turn up later as a line of its own.
  EXPECT_EQ(lines[1], longLine.substr(0, replay::LogTail::kMaxLogLineBytes));
  EXPECT_TRUE(tail.NewLines().empty());
}

TEST(LogTail, ADeviceInPlaceOfTheLogIsNotRead) {
  testsupport::TempDir dir;
  // The path looks like an ordinary log, but opening it reaches a device that yields zero bytes
  // without end and no newline.
  ASSERT_EQ(symlink("/dev/zero", dir.File("log").c_str()), 0);
  // In a child with a bounded address space: reading the device would never end.
  EXPECT_EQ(testsupport::RunInChild({},
                                    [&]() {
                                      // 2^30 bytes is 1 GiB. A reader that kept collecting would
                                      // hit this limit and end the child, instead of using up the
                                      // machine's memory. The result comes back as the child's
                                      // return value, 0 for no lines.
                                      tooltest::LimitAddressSpace(size_t{1} << 30);
                                      replay::LogTail tail(dir.File("log"));
                                      return tail.NewLines().empty() ? 0 : 1;
                                    }),
            0);
  std::string error;
  // Creating the log refuses the same path with a reason, so the mistake can be reported before a
  // replay starts.
  EXPECT_FALSE(replay::CreateEmptyLog(dir.File("log"), &error));
  EXPECT_EQ(error, dir.File("log") +
                       ": not a regular file (the library's log is read back as it is written)");
}

TEST(FrameFiles, Nv12AndY4mGiveTheSameFrames) {
  testsupport::TempDir dir;
  const int32_t w = 16;
  const int32_t h = 8;
  std::vector<std::vector<uint8_t>> frames;
  std::string raw;
  for (int k = 0; k < 3; ++k) {
    frames.push_back(TestFrameNv12(w, h, k));
    // A raw NV12 file is the frames end to end, without header or markers, which is why the size
    // has to be passed when it is opened.
    raw.append(reinterpret_cast<const char*>(frames.back().data()), frames.back().size());
  }
  testsupport::WriteTextFile(dir.File("clip.nv12"), raw);
  testsupport::WriteTextFile(dir.File("clip.y4m"), Y4mOf(w, h, frames));
  std::string error;
  auto nv12 = replay::OpenNv12File(dir.File("clip.nv12"), w, h, &error);
  ASSERT_NE(nv12, nullptr) << error;
  auto y4m = replay::OpenY4mFile(dir.File("clip.y4m"), &error);
  ASSERT_NE(y4m, nullptr) << error;
  // The count is known before a frame is read: 3 * 192 = 576 bytes for the raw file, and the
  // headers and markers are not counted as picture in the other.
  EXPECT_EQ(nv12->FrameCount(), 3);
  EXPECT_EQ(y4m->FrameCount(), 3);
  EXPECT_EQ(y4m->Width(), w);
  EXPECT_EQ(y4m->Height(), h);
  for (int k = 0; k < 3; ++k) {
    std::vector<uint8_t> a;
    std::vector<uint8_t> b;
    ASSERT_TRUE(nv12->Next(&a));
    // The planes were separated when the file was built, so equality with the original shows that
    // the reader interleaves them again. Callers get NV12 from both formats.
    ASSERT_TRUE(y4m->Next(&b)) << y4m->Error();
    EXPECT_EQ(a, frames[k]) << "frame " << k;
    EXPECT_EQ(b, frames[k]) << "frame " << k;
  }
  std::vector<uint8_t> end;
  EXPECT_FALSE(nv12->Next(&end));
  EXPECT_FALSE(y4m->Next(&end));
  // Next returns false both at the end and on a failure; an empty Error is what marks a normal
  // end.
  EXPECT_TRUE(y4m->Error().empty());
}

struct FileCase {
  const char* name;
  bool y4m;
  // The whole file, headers included. The size fields below matter to the raw format alone, so the
  // YUV4MPEG2 rows leave them at 0.
  std::string content;
  int32_t width;  // for raw NV12
  int32_t height;
  const char* errorPart;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class FrameFileRefusalTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(FrameFileRefusalTest, RefusedBeforeTheFirstFrame) {
  const FileCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string path = dir.File("input");
  testsupport::WriteTextFile(path, c.content);
  std::string error;
  // The fault must be found on opening. Even a last frame that is cut short gives a null source,
  // so a caller does not get halfway through a clip before hearing of it.
  auto source = c.y4m ? replay::OpenY4mFile(path, &error)
                      : replay::OpenNv12File(path, c.width, c.height, &error);
  EXPECT_EQ(source, nullptr);
  EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
}

// Filler bytes: 0x40 is '@', so the data holds no newline or FRAME text that a reader could take
// for a marker.
std::string Bytes(size_t count) { return std::string(count, '\x40'); }
std::string Y4mFrames(int count, const std::string& tags = " C420jpeg") {
  std::vector<std::vector<uint8_t>> frames;
  for (int k = 0; k < count; ++k) frames.push_back(TestFrameNv12(16, 8, k));
  return Y4mOf(16, 8, frames, tags);
}

// A 16 x 8 frame is 128 luma and 64 chroma bytes, 192 in all. 676 bytes are therefore 3 frames and
// 100 left over, and a last frame missing 5 has 187. At 16 x 12 a frame is 288 bytes, which does
// not divide 1920. Frames count from 0, and byte 17 is the length of the header line before the
// bad marker.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameFileRefusalTest,
    ::testing::Values(
        FileCase{"Nv12TrailingPartialFrame", false, Bytes(192 * 3 + 100), 16, 8,
                 "is not a whole number of 16x8 NV12 frames (192 bytes each): 3 frames and 100 "
                 "bytes left over"},
        FileCase{"Nv12SizeThatDoesNotDivide", false, Bytes(192 * 10), 16, 12,
                 "is not a whole number of 16x12"},
        FileCase{"Nv12Empty", false, "", 16, 8, "the file is empty"},
        FileCase{"Nv12OddSize", false, Bytes(192), 15, 8, "is odd"},
        FileCase{"Y4mNoHeader", true, Bytes(300), 0, 0, "not a YUV4MPEG2 file"},
        FileCase{"Y4m444", true, Y4mFrames(1, " C444"), 0, 0, "C444 is not 8-bit 4:2:0"},
        FileCase{"Y4m10Bit", true, Y4mFrames(1, " C420p10"), 0, 0, "C420p10 is not 8-bit"},
        FileCase{"Y4mOddWidth", true, "YUV4MPEG2 W15 H8\nFRAME\n" + Bytes(180), 0, 0, "is odd"},
        FileCase{"Y4mLastFrameCutShort", true, Y4mFrames(2).substr(0, Y4mFrames(2).size() - 5), 0,
                 0, "frame 1 is cut short: 187 of 192 bytes"},
        FileCase{"Y4mBadFrameMarker", true, "YUV4MPEG2 W16 H8\nFRAMEX\n" + Bytes(192), 0, 0,
                 "frame 0 at byte 17 does not start with FRAME"},
        FileCase{"Y4mNoFrames", true, "YUV4MPEG2 W16 H8 C420\n", 0, 0, "no frames"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

// The error text is shared between the two calls, so the second check also shows that the earlier
// message was replaced.
TEST(FrameFiles, MissingFileIsNamed) {
  std::string error;
  EXPECT_EQ(replay::OpenNv12File("/nonexistent/clip.nv12", 16, 8, &error), nullptr);
  EXPECT_NE(error.find("cannot open /nonexistent/clip.nv12"), std::string::npos) << error;
  EXPECT_EQ(replay::OpenY4mFile("/nonexistent/clip.y4m", &error), nullptr);
  EXPECT_NE(error.find("cannot open /nonexistent/clip.y4m"), std::string::npos) << error;
}

}  // namespace

// ---- time stamps ------------------------------------------------------------

std::vector<FrameSpec> FramesAt(const std::vector<uint64_t>& stamps) {
  // Only the time stamps are filled in; the advice and the modes are tested on frames without
  // boxes.
  std::vector<FrameSpec> frames(stamps.size());
  for (size_t i = 0; i < stamps.size(); ++i) frames[i].timeStamp = stamps[i];
  return frames;
}

TEST(TimeStamps, AdviceWhenTheyDoNotCountFrames) {
  // Each row lists fragments that must all occur in the advice. Steps of 33, 34 and 33 give "33
  // per frame on 2 of 3 steps". The stamps near 1.7e18 are beyond what a double holds exactly, so
  // their step of 33333333 calls for integer arithmetic.
  const struct {
    std::vector<uint64_t> stamps;
    std::vector<std::string> said;  // empty: no advice
  } cases[] = {
      {{0, 1, 2, 3}, {}},
      {{1000, 1001, 1002}, {}},  // an offset start still counts frames
      {{0, 33, 66, 99},
       {"advance by 33 per frame", "starting at 0", "multiple of windowStride (3)",
        "every run of candidates breaks off", "--ts index", "--ts offset"}},
      {{1700000000000000000, 1700000000033333333, 1700000000066666666},
       {"advance by 33333333 per frame", "starting at 1700000000000000000"}},
      {{0, 33, 67, 100}, {"advance by 33 per frame on 2 of 3 steps"}},
      {{0, 2, 4}, {"advance by 2 per frame"}},
  };
  for (const auto& c : cases) {
    const std::string advice = replay::TimeStampAdvice(FramesAt(c.stamps), 3);
    if (c.said.empty()) {
      // The second stamp identifies the row in a failure message, since several rows start at 0.
      EXPECT_EQ(advice, "") << c.stamps[1];
      continue;
    }
    for (const std::string& part : c.said) {
      EXPECT_NE(advice.find(part), std::string::npos) << part << "\n" << advice;
    }
  }
  // A step of 2 still earns advice, but not the warning about runs breaking off that comes with a
  // step of 33, where 33, 66 and 99 are all multiples of the stride 3.
  EXPECT_EQ(replay::TimeStampAdvice(FramesAt({0, 2, 4}), 3).find("breaks off"), std::string::npos);
}

TEST(TimeStamps, IndexAndOffsetModes) {
  std::vector<FrameSpec> frames = FramesAt({1000, 1033, 1066});
  // The modes are applied to the same frames in turn, so the order matters. Given changes nothing,
  // offset subtracts the first stamp (1033 - 1000 = 33), and index then discards the stamps for 0,
  // 1, 2. Running index first would leave nothing for offset to show.
  replay::ApplyTimeStampMode(replay::TimeStampMode::kGiven, &frames);
  EXPECT_EQ(frames[2].timeStamp, 1066u);
  replay::ApplyTimeStampMode(replay::TimeStampMode::kOffset, &frames);
  EXPECT_EQ(frames[1].timeStamp, 33u);
  EXPECT_EQ(frames[2].timeStamp, 66u);
  replay::ApplyTimeStampMode(replay::TimeStampMode::kIndex, &frames);
  EXPECT_EQ(frames[2].timeStamp, 2u);
  replay::TimeStampMode mode = replay::TimeStampMode::kGiven;
  // The mode starts as given, so finding offset afterwards proves that the parser stored it.
  EXPECT_TRUE(replay::ParseTimeStampMode("offset", &mode));
  EXPECT_EQ(mode, replay::TimeStampMode::kOffset);
  EXPECT_FALSE(replay::ParseTimeStampMode("ms", &mode));
}
