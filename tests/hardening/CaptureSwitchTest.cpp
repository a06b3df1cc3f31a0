// The device capture switched on in the built library: random caller
// sequences through the five entry points give every record, result code
// and log line they give with it off, and the capture read back holds every
// frame as the caller handed it in and got it back, with the model output on
// the engine's frames. A capture that cannot be written (no directory, a
// refused directory or bound, a full file system) gives one warning and the
// frames carry on unchanged; frames allocate nothing with capture on.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "HeapCounter.h"
#include "LibraryCase.h"
#include "Replay.h"
#include "capture/CaptureFormat.h"
#include "capturereader/CaptureReader.h"
#include "common/TestSupport.h"
#ifdef QXAA_REPLAY_HAVE_CAPTURE
#include "CaptureReplayPass.h"
#endif

namespace {

using hardening::Child;
using hardening::HasLine;
using hardening::InitLibrary;
using hardening::LibrarySysroot;

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;
constexpr const char* kCaptureWarning = "W/PXM.QxActionAssessment.Interface: ";
const std::string kEnable = "vendor.camera.pxm.actionassess.capture.enable=1\n";
// The capture directory of most cases (a device path).
constexpr const char* kCaptureDir = "/data/vendor/camera/capture";

std::string CaptureDirProperty(const std::string& devicePath) {
  return "vendor.camera.pxm.actionassess.capture.dir=" + devicePath + "\n";
}

// One call of a caller's sequence.
struct Step {
  bool resetBefore = false;
  bool noImage = false;
  bool noGravity = false;
  int luma = 128;
  uint64_t timeStamp = 0;
  float gravity[3] = {0.0f, 9.8f, 0.0f};
  int32_t objectNum = 0;
  ActionAssessObjectInfo objects[QXAA_MAX_OBJECT_NUM] = {};
  // The caller overwrites its in/out fields before the call (else it keeps
  // what the library handed back).
  bool overwriteOutcome = false;
  float bmScore = 0.0f;
  int32_t cls = 0;
  int64_t bmID = 0;
};

// A caller's random sequence: grey frames of levels around the candidate
// threshold, one to three boxes of random types, time stamps that mostly
// step by one (and sometimes jump, breaking runs), the odd reset, record
// without an image or gravity, and in/out fields the caller overwrites.
std::vector<Step> RandomSequence(uint32_t seed, int frames) {
  std::mt19937 random(seed);
  auto draw = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const replay::DemoSettings settings;
  const int low = replay::LumaForScore(settings, 0.5);
  const int high = replay::LumaForScore(settings, 0.98);
  std::vector<Step> steps;
  uint64_t timeStamp = static_cast<uint64_t>(draw(0, 5));
  for (int i = 0; i < frames; ++i) {
    Step s;
    s.resetBefore = draw(0, 29) == 0;
    s.noImage = draw(0, 39) == 0;
    s.noGravity = draw(0, 59) == 0;
    s.luma = draw(std::min(low, high), std::max(low, high));
    timeStamp += draw(0, 9) == 0 ? static_cast<uint64_t>(draw(2, 6)) : 1;
    s.timeStamp = timeStamp;
    const float g = 9.8f;
    const float gravity[4][3] = {{0, g, 0}, {g, 0, 0}, {0, -g, 0}, {-g, 0, 0}};
    std::memcpy(s.gravity, gravity[draw(0, 3)], sizeof s.gravity);
    s.objectNum = draw(0, 3);
    for (int32_t b = 0; b < s.objectNum; ++b) {
      ActionAssessObjectInfo& box = s.objects[b];
      box.left = draw(0, kWidth / 2);
      box.top = draw(0, kHeight / 2);
      box.right = box.left + draw(16, kWidth / 2);
      box.bottom = box.top + draw(16, kHeight / 2);
      box.type = draw(0, 3) == 0 ? 1 : 2;
    }
    s.overwriteOutcome = draw(0, 14) == 0;
    s.bmScore = static_cast<float>(draw(0, 100)) / 100.0f;
    s.cls = draw(-1, 5);
    s.bmID = draw(-1, 50);
    steps.push_back(s);
  }
  return steps;
}

// What the caller saw of one call.
struct Seen {
  int32_t resetRc = 0;
  int32_t rc = 0;
  ActionAssessProcessParams received;  // as handed in
  ActionAssessProcessParams returned;  // as handed back
};

struct SequenceRun {
  int32_t init = -1;
  int32_t deinit = -1;
  std::vector<Seen> calls;
  std::vector<std::string> log;
};

// Hexadecimal addresses ("0x" and hexadecimal digits) differ from run to
// run; everything else must not.
std::vector<std::string> MaskAddresses(const std::vector<std::string>& lines) {
  auto isHex = [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); };
  std::vector<std::string> masked;
  for (const std::string& line : lines) {
    std::string out;
    for (size_t i = 0; i < line.size();) {
      if (line.compare(i, 2, "0x") == 0 && i + 2 < line.size() && isHex(line[i + 2])) {
        out += "0x#";
        i += 2;
        while (i < line.size() && isHex(line[i])) ++i;
        continue;
      }
      out += line[i++];
    }
    masked.push_back(out);
  }
  return masked;
}

// Runs `steps` through one handle, as a camera layer does: one record kept
// from frame to frame, only its inputs written before each call.
SequenceRun RunSequence(Child& c, const std::vector<Step>& steps) {
  SequenceRun run;
  c.NewLogLines();
  std::map<int, std::vector<uint8_t>> frames;
  ActionAssessImage image{};
  float gravity[3] = {};
  ActionAssessProcessParams params;
  std::memset(&params, 0, sizeof params);
  params.bmID = -1;
  params.cls = -1;
  void* handle = nullptr;
  run.init = InitLibrary(c, &handle);
  if (run.init != 0 || handle == nullptr) return run;
  for (const Step& s : steps) {
    Seen seen;
    if (s.resetBefore) seen.resetRc = c.api.reset(handle);
    std::vector<uint8_t>& pixels = frames[s.luma];
    if (pixels.empty()) replay::FillGreyNv12(s.luma, kWidth, kHeight, &pixels);
    image.data = pixels.data();
    image.imgWidth = kWidth;
    image.imgHeight = kHeight;
    std::memcpy(gravity, s.gravity, sizeof gravity);
    params.timeStamp = s.timeStamp;
    params.img = s.noImage ? nullptr : &image;
    params.gSensor = s.noGravity ? nullptr : gravity;
    params.objectNum = s.objectNum;
    std::memcpy(params.objectInfo, s.objects, sizeof params.objectInfo);
    if (s.overwriteOutcome) {
      params.bmScore = s.bmScore;
      params.cls = s.cls;
      params.bmID = s.bmID;
    }
    seen.received = params;
    seen.rc = c.api.process(handle, &params, sizeof params);
    seen.returned = params;
    run.calls.push_back(seen);
  }
  run.deinit = c.api.deinit(&handle);
  run.log = MaskAddresses(c.NewLogLines());
  return run;
}

// Compares two runs call by call: result codes and whole records.
void ExpectSameRuns(Child& c, const SequenceRun& off, const SequenceRun& on,
                    const std::string& label) {
  CHECK_EQ(c.checks, on.init, off.init);
  CHECK_EQ(c.checks, on.deinit, off.deinit);
  c.checks.Equal(on.calls.size(), off.calls.size(), label + ": calls", __LINE__);
  for (size_t i = 0; i < on.calls.size() && i < off.calls.size(); ++i) {
    const std::string at = label + ", call " + std::to_string(i);
    c.checks.Equal(on.calls[i].rc, off.calls[i].rc, at + ": result code", __LINE__);
    c.checks.Equal(on.calls[i].resetRc, off.calls[i].resetRc, at + ": reset", __LINE__);
    c.checks.That(std::memcmp(&on.calls[i].returned, &off.calls[i].returned,
                              sizeof(ActionAssessProcessParams)) == 0,
                  at + ": the record handed back differs", __LINE__);
  }
}

struct OffAndOn {
  SequenceRun off;
  SequenceRun on;
};

// `steps` with the capture off, then with `onProperties` (the switch and
// its settings) in the property store, after a first Init that sets up what
// lives as long as the process; the two compared call by call.
OffAndOn RunOffThenOn(Child& c, const std::vector<Step>& steps, const std::string& onProperties,
                      const std::string& label) {
  (void)RunSequence(c, std::vector<Step>(steps.begin(), steps.begin() + 1));
  OffAndOn runs;
  runs.off = RunSequence(c, steps);
  c.SetProperties(onProperties);
  runs.on = RunSequence(c, steps);
  ExpectSameRuns(c, runs.off, runs.on, label);
  return runs;
}

// The log of `on` with its lines containing `part` left out.
std::vector<std::string> Without(const std::vector<std::string>& lines, const std::string& part) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    if (line.find(part) == std::string::npos) kept.push_back(line);
  }
  return kept;
}

size_t CountLines(const std::vector<std::string>& lines, const std::string& part) {
  size_t count = 0;
  for (const std::string& line : lines) count += line.find(part) != std::string::npos ? 1 : 0;
  return count;
}

void ExpectSameLog(Child& c, const std::vector<std::string>& on,
                   const std::vector<std::string>& off, const std::string& label) {
  c.checks.Equal(on.size(), off.size(), label + ": log lines", __LINE__);
  for (size_t i = 0; i < on.size() && i < off.size(); ++i) {
    c.checks.Equal(on[i], off[i], label + ": log line " + std::to_string(i), __LINE__);
  }
}

std::vector<std::string> CaptureFiles(const std::string& hostDir) {
  std::vector<std::string> files;
  for (const std::string& name : testsupport::ListDirectory(hostDir)) {
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".qxcap") == 0) {
      files.push_back(hostDir + "/" + name);
    }
  }
  return files;
}

bool SameOutcome(const capture::CaptureOutcome& o, const ActionAssessProcessParams& p) {
  return std::memcmp(&o.bmScore, &p.bmScore, 4) == 0 && o.cls == p.cls &&
         std::memcmp(o.clsConf, p.clsConf, 8) == 0 && o.bmID == p.bmID;
}

// Frame `seen` as the capture recorded it.
// The caller's record is byte-packed: its fields are compared as copies
// (static_cast), never bound to references.
void ExpectRecorded(Child& c, const capture::CaptureFrame& f, const Seen& seen, const Step& step,
                    const std::string& at) {
  const ActionAssessProcessParams& in = seen.received;
  const ActionAssessProcessParams& out = seen.returned;
  c.checks.Equal(f.timeStamp, static_cast<uint64_t>(in.timeStamp), at + ": time stamp", __LINE__);
  c.checks.Equal(f.resultCode, seen.rc, at + ": result code", __LINE__);
  c.checks.Equal(f.imgWidth, in.img ? kWidth : 0, at + ": width", __LINE__);
  c.checks.Equal(f.imgHeight, in.img ? kHeight : 0, at + ": height", __LINE__);
  c.checks.Equal(f.objectNum, static_cast<int32_t>(in.objectNum), at + ": objectNum", __LINE__);
  c.checks.Equal(f.boxes.size(), static_cast<size_t>(in.objectNum), at + ": boxes", __LINE__);
  for (size_t b = 0; b < f.boxes.size() && b < QXAA_MAX_OBJECT_NUM; ++b) {
    const ActionAssessObjectInfo& given = in.objectInfo[b];
    c.checks.That(f.boxes[b].left == given.left && f.boxes[b].top == given.top &&
                      f.boxes[b].right == given.right && f.boxes[b].bottom == given.bottom &&
                      f.boxes[b].type == given.type,
                  at + ": box " + std::to_string(b), __LINE__);
  }
  const uint8_t expectedFlags =
      static_cast<uint8_t>(capture::kFrameHasParams | (in.img ? capture::kFrameHasImage : 0) |
                           (in.gSensor ? capture::kFrameHasGravity : 0));
  c.checks.Equal(static_cast<int>(f.flags & ~capture::kFrameHasModelOutput),
                 static_cast<int>(expectedFlags), at + ": flags", __LINE__);
  if (in.gSensor != nullptr) {
    c.checks.That(std::memcmp(f.gravity, step.gravity, sizeof f.gravity) == 0, at + ": gravity",
                  __LINE__);
  }
  c.checks.That(SameOutcome(f.received, in), at + ": fields as received", __LINE__);
  c.checks.That(SameOutcome(f.returned, out), at + ": fields as returned", __LINE__);
  c.checks.Equal(f.actionCount, static_cast<int32_t>(out.actionCount), at + ": actionCount",
                 __LINE__);
  c.checks.Equal(static_cast<int>(f.isSampleFrame), static_cast<int>(out.isSampleFrame),
                 at + ": isSampleFrame", __LINE__);
}

// The frames on which the engine ran: the frame went through and one of its
// boxes is a subject (every frame is a stride frame in this sysroot).
bool EngineFrame(const Seen& seen) {
  if (seen.rc != 0) return false;
  for (int32_t b = 0; b < seen.received.objectNum; ++b) {
    if (seen.received.objectInfo[b].type == 2) return true;
  }
  return false;
}

struct SequenceCase {
  const char* name;
  uint32_t seed;
  int frames;
};

void PrintTo(const SequenceCase& k, std::ostream* out) { *out << k.name; }

class CaptureSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(CaptureSequenceTest, PublishesAsWithCaptureOffAndRecordsEveryFrame) {
  const SequenceCase& k = GetParam();
  LibrarySysroot sysroot;
  std::string error;
  ASSERT_TRUE(sysroot.Write(&error)) << error;
  const std::string hostDir = sysroot.HostPath(kCaptureDir);
  testsupport::MakeDirectories(hostDir);
  const std::vector<Step> steps = RandomSequence(k.seed, k.frames);

  sysroot.Run("", [&](Child& c) {
    const OffAndOn runs = RunOffThenOn(c, steps, kEnable + CaptureDirProperty(kCaptureDir), k.name);
    const SequenceRun& on = runs.on;
    ExpectSameLog(c, on.log, runs.off.log, k.name);

    const std::vector<std::string> files = CaptureFiles(hostDir);
    c.checks.Equal(files.size(), size_t{1}, "capture files", __LINE__);
    if (files.size() != 1) return;
    const std::string expectedPrefix = "qxaa-" + std::to_string(getpid()) + "-";
    c.checks.That(files[0].find("/" + expectedPrefix) != std::string::npos,
                  files[0] + " is not named after the process", __LINE__);
    const capture::CaptureContents contents = capture::ReadCaptureFile(files[0]);
    c.checks.That(contents.status == capture::CaptureReadStatus::kComplete,
                  "capture not complete: " + contents.message, __LINE__);
    c.checks.Equal(contents.header.pid, static_cast<uint32_t>(getpid()), "pid", __LINE__);
    c.checks.Equal(contents.header.libraryVersion, std::string(c.api.getVersion()), "version",
                   __LINE__);
    c.checks.Equal(contents.header.maxBytes, uint64_t{64} << 20, "default bound", __LINE__);
    c.checks.Equal(contents.header.detection.windowStride, 1, "windowStride", __LINE__);
    c.checks.Equal(contents.header.detection.gaussConfThresh, 0.6f, "gaussConfThresh", __LINE__);
    c.checks.Equal(contents.header.engine.bmThreshold, 0.8f, "bmThreshold", __LINE__);
    c.checks.Equal(contents.header.engine.outputInfos.size(), size_t{1}, "outputs", __LINE__);
    const uint32_t outputValues =
        contents.header.engine.outputInfos.empty()
            ? 0
            : static_cast<uint32_t>(contents.header.engine.outputInfos[0].size);
    c.checks.Equal(contents.header.modelOutputValues, outputValues, "output size", __LINE__);
    c.checks.That(contents.hasFinal && contents.final.reason == capture::kFinalClosed,
                  "no final record of a closed capture", __LINE__);
    // The text features the engine read, bit for bit.
    const std::vector<unsigned char> features =
        testsupport::ReadBinaryFile(sysroot.HostPath(contents.header.engine.textFeatPath));
    c.checks.That(
        contents.header.textFeatures.size() == 6 * 512 &&
            features.size() == 4 * contents.header.textFeatures.size() &&
            std::memcmp(features.data(), contents.header.textFeatures.data(), features.size()) == 0,
        "the recorded text features are not the sysroot's", __LINE__);

    c.checks.Equal(contents.frames.size(), on.calls.size(), "frame records", __LINE__);
    std::vector<uint64_t> resets;
    size_t engineFrames = 0;
    for (size_t i = 0; i < on.calls.size() && i < contents.frames.size(); ++i) {
      if (steps[i].resetBefore) resets.push_back(i);
      const std::string at = std::string(k.name) + ", frame " + std::to_string(i);
      ExpectRecorded(c, contents.frames[i], on.calls[i], steps[i], at);
      const bool engine = EngineFrame(on.calls[i]);
      engineFrames += engine ? 1 : 0;
      const capture::CaptureFrame& f = contents.frames[i];
      c.checks.Equal((f.flags & capture::kFrameHasModelOutput) != 0, engine,
                     at + ": model output flag", __LINE__);
      c.checks.Equal(f.modelOutput.size(), engine ? size_t{outputValues} : size_t{0},
                     at + ": model output values", __LINE__);
      bool anyNonZero = false;
      for (float value : f.modelOutput) anyNonZero = anyNonZero || value != 0.0f;
      c.checks.That(!engine || anyNonZero, at + ": model output all zero", __LINE__);
    }
    c.checks.That(contents.resets == resets, "reset records", __LINE__);
#ifdef QXAA_REPLAY_HAVE_CAPTURE
    // Replayed from the capture alone, every frame gives back what it did.
    replay::CaptureReplay replayed;
    std::string why;
    c.checks.That(replay::ReplayCaptureFile(files[0], false, "", &replayed, &why),
                  "the capture does not replay: " + why, __LINE__);
    std::string differences;
    for (const std::string& line : replayed.differences) differences += line + "\n";
    c.checks.That(differences.empty(), "the replay differs:\n" + differences, __LINE__);
    c.checks.Equal(replayed.records.size(), on.calls.size(), "replayed frames", __LINE__);
    c.checks.Equal(replayed.resets, uint64_t{resets.size()}, "replayed resets", __LINE__);
    for (size_t i = 0; i < replayed.records.size() && i < on.calls.size(); ++i) {
      const replay::FrameResult& r = replayed.records[i].result;
      const ActionAssessProcessParams& out = on.calls[i].returned;
      c.checks.That(r.rc == on.calls[i].rc && r.bmID == static_cast<int64_t>(out.bmID) &&
                        r.actionCount == static_cast<int32_t>(out.actionCount),
                    "replayed frame " + std::to_string(i), __LINE__);
    }
#endif
    c.checks.That(engineFrames > 0, "no engine frame in the sequence", __LINE__);
    c.checks.Equal(contents.final.engineFrames, uint64_t{engineFrames}, "engine frames", __LINE__);
    c.checks.Equal(CountLines(on.log, "ActionAssessor input params"), engineFrames,
                   "engine runs logged", __LINE__);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, CaptureSequenceTest,
    ::testing::Values(SequenceCase{"Short", 1, 20}, SequenceCase{"Seed2", 2, 120},
                      SequenceCase{"Seed3", 3, 120}, SequenceCase{"Seed4", 4, 120},
                      SequenceCase{"Long", 5, 600}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Captures that cannot be written

struct RefusedCase {
  const char* name;
  std::string properties;     // beside the enable switch
  std::string warningPart;    // in the one warning
  bool makeCaptureDirectory;  // /data/vendor/camera/capture exists
};

void PrintTo(const RefusedCase& k, std::ostream* out) { *out << k.name; }

class CaptureRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(CaptureRefusedTest, OneWarningAndTheFramesAsWithCaptureOff) {
  const RefusedCase& k = GetParam();
  LibrarySysroot sysroot;
  std::string error;
  ASSERT_TRUE(sysroot.Write(&error)) << error;
  if (k.makeCaptureDirectory) {
    testsupport::MakeDirectories(sysroot.HostPath(kCaptureDir));
  }
  const std::vector<Step> steps = RandomSequence(7, 30);
  sysroot.Run("", [&](Child& c) {
    const OffAndOn runs = RunOffThenOn(c, steps, kEnable + k.properties, k.name);
    const SequenceRun& on = runs.on;
    const SequenceRun& off = runs.off;
    c.checks.Equal(CountLines(on.log, kCaptureWarning), size_t{1}, "warnings", __LINE__);
    c.checks.That(HasLine(on.log, k.warningPart), "no warning with \"" + k.warningPart + "\"",
                  __LINE__);
    ExpectSameLog(c, Without(on.log, kCaptureWarning), off.log, k.name);
  });
  EXPECT_TRUE(CaptureFiles(sysroot.HostPath(kCaptureDir)).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refused, CaptureRefusedTest,
    ::testing::Values(
        RefusedCase{"MissingDirectory", CaptureDirProperty("/data/vendor/camera/nowhere"),
                    "cannot create the capture file (No such file or directory)", false},
        RefusedCase{"RelativeDirectory", CaptureDirProperty("data/vendor/camera/capture"),
                    "is not an absolute path", true},
        RefusedCase{"DotDotInTheDirectory",
                    CaptureDirProperty("/data/vendor/camera/capture/../capture"),
                    "is not an absolute path", true},
        RefusedCase{
            "BoundNotANumber",
            CaptureDirProperty(kCaptureDir) + "vendor.camera.pxm.actionassess.capture.maxmb=lots\n",
            "capture.maxmb = lots is not a size in MB", true},
        RefusedCase{
            "BoundZero",
            CaptureDirProperty(kCaptureDir) + "vendor.camera.pxm.actionassess.capture.maxmb=0\n",
            "capture.maxmb = 0 is not a size in MB", true}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// The default directory is the dump directory; a bound of 1 MB closes the
// capture with a final record and one warning, and the frames go on.
TEST(CaptureBoundTest, TheBoundStopsTheCaptureOnceAndTheFramesGoOn) {
  LibrarySysroot sysroot;
  std::string error;
  ASSERT_TRUE(sysroot.Write(&error)) << error;
  const std::vector<Step> steps = RandomSequence(11, 800);
  const std::string hostDir = sysroot.HostPath(hardening::kDumpDirectory);
  sysroot.Run("", [&](Child& c) {
    const OffAndOn runs = RunOffThenOn(
        c, steps, kEnable + "vendor.camera.pxm.actionassess.capture.maxmb=1\n", "bound");
    const SequenceRun& on = runs.on;
    const SequenceRun& off = runs.off;
    c.checks.Equal(CountLines(on.log, kCaptureWarning), size_t{1}, "warnings", __LINE__);
    c.checks.That(HasLine(on.log, "byte bound reached, capture closed"), "no bound warning",
                  __LINE__);
    ExpectSameLog(c, Without(on.log, kCaptureWarning), off.log, "bound");
    const std::vector<std::string> files = CaptureFiles(hostDir);
    c.checks.Equal(files.size(), size_t{1}, "capture files", __LINE__);
    if (files.size() != 1) return;
    const capture::CaptureContents contents = capture::ReadCaptureFile(files[0]);
    c.checks.That(contents.status == capture::CaptureReadStatus::kComplete, contents.message,
                  __LINE__);
    c.checks.That(contents.hasFinal && contents.final.reason == capture::kFinalBoundReached,
                  "no final record of the bound", __LINE__);
    c.checks.That(testsupport::ReadBinaryFile(files[0]).size() <= (size_t{1} << 20),
                  "the file passes the bound", __LINE__);
    c.checks.That(!contents.frames.empty() && contents.frames.size() < on.calls.size(),
                  "frames recorded: " + std::to_string(contents.frames.size()), __LINE__);
    for (size_t i = 0; i < contents.frames.size(); ++i) {
      ExpectRecorded(c, contents.frames[i], on.calls[i], steps[i], "frame " + std::to_string(i));
    }
  });
}

// A full file system: a small tmpfs in a private mount namespace of the
// child (root only; skipped where that is impossible). The failed write
// gives one warning naming the system's reason; the file keeps the whole
// records of the earlier flushes and the frames go on as with capture off.
TEST(CaptureFullDiskTest, AFullFileSystemWarnsOnceAndTheFramesGoOn) {
  const int probe = testsupport::RunInChild({}, [] {
    if (unshare(CLONE_NEWNS) != 0) return 77;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    return 0;
  });
  if (probe != 0) GTEST_SKIP() << "no private mount namespace here";
  LibrarySysroot sysroot;
  std::string error;
  ASSERT_TRUE(sysroot.Write(&error)) << error;
  const std::string hostDir = sysroot.HostPath(kCaptureDir);
  testsupport::MakeDirectories(hostDir);
  const std::vector<Step> steps = RandomSequence(13, 400);
  sysroot.Run("", [&](Child& c) {
    const bool mounted = unshare(CLONE_NEWNS) == 0 &&
                         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                         mount("tmpfs", hostDir.c_str(), "tmpfs", 0, "size=96k") == 0;
    c.checks.That(mounted, "cannot mount the small file system", __LINE__);
    if (!mounted) return;
    const OffAndOn runs =
        RunOffThenOn(c, steps, kEnable + CaptureDirProperty(kCaptureDir), "full disk");
    const SequenceRun& on = runs.on;
    const SequenceRun& off = runs.off;
    c.checks.Equal(CountLines(on.log, kCaptureWarning), size_t{1}, "warnings", __LINE__);
    c.checks.That(HasLine(on.log, "cannot write the capture file (No space left on device)"),
                  "no warning of the full disk", __LINE__);
    ExpectSameLog(c, Without(on.log, kCaptureWarning), off.log, "full disk");
    const std::vector<std::string> files = CaptureFiles(hostDir);
    c.checks.Equal(files.size(), size_t{1}, "capture files", __LINE__);
    if (files.size() != 1) return;
    const capture::CaptureContents contents = capture::ReadCaptureFile(files[0]);
    c.checks.That(contents.status == capture::CaptureReadStatus::kStopped && !contents.hasFinal,
                  "not a capture cut short: " + contents.message, __LINE__);
    c.checks.That(!contents.frames.empty() && contents.frames.size() < on.calls.size(),
                  "frames kept: " + std::to_string(contents.frames.size()), __LINE__);
    for (size_t i = 0; i < contents.frames.size(); ++i) {
      ExpectRecorded(c, contents.frames[i], on.calls[i], steps[i], "frame " + std::to_string(i));
    }
    umount(hostDir.c_str());
  });
}

// ---------------------------------------------------------------------------
// No allocation per frame

struct FrameHeapCase {
  const char* name;
  std::string properties;
};

void PrintTo(const FrameHeapCase& k, std::ostream* out) { *out << k.name; }

class CaptureFrameHeapTest : public ::testing::TestWithParam<FrameHeapCase> {};

// Hundreds of frames (many buffer flushes with capture on) after Init
// request no memory at all.
TEST_P(CaptureFrameHeapTest, FramesAfterInitAllocateNothing) {
  LibrarySysroot sysroot;
  std::string error;
  ASSERT_TRUE(sysroot.Write(&error)) << error;
  const std::vector<Step> steps = RandomSequence(17, 300);
  sysroot.Run(GetParam().properties, [&](Child& c) {
    c.checks.That(hardening::ExcludeLogAndPropertyStandIns(c),
                  "the log and property stand-ins are not in the symbol tables", __LINE__);
    // The NN adapter's stand-in is not the library (the device's adapter
    // is the vendor's): its requests are left out.
    c.checks.That(heapcount::ExcludeLibrary("libZyNNAdapter"), "no NN adapter loaded", __LINE__);
    (void)RunSequence(c, std::vector<Step>(steps.begin(), steps.begin() + 1));
    void* handle = nullptr;
    CHECK_EQ(c.checks, InitLibrary(c, &handle), 0);
    if (handle == nullptr) return;
    std::vector<uint8_t> pixels;
    replay::FillGreyNv12(200, kWidth, kHeight, &pixels);
    hardening::CallerFrame frame(pixels.data(), kWidth, kHeight,
                                 replay::Box{0, 0, kWidth / 2, kHeight / 2, 2}, 0);
    // The first engine frame fills the classifier's window, whose vector
    // it allocates once; from then on the window slides in place.
    CHECK_EQ(c.checks, c.api.process(handle, &frame.params, sizeof frame.params), 0);
    heapcount::Arm(0);
    for (uint64_t t = 1; t < 400; ++t) {
      frame.params.timeStamp = t;
      if (c.api.process(handle, &frame.params, sizeof frame.params) != 0) break;
    }
    const long requests = heapcount::Requests();
    heapcount::Disarm();
    CHECK_EQ(c.checks, requests, 0L);
    CHECK_EQ(c.checks, c.api.deinit(&handle), 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Switches, CaptureFrameHeapTest,
                         ::testing::Values(FrameHeapCase{"CaptureOff", ""},
                                           FrameHeapCase{"CaptureOn", kEnable}),
                         [](const ::testing::TestParamInfo<FrameHeapCase>& info) {
                           return info.param.name;
                         });

}  // namespace
