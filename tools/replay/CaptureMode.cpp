/*
 * Replays a recorded device capture and recasts the outcome as a replay's summary, frame records,
 * moments and decisions. The sysroot is set up and the outputs are opened first, then the replayer
 * fills a local CaptureReplay from which the rest is copied. Trouble up to that point returns an
 * exit status; later trouble goes into frames->status while the function returns 0.
 */
#include "CaptureMode.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "ReplayStatus.h"

namespace replay {

namespace {

// The summary shows this many of the fields that differ; the count says
// how many there are.
constexpr size_t kDifferencesShown = 20;

}  // namespace

int ReplayCaptureFrames(const ReplayOptions& options, CaptureReplayer replayer,
                        const std::string& scratchDir, ReplaySetup* setup, ReplayDevice* device,
                        ReplayFrames* frames, std::vector<FrameDecision>* decisions) {
  if (replayer == nullptr) {
    Say("--capture: this build has no capture replay (it needs the host platform)");
    return kExitUsage;
  }
  const int status = SetUpSysroot(options, scratchDir, setup, device);
  if (status != 0) return status;
  std::string error;
  FrameLines& lines = device->lines;
  // Opened ahead of the replay, so a path that cannot be written ends the run early. The || stops
  // at the first failure, whose text is left in error.
  if (!lines.OpenTrace(options.tracePath, &error) || !lines.OpenJsonl(options.jsonlPath, &error)) {
    Say(error);
    return kExitUsage;
  }
  CaptureReplay replay;
  device->readerLog = scratchDir + "/device-files.log";
  if (!replayer(options.inputPath, !options.sysroot.empty(), device->readerLog, &replay, &error)) {
    Say(error);
    return kExitUsage;
  }
  if (!replay.cutShort.empty()) {
    Say("warning: " + options.inputPath + " is cut short (" + replay.cutShort +
        "): replayed to its last whole record, " + std::to_string(replay.records.size()) +
        " frames");
  }
  device->deviceFiles = replay.config;

  ReplaySummary& summary = frames->summary;
  summary.library = replay.libraryVersion + " (recorded in the capture), replayed by the " +
                    "driver, stages and classifier of " + replay.replayVersion + " in " + kTool;
  summary.input =
      "capture " + setup->inputName + " (format version " + std::to_string(replay.formatVersion) +
      "), " +
      (replay.whatIf ? "decision settings of the sysroot " + device->sysroot + " (what-if)"
                     : std::string("the configuration recorded in it"));
  summary.width = replay.width;
  summary.height = replay.height;
  summary.logPath = device->logPath;
  summary.jsonlPath = options.jsonlPath == "-" ? "standard output" : options.jsonlPath;
  summary.summaryPath = options.summaryPath;
  summary.tracePath = options.tracePath == "-" ? "standard output" : options.tracePath;
  summary.initRc = replay.initRc;
  summary.initDone = true;
  summary.deinitRc = replay.deinitRc;
  summary.resets = replay.resets;
  summary.failedResets = replay.failedResets;
  summary.captureChecked = !replay.whatIf;
  summary.captureDifferenceCount = replay.differences.size();
  // With 35 differences the count above says 35 and 20 are copied; with 3 the minimum keeps the
  // end iterator inside the list.
  const size_t shown = std::min(replay.differences.size(), kDifferencesShown);
  summary.captureDifferences.assign(
      replay.differences.begin(), replay.differences.begin() + static_cast<std::ptrdiff_t>(shown));
  if (!replay.differences.empty() || replay.deinitRc != 0) frames->status = kExitFailed;

  for (size_t i = 0; i < replay.records.size(); ++i) {
    const FrameRecord& record = replay.records[i];
    // When Write returns false the loop ends before the record is kept, so frames->records holds
    // just the frames that got through it.
    if (!lines.Write(record, &replay.decisions[i], &summary.stopped, &frames->status)) break;
    frames->records.push_back(record);
    if (!record.published) continue;
    ReportMoment moment;
    moment.moment = PublishedMoment(record);
    frames->moments.push_back(moment);
  }
  lines.Close(&frames->status);
  // Decisions are cut to the kept records so that index i still means the same frame in both: a
  // stop at i = 7 leaves seven of each.
  replay.decisions.resize(frames->records.size());
  *decisions = std::move(replay.decisions);
  return 0;
}

}  // namespace replay
