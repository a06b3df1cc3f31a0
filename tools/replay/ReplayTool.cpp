#include "ReplayTool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "DecisionTrace.h"
#include "DemoClip.h"
#include "DeviceCheck.h"
#include "FrameMeta.h"
#include "FrameSource.h"
#include "Labels.h"
#include "LibraryApi.h"
#include "LogTail.h"
#include "PickScore.h"
#include "PngImage.h"
#include "Replay.h"
#include "ReplayOptions.h"
#include "ReplaySummary.h"
#include "Report.h"
#include "Scratch.h"
#include "Script.h"
#include "TuneDemo.h"
#include "VideoWriter.h"
#include "rules/AssessorRules.h"
#include "toolcommon/FileIO.h"

#ifndef QXAA_REPLAY_DEFAULT_LIBRARY
#define QXAA_REPLAY_DEFAULT_LIBRARY "libQxActionAssessment.so"
#endif
#ifndef QXAA_REPLAY_LIBRARY_NAME
#define QXAA_REPLAY_LIBRARY_NAME "libQxActionAssessment.so"
#define QXAA_REPLAY_LIBRARY_DIRS ""
#endif
// The host decryption stand-in, copied into the demo's encrypted sysroot.
#ifndef QXAA_REPLAY_TESSEL_LIBRARY
#define QXAA_REPLAY_TESSEL_LIBRARY ""
#define QXAA_REPLAY_TESSEL_NAME ""
#define QXAA_REPLAY_TESSEL_DIRS ""
#endif

namespace replay {

namespace {

// `name` in the first of `dirs` (':'-separated, relative to the tool's
// folder) that holds it, so that an installed tool finds the files of its
// own installation; else `fallback`, the file of the build this tool comes
// from.
std::string BesideTool(const char* name, const char* dirs, const char* fallback) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length > 0 && name[0] != '\0') {
    self[length] = '\0';
    const std::string tool(self);
    const std::string folder = tool.substr(0, tool.rfind('/') + 1);
    std::stringstream list(dirs);
    std::string dir;
    while (std::getline(list, dir, ':')) {
      if (dir.empty()) continue;
      const std::string candidate = folder + dir + "/" + name;
      if (access(candidate.c_str(), F_OK) == 0) return candidate;
    }
  }
  return fallback;
}

std::string DefaultLibrary() {
  return BesideTool(QXAA_REPLAY_LIBRARY_NAME, QXAA_REPLAY_LIBRARY_DIRS,
                    QXAA_REPLAY_DEFAULT_LIBRARY);
}

}  // namespace

namespace {

constexpr const char* kTool = "qxaa-replay";
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Inputs longer than this get a progress bar on a terminal.
constexpr int64_t kProgressFrames = 300;

void Say(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kTool, text.c_str()); }

// "1" or "true" at the start, any case: the library's reading of a switch.
bool SwitchOn(const std::string& value) {
  if (!value.empty() && value[0] == '1') return true;
  if (value.size() < 4) return false;
  std::string head = value.substr(0, 4);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head == "true";
}

bool PropertyOn(const std::vector<std::string>& properties, const std::string& name) {
  bool on = false;
  for (const std::string& property : properties) {
    if (property.compare(0, name.size() + 1, name + "=") == 0) {
      on = SwitchOn(property.substr(name.size() + 1));
    }
  }
  return on;
}

// The per-frame output: a file written whole, or standard output for "-",
// streamed.
class JsonLinesOutput {
 public:
  explicit JsonLinesOutput(const char* option) : mOption(option) {}
  ~JsonLinesOutput() { Close(nullptr); }
  bool Open(const std::string& path, std::string* error) {
    if (path.empty()) return true;
    mToStdout = path == "-";
    if (mToStdout) {
      mFile = stdout;
      return true;
    }
    if (!mOutput.Open(path, error)) {
      *error = std::string(mOption) + ": " + *error;
      return false;
    }
    mFile = mOutput.Stream();
    return true;
  }
  // False when the line could not be written; `closedPipe` tells a reader
  // that went away (standard output piped into head) from a real error.
  bool Write(const std::string& line, bool* closedPipe) {
    if (mFile == nullptr) return true;
    bool ok = std::fputs(line.c_str(), mFile) >= 0 && std::fputc('\n', mFile) != EOF;
    if (ok && mToStdout) ok = std::fflush(mFile) == 0;
    *closedPipe = !ok && errno == EPIPE;
    return ok;
  }
  // Publishes the file (standard output: flushes it); without `error` the
  // file is dropped.
  bool Close(std::string* error) {
    if (mFile == nullptr) return true;
    mFile = nullptr;
    if (mToStdout) {
      const bool ok = std::fflush(stdout) == 0;
      if (!ok && error != nullptr) *error = std::string(mOption) + ": " + std::strerror(errno);
      return ok;
    }
    if (error == nullptr) {
      mOutput.Discard();
      return false;
    }
    if (mOutput.Commit(error)) return true;
    *error = std::string(mOption) + ": " + *error;
    return false;
  }

 private:
  const char* mOption;
  toolcommon::OutputFile mOutput;
  FILE* mFile = nullptr;
  bool mToStdout = false;
};

// "[=====>     ]  1234 / 5000 frames" on a terminal, redrawn at most ten
// times a second.
class ProgressBar {
 public:
  ProgressBar(bool enabled, int64_t total) : mEnabled(enabled), mTotal(total) {}
  ~ProgressBar() { Finish(); }
  void Update(uint64_t done) {
    if (!mEnabled) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - mLast < std::chrono::milliseconds(100)) return;
    mLast = now;
    constexpr int kWidth = 40;
    const double fraction = mTotal > 0 ? std::min(1.0, static_cast<double>(done) / mTotal) : 0.0;
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<size_t>(filled), '=');
    if (filled < kWidth) bar += '>';
    bar.resize(kWidth, ' ');
    std::fprintf(stderr, "\r[%s] %6" PRIu64 " / %" PRId64 " frames", bar.c_str(), done, mTotal);
    mDrawn = true;
  }
  void Finish() {
    if (mDrawn) std::fprintf(stderr, "\r%*s\r", 70, "");
    mDrawn = false;
  }

 private:
  bool mEnabled;
  int64_t mTotal;
  bool mDrawn = false;
  std::chrono::steady_clock::time_point mLast{};
};

// The pictures of the recent engine frames, from which the report takes
// the frame of each best moment when it is published.
class RecentFrames {
 public:
  static constexpr size_t kKept = 64;
  explicit RecentFrames(size_t kept = kKept) : mKept(kept) {}
  static constexpr int32_t kThumbnailWidth = 360;
  static constexpr int32_t kCropSize = 128;

  void Add(const FrameSpec& frame, int32_t rotation, const uint8_t* nv12, int32_t width,
           int32_t height) {
    Entry entry;
    entry.frame = frame;
    entry.rotation = rotation;
    entry.width = width;
    entry.height = height;
    entry.thumbnail = Nv12Thumbnail(nv12, width, height, kThumbnailWidth);
    if (FrameSubject(frame, &entry.box)) {
      entry.crop = Nv12Crop(nv12, width, height, entry.box.left, entry.box.top, entry.box.right,
                            entry.box.bottom, kCropSize, rotation);
    }
    mEntries.push_back(std::move(entry));
    if (mEntries.size() > mKept) mEntries.pop_front();
  }

  // The report's view of a published best moment.
  ReportMoment Moment(const BestMoment& moment) const {
    ReportMoment report;
    report.moment = moment;
    for (auto it = mEntries.rbegin(); it != mEntries.rend(); ++it) {
      const int64_t frameNum = rules::FrameNumber(it->frame.timeStamp);
      if (frameNum != moment.bmID) continue;
      RgbImage thumbnail = it->thumbnail;
      const uint8_t other[3] = {200, 200, 200};
      const uint8_t chosen[3] = {255, 214, 0};
      for (const Box& box : it->frame.boxes) {
        DrawFrameBox(&thumbnail, it->width, it->height, box.left, box.top, box.right, box.bottom,
                     other, 1);
      }
      DrawFrameBox(&thumbnail, it->width, it->height, it->box.left, it->box.top, it->box.right,
                   it->box.bottom, chosen, 2);
      report.haveFrame = true;
      report.thumbnail = PngDataUrl(thumbnail);
      report.thumbnailWidth = thumbnail.width;
      report.thumbnailHeight = thumbnail.height;
      if (!it->crop.pixels.empty()) {
        report.crop = PngDataUrl(it->crop);
        report.cropWidth = it->crop.width;
        report.cropHeight = it->crop.height;
      }
      report.box = it->box;
      report.rotation = it->rotation;
      break;
    }
    return report;
  }

 private:
  struct Entry {
    FrameSpec frame;
    int32_t rotation = 0;
    int32_t width = 0;
    int32_t height = 0;
    RgbImage thumbnail;
    RgbImage crop;
    Box box{};
  };
  size_t mKept;
  std::deque<Entry> mEntries;
};

// Everything a replay needs before its first frame.
struct ReplaySetup {
  std::unique_ptr<FrameSource> source;
  std::vector<FrameSpec> metadata;  // per frame; empty: defaults only
  bool haveMetadata = false;
  MetaDefaults defaults;
  std::string inputName;
  std::string metaName;
  // The demo: its files, and the best moments it must publish.
  bool demo = false;
  DemoFiles demoFiles;
  std::vector<int64_t> expected;
  bool haveExpected = false;
  int32_t expectSlack = 0;
  bool haveLabels = false;
  LabelFile labels;
};

DemoWriteOptions DemoOptionsFor(bool clip) {
  DemoWriteOptions options;
  options.video = clip && VideoCodecAvailable(VideoCodec::kFfv1);
  options.y4m = clip && !options.video;
  options.tesselLibrary =
      BesideTool(QXAA_REPLAY_TESSEL_NAME, QXAA_REPLAY_TESSEL_DIRS, QXAA_REPLAY_TESSEL_LIBRARY);
  return options;
}

bool SetUpInput(const ReplayOptions& options, const std::string& scratch, ReplaySetup* setup,
                std::string* error) {
  if (options.haveGravity) {
    std::memcpy(setup->defaults.gravity, options.gravity, sizeof(options.gravity));
  }
  if (options.haveBox) setup->defaults.objects.push_back(options.box);
  if (!options.labelsPath.empty()) {
    if (!ReadLabelFile(options.labelsPath, &setup->labels, error)) return false;
    if (options.labelTolerance >= 0) setup->labels.tolerance = options.labelTolerance;
    setup->haveLabels = true;
  }
  if (!options.expectPath.empty()) {
    if (!ReadExpectedBestMoments(options.expectPath, &setup->expected, error)) return false;
    setup->haveExpected = true;
    setup->expectSlack = options.expectSlack;
  }
  switch (options.input) {
    case InputKind::kDemo: {
      setup->demo = true;
      if (!WriteDemoFiles(scratch + "/demo", DemoOptionsFor(true), &setup->demoFiles, error)) {
        return false;
      }
      const DemoFiles& files = setup->demoFiles;
      setup->source =
          files.video.empty() ? OpenY4mFile(files.y4m, error) : OpenVideoFile(files.video, error);
      if (setup->source == nullptr) return false;
      if (!ReadMetaFile(files.meta, setup->defaults, &setup->metadata, error) ||
          !ReadExpectedBestMoments(files.expected, &setup->expected, error)) {
        return false;
      }
      setup->haveMetadata = true;
      setup->haveExpected = true;
      setup->inputName = std::string("the demo clip (") +
                         (files.video.empty() ? "YUV4MPEG2" : "FFV1 video through FFmpeg") + ")";
      return true;
    }
    case InputKind::kScript: {
      std::vector<FrameSpec> frames;
      if (!ReadScript(options.inputPath, &frames, error)) return false;
      std::vector<int> lumas;
      for (const FrameSpec& frame : frames) lumas.push_back(frame.luma);
      setup->source = MakeGreySource(lumas, options.width, options.height);
      ApplyTimeStampMode(options.timeStamps, &frames);
      setup->metadata = frames;
      setup->haveMetadata = true;
      setup->inputName = options.inputPath;
      return true;
    }
    case InputKind::kNv12:
      setup->source = OpenNv12File(options.inputPath, options.width, options.height, error);
      break;
    case InputKind::kY4m:
      setup->source = OpenY4mFile(options.inputPath, error);
      break;
    case InputKind::kVideo:
      setup->source = OpenVideoFile(options.inputPath, error);
      break;
  }
  if (setup->source == nullptr) return false;
  setup->inputName = options.inputPath;
  if (!options.metaPath.empty()) {
    if (!ReadMetaFile(options.metaPath, setup->defaults, &setup->metadata, error)) return false;
    ApplyTimeStampMode(options.timeStamps, &setup->metadata);
    setup->haveMetadata = true;
    setup->metaName = options.metaPath;
    const int64_t frames = setup->source->FrameCount();
    if (frames >= 0 && static_cast<uint64_t>(frames) != setup->metadata.size()) {
      *error = options.metaPath + " has " + std::to_string(setup->metadata.size()) +
               " lines, one per frame, but " + options.inputPath + " has " +
               std::to_string(frames) + " frames";
      return false;
    }
  }
  return true;
}

// A second reader of the replay's input, for the decision trace's pass.
std::unique_ptr<FrameSource> ReopenInput(const ReplayOptions& options, const ReplaySetup& setup,
                                         std::string* error) {
  switch (options.input) {
    case InputKind::kDemo: {
      const DemoFiles& files = setup.demoFiles;
      return files.video.empty() ? OpenY4mFile(files.y4m, error)
                                 : OpenVideoFile(files.video, error);
    }
    case InputKind::kScript: {
      std::vector<int> lumas;
      for (const FrameSpec& frame : setup.metadata) lumas.push_back(frame.luma);
      return MakeGreySource(lumas, options.width, options.height);
    }
    case InputKind::kNv12:
      return OpenNv12File(options.inputPath, options.width, options.height, error);
    case InputKind::kY4m:
      return OpenY4mFile(options.inputPath, error);
    case InputKind::kVideo:
      return OpenVideoFile(options.inputPath, error);
  }
  return nullptr;
}

// The frame the replay hands the library at `index`: its metadata line, or
// the defaults; false past the metadata's last line.
bool FrameAt(const ReplaySetup& setup, uint64_t index, FrameSpec* frame) {
  if (!setup.haveMetadata) {
    *frame = DefaultFrame(index, setup.defaults);
    return true;
  }
  if (index >= setup.metadata.size()) return false;
  *frame = setup.metadata[index];
  return true;
}

// The default log is named after the first output file and sits beside it
// (report.html: report.log), so that replays into one folder keep one log
// each and a report links to its own.
std::string LogPathFor(const ReplayOptions& options) {
  if (!options.logPath.empty()) return options.logPath;
  const std::vector<const std::string*> outputs = {&options.reportPath, &options.jsonlPath,
                                                   &options.tracePath, &options.summaryPath};
  for (const std::string* output : outputs) {
    if (output->empty() || *output == "-") continue;
    const size_t slash = output->find_last_of('/');
    const size_t dot = output->find_last_of('.');
    const bool extension =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    std::string log = (extension ? output->substr(0, dot) : *output) + ".log";
    for (const std::string* other : outputs) {
      if (*other == log) log = *output + ".log";
    }
    return log;
  }
  return "qxaa-replay.log";
}

// Init failed: what the library logged, and what is wrong with its files.
void ExplainInitFailure(int32_t rc, const std::vector<std::string>& logLines,
                        const std::string& sysroot, const std::string& readerLog) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08" PRIX32, static_cast<uint32_t>(rc));
  Say(std::string("ActionAssessAlgoInit returned ") + code + " (" + ResultName(rc) +
      "); the library logged:");
  bool any = false;
  for (const std::string& line : logLines) {
    if (!IsErrorLine(line)) continue;
    std::fprintf(stderr, "  %s\n", line.c_str());
    any = true;
  }
  if (!any) std::fprintf(stderr, "  (no error messages)\n");
  Say("checking the device files below " + sysroot + ":");
  const devicecheck::CheckResult check = devicecheck::CheckDeviceFiles(readerLog);
  for (const devicecheck::Finding& finding : check.findings) {
    std::fprintf(stderr, "  %s\n", devicecheck::FormatFinding(finding).c_str());
  }
  if (check.findings.empty()) std::fprintf(stderr, "  (no problem found in the files)\n");
}

// --write-demo: the demo's files, for replaying by hand.
int WriteDemo(const std::string& dir) {
  DemoWriteOptions options = DemoOptionsFor(true);
  options.h264 = VideoCodecAvailable(VideoCodec::kH264);
  DemoFiles files;
  std::string error;
  if (!WriteDemoFiles(dir, options, &files, &error)) {
    Say(error);
    return kExitUsage;
  }
  std::string text = std::string(kTool) + ": the demo, below " + dir + ":\n";
  text += "  sysroot " + files.sysroot + "\n";
  if (!files.encryptedSysroot.empty()) {
    text +=
        "  encrypted sysroot " + files.encryptedSysroot + " (--prop " + files.keyProperty + ")\n";
  }
  for (const std::string* clip : {&files.video, &files.h264Video, &files.y4m}) {
    if (!clip->empty()) text += "  clip " + *clip + "\n";
  }
  text += "  metadata " + files.meta + "\n  expected best moments " + files.expected + "\n";
  const std::string input = files.video.empty() ? "--y4m " + files.y4m : "--video " + files.video;
  text += "replay it with:\n  qxaa-replay " + input + " --meta " + files.meta + " --sysroot " +
          files.sysroot + " --expect " + files.expected + " --report report.html\n";
  std::fputs(text.c_str(), stderr);
  return 0;
}

// --write-script-sysroot: the grey-frame sysroot, with the scripted demo
// sequence that runs on it (demo-script.txt) and its best moments
// (demo-expected.json, for --expect).
int WriteScriptSysroot(const std::string& dir) {
  const DemoSettings settings;
  std::string error;
  if (!WriteDemoSysroot(dir, settings, &error)) {
    Say(error);
    return kExitUsage;
  }
  std::ostringstream script;
  for (const FrameSpec& frame : DemoFrames(settings)) {
    if (frame.resetBefore) script << "reset\n";
    script << frame.timeStamp << ' ' << frame.luma << ' ' << frame.gravity[0] << ' '
           << frame.gravity[1] << ' ' << frame.gravity[2];
    for (const Box& box : frame.boxes) {
      script << ' ' << box.left << ',' << box.top << ',' << box.right << ',' << box.bottom << ','
             << box.type;
    }
    script << '\n';
  }
  nlohmann::json expected;
  std::vector<int64_t> bestMoments;
  for (const Expectation& expectation : DemoExpectations()) {
    if (expectation.bmID != -1) bestMoments.push_back(expectation.bmID);
  }
  expected["bestMoments"] = bestMoments;
  if (!toolcommon::WriteFileAtomic(dir + "/demo-script.txt", script.str(), &error) ||
      !toolcommon::WriteFileAtomic(dir + "/demo-expected.json", expected.dump() + "\n", &error)) {
    Say(error);
    return kExitUsage;
  }
  std::fprintf(stderr,
               "%s: the script sysroot is %s; replay its demo with\n  qxaa-replay --script "
               "%s/demo-script.txt --sysroot %s --expect %s/demo-expected.json\n",
               kTool, dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str());
  return 0;
}

// --write-tune-demo: the tuner's labelled clips; the set file's path goes
// to standard output, for a script to pass on to the tuner.
int WriteTuneDemo(const std::string& dir) {
  TuneDemoFiles files;
  std::string error;
  if (!WriteTuneDemoSet(dir, &files, &error)) {
    Say(error);
    return kExitUsage;
  }
  std::fprintf(stderr, "%s: the tuner's demo set below %s: %zu clips, the sysroot as shipped %s\n",
               kTool, dir.c_str(), files.clips.size(), files.sysroot.c_str());
  std::printf("%s\n", files.set.c_str());
  return std::fflush(stdout) == 0 ? 0 : kExitUsage;
}

int Run(const ReplayOptions& options, DecisionTracer tracer) {
  ScratchDir scratch;
  std::string error;
  if (!scratch.Create(kTool, &error)) {
    Say(error);
    return kExitUsage;
  }
  if (options.keep) scratch.Keep();

  if (!options.writeDemoDir.empty()) return WriteDemo(options.writeDemoDir);
  if (!options.writeScriptSysroot.empty()) return WriteScriptSysroot(options.writeScriptSysroot);
  if (!options.writeTuneDemoDir.empty()) return WriteTuneDemo(options.writeTuneDemoDir);

  ReplaySetup setup;
  if (!SetUpInput(options, scratch.Path(), &setup, &error)) {
    Say(error);
    return kExitUsage;
  }

  // The device: the given sysroot, or the demo's in the scratch directory
  // (its encrypted variant for the demo itself, where the decryption
  // stand-in exists).
  std::string sysroot = options.sysroot;
  std::vector<std::string> properties = options.properties;
  if (sysroot.empty()) {
    if (!setup.demo && !WriteDemoFiles(scratch.Path() + "/demo", DemoOptionsFor(false),
                                       &setup.demoFiles, &error)) {
      Say(error);
      return kExitUsage;
    }
    const DemoFiles& files = setup.demoFiles;
    sysroot =
        setup.demo && !files.encryptedSysroot.empty() ? files.encryptedSysroot : files.sysroot;
    if (sysroot == files.encryptedSysroot) properties.insert(properties.begin(), files.keyProperty);
  } else {
    struct stat info;
    if (stat(sysroot.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      Say("--sysroot " + sysroot + ": not a directory");
      return kExitUsage;
    }
  }
  std::string propertyText;
  for (const std::string& property : properties) propertyText += property + "\n";
  const std::string propertiesPath = scratch.Path() + "/properties";
  if (!toolcommon::WriteFileAtomic(propertiesPath, propertyText, &error)) {
    Say(error);
    return kExitUsage;
  }
  const std::string logPath = LogPathFor(options);
  if (!CreateEmptyLog(logPath, &error)) {
    Say("--log: " + error);
    return kExitUsage;
  }
  setenv("QXAA_SYSROOT", sysroot.c_str(), 1);
  setenv("QXAA_PROPERTIES", propertiesPath.c_str(), 1);
  setenv("QXAA_LOG_FILE", logPath.c_str(), 1);

  // The decision trace's pass comes first, before anything of the library
  // linked here reads its switches.
  const bool wantTrace =
      !options.tracePath.empty() || !options.jsonlPath.empty() || !options.reportPath.empty();
  if (!options.tracePath.empty() && tracer == nullptr) {
    Say("--trace: this build has no trace pass (it needs the host platform)");
    return kExitUsage;
  }
  std::vector<FrameDecision> decisions;
  bool haveDecisions = false;
  std::string traceProblem;
  if (wantTrace && tracer != nullptr) {
    TraceInput traceInput;
    std::unique_ptr<FrameSource> traceSource = ReopenInput(options, setup, &error);
    if (traceSource == nullptr) {
      Say(error);
      return kExitUsage;
    }
    traceInput.source = traceSource.get();
    traceInput.frameAt = [&setup](uint64_t index, FrameSpec* frame) {
      return FrameAt(setup, index, frame);
    };
    traceInput.properties = properties;
    traceInput.scratchDir = scratch.Path();
    traceInput.stop = [] { return StopSignal() != 0; };
    haveDecisions = tracer(traceInput, &decisions, &error);
    // Without the trace the replay goes on (a failed Init is explained
    // below); --trace itself fails.
    if (!haveDecisions) {
      Say("warning: " + error + "; no decision trace");
      traceProblem = error;
    }
  }
  JsonLinesOutput trace("--trace");
  if (!options.tracePath.empty() && !trace.Open(options.tracePath, &error)) {
    Say(error);
    return kExitUsage;
  }
  const std::string readerLog = scratch.Path() + "/device-files.log";
  const devicecheck::DeviceFiles deviceFiles = devicecheck::ReadDeviceFiles(readerLog);
  const int32_t stride = deviceFiles.detectionRead
                             ? deviceFiles.detection.windowStride
                             : QXActAssessAlgo::DetectionSettings{}.windowStride;
  if (setup.haveMetadata) {
    const std::string advice = TimeStampAdvice(setup.metadata, stride);
    if (!advice.empty()) Say("warning: " + advice);
  }
  const bool infoOff =
      PropertyOn(options.properties, "vendor.camera.pxm.actionassess.logi.disable");

  JsonLinesOutput jsonl("--jsonl");
  if (!jsonl.Open(options.jsonlPath, &error)) {
    Say(error);
    return kExitUsage;
  }

  const std::string libraryPath = options.library.empty() ? DefaultLibrary() : options.library;
  LibraryApi api;
  if (!LoadLibraryApi(libraryPath, &api, &error)) {
    Say("--lib " + libraryPath + ": " + error);
    return kExitUsage;
  }

  ReplaySummary summary;
  summary.library = std::string(api.getVersion()) + ", " + libraryPath;
  summary.input = setup.inputName + (setup.metaName.empty() ? "" : ", meta " + setup.metaName) +
                  ", sysroot " + (options.sysroot.empty() ? "the demo's (temporary)" : sysroot);
  summary.width = setup.source->Width();
  summary.height = setup.source->Height();
  summary.logPath = logPath;
  summary.jsonlPath = options.jsonlPath == "-" ? "standard output" : options.jsonlPath;
  summary.summaryPath = options.summaryPath;
  summary.tracePath = options.tracePath == "-" ? "standard output" : options.tracePath;
  summary.traceProblem = traceProblem;

  std::vector<FrameRecord> records;
  const bool report = !options.reportPath.empty();
  RecentFrames recent;
  RecentFrames labelled(setup.labels.labels.size());
  std::vector<ReportMoment> moments;
  int status = 0;
  LogTail log(logPath);
  {
    Session session(api, RecordStart::kZeroFilled);
    summary.initRc = session.Init();
    // With the bypass switch on, Init returns 0 and leaves no handle.
    summary.initDone = summary.initRc == 0;
    if (!summary.initDone) {
      ExplainInitFailure(summary.initRc, log.NewLines(), sysroot, readerLog);
      status = kExitFailed;
    }
    log.NewLines();

    const int64_t expectedFrames = setup.source->EstimatedFrameCount();
    ProgressBar progress(summary.initDone && options.progress && isatty(STDERR_FILENO) == 1 &&
                             expectedFrames > kProgressFrames,
                         expectedFrames);
    std::vector<uint8_t> nv12;
    PublicationWatch publications;
    for (uint64_t index = 0; summary.initDone; ++index) {
      if (StopSignal() != 0) {
        summary.stopped = std::string("signal ") + strsignal(StopSignal());
        break;
      }
      if (!setup.source->Next(&nv12)) {
        if (!setup.source->Error().empty()) {
          summary.stopped = setup.source->Error();
          Say(setup.source->Error());
          status = kExitUsage;
        }
        break;
      }
      FrameSpec frame;
      if (!FrameAt(setup, index, &frame)) {
        summary.stopped = options.metaPath + " has " + std::to_string(setup.metadata.size()) +
                          " lines, one per frame, but the input has more frames";
        Say(summary.stopped);
        status = kExitUsage;
        break;
      }
      if (frame.resetBefore) {
        ++summary.resets;
        if (session.Reset() != 0) ++summary.failedResets;
      }

      FrameRecord record;
      record.index = index;
      const auto start = std::chrono::steady_clock::now();
      record.result =
          session.Process(frame, nv12.data(), setup.source->Width(), setup.source->Height());
      const auto end = std::chrono::steady_clock::now();
      record.libraryMs = std::chrono::duration<double, std::milli>(end - start).count();
      bool ranEngine = false;
      for (const std::string& line : log.NewLines()) {
        ranEngine = ranEngine || IsEngineRunLine(line);
        ParseConfidenceLine(line, &record.confidences);
        if (record.firstError.empty() && IsErrorLine(line)) record.firstError = line;
      }
      const FrameDecision* decision =
          haveDecisions && index < decisions.size() ? &decisions[index] : nullptr;
      if (decision != nullptr) {
        record.engineFrame = decision->engineRan;
        record.confidences.assign(decision->conf, decision->conf + (decision->haveConf ? 6 : 0));
        const std::string difference = ResultDifference(record.result, decision->result);
        if (!difference.empty() && summary.traceProblem.empty()) {
          summary.traceProblem = "the decision trace disagrees with the library at frame " +
                                 std::to_string(index) + ": " + difference;
          Say(summary.traceProblem);
        }
      } else {
        record.engineFrame = ranEngine || (infoOff && EngineRuleFrame(frame, stride));
      }
      Box subject{};
      record.hasSubject = FrameSubject(frame, &subject);
      record.rotation = FrameRotation(frame);
      if (report && record.engineFrame) {
        recent.Add(frame, record.rotation, nv12.data(), setup.source->Width(),
                   setup.source->Height());
      }
      if (report && setup.haveLabels &&
          std::binary_search(setup.labels.labels.begin(), setup.labels.labels.end(),
                             static_cast<int64_t>(index))) {
        labelled.Add(frame, record.rotation, nv12.data(), setup.source->Width(),
                     setup.source->Height());
      }
      const FrameResult& r = record.result;
      record.published = publications.Published(r.rc, r.bmID, r.bmScore);
      if (report && record.published) {
        BestMoment moment;
        moment.bmID = r.bmID;
        moment.bmScore = r.bmScore;
        moment.cls = r.cls;
        moment.publishedAtFrame = index;
        moment.publishedAtTs = r.timeStamp;
        moments.push_back(recent.Moment(moment));
      }
      bool closedPipe = false;
      const bool written =
          jsonl.Write(FrameJsonLine(record), &closedPipe) &&
          (decision == nullptr || trace.Write(TraceJson(index, *decision).dump(), &closedPipe));
      if (!written) {
        records.push_back(record);
        if (StopSignal() != 0) {
          // A signal interrupted the write.
          summary.stopped = std::string("signal ") + strsignal(StopSignal());
        } else if (closedPipe) {
          summary.stopped = "standard output was closed";
          NoteClosedPipe();
        } else {
          summary.stopped = "--jsonl or --trace: write failed";
          status = kExitUsage;
        }
        break;
      }
      records.push_back(record);
      progress.Update(index + 1);
    }
    progress.Finish();
    if (summary.initDone) {
      summary.deinitRc = session.Deinit();
      if (summary.deinitRc != 0) status = kExitFailed;
    }
  }
  for (JsonLinesOutput* output : {&jsonl, &trace}) {
    if (!output->Close(&error) && status == 0 && StopSignal() != SIGPIPE) {
      Say(error);
      status = kExitUsage;
    }
  }
  if (setup.haveMetadata && !setup.demo && records.size() < setup.metadata.size() &&
      summary.stopped.empty() && summary.initDone) {
    summary.stopped = options.metaPath + " has " + std::to_string(setup.metadata.size()) +
                      " lines, one per frame, but the input has " + std::to_string(records.size()) +
                      " frames";
    Say(summary.stopped);
    status = kExitUsage;
  }

  SummariseFrames(records, &summary);
  // A trace that disagrees with the library fails the replay; one that
  // could not be made fails it when it was asked for.
  if (!summary.traceProblem.empty() && (haveDecisions || !options.tracePath.empty())) {
    status = std::max(status, kExitFailed);
  }
  if (summary.failedFrames > 0 || summary.failedResets > 0) status = std::max(status, 1);

  if (setup.haveExpected) {
    summary.checked = true;
    summary.expected = setup.expected;
    summary.expectSlack = setup.expectSlack;
    summary.mismatches = CompareBestMoments(summary.bestMoments, setup.expected, setup.expectSlack);
    if (!summary.mismatches.empty()) status = std::max(status, kExitFailed);
  }

  if (report) {
    summary.reportPath = options.reportPath;
    ReportData data;
    data.summary = summary;
    data.records = records;
    data.config = deviceFiles;
    data.properties = properties;
    data.sysroot = options.sysroot.empty() ? "the demo's (temporary)" : sysroot;
    data.moments = moments;
    if (haveDecisions && decisions.size() == records.size()) data.decisions = decisions;
    if (setup.haveLabels) {
      data.haveLabels = true;
      data.labelTolerance = setup.labels.tolerance;
      for (const int64_t label : setup.labels.labels) {
        if (label < static_cast<int64_t>(records.size())) {
          data.labels.push_back(label);
        } else {
          Say("warning: --labels: frame " + std::to_string(label) + " is past the last frame " +
              std::to_string(records.size() - 1) + "; left out");
        }
      }
      const PickScore score = ScorePicks(data.labels, data.labelTolerance, PickedFrames(data));
      for (size_t l = 0; l < data.labels.size(); ++l) {
        if (score.labelHit[l]) continue;
        const FrameRecord& r = records[static_cast<size_t>(data.labels[l])];
        BestMoment frame;
        frame.bmID = rules::FrameNumber(r.result.timeStamp);
        frame.publishedAtFrame = r.index;
        data.missedLabels.push_back(labelled.Moment(frame));
      }
    }
    if (!toolcommon::WriteFileAtomic(options.reportPath, ReportHtml(data), &error)) {
      Say("--report: " + error);
      summary.reportPath.clear();
      status = kExitUsage;
    }
  }
  if (!options.summaryPath.empty() &&
      !toolcommon::WriteFileAtomic(options.summaryPath, SummaryJson(summary).dump(2) + "\n",
                                   &error)) {
    Say(error);
    status = kExitUsage;
  }
  std::fputs(SummaryText(summary).c_str(), stderr);
  if (options.keep) Say("kept the temporary directory " + scratch.Path());
  return status;
}

}  // namespace

int ReplayMain(int argc, const char* const* argv) { return ReplayMainWith(argc, argv, nullptr); }

int ReplayMainWith(int argc, const char* const* argv, DecisionTracer tracer) {
  ReplayOptions options;
  std::string error;
  const std::vector<std::string> args(argv + 1, argv + argc);
  switch (ParseReplayOptions(args, &options, &error)) {
    case ParseOutcome::kHelp:
      std::fputs(ReplayUsage().c_str(), stdout);
      return 0;
    case ParseOutcome::kUsageError:
      Say(error + " (see --help)");
      return kExitUsage;
    case ParseOutcome::kRun:
      break;
  }
  InstallStopSignals();
  int status = kExitUsage;
  try {
    status = Run(options, tracer);
  } catch (const std::exception& e) {
    Say(std::string("unexpected error: ") + e.what());
    status = kExitUsage;
  }
  // The scratch directory is gone by now; a signal ends the process as the
  // signal would have.
  ReraiseStopSignal();
  return status;
}

}  // namespace replay
