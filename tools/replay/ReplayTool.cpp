/*
 * Runs the replay tool from its command line to its exit status. The ReplayMain variants lead to
 * one that parses the arguments, installs the stop signals and calls Run. Run either writes one of
 * the demo sets and stops, or sets up the input, replays it on a device and passes the gathered
 * results to FinishReplay, whose status becomes the tool's. A ReplaySetup and a ReplayDevice carry
 * the state between these steps, so their order matters. Temporary files live in a scratch
 * directory owned by Run.
 */
#include "ReplayTool.h"

#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CaptureMode.h"
#include "DemoClip.h"
#include "FrameLoop.h"
#include "InstalledFiles.h"
#include "Replay.h"
#include "ReplayDevice.h"
#include "ReplayFinish.h"
#include "ReplayInput.h"
#include "ReplayOptions.h"
#include "ReplayStatus.h"
#include "Scratch.h"
#include "TuneDemo.h"
#include "VideoWriter.h"
#include "toolcommon/FileIO.h"

namespace replay {

namespace {

// --write-demo: the demo's files, for replaying by hand.
int WriteDemo(const std::string& dir) {
  DemoWriteOptions options = DemoOptionsFor(true);
  // The H.264 clip is asked for only where this machine can encode it; without it the demo is
  // still written.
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
  // The suggested command prefers the video clip and falls back to the Y4M one when no video was
  // written.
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
  // The same settings make the sysroot and the frames below, so the script fits the sysroot it is
  // meant to run on.
  const DemoSettings settings;
  std::string error;
  if (!WriteDemoSysroot(dir, settings, &error)) {
    Say(error);
    return kExitUsage;
  }
  std::ostringstream script;
  for (const FrameSpec& frame : DemoFrames(settings)) {
    // A reset stands on a line of its own before the frame it precedes. A frame's line holds the
    // time stamp, the luma and three gravity values, separated by spaces, then one
    // left,top,right,bottom,type group for each box.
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
    // An ID of -1 stands for no best moment, so it must not reach the list that --expect checks.
    if (expectation.bmID != -1) bestMoments.push_back(expectation.bmID);
  }
  expected["bestMoments"] = bestMoments;
  // If the script cannot be written, the second write is not tried, and `error` still tells about
  // the first.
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
  // Standard output carries nothing but the path; the message for people went to standard error.
  // The flush brings out a failed write here, so that a calling script does not take a lost path
  // for success.
  std::printf("%s\n", files.set.c_str());
  return std::fflush(stdout) == 0 ? 0 : kExitUsage;
}

// The scratch directory is a local here, so it is destroyed on every way out, exceptions included,
// before ReplayMainWith passes on a stop signal.
int Run(const ReplayOptions& options, const ReplayPasses& passes) {
  ScratchDir scratch;
  std::string error;
  if (!scratch.Create(kTool, &error)) {
    Say(error);
    return kExitUsage;
  }
  // Set before the steps that can return early, so that --keep also covers a replay that fails.
  // The message naming the directory comes only after FinishReplay.
  if (options.keep) scratch.Keep();

  // These modes replay nothing and need no input. If several are given, the first in this order
  // wins.
  if (!options.writeDemoDir.empty()) return WriteDemo(options.writeDemoDir);
  if (!options.writeScriptSysroot.empty()) return WriteScriptSysroot(options.writeScriptSysroot);
  if (!options.writeTuneDemoDir.empty()) return WriteTuneDemo(options.writeTuneDemoDir);

  ReplaySetup setup;
  if (!SetUpInput(options, scratch.Path(), &setup, &error)) {
    Say(error);
    return kExitUsage;
  }
  ReplayDevice device;
  ReplayFinishInputs finish;
  // A capture is prepared and replayed in one call, which fills the frames and decisions directly.
  // For other inputs PrepareDevice must succeed before RunFrameLoop can use the device.
  if (options.input == InputKind::kCapture) {
    const int status = ReplayCaptureFrames(options, passes.captureReplayer, scratch.Path(), &setup,
                                           &device, &finish.frames, &finish.decisions);
    if (status != 0) return status;
    finish.haveDecisions = true;
    finish.noImages = true;
  } else {
    const int status = PrepareDevice(options, passes.tracer, scratch.Path(), &setup, &device);
    if (status != 0) return status;
    finish.frames = RunFrameLoop(options, setup, &device);
    // Taken only after the frame loop, which still works on the device. The device fields read
    // further down are not touched by this move.
    finish.decisions = std::move(device.decisions);
    finish.haveDecisions = device.haveDecisions;
  }
  finish.traceRequested = !options.tracePath.empty();
  finish.haveExpected = setup.haveExpected;
  finish.expected = setup.expected;
  finish.expectSlack = setup.expectSlack;
  finish.haveLabels = setup.haveLabels;
  finish.labels = setup.labels;
  finish.reportPath = options.reportPath;
  finish.config = device.deviceFiles;
  finish.properties = device.properties;
  finish.sysrootName = device.sysrootName;
  finish.summaryPath = options.summaryPath;
  // `finish` is given away here and must not be read afterwards.
  const int finalStatus = FinishReplay(std::move(finish));
  if (options.keep) Say("kept the temporary directory " + scratch.Path());
  return finalStatus;
}

}  // namespace

int ReplayMain(int argc, const char* const* argv) { return ReplayMainWith(argc, argv, nullptr); }

// Sets the tracer alone; the other passes keep their defaults.
int ReplayMainWith(int argc, const char* const* argv, DecisionTracer tracer) {
  ReplayPasses passes;
  passes.tracer = tracer;
  return ReplayMainWith(argc, argv, passes);
}

int ReplayMainWith(int argc, const char* const* argv, const ReplayPasses& passes) {
  ReplayOptions options;
  std::string error;
  // Leaves out the program name, so argc must be at least 1.
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Help that was asked for goes to standard output with status 0, while a usage error goes to
  // standard error.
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
  // Catching here unwinds Run first, so its scratch directory is cleaned up and the failure
  // becomes an exit status instead of ending the process.
  try {
    status = Run(options, passes);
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
