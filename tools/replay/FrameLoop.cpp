/*
 * Runs one library session over the input: after Init, each frame's pixels and metadata are
 * fetched and processed, and the result, the new log lines and the decision trace become a record
 * that is written out and kept. The frame index ties pixels, metadata, decisions and labels
 * together, so it advances by one per processed frame. Frames the engine ran on are also held for
 * the report, where a published moment is looked up. End of input, a stop signal and a failed read
 * or write all leave the loop by break, so the session and the outputs are still closed
 * afterwards.
 */
#include "FrameLoop.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "DeviceCheck.h"
#include "LogTail.h"
#include "PickScore.h"
#include "ReplayStatus.h"
#include "Scratch.h"

namespace replay {

namespace {

// Inputs longer than this get a progress bar on a terminal.
constexpr int64_t kProgressFrames = 300;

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
    // The cap keeps the bar at full width when the input outruns its estimate. For 1234 of 5000
    // frames, 0.2468 * 40 is cut to 9, giving nine '=', one '>' and 30 spaces.
    const double fraction = mTotal > 0 ? std::min(1.0, static_cast<double>(done) / mTotal) : 0.0;
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<size_t>(filled), '=');
    if (filled < kWidth) bar += '>';
    bar.resize(kWidth, ' ');
    std::fprintf(stderr, "\r[%s] %6" PRIu64 " / %" PRId64 " frames", bar.c_str(), done, mTotal);
    mDrawn = true;
  }
  void Finish() {
    // The drawn line takes 59 columns plus the digits of the total while the count fits its six
    // columns, so 70 blanks wipe it for totals of up to 11 digits.
    if (mDrawn) std::fprintf(stderr, "\r%*s\r", 70, "");
    mDrawn = false;
  }

 private:
  bool mEnabled;
  int64_t mTotal;
  bool mDrawn = false;
  std::chrono::steady_clock::time_point mLast{};
};

// Init failed: what the library logged, and what is wrong with its files.
void ExplainInitFailure(int32_t rc, const std::vector<std::string>& logLines,
                        const std::string& sysroot, const std::string& readerLog) {
  char code[16];
  // The unsigned cast prints a negative code as its 32-bit pattern: -1 becomes 0xFFFFFFFF.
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

// The library's view of a frame beside its record: whether its engine ran,
// the category confidences, the first error line, from the decision trace
// where there is one (which must agree with the record), else from what the
// library logged; and the subject and rotation of the frame's metadata.
void DescribeFrame(const FrameSpec& frame, const std::vector<std::string>& logLines,
                   const FrameDecision* decision, const ReplayDevice& device, FrameRecord* record,
                   ReplaySummary* summary) {
  bool ranEngine = false;
  for (const std::string& line : logLines) {
    ranEngine = ranEngine || IsEngineRunLine(line);
    ParseConfidenceLine(line, &record->confidences);
    if (record->firstError.empty() && IsErrorLine(line)) record->firstError = line;
  }
  if (decision != nullptr) {
    record->engineFrame = decision->engineRan;
    // Replaces whatever the log lines gave: six values, or an empty list when the trace has no
    // confidences for this frame.
    record->confidences.assign(decision->conf, decision->conf + (decision->haveConf ? 6 : 0));
    const std::string difference = ResultDifference(record->result, decision->result);
    // Only the first disagreement is kept and reported; later ones leave the summary as it is.
    if (!difference.empty() && summary->traceProblem.empty()) {
      summary->traceProblem = "the decision trace disagrees with the library at frame " +
                              std::to_string(record->index) + ": " + difference;
      Say(summary->traceProblem);
    }
  } else {
    // With infoOff set, the absence of an engine line in the log proves nothing, so the stride
    // rule may mark the frame as well.
    record->engineFrame = ranEngine || (device.infoOff && EngineRuleFrame(frame, device.stride));
  }
  Box subject{};
  record->hasSubject = FrameSubject(frame, &subject);
  record->rotation = FrameRotation(frame);
}

}  // namespace

ReplayFrames RunFrameLoop(const ReplayOptions& options, const ReplaySetup& setup,
                          ReplayDevice* device) {
  ReplayFrames run;
  run.summary = device->summary;
  run.labelledFrames = RecentFrames(setup.labels.labels.size());
  // These references alias fields of run, so each update below lands in the returned value.
  ReplaySummary& summary = run.summary;
  std::vector<FrameRecord>& records = run.records;
  int& status = run.status;
  const std::vector<FrameDecision>& decisions = device->decisions;
  const bool report = !options.reportPath.empty();
  RecentFrames recent;
  LogTail log(device->logPath);
  {
    // The enclosing block destroys the session before the outputs are closed below.
    Session session(device->api, RecordStart::kZeroFilled);
    summary.initRc = session.Init();
    // With the bypass switch on, Init returns 0 and leaves no handle.
    summary.initDone = summary.initRc == 0;
    if (!summary.initDone) {
      ExplainInitFailure(summary.initRc, log.NewLines(), device->sysroot, device->readerLog);
      status = kExitFailed;
    }
    // Drops the lines logged during Init, which would otherwise be read as belonging to frame 0,
    // including any error line.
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
      // False means either the end of the input or a failure, told apart by the error text. A
      // plain end leaves summary.stopped empty, which the length check after the loop relies on.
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
      // The reset comes before Process, so this frame is the first one after it. A failed reset is
      // counted and the replay goes on.
      if (frame.resetBefore) {
        ++summary.resets;
        if (session.Reset() != 0) ++summary.failedResets;
      }

      FrameRecord record;
      record.index = index;
      // The clock covers Process alone, so libraryMs leaves out reading the input, the reset and
      // the log parsing.
      const auto start = std::chrono::steady_clock::now();
      record.result =
          session.Process(frame, nv12.data(), setup.source->Width(), setup.source->Height());
      const auto end = std::chrono::steady_clock::now();
      record.libraryMs = std::chrono::duration<double, std::milli>(end - start).count();
      // Looked up after Process in the device's own list, not a copy. The pointer is used only
      // within this iteration, so a list that grows later cannot leave it dangling; without an
      // entry for this index the log is used instead.
      const FrameDecision* decision =
          device->haveDecisions && index < decisions.size() ? &decisions[index] : nullptr;
      DescribeFrame(frame, log.NewLines(), decision, *device, &record, &summary);
      // Must precede the Moment lookup below, so that a moment published on this very frame can be
      // found among the recent ones.
      if (report && record.engineFrame) {
        recent.Add(frame, record.rotation, nv12.data(), setup.source->Width(),
                   setup.source->Height());
      }
      // The binary search needs the labels in ascending order; an unsorted list would silently
      // miss frames.
      if (report && setup.haveLabels &&
          std::binary_search(setup.labels.labels.begin(), setup.labels.labels.end(),
                             static_cast<int64_t>(index))) {
        run.labelledFrames.Add(frame, record.rotation, nv12.data(), setup.source->Width(),
                               setup.source->Height());
      }
      const FrameResult& r = record.result;
      // Asked for each processed frame in order, with or without a report, since the answer is
      // part of the record.
      record.published = publications.Published(r.rc, r.bmID, r.bmScore);
      if (report && record.published) run.moments.push_back(recent.Moment(PublishedMoment(record)));
      const bool written = device->lines.Write(record, decision, &summary.stopped, &status);
      // Stored even when its lines could not be written, because the library has already processed
      // the frame.
      records.push_back(record);
      if (!written) break;
      progress.Update(index + 1);
    }
    progress.Finish();
    if (summary.initDone) {
      // Reached after a break as well; a nonzero result replaces a status set inside the loop.
      summary.deinitRc = session.Deinit();
      if (summary.deinitRc != 0) status = kExitFailed;
    }
  }
  device->lines.Close(&status);
  // The counterpart of the check in the loop: 10 metadata lines with 8 frames end up here, 8 lines
  // with 10 frames there. Requiring an empty stop reason keeps a replay cut short by a signal or
  // an error from being reported as a length mismatch.
  if (setup.haveMetadata && !setup.demo && records.size() < setup.metadata.size() &&
      summary.stopped.empty() && summary.initDone) {
    summary.stopped = options.metaPath + " has " + std::to_string(setup.metadata.size()) +
                      " lines, one per frame, but the input has " + std::to_string(records.size()) +
                      " frames";
    Say(summary.stopped);
    status = kExitUsage;
  }
  return run;
}

}  // namespace replay
