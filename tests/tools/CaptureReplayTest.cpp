// qxaa-replay --capture end to end. The scripted demo is replayed through
// the built library with the capture switch on; its capture, replayed with
// the recorded configuration, gives every frame's line the library gave,
// and with another sysroot's decision settings it gives what a replay of
// the library in that sysroot gives. A sysroot that changes what the model
// sees, a damaged file and a file cut short are refused or warned about.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "CaptureReplayPass.h"
#include "Replay.h"
#include "ReplayTool.h"
#include "TracePass.h"
#include "capture/CaptureFormat.h"
#include "common/TestSupport.h"
#include "common/ToolRunner.h"

namespace {

using tooltest::ToolRun;

int FullReplay(int argc, const char* const* argv) {
  replay::ReplayPasses passes;
  passes.tracer = &replay::TraceDecisions;
  passes.captureReplayer = &replay::ReplayCaptureFile;
  return replay::ReplayMainWith(argc, argv, passes);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The scripted demo as a --script file.
std::string DemoScript() {
  std::ostringstream script;
  for (const replay::FrameSpec& frame : replay::DemoFrames(replay::DemoSettings())) {
    if (frame.resetBefore) script << "reset\n";
    script << frame.timeStamp << ' ' << frame.luma << ' ' << frame.gravity[0] << ' '
           << frame.gravity[1] << ' ' << frame.gravity[2];
    for (const replay::Box& box : frame.boxes) {
      script << ' ' << box.left << ',' << box.top << ',' << box.right << ',' << box.bottom << ','
             << box.type;
    }
    script << '\n';
  }
  return script.str();
}

class CaptureReplayTest : public ::testing::Test {
 protected:
  // One capture of the scripted demo for the whole suite: the library's
  // replay with the capture on, its JSON Lines kept.
  static void SetUpTestSuite() {
    shared_ = new Shared;
    shared_->root = shared_->dir.path() + "/device";
    std::string error;
    ASSERT_TRUE(replay::WriteDemoSysroot(shared_->root, replay::DemoSettings(), &error)) << error;
    testsupport::MakeDirectories(shared_->root + replay::kDeviceDumpDirectory);
    shared_->script = shared_->dir.File("demo.txt");
    testsupport::WriteTextFile(shared_->script, DemoScript());
    const ToolRun run = Run({"--script", shared_->script, "--sysroot", shared_->root, "--prop",
                             "vendor.camera.pxm.actionassess.capture.enable=1", "--jsonl",
                             shared_->dir.File("library.jsonl")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    shared_->libraryLines = Lines(testsupport::ReadTextFile(shared_->dir.File("library.jsonl")));
    const std::string captures = shared_->root + replay::kDeviceDumpDirectory;
    for (const std::string& name : testsupport::ListDirectory(captures)) {
      shared_->capture = captures + name;
    }
    ASSERT_FALSE(shared_->capture.empty()) << "no capture written";
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  static ToolRun Run(std::vector<std::string> args) {
    return tooltest::RunTool(FullReplay, "qxaa-replay", args, {"TMPDIR=" + shared_->dir.path()});
  }

  // Replays the capture (with `extra` options); its JSON Lines read back.
  static ToolRun ReplayCapture(const std::string& capture, const std::vector<std::string>& extra,
                               std::vector<std::string>* lines) {
    const std::string jsonl = shared_->dir.File("capture.jsonl");
    std::remove(jsonl.c_str());
    std::vector<std::string> args = {"--capture", capture, "--jsonl", jsonl};
    args.insert(args.end(), extra.begin(), extra.end());
    const ToolRun run = Run(args);
    *lines = Lines(testsupport::ReadTextFile(jsonl));
    return run;
  }

  static std::string WriteSysroot(const std::string& name, const replay::DemoSettings& settings) {
    const std::string root = shared_->dir.path() + "/" + name;
    std::string error;
    EXPECT_TRUE(replay::WriteDemoSysroot(root, settings, &error)) << error;
    return root;
  }

  struct Shared {
    testsupport::TempDir dir;
    std::string root;
    std::string script;
    std::string capture;
    std::vector<std::string> libraryLines;
  };
  static Shared* shared_;
};

CaptureReplayTest::Shared* CaptureReplayTest::shared_ = nullptr;

TEST_F(CaptureReplayTest, TheRecordedConfigurationGivesBackEveryRecord) {
  std::vector<std::string> lines;
  const ToolRun run = ReplayCapture(shared_->capture, {}, &lines);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(lines, shared_->libraryLines);
  EXPECT_NE(run.err.find("best moments published: 3"), std::string::npos) << run.err;
}

// What-if: other thresholds, weights and windows. The capture replayed with
// the sysroot's settings gives what the library gives in that sysroot.
TEST_F(CaptureReplayTest, AnotherSysrootsDecisionSettingsGiveWhatTheLibraryGivesThere) {
  replay::DemoSettings other;
  other.bmThreshold = 0.9f;
  other.catoThreshold = 0.6f;
  other.engineWindowSize = 2;
  other.detection.windowSize = 2;
  other.detection.gaussConfThresh = 0.7f;
  for (int i = 0; i < 10; ++i) other.detection.gaussWeightMap[i] = 1.0f - 0.1f * i;
  const std::string root = WriteSysroot("what-if", other);
  const std::string jsonl = shared_->dir.File("library-what-if.jsonl");
  const ToolRun library = Run({"--script", shared_->script, "--sysroot", root, "--jsonl", jsonl});
  ASSERT_EQ(library.exitStatus, 0) << library.err;
  const std::vector<std::string> expected = Lines(testsupport::ReadTextFile(jsonl));
  ASSERT_NE(expected, shared_->libraryLines) << "the settings change nothing";

  std::vector<std::string> lines;
  const ToolRun run = ReplayCapture(shared_->capture, {"--sysroot", root}, &lines);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(lines, expected);
}

TEST_F(CaptureReplayTest, ASysrootThatChangesWhatTheModelSeesIsRefused) {
  struct Case {
    const char* name;
    void (*change)(replay::DemoSettings*);
    const char* reason;
  };
  const Case cases[] = {
      {"stride", [](replay::DemoSettings* s) { s->detection.windowStride = 2; },
       "windowStride is 3 in the capture but 2 in the sysroot: it changes the frames the model "
       "runs on"},
      {"margin", [](replay::DemoSettings* s) { s->detection.marginRatio = 0.25f; },
       "MarginRatio is 0.0 in the capture but 0.25 in the sysroot: it changes what the model "
       "sees"},
      {"input", [](replay::DemoSettings* s) { s->inputSize = 32; }, "the input description is [{"},
      // Not what the model sees, but a window the library refuses.
      {"window", [](replay::DemoSettings* s) { s->engineWindowSize = 0; },
       "the sysroot's windowSize 0: the library's engine refuses a window of fewer than 1 frame"},
  };
  for (const Case& c : cases) {
    replay::DemoSettings settings;
    c.change(&settings);
    std::vector<std::string> lines;
    const ToolRun run =
        ReplayCapture(shared_->capture, {"--sysroot", WriteSysroot(c.name, settings)}, &lines);
    EXPECT_EQ(run.exitStatus, 2) << c.name;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.name << ": " << run.err;
    EXPECT_TRUE(lines.empty()) << c.name;
  }
}

// A damaged header is refused with the reader's message; a capture cut in
// a frame record is replayed up to the record before, with a warning, and
// those frames are still the library's.
TEST_F(CaptureReplayTest, DamagedAndCutCapturesAreRefusedOrReplayedToTheirLastWholeRecord) {
  const std::vector<unsigned char> bytes = testsupport::ReadBinaryFile(shared_->capture);
  std::vector<unsigned char> damaged = bytes;
  damaged[40] ^= 0x01;
  const std::string damagedPath = shared_->dir.File("damaged.qxcap");
  testsupport::WriteBinaryFile(damagedPath, damaged);
  std::vector<std::string> lines;
  ToolRun run = ReplayCapture(damagedPath, {}, &lines);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_NE(run.err.find(damagedPath + ": offset 16: expected a record whose CRC-32C matches"),
            std::string::npos)
      << run.err;

  const std::string cutPath = shared_->dir.File("cut.qxcap");
  testsupport::WriteBinaryFile(
      cutPath, std::vector<unsigned char>(bytes.begin(), bytes.begin() + bytes.size() / 2));
  run = ReplayCapture(cutPath, {}, &lines);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.err.find("warning: " + cutPath + " is cut short"), std::string::npos) << run.err;
  ASSERT_FALSE(lines.empty());
  ASSERT_LT(lines.size(), shared_->libraryLines.size());
  EXPECT_EQ(lines, std::vector<std::string>(
                       shared_->libraryLines.begin(),
                       shared_->libraryLines.begin() + static_cast<std::ptrdiff_t>(lines.size())));
}

// A version 1 capture holds no text features: refused alone, saying so, and
// replayed as the library did with a sysroot that supplies them.
TEST_F(CaptureReplayTest, AVersionOneCaptureTakesItsFeaturesFromASysroot) {
  const std::vector<unsigned char> bytes = testsupport::ReadBinaryFile(shared_->capture);
  const size_t header = capture::kPreambleSize + capture::kRecordFrameSize +
                        capture::GetU32(bytes.data() + capture::kPreambleSize);
  const size_t features = capture::kRecordFrameSize + capture::GetU32(bytes.data() + header);
  std::vector<unsigned char> first(bytes.begin(),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(header));
  first.insert(first.end(), bytes.begin() + static_cast<std::ptrdiff_t>(header + features),
               bytes.end());
  capture::PutU32(first.data() + 8, 1);
  capture::PutU32(first.data() + 12, capture::Crc32c(0, first.data(), 12));
  const std::string path = shared_->dir.File("version1.qxcap");
  testsupport::WriteBinaryFile(path, first);
  std::vector<std::string> lines;
  ToolRun run = ReplayCapture(path, {}, &lines);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_NE(run.err.find("the capture (format version 1) holds no text features: give --sysroot"),
            std::string::npos)
      << run.err;
  run = ReplayCapture(path, {"--sysroot", shared_->root}, &lines);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(lines, shared_->libraryLines);
}

// A record that is not what the replay gives (resealed, so that the reader
// takes it) fails the replay, naming the frame, the field and both values;
// a frame whose record says it came without its image is not handed to the
// driver, whatever its result code says.
TEST_F(CaptureReplayTest, ARecordTheReplayDoesNotGiveIsNamed) {
  struct Case {
    const char* name;
    size_t at;  // in the first frame record's payload
    uint8_t (*change)(uint8_t);
    const char* difference;
  };
  const Case cases[] = {
      {"actionCount", 92, [](uint8_t) -> uint8_t { return 7; },
       "frame 0: actionCount: recorded 7, replayed 0"},
      {"no image", 28,
       [](uint8_t flags) -> uint8_t { return flags & ~capture::kFrameHasImage & 0xFFu; },
       "frame 0: result code: recorded RC_Success, replayed RC_InvalidArgument"},
  };
  const std::vector<unsigned char> original = testsupport::ReadBinaryFile(shared_->capture);
  // The first frame record follows the header and the features record.
  size_t offset = capture::kPreambleSize;
  for (int record = 0; record < 2; ++record) {
    offset += capture::kRecordFrameSize + capture::GetU32(original.data() + offset);
  }
  for (const Case& c : cases) {
    std::vector<unsigned char> bytes = original;
    uint8_t* payload = bytes.data() + offset + capture::kRecordFrameSize;
    payload[c.at] = c.change(payload[c.at]);
    const uint32_t length = capture::GetU32(bytes.data() + offset);
    uint32_t crc = capture::Crc32c(0, bytes.data() + offset, 8);
    crc = capture::Crc32c(crc, payload, length);
    capture::PutU32(bytes.data() + offset + 8, crc);
    const std::string path = shared_->dir.File("changed.qxcap");
    testsupport::WriteBinaryFile(path, bytes);
    std::vector<std::string> lines;
    const ToolRun run = ReplayCapture(path, {}, &lines);
    EXPECT_EQ(run.exitStatus, 1) << c.name;
    EXPECT_NE(run.err.find(c.difference), std::string::npos) << c.name << ": " << run.err;
  }
}

}  // namespace
