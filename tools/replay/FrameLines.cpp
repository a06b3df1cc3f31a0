/*
 * Turns frame records and decisions into JSON lines on two outputs, and a failed write into a stop
 * reason and an exit status. Each output is opened, written frame by frame and closed; a null
 * stream pointer marks one without a path, which passes every step as a success.
 */
#include "FrameLines.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include "ReplayStatus.h"
#include "Scratch.h"

namespace replay {

bool JsonLinesOutput::Open(const std::string& path, std::string* error) {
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

bool JsonLinesOutput::Write(const std::string& line, bool* closedPipe) {
  if (mFile == nullptr) return true;
  bool ok = std::fputs(line.c_str(), mFile) >= 0 && std::fputc('\n', mFile) != EOF;
  if (ok && mToStdout) ok = std::fflush(mFile) == 0;
  *closedPipe = !ok && errno == EPIPE;
  return ok;
}

bool JsonLinesOutput::Close(std::string* error) {
  if (mFile == nullptr) return true;
  // Cleared before anything can fail, so the destructor's Close after a normal one returns at once
  // instead of discarding the file.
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

bool FrameLines::Write(const FrameRecord& record, const FrameDecision* decision,
                       std::string* stopped, int* status) {
  bool closedPipe = false;
  // A failed --jsonl line skips the trace line, so closedPipe describes the failure that ends the
  // replay.
  const bool written =
      mJsonl.Write(FrameJsonLine(record), &closedPipe) &&
      (decision == nullptr || mTrace.Write(TraceJson(record.index, *decision).dump(), &closedPipe));
  if (written) return true;
  if (StopSignal() != 0) {
    // A signal interrupted the write.
    *stopped = std::string("signal ") + strsignal(StopSignal());
  } else if (closedPipe) {
    *stopped = "standard output was closed";
    NoteClosedPipe();
  } else {
    *stopped = "--jsonl or --trace: write failed";
    *status = kExitUsage;
  }
  return false;
}

void FrameLines::Close(int* status) {
  std::string error;
  for (JsonLinesOutput* output : {&mJsonl, &mTrace}) {
    // Close stands first in the condition, so the second output is still closed when the status is
    // already set.
    if (!output->Close(&error) && *status == 0 && StopSignal() != SIGPIPE) {
      Say(error);
      *status = kExitUsage;
    }
  }
}

}  // namespace replay
