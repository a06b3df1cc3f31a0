// qxaa-replay end to end: its main function run in a forked child, as a
// separate process, against the built library; exit statuses, the messages
// for bad input, the per-frame JSON Lines read back against a caller of the
// library's own, and the temporary directory gone on every exit path.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "FrameSource.h"
#include "LibraryApi.h"
#include "Replay.h"
#include "ReplayTool.h"
#include "common/TestSupport.h"
#include "common/ToolRunner.h"

namespace {

using nlohmann::json;
using tooltest::ToolRun;

// A small clip the demo engine scores exactly: 128 x 64 uniform grey frames
// whose left 64 x 64 square is the subject, one grey level per frame.
constexpr int32_t kWidth = 128;
// One NV12 frame of this size takes 128 * 64 * 3 / 2 = 12288 bytes, the figure that the
// partial-frame message below quotes.
constexpr int32_t kHeight = 64;
// Thirteen frames. At a stride of 3 the engine sees frames 0, 3, 6, 9 and 12 with scores 0.6,
// 0.85, 0.95, 0.9 and 0.6; the 0.6 of the frames between them is never scored.
const std::vector<double> kClipScores = {0.6, 0.6, 0.6, 0.85, 0.6, 0.6, 0.95,
                                         0.6, 0.6, 0.9, 0.6,  0.6, 0.6};

// Gives each test its own sysroot, temporary directory and grey levels. A test writes its inputs
// below mDir, runs the tool through Replay, and judges it by exit status, captured output and the
// files it leaves.
class ReplayToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tool gets this directory as TMPDIR, so anything it leaves behind can be told from the
    // files of other programs and of the test itself.
    mTmp = mDir.path() + "/tmp";
    testsupport::MakeDirectories(mTmp);
    mSysroot = mDir.path() + "/sysroot";
    std::string error;
    ASSERT_TRUE(replay::WriteDemoSysroot(mSysroot, mSettings, &error)) << error;
    // The grey levels depend on mSettings, which must be the settings written to the sysroot just
    // above for the engine to give back these scores.
    for (double score : kClipScores) mLumas.push_back(replay::LumaForScore(mSettings, score));
  }

  std::string Path(const std::string& name) const { return mDir.File(name); }

  // The clip as raw NV12 with its metadata.
  void WriteClip(const std::string& nv12Path, const std::string& metaPath,
                 const std::vector<std::string>& metaLines = {}) const {
    // Frames are joined with no header or padding, so the file does not carry its own dimensions
    // and the tool has to be given --size.
    std::string raw;
    std::vector<uint8_t> frame;
    for (int luma : mLumas) {
      replay::FillGreyNv12(luma, kWidth, kHeight, &frame);
      raw.append(reinterpret_cast<const char*>(frame.data()), frame.size());
    }
    testsupport::WriteTextFile(nv12Path, raw);
    std::string meta;
    for (size_t i = 0; i < mLumas.size(); ++i) {
      meta += i < metaLines.size() && !metaLines[i].empty()
                  ? metaLines[i] + "\n"
                  : "{\"gravity\": [9.8, 0, 0], \"objects\": [{\"box\": [0, 0, 64, 64]}]}\n";
    }
    testsupport::WriteTextFile(metaPath, meta);
  }

  // An input without end (a link to /dev/zero) must not be read whole: a
  // runaway read fails its allocation instead of filling the machine.
  ToolRun Replay(const std::vector<std::string>& args) const {
    // The shift is done in size_t because 2 << 30 is 2147483648, one more than a 32-bit int can
    // hold.
    return tooltest::RunTool(replay::ReplayMain, "qxaa-replay", args, {"TMPDIR=" + mTmp},
                             [] { tooltest::LimitAddressSpace(size_t{2} << 30); });
  }

  // Looks for the prefix of the tool's temporary directories in mTmp. One entry is expected while
  // a replay runs and none after it has ended, however it ended.
  std::vector<std::string> Leftovers() const {
    return tooltest::EntriesStartingWith(mTmp, "qxaa-replay-");
  }

  // The first member, and so the last destroyed: the paths held by the members after it stay valid
  // until they are gone.
  testsupport::TempDir mDir;
  std::string mTmp;
  std::string mSysroot;
  replay::DemoSettings mSettings;
  std::vector<int> mLumas;
};

TEST_F(ReplayToolTest, HelpGoesToStandardOutput) {
  const ToolRun run = Replay({"--help"});
  // Asking for help is a success, so the text goes to stdout and stderr stays empty; a usage
  // error, as in the next test, does the reverse and exits with 2.
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out.rfind("usage: qxaa-replay", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("--meta FILE"), std::string::npos);
  EXPECT_NE(run.out.find("--write-tune-demo DIR"), std::string::npos);
  EXPECT_EQ(run.err, "");
}

TEST_F(ReplayToolTest, UnknownOptionIsNamed) {
  const ToolRun run = Replay({"--frames", "x.nv12"});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.err, "qxaa-replay: unknown option --frames (see --help)\n");
  EXPECT_EQ(run.out, "");
}

// A bad input is refused before the first frame: exit 2, its reason, no
// per-frame output, nothing left behind.
struct BadInputCase {
  const char* name;
  std::vector<std::string> metaLines;  // replaces the clip's metadata lines
  std::vector<std::string> args;       // {nv12} and {meta} stand for the clip's files
  // Looked for anywhere in stderr, since the messages can begin with the path of a file in the
  // test's own directory.
  const char* errorPart;
};
// Names the case in failure output, where GoogleTest would otherwise dump the struct's bytes.
void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

class ReplayBadInputTest : public ReplayToolTest,
                           public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(ReplayBadInputTest, RefusedBeforeTheFirstFrame) {
  const BadInputCase& c = GetParam();
  // Both files are written for every case, including those that name neither, so an expected error
  // cannot come from a clip that was not there.
  WriteClip(Path("clip.nv12"), Path("clip.jsonl"), c.metaLines);
  std::vector<std::string> args;
  for (const std::string& arg : c.args) {
    if (arg == "{nv12}") {
      args.push_back(Path("clip.nv12"));
    } else if (arg == "{meta}") {
      args.push_back(Path("clip.jsonl"));
    } else if (arg == "{partial}") {
      // Adds 1000 bytes to the clip's 13 * 12288 = 159744, so 13 whole frames are followed by a
      // piece of a fourteenth.
      std::string raw = testsupport::ReadTextFile(Path("clip.nv12"));
      testsupport::WriteTextFile(Path("partial.nv12"), raw + std::string(1000, '\x10'));
      args.push_back(Path("partial.nv12"));
    } else {
      args.push_back(arg);
    }
  }
  // The common options go in front so that a case can override them: NotADirectorySysroot passes a
  // second --sysroot, and the later one is expected to win.
  args.insert(args.begin(), {"--sysroot", mSysroot, "--jsonl", Path("frames.jsonl")});
  const ToolRun run = Replay(args);
  EXPECT_EQ(run.exitStatus, 2) << run.err;
  EXPECT_NE(run.err.find(c.errorPart), std::string::npos) << run.err;
  // Not even a first record may have been written: the refusal has to come before the frame loop
  // produces output.
  EXPECT_EQ(testsupport::ReadTextFile(Path("frames.jsonl")), "");
  EXPECT_TRUE(Leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplayBadInputTest,
    ::testing::Values(
        BadInputCase{"TrailingPartialFrame",
                     {},
                     {"--nv12", "{partial}", "--size", "128x64", "--meta", "{meta}"},
                     "bytes is not a whole number of 128x64 NV12 frames (12288 bytes each): 13 "
                     "frames and 1000 bytes left over"},
        BadInputCase{"WrongSizeFoundByTheMetadata",
                     {},
                     {"--nv12", "{nv12}", "--size", "64x64", "--meta", "{meta}"},
                     "clip.jsonl has 13 lines, one per frame, but"},
        BadInputCase{"SizeThatDoesNotDivide",
                     {},
                     {"--nv12", "{nv12}", "--size", "128x96"},
                     "is not a whole number of 128x96 NV12 frames"},
        BadInputCase{"SixteenObjects",
                     {"", "",
                      "{\"objects\": [" +
                          std::string("{\"box\": [0, 0, 64, 64]},{\"box\": [0, 0, 64, 64]},"
                                      "{\"box\": [0, 0, 64, 64]},{\"box\": [0, 0, 64, 64]},"
                                      "{\"box\": [0, 0, 64, 64]},{\"box\": [0, 0, 64, 64]},"
                                      "{\"box\": [0, 0, 64, 64]},{\"box\": [0, 0, 64, 64]},"
                                      "{\"box\": [0, 0, 64, 64]},{\"box\": [0, 0, 64, 64]},"
                                      "{\"box\": [0, 0, 64, 64]},{\"box\": [0, 0, 64, 64]},"
                                      "{\"box\": [0, 0, 64, 64]},{\"box\": [0, 0, 64, 64]},"
                                      "{\"box\": [0, 0, 64, 64]},{\"box\": [0, 0, 64, 64]}]}")},
                     {"--nv12", "{nv12}", "--size", "128x64", "--meta", "{meta}"},
                     "clip.jsonl:3: 16 objects, at most 15 fit the record"},
        BadInputCase{"BoxNotFourIntegers",
                     {"{\"objects\": [{\"box\": [0, 0, 64]}]}"},
                     {"--nv12", "{nv12}", "--size", "128x64", "--meta", "{meta}"},
                     "clip.jsonl:1: object 1: \"box\" is not four 32-bit integers"},
        BadInputCase{"LineNotJson",
                     {"", "", "", "", "{ts: 4}"},
                     {"--nv12", "{nv12}", "--size", "128x64", "--meta", "{meta}"},
                     "clip.jsonl:5: not a JSON value"},
        BadInputCase{"NegativeTimeStamp",
                     {"", "{\"ts\": -1}"},
                     {"--nv12", "{nv12}", "--size", "128x64", "--meta", "{meta}"},
                     "clip.jsonl:2: \"ts\" is negative: -1"},
        BadInputCase{"MissingFile",
                     {},
                     {"--y4m", "/nonexistent/clip.y4m"},
                     "cannot open /nonexistent/clip.y4m"},
        BadInputCase{"MetadataWithoutEnd",
                     {},
                     {"--nv12", "{nv12}", "--size", "128x64", "--meta", "/dev/zero"},
                     "/dev/zero: not a regular file"},
        BadInputCase{
            "ScriptWithoutEnd", {}, {"--script", "/dev/zero"}, "/dev/zero: not a regular file"},
        BadInputCase{"LogThatIsADevice",
                     {},
                     {"--nv12", "{nv12}", "--size", "128x64", "--log", "/dev/full"},
                     "--log: /dev/full: not a regular file"},
        BadInputCase{"NotADirectorySysroot",
                     {},
                     {"--nv12", "{nv12}", "--size", "128x64", "--sysroot", "/nonexistent/root"},
                     "--sysroot /nonexistent/root: not a directory"}),
    [](const ::testing::TestParamInfo<BadInputCase>& info) { return info.param.name; });

// The library's record after each frame, from a caller of the test's own
// (in a child: the library caches its switches per process).
std::vector<replay::FrameResult> LibraryResults(const std::string& sysroot,
                                                const std::string& logPath,
                                                const std::vector<int>& lumas,
                                                const std::string& resultsPath) {
  // The child returns 3 if the library does not load, 4 if it does not initialise and 0 when done.
  // Its memory is separate from the test's, so the records come back through resultsPath.
  const int status = testsupport::RunInChild(
      {"QXAA_SYSROOT=" + sysroot, "QXAA_LOG_FILE=" + logPath, "QXAA_PROPERTIES="}, [&]() {
        replay::LibraryApi api;
        std::string error;
        if (!replay::LoadLibraryApi(QXAA_TEST_LIBRARY, &api, &error)) return 3;
        // Zero-filled like the tool's own record, so that fields the library leaves alone compare
        // equal too.
        replay::Session session(api, replay::RecordStart::kZeroFilled);
        if (session.Init() != 0) return 4;
        std::vector<replay::FrameResult> results;
        std::vector<uint8_t> nv12;
        for (size_t i = 0; i < lumas.size(); ++i) {
          // Has to describe the same frame as the standard line in WriteClip: equal gravity, equal
          // box, and the index as time stamp. A change to one needs the same change in the other.
          replay::FrameSpec frame;
          frame.timeStamp = i;
          frame.gravity[0] = 9.8f;
          frame.gravity[1] = 0.0f;
          frame.boxes = {{0, 0, 64, 64, 2}};
          replay::FillGreyNv12(lumas[i], kWidth, kHeight, &nv12);
          results.push_back(session.Process(frame, nv12.data(), kWidth, kHeight));
        }
        // The records are written as raw bytes, which keeps each float bit for bit. That works
        // because writer and reader are the same program with the same struct layout. The stream
        // is closed, and so flushed, when the lambda returns.
        std::ofstream out(resultsPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(results.data()),
                  static_cast<std::streamsize>(results.size() * sizeof(results[0])));
        return 0;
      });
  // Not fatal, since a fatal GoogleTest check cannot be used in a function that returns a value.
  // After a failure the records that could not be read stay value-initialised.
  EXPECT_EQ(status, 0);
  std::vector<replay::FrameResult> results(lumas.size());
  std::ifstream in(resultsPath, std::ios::binary);
  in.read(reinterpret_cast<char*>(results.data()),
          static_cast<std::streamsize>(results.size() * sizeof(results[0])));
  return results;
}

// Reads the decimal text as a double and narrows it to the precision the library works in. Without
// the narrowing, 0.95 read as a double would differ from the same score held as a float.
float AsFloat(const json& value) { return static_cast<float>(value.get<double>()); }

// Runs the same clip twice, once through the tool and once through LibraryResults, and compares
// the two field by field. The tool is thus held to what the library returned and not to numbers
// copied into the test.
TEST_F(ReplayToolTest, JsonLinesHoldExactlyTheLibrarysRecord) {
  WriteClip(Path("clip.nv12"), Path("clip.jsonl"));
  const ToolRun run =
      Replay({"--nv12", Path("clip.nv12"), "--size", "128x64", "--meta", Path("clip.jsonl"),
              "--sysroot", mSysroot, "--jsonl", Path("out/frames.jsonl")});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_TRUE(Leftovers().empty());
  // The log sits beside the outputs, named after the first, and the
  // summary says where.
  EXPECT_NE(run.err.find("log: " + Path("out/frames.log")), std::string::npos) << run.err;
  EXPECT_NE(testsupport::ReadTextFile(Path("out/frames.log")).find("Enter ActionAssessAlgoInit"),
            std::string::npos);

  // The second caller logs to a file of its own, so it cannot disturb the tool's log that was
  // checked above.
  const std::vector<replay::FrameResult> expected =
      LibraryResults(mSysroot, Path("own.log"), mLumas, Path("results.bin"));
  const std::vector<std::string> lines = testsupport::ReadLines(Path("out/frames.jsonl"));
  // Fatal, because the loop below indexes expected by line number.
  ASSERT_EQ(lines.size(), mLumas.size());
  // The order counts as well as the names: the list is compared with the keys as they stand in the
  // line.
  const std::vector<std::string> keys = {"frame",         "ts",          "rc",        "rc_name",
                                         "isSampleFrame", "bmScore",     "bmID",      "cls",
                                         "clsConf",       "actionCount", "engineRan", "conf"};
  for (size_t i = 0; i < lines.size(); ++i) {
    // Adds the frame and its whole line to the message of each check that fails in this pass of
    // the loop.
    SCOPED_TRACE("frame " + std::to_string(i) + ": " + lines[i]);
    // The ordered type keeps the keys as written; plain nlohmann::json would sort them and hide a
    // change of order.
    const nlohmann::ordered_json line = nlohmann::ordered_json::parse(lines[i]);
    std::vector<std::string> names;
    for (const auto& item : line.items()) names.push_back(item.key());
    EXPECT_EQ(names, keys);
    const replay::FrameResult& r = expected[i];
    EXPECT_EQ(line["frame"].get<uint64_t>(), i);
    EXPECT_EQ(line["ts"].get<uint64_t>(), r.timeStamp);
    EXPECT_EQ(line["rc"].get<int32_t>(), r.rc);
    EXPECT_EQ(line["rc_name"].get<std::string>(), "RC_Success");
    EXPECT_EQ(line["isSampleFrame"].get<int>(), r.isSampleFrame);
    // Floats read back to the very float32 the library wrote.
    const float score = AsFloat(line["bmScore"]);
    // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 as equal, and it also lets a
    // NaN match itself.
    EXPECT_EQ(std::memcmp(&score, &r.bmScore, sizeof(float)), 0);
    EXPECT_EQ(line["bmID"].get<int64_t>(), r.bmID);
    EXPECT_EQ(line["cls"].get<int32_t>(), r.cls);
    const float conf0 = AsFloat(line["clsConf"][0]);
    const float conf1 = AsFloat(line["clsConf"][1]);
    EXPECT_EQ(std::memcmp(&conf0, &r.clsConf[0], sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(&conf1, &r.clsConf[1], sizeof(float)), 0);
    EXPECT_EQ(line["actionCount"].get<int32_t>(), r.actionCount);
  }
  // Frame 6 is published at frame 9, the third candidate of its run.
  EXPECT_EQ(json::parse(lines[9])["bmID"].get<int64_t>(), 6);
  // The summary on stderr has to tell the same story as the record at frame 9: one moment, which
  // is frame 6 with its score of 0.95.
  EXPECT_NE(run.err.find("best moments published: 1\n    frame 6  score 0.95"), std::string::npos)
      << run.err;
}

// A box at the 32-bit limits, which the metadata parser accepts, is the
// subject as the library chooses it (its area saturates): the tool's own
// view of the frames, built with the undefined-behaviour sanitizer, runs
// clean over it.
TEST_F(ReplayToolTest, BoxAtTheThirtyTwoBitLimitsReplaysClean) {
  constexpr int32_t kSide = 64;
  std::string raw;
  std::vector<uint8_t> frame;
  std::string meta;
  // Seven frames are just enough to reach index 6, the third stride frame.
  for (int i = 0; i < 7; ++i) {
    replay::FillGreyNv12(mLumas[static_cast<size_t>(i)], kSide, kSide, &frame);
    raw.append(reinterpret_cast<const char*>(frame.data()), frame.size());
    // The box is 2147483647 - (-2147483648) = 4294967295 wide, more than an int32_t can hold, so
    // plain 32-bit arithmetic on its sides would overflow.
    meta +=
        "{\"gravity\": [9.8, 0, 0], \"objects\": [{\"box\": [-2147483648, -2147483648, "
        "2147483647, 2147483647], \"type\": 2}]}\n";
  }
  testsupport::WriteTextFile(Path("limits.nv12"), raw);
  testsupport::WriteTextFile(Path("limits.jsonl"), meta);
  const ToolRun run = Replay({"--nv12", Path("limits.nv12"), "--size", "64x64", "--meta",
                              Path("limits.jsonl"), "--sysroot", mSysroot, "--jsonl",
                              Path("limits/frames.jsonl"), "--report", Path("limits/report.html")});
  // A signal of 0 means the process was not killed. It is checked apart from the exit status so
  // that a crash is reported as one.
  EXPECT_EQ(run.signal, 0) << run.err;
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // By default the undefined-behaviour sanitizer prints "runtime error" and lets the program go
  // on, so a clean exit status alone would not show a report.
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
  const std::vector<std::string> lines = testsupport::ReadLines(Path("limits/frames.jsonl"));
  ASSERT_EQ(lines.size(), 7u);
  // The engine ran on the stride frames 0, 3 and 6: the box is the subject.
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(json::parse(lines[i])["engineRan"].get<bool>(), i % 3 == 0) << lines[i];
  }
}

// Phone time stamps (33 ms apart) are taken as frame numbers: the tool says
// so before the first frame, and --ts index replays the clip as frames.
TEST_F(ReplayToolTest, TimeStampsThatDoNotCountFramesAreNamedAndIndexFixesThem) {
  std::vector<std::string> meta;
  for (size_t i = 0; i < mLumas.size(); ++i) {
    // 1000 + 33 * i leaves 1 when divided by 3, whatever i is, so at a stride of 3 no time stamp
    // falls on an engine frame. That is why the first run below publishes nothing.
    meta.push_back("{\"ts\": " + std::to_string(1000 + 33 * i) +
                   ", \"gravity\": [9.8, 0, 0], \"objects\": [{\"box\": [0, 0, 64, 64]}]}");
  }
  WriteClip(Path("clip.nv12"), Path("clip.jsonl"), meta);
  const std::vector<std::string> args = {"--nv12",  Path("clip.nv12"),       "--size",    "128x64",
                                         "--meta",  Path("clip.jsonl"),      "--sysroot", mSysroot,
                                         "--jsonl", Path("out/frames.jsonl")};
  const ToolRun given = Replay(args);
  // Odd time stamps earn a warning and not a refusal: the replay still runs to its end and exits
  // with 0.
  ASSERT_EQ(given.exitStatus, 0) << given.err;
  EXPECT_NE(given.err.find("warning: the time stamps do not count frames: they advance by 33"),
            std::string::npos)
      << given.err;
  EXPECT_NE(given.err.find("best moments published: 0"), std::string::npos) << given.err;

  // Only --ts index is added to the same arguments, so the difference in the result comes from how
  // the frames are numbered.
  std::vector<std::string> indexed = args;
  indexed.insert(indexed.end(), {"--ts", "index"});
  const ToolRun index = Replay(indexed);
  ASSERT_EQ(index.exitStatus, 0) << index.err;
  EXPECT_EQ(index.err.find("do not count frames"), std::string::npos) << index.err;
  EXPECT_NE(index.err.find("best moments published: 1\n    frame 6  score 0.95"), std::string::npos)
      << index.err;
}

TEST_F(ReplayToolTest, RecordStartsZeroFilledAndKeepsWhatTheLibraryDoesNotWrite) {
  // Time stamps 1 and 2 run no engine: the record's zeros come back.
  WriteClip(Path("clip.nv12"), Path("clip.jsonl"),
            {"{\"ts\": 1, \"objects\": [{\"box\": [0, 0, 64, 64]}]}",
             "{\"ts\": 2, \"objects\": [{\"box\": [0, 0, 64, 64]}]}"});
  const ToolRun run = Replay({"--nv12", Path("clip.nv12"), "--size", "128x64", "--meta",
                              Path("clip.jsonl"), "--sysroot", mSysroot, "--jsonl", "-"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // With --jsonl - the records go to stdout, and the text up to the first newline is the record of
  // frame 0, whose time stamp is 1.
  const json first = json::parse(run.out.substr(0, run.out.find('\n')));
  // These fields show the record's starting value, since no engine run has written them. A record
  // started with any other fill would show that fill here.
  EXPECT_EQ(first["bmID"].get<int64_t>(), 0);
  EXPECT_EQ(first["cls"].get<int32_t>(), 0);
  EXPECT_EQ(first["bmScore"].get<double>(), 0.0);
}

TEST_F(ReplayToolTest, FailedFrameIsNamedAndTheReplayGoesOn) {
  // Frame 3 runs the engine on a box that starts right of the frame.
  WriteClip(Path("clip.nv12"), Path("clip.jsonl"),
            {"", "", "", "{\"objects\": [{\"box\": [140, 0, 204, 64]}]}"});
  // The box spans x from 140 to 204 while the frame ends at 128, so no part of it lies in the
  // picture. Index 3 is a stride frame, which is what makes the engine look at the box.
  const ToolRun run = Replay({"--nv12", Path("clip.nv12"), "--size", "128x64", "--meta",
                              Path("clip.jsonl"), "--sysroot", mSysroot, "--jsonl",
                              Path("frames.jsonl"), "--summary", Path("summary.json")});
  // The replay ran to its end but one frame failed, which gives 1; 2 is kept for refused input and
  // for outputs that could not be written.
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  const std::vector<std::string> lines = testsupport::ReadLines(Path("frames.jsonl"));
  // A record for each of the 13 frames shows that the replay went on after the failure at frame 3.
  ASSERT_EQ(lines.size(), mLumas.size());
  const json failed = json::parse(lines[3]);
  // INT32_MIN is 0x80000000 as a 32-bit pattern, and the JSON holds it as the signed number
  // -2147483648.
  EXPECT_EQ(failed["rc"].get<int64_t>(), INT32_MIN);
  EXPECT_EQ(failed["rc_name"].get<std::string>(), "RC_Error");
  EXPECT_NE(run.err.find("failed frames: 1"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("RC_Error: 1 (first at frame 3)"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("refused for the 128 x 64 frame"), std::string::npos) << run.err;

  const json summary = json::parse(testsupport::ReadTextFile(Path("summary.json")));
  EXPECT_EQ(summary["frames"].get<int>(), 13);
  EXPECT_EQ(summary["failedFrames"].get<int>(), 1);
  EXPECT_EQ(summary["failedByCode"]["RC_Error"].get<int>(), 1);
  // Frames 0, 3, 6, 9 and 12 make 5 engine frames. The failed frame 3 is among them, and the other
  // 8 of the 13 are timed apart.
  EXPECT_EQ(summary["engineFrames"].get<int>(), 5);
  EXPECT_EQ(summary["timeMs"]["engineFrames"]["frames"].get<int>(), 5);
  EXPECT_EQ(summary["timeMs"]["otherFrames"]["frames"].get<int>(), 8);
}

// On a full disk every output is whole or absent (never a partial report or
// an empty summary beside a temporary), and the run fails with the reason.
TEST_F(ReplayToolTest, FullDiskLeavesNoPartialOutput) {
  WriteClip(Path("clip.nv12"), Path("clip.jsonl"));
  const std::string disk = Path("disk/");
  testsupport::MakeDirectories(disk);
  // The disk holds 16384 bytes, too few for all three outputs, and the log is kept off it so that
  // only they compete for the room. The lambda reports through its return value, with a separate
  // number for each way to fail.
  const int status = tooltest::RunOnSmallDisk(disk, 16384, [&]() {
    const ToolRun run =
        Replay({"--nv12", Path("clip.nv12"), "--size", "128x64", "--meta", Path("clip.jsonl"),
                "--sysroot", mSysroot, "--log", Path("log"), "--jsonl", disk + "frames.jsonl",
                "--report", disk + "report.html", "--summary", disk + "summary.json"});
    // The tool's messages and the list of what it left are passed on to stderr, so that a bare
    // number such as 13 can be explained from the test's output.
    std::fprintf(stderr, "%s", run.err.c_str());
    for (const std::string& name : testsupport::ListDirectory(disk)) {
      const std::string text = testsupport::ReadTextFile(disk + name);
      std::fprintf(stderr, "left on the disk: %s, %zu bytes\n", name.c_str(), text.size());
      if (name == "summary.json") {
        // Empty text is not valid JSON, so this also catches a summary that was created but never
        // filled.
        if (!json::accept(text)) return 12;
      } else if (name == "frames.jsonl") {
        // Whole means one line for each of the 13 frames; a file cut short by the full disk would
        // have fewer.
        if (testsupport::ReadLines(disk + name).size() != mLumas.size()) return 13;
      } else if (name == "report.html") {
        // The closing tag with its newline is 8 characters. The size is tested first because
        // size() - 8 would wrap around for a shorter text.
        if (text.size() < 8 || text.compare(text.size() - 8, 8, "</html>\n") != 0) return 14;
      } else {
        return 15;  // a temporary
      }
    }
    // Checked after the files, so a partial output is reported as such even when the exit status
    // is wrong as well.
    if (run.exitStatus != 2) return 10;
    if (run.err.find("No space left on device") == std::string::npos) return 11;
    return 0;
  });
  // Mounting a tmpfs needs rights that not every machine grants, so being unable to do it is a
  // skip and not a failure.
  if (status == -2) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(status, 0);
}

TEST_F(ReplayToolTest, PropertiesReachTheLibrary) {
  WriteClip(Path("clip.nv12"), Path("clip.jsonl"));
  // The bypass property is handed over on the command line and has to reach the library in the
  // child process. Its effect is seen from outside: the records stay at their zeros.
  const ToolRun run = Replay({"--nv12", Path("clip.nv12"), "--size", "128x64", "--meta",
                              Path("clip.jsonl"), "--sysroot", mSysroot, "--prop",
                              "vendor.camera.pxm.actionassess.bypass=1", "--jsonl", "-"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // Bypassed: nothing is ever written into the record.
  size_t count = 0;
  size_t start = 0;
  // Walks stdout line by line, from just after one newline to the next, and counts the records on
  // the way.
  while (start < run.out.size()) {
    const size_t end = run.out.find('\n', start);
    const json line = json::parse(run.out.substr(start, end - start));
    EXPECT_EQ(line["bmID"].get<int64_t>(), 0) << line.dump();
    EXPECT_EQ(line["isSampleFrame"].get<int>(), 0) << line.dump();
    start = end + 1;
    ++count;
  }
  // A bypassed replay still writes a record per frame; without this check an empty output would
  // pass, since the loop would have nothing to test.
  EXPECT_EQ(count, mLumas.size());
  EXPECT_NE(run.err.find("engine frames: 0"), std::string::npos) << run.err;
}

TEST_F(ReplayToolTest, InitFailureShowsTheReasonAndTheFileAtFault) {
  // Replaces the demo's detection file with one whose closing tag is misspelled (windowStrde). The
  // tag is on the fourth line of the text, which is where the :4: in the expected message comes
  // from.
  testsupport::WriteTextFile(
      mSysroot + replay::kDetectionConfigPath,
      "<?xml version=\"1.0\"?>\n<ORVIK_ALGO_CONFIG>\n  <ModelInfo>\n"
      "    <windowStride>3</windowStrde>\n  </ModelInfo>\n</ORVIK_ALGO_CONFIG>\n");
  WriteClip(Path("clip.nv12"), Path("clip.jsonl"));
  const ToolRun run = Replay({"--nv12", Path("clip.nv12"), "--size", "128x64", "--meta",
                              Path("clip.jsonl"), "--sysroot", mSysroot});
  // The clip and options are in order, so this is not a refusal with 2: the library failed to
  // initialise, and that gives 1.
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  EXPECT_NE(run.err.find("ActionAssessAlgoInit returned 0x8000000E (RC_InitFailed)"),
            std::string::npos)
      << run.err;
  // This message names the file by its path on the device, without the sysroot in front. The next
  // check wants the place of the fault inside the file too.
  EXPECT_NE(run.err.find("xml open /odm/etc/camera/semanticEngine/qxactionassessment/"
                         "default_config.xml failed! Error code"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("default_config.xml:4: error: not well-formed XML: "
                         "XML_ERROR_MISMATCHED_ELEMENT"),
            std::string::npos)
      << run.err;
  // The temporary directory has to go on this path as well, although no frame was ever replayed.
  EXPECT_TRUE(Leftovers().empty());
}

// A long scripted replay into a pipe, stopped part-way.
class ReplayStopTest : public ReplayToolTest, public ::testing::WithParamInterface<int> {
 protected:
  std::vector<std::string> LongReplay() {
    std::string script;
    // Three thousand records with twelve keys each are far more than the 64 KiB a Linux pipe holds
    // by default, so a tool whose output is not read cannot finish before the test stops it.
    for (int t = 0; t < 3000; ++t) script += std::to_string(t) + " 128 9.8 0 0 0,0,64,64\n";
    testsupport::WriteTextFile(Path("long.txt"), script);
    return {"--script", Path("long.txt"), "--size", "64x64", "--jsonl", "-"};
  }
};

TEST_P(ReplayStopTest, SignalRemovesTheTemporaryDirectory) {
  const int number = GetParam();
  tooltest::RunningTool tool(replay::ReplayMain, "qxaa-replay", LongReplay(), {"TMPDIR=" + mTmp});
  std::string line;
  // Waiting for the first record makes sure that the tool is inside its frame loop. A signal sent
  // at once could arrive before there was a temporary directory to remove.
  ASSERT_TRUE(tool.ReadLine(&line));
  // Proves that there is something to clean up; otherwise the empty list after the signal would
  // say nothing.
  EXPECT_EQ(Leftovers().size(), 1u);
  tool.Signal(number);
  const ToolRun run = tool.Wait();
  // The process has to end by the signal itself and not with an ordinary exit status, so that a
  // calling shell can tell that it was interrupted. The cleanup and the message must therefore
  // come first.
  EXPECT_EQ(run.signal, number) << run.err;
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_NE(run.err.find("stopped early: signal"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, ReplayStopTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // sigabbrev_np is a GNU extension that gives the name without its
                           // prefix, such as INT for SIGINT, which makes a valid test name.
                           return std::string(sigabbrev_np(info.param));
                         });

// A plain TEST_F on the parameterised fixture: it borrows LongReplay and must not call GetParam,
// which has no value here.
TEST_F(ReplayStopTest, ClosedPipeRemovesTheTemporaryDirectory) {
  tooltest::RunningTool tool(replay::ReplayMain, "qxaa-replay", LongReplay(), {"TMPDIR=" + mTmp});
  std::string line;
  ASSERT_TRUE(tool.ReadLine(&line));
  // With the reading end closed, the tool's next write to the pipe fails and raises SIGPIPE, whose
  // default action would end the process before any cleanup.
  tool.CloseOutput();
  const ToolRun run = tool.Wait();
  // As with the other signals, the tool still ends by SIGPIPE, but only after it has removed its
  // directory and said why it stopped.
  EXPECT_EQ(run.signal, SIGPIPE) << run.err;
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_NE(run.err.find("stopped early: standard output was closed"), std::string::npos)
      << run.err;
}

}  // namespace
