// The demo with ground truth: its clip survives the video files it is
// stored in, and replayed through the library from each of them, with the
// plain and the encrypted sysroot, it publishes exactly the best moments
// known in advance (a lossy copy within one stride), and so does the
// sysroot whose model is the ONNX twin of the demo's QXNN model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "DemoClip.h"
#include "FrameSource.h"
#include "QxnnWriter.h"
#include "Replay.h"
#include "ReplayTool.h"
#include "common/ToolRunner.h"
#include "VideoWriter.h"
#include "common/OnnxModels.h"
#include "common/TestSupport.h"

namespace {

using nlohmann::json;
using tooltest::ToolRun;

// Runs the tool's plain entry point with TMPDIR set to `tmp`, so that its temporary files land
// where a test can look for leftovers.
ToolRun Replay(const std::vector<std::string>& args, const std::string& tmp) {
  return tooltest::RunTool(replay::ReplayMain, "qxaa-replay", args, {"TMPDIR=" + tmp});
}

// Writes five generated frames with the lossless codec and reads them back, comparing every byte.
// The rest of the test covers the end of the stream and a writer that is dropped before Finish.
TEST(DemoVideo, Ffv1KeepsEveryFrameExactly) {
  if (!replay::VideoCodecAvailable(replay::VideoCodec::kFfv1)) GTEST_SKIP() << "no FFV1 encoder";
  testsupport::TempDir dir;
  const std::string path = dir.File("clip.mkv");
  constexpr int32_t kW = 64;
  constexpr int32_t kH = 32;
  std::vector<std::vector<uint8_t>> frames;
  for (int k = 0; k < 5; ++k) {
    std::vector<uint8_t> nv12(replay::Nv12FrameBytes(kW, kH));
    // Each byte depends on its position and on the frame number, so a swapped, repeated or
    // slightly altered frame shows up. For k = 1 the first three bytes are 77, 64 and 87.
    for (size_t i = 0; i < nv12.size(); ++i) nv12[i] = static_cast<uint8_t>((i * 13) ^ (k * 77));
    frames.push_back(nv12);
  }
  std::string error;
  replay::VideoWriter writer;
  ASSERT_TRUE(writer.Open(path, replay::VideoCodec::kFfv1, kW, kH, &error)) << error;
  for (const auto& frame : frames) ASSERT_TRUE(writer.Write(frame, &error)) << error;
  ASSERT_TRUE(writer.Finish(&error)) << error;

  auto source = replay::OpenVideoFile(path, &error);
  ASSERT_NE(source, nullptr) << error;
  EXPECT_EQ(source->Width(), kW);
  EXPECT_EQ(source->Height(), kH);
  std::vector<uint8_t> decoded;
  for (size_t k = 0; k < frames.size(); ++k) {
    ASSERT_TRUE(source->Next(&decoded)) << "frame " << k << ": " << source->Error();
    EXPECT_EQ(decoded, frames[k]) << "frame " << k;
  }
  // Next returns false at the end of the stream as well as on a failure; the empty error text
  // tells that this was the end.
  EXPECT_FALSE(source->Next(&decoded));
  EXPECT_EQ(source->Error(), "");
  // A video left unfinished is no file at all.
  {
    // The inner block destroys the writer before the directory is listed, so the listing also
    // shows that no partial or temporary file stays behind.
    replay::VideoWriter unfinished;
    ASSERT_TRUE(unfinished.Open(dir.File("cut.mkv"), replay::VideoCodec::kFfv1, kW, kH, &error));
    ASSERT_TRUE(unfinished.Write(frames[0], &error)) << error;
  }
  EXPECT_EQ(testsupport::ListDirectory(dir.path()), std::vector<std::string>{"clip.mkv"});
}

TEST(DemoVideo, FileThatIsNoVideoIsRefused) {
  if (!replay::VideoInputAvailable()) GTEST_SKIP() << "no video input in this build";
  testsupport::TempDir dir;
  testsupport::WriteTextFile(dir.File("notes.txt"), "not a video\n");
  std::string error;
  EXPECT_EQ(replay::OpenVideoFile(dir.File("notes.txt"), &error), nullptr);
  // The message has to carry the option and the path, so that the user can tell which argument was
  // refused.
  EXPECT_NE(error.find("--video " + dir.File("notes.txt") + ": "), std::string::npos) << error;
}

// The demo's files, written once per build of this test program: ctest runs
// every case in a process of its own, and writing the clip is the slow part
// (seconds under qemu). The files sit beside the program, stamped with its
// size and time; a lock keeps parallel cases from writing them twice.
class DemoCache {
 public:
  // Fills `files` with the paths of the demo's files, writing the files first if the stamp does
  // not match this build. On failure it returns false with the reason in `error`. The lock is held
  // from before the stamp is read until after it is written, so of several cases starting together
  // one writes and the others wait and then reuse.
  static bool Get(replay::DemoFiles* files, std::string* error) {
    // readlink adds no terminating zero; the zeroed buffer with one byte held back supplies it for
    // the stat call below.
    char exe[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    struct stat info;
    if (length <= 0 || stat(exe, &info) != 0) {
      *error = "cannot find the test program";
      return false;
    }
    const std::string program(exe, static_cast<size_t>(length));
    const std::string dir = program.substr(0, program.find_last_of('/')) + "/demo-cache";
    const std::string stamp = std::to_string(info.st_size) + " " + std::to_string(info.st_mtime);
    testsupport::MakeDirectories(dir);
    // The lock file sits beside the cache directory, not in it. O_CLOEXEC keeps the descriptor out
    // of programs started by exec, which could otherwise hold the lock after this process has
    // closed it.
    const int lock = open((dir + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
      *error = "cannot lock " + dir + ".lock";
      return false;
    }
    const replay::DemoWriteOptions options = Options();
    bool ok = true;
    // Read only under the lock: a case that had to wait finds the new stamp here and merely works
    // out the paths.
    if (testsupport::ReadTextFile(dir + "/stamp") == stamp) {
      *files = replay::DemoFilesBelow(dir, options);
    } else {
      ok = replay::WriteDemoFiles(dir, options, files, error);
      // The stamp is written last and only on success, so after a failed or interrupted write it
      // still does not match and the next case writes the files again.
      if (ok) testsupport::WriteTextFile(dir + "/stamp", stamp);
    }
    // Closing the descriptor releases the lock, whether or not the files could be written.
    close(lock);
    return ok;
  }

 private:
  // Both branches of Get use these options, so they must come out the same in every process of one
  // build; otherwise the paths worked out for a cached set would not fit the files on disk.
  // Exactly one of `video` and `y4m` is set: the raw file takes the place of the video where there
  // is no FFV1 encoder.
  static replay::DemoWriteOptions Options() {
    replay::DemoWriteOptions options;
    options.video = replay::VideoCodecAvailable(replay::VideoCodec::kFfv1);
    options.y4m = !options.video;
    options.h264 = replay::VideoCodecAvailable(replay::VideoCodec::kH264);
    options.tesselLibrary = QXAA_TEST_TESSEL_LIBRARY;
    return options;
  }
};

// Replays the cached clip through the library. The demo's files are shared by the suite and only
// read, while each test writes its logs and summaries to a temporary directory of its own.
class DemoReplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sFiles = new replay::DemoFiles();
    std::string error;
    sWritten = DemoCache::Get(sFiles, &error);
    EXPECT_TRUE(sWritten) << error;
  }
  static void TearDownTestSuite() { delete sFiles; }
  void SetUp() override {
    // A failure while the suite was set up does not stop its tests, so each one stops here and
    // does not run on with missing files.
    ASSERT_TRUE(sWritten);
    // Kept apart from the test's own outputs, so that whatever is found here after a run was left
    // by the tool.
    mTmp = mDir.path() + "/tmp";
    testsupport::MakeDirectories(mTmp);
  }

  std::vector<std::string> ClipArgs(const std::string& video) const {
    // An empty path means that the clip was stored as Y4M, so the tests can pass sFiles->video
    // without asking which form exists.
    if (video.empty()) return {"--y4m", sFiles->y4m};
    return {"--video", video};
  }
  ToolRun ReplayClip(const std::string& video, std::vector<std::string> extra) const {
    std::vector<std::string> args = ClipArgs(video);
    args.insert(args.end(), {"--meta", sFiles->meta, "--log", mDir.File("replay.log")});
    args.insert(args.end(), extra.begin(), extra.end());
    return Replay(args, mTmp);
  }

  static replay::DemoFiles* sFiles;
  static bool sWritten;
  testsupport::TempDir mDir;
  std::string mTmp;
};
replay::DemoFiles* DemoReplayTest::sFiles = nullptr;
bool DemoReplayTest::sWritten = false;

TEST_F(DemoReplayTest, TheStoredClipIsTheRenderedOne) {
  std::string error;
  auto source = sFiles->video.empty() ? replay::OpenY4mFile(sFiles->y4m, &error)
                                      : replay::OpenVideoFile(sFiles->video, &error);
  ASSERT_NE(source, nullptr) << error;
  // The clip is rendered again here, so the stored file is compared with the generator itself and
  // not with another copy read from disk.
  const replay::DemoClip clip;
  std::vector<uint8_t> decoded;
  std::vector<uint8_t> rendered;
  for (size_t i = 0; i < clip.FrameCount(); ++i) {
    ASSERT_TRUE(source->Next(&decoded)) << "frame " << i << ": " << source->Error();
    clip.Render(i, &rendered);
    ASSERT_EQ(decoded, rendered) << "frame " << i;
  }
  // One more read must fail, or the file would hold more frames than the clip.
  EXPECT_FALSE(source->Next(&decoded));
}

// The plain sysroot is checked against the known frames, and the encrypted one must then give the
// same JSON Lines, byte for byte. Comparing the whole output also catches differences in frames
// that publish nothing.
TEST_F(DemoReplayTest, PlainAndEncryptedSysrootsPublishTheKnownBestMoments) {
  const ToolRun plain = ReplayClip(
      sFiles->video, {"--sysroot", sFiles->sysroot, "--expect", sFiles->expected, "--jsonl",
                      mDir.File("plain.jsonl"), "--summary", mDir.File("plain.json")});
  ASSERT_EQ(plain.exitStatus, 0) << plain.err;
  EXPECT_NE(plain.err.find("OK: the published best moments are the expected ones (frames 24, 66, "
                           "108)"),
            std::string::npos)
      << plain.err;
  const json summary = json::parse(testsupport::ReadTextFile(mDir.File("plain.json")));
  ASSERT_EQ(summary["bestMoments"].size(), 3u);
  // Each pair is the best moment's frame and the later frame on which it is published: the one at
  // 24 comes out at 27, three frames on, and the others keep the same distance.
  const int64_t published[3][2] = {{24, 27}, {66, 69}, {108, 111}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(summary["bestMoments"][i]["bmID"].get<int64_t>(), published[i][0]);
    EXPECT_EQ(summary["bestMoments"][i]["publishedAtFrame"].get<int64_t>(), published[i][1]);
    EXPECT_GT(summary["bestMoments"][i]["bmScore"].get<double>(), 0.95);
  }
  EXPECT_EQ(summary["failedFrames"].get<int>(), 0);

  ASSERT_FALSE(sFiles->encryptedSysroot.empty());
  const ToolRun encrypted = ReplayClip(
      sFiles->video, {"--sysroot", sFiles->encryptedSysroot, "--prop", sFiles->keyProperty,
                      "--expect", sFiles->expected, "--jsonl", mDir.File("encrypted.jsonl")});
  ASSERT_EQ(encrypted.exitStatus, 0) << encrypted.err;
  EXPECT_EQ(testsupport::ReadTextFile(mDir.File("encrypted.jsonl")),
            testsupport::ReadTextFile(mDir.File("plain.jsonl")));
}

TEST_F(DemoReplayTest, OnnxTwinOfTheModelPublishesFrameForFrameTheSame) {
  const std::string why = onnxmodels::WhyUnavailable();
  if (!why.empty()) GTEST_SKIP() << "ONNX tests skipped: " << why;
  // The demo's sysroot with the model replaced by its twin, which the
  // engine configuration names: no other change.
  const std::string root = mDir.path() + "/onnx-sysroot";
  const std::string modelDir = qxnn::kDefaultModelDir;
  // Copies the configuration and text features but not the QXNN model, so a replay that still
  // asked for that model would not find it under this root.
  for (const std::string& file :
       {std::string(qxnn::kEngineConfigPath), std::string(replay::kDetectionConfigPath),
        std::string(qxnn::kDefaultTextFeatPath)}) {
    testsupport::WriteBinaryFile(qxnn::PathBelowRoot(root, file),
                                 testsupport::ReadBinaryFile(sFiles->sysroot + file));
  }
  const std::string configPath = qxnn::PathBelowRoot(root, qxnn::kEngineConfigPath);
  std::string config = testsupport::ReadTextFile(configPath);
  const std::string qxnnName = "name=\"action_assessment.qxnn\"";
  // Checked before the replacement, since std::string::replace throws when it is given npos as the
  // position.
  ASSERT_NE(config.find(qxnnName), std::string::npos);
  config.replace(config.find(qxnnName), qxnnName.size(), "name=\"action_assessment.onnx\"");
  testsupport::WriteTextFile(configPath, config);
  const std::vector<unsigned char> twin = onnxmodels::Twin(
      testsupport::ReadBinaryFile(sFiles->sysroot + modelDir + qxnn::kDefaultModelName),
      mDir.path());
  ASSERT_FALSE(twin.empty());
  testsupport::WriteBinaryFile(qxnn::PathBelowRoot(root, modelDir + "action_assessment.onnx"),
                               twin);

  const ToolRun plain = ReplayClip(
      sFiles->video, {"--sysroot", sFiles->sysroot, "--jsonl", mDir.File("plain.jsonl")});
  ASSERT_EQ(plain.exitStatus, 0) << plain.err;
  const ToolRun onnx = ReplayClip(sFiles->video, {"--sysroot", root, "--expect", sFiles->expected,
                                                  "--jsonl", mDir.File("onnx.jsonl")});
  ASSERT_EQ(onnx.exitStatus, 0) << onnx.err;
  EXPECT_NE(onnx.err.find("OK: the published best moments are the expected ones (frames 24, 66, "
                          "108)"),
            std::string::npos)
      << onnx.err;
  // The expected frames alone would let small differences in the scores pass; comparing the full
  // output requires each formatted line to agree.
  EXPECT_EQ(testsupport::ReadTextFile(mDir.File("onnx.jsonl")),
            testsupport::ReadTextFile(mDir.File("plain.jsonl")));
}

TEST_F(DemoReplayTest, LossyCopyPublishesTheSameBestMomentsWithinOneStride) {
  if (sFiles->h264Video.empty()) GTEST_SKIP() << "libavcodec has no libx264 encoder";
  // Lossy compression alters the pixels and with them the scores, so a neighbouring sampled frame
  // may win. The slack of 3 frames is the one stride the test allows for that.
  const ToolRun run = ReplayClip(sFiles->h264Video, {"--sysroot", sFiles->sysroot, "--expect",
                                                     sFiles->expected, "--expect-slack", "3"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.err.find("OK: the published best moments are the expected ones"), std::string::npos)
      << run.err;
}

TEST_F(DemoReplayTest, WrongKeyFailsInitAndTheCheckNamesTheFile) {
  const ToolRun run = ReplayClip(sFiles->video, {"--sysroot", sFiles->encryptedSysroot, "--prop",
                                                 "host.tessel.key=" + std::string(64, '0')});
  // Status 1 stands for a replay in which the library failed; the test with the shortened metadata
  // expects 2, for input that does not fit together.
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  EXPECT_NE(run.err.find("ActionAssessAlgoInit returned 0x8000000E (RC_InitFailed)"),
            std::string::npos)
      << run.err;
  // Init's result code does not say which file was at fault, so the tool's own check has to name
  // the file and the reason.
  EXPECT_NE(run.err.find("default_config.xml: error: an encrypted (QXE1) file, but it does not "
                         "decrypt with the configured key"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Init returned RC_InitFailed: no frame was replayed"), std::string::npos)
      << run.err;
}

TEST_F(DemoReplayTest, MetadataShorterThanTheVideoStopsTheReplay) {
  if (sFiles->video.empty()) GTEST_SKIP() << "no video input in this build";
  std::vector<std::string> lines = testsupport::ReadLines(sFiles->meta);
  // The clip has 132 frames with one metadata line each, so dropping the last line leaves the 131
  // that the message reports.
  lines.pop_back();
  std::string shorter;
  for (const std::string& line : lines) shorter += line + "\n";
  testsupport::WriteTextFile(mDir.File("short.jsonl"), shorter);
  // Calls Replay directly, because ReplayClip would add the complete metadata file to the
  // arguments.
  const ToolRun run = Replay({"--video", sFiles->video, "--meta", mDir.File("short.jsonl"),
                              "--sysroot", sFiles->sysroot, "--log", mDir.File("replay.log")},
                             mTmp);
  EXPECT_EQ(run.exitStatus, 2) << run.err;
  EXPECT_NE(run.err.find("short.jsonl has 131 lines, one per frame, but the input has more "
                         "frames"),
            std::string::npos)
      << run.err;
}

TEST_F(DemoReplayTest, DemoOptionReplaysTheVideoAndChecksItself) {
  // No clip, metadata or sysroot is passed: with --demo the tool supplies them and compares the
  // outcome with the known frames, which the summary records under "expected".
  const ToolRun run =
      Replay({"--demo", "--log", mDir.File("demo.log"), "--summary", mDir.File("demo.json")}, mTmp);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  const json summary = json::parse(testsupport::ReadTextFile(mDir.File("demo.json")));
  EXPECT_EQ(summary["frames"].get<int>(), 132);
  EXPECT_EQ(summary["expected"]["ok"].get<bool>(), true);
  EXPECT_EQ(summary["expected"]["bestMoments"], json::parse("[24, 66, 108]"));
  if (replay::VideoInputAvailable()) {
    EXPECT_NE(summary["input"].get<std::string>().find("FFV1 video through FFmpeg"),
              std::string::npos);
  }
  // Nothing with the tool's prefix may remain in TMPDIR, so the run has to remove its working
  // files before it ends.
  EXPECT_TRUE(tooltest::EntriesStartingWith(mTmp, "qxaa-replay-").empty());
}

}  // namespace
