#pragma once
// The replay tool's own temporary directory and its clean exit on a signal:
// SIGINT, SIGTERM, SIGHUP and SIGQUIT only raise a flag that the replay loop
// polls between frames, so the directory is removed by ordinary code (its
// destructor) on every path; SIGPIPE is ignored, so a closed output pipe
// shows as a failed write rather than a sudden death.
#include <string>

namespace replay {

// A fresh directory under TMPDIR (or /tmp), removed with everything in it on
// destruction unless Keep() was called.
class ScratchDir {
 public:
  ScratchDir() = default;
  ~ScratchDir();
  // Creates the directory; false with a reason when that fails.
  bool Create(const std::string& prefix, std::string* error);
  const std::string& Path() const { return mPath; }
  void Keep() { mKeep = true; }

  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

 private:
  std::string mPath;
  bool mKeep = false;
};

// Makes `dir` and the folders above it that are missing (mkdir -p); false
// with a reason.
bool MakeDirectories(const std::string& dir, std::string* error);

// Removes a file or a directory tree (symbolic links are removed, never
// followed). True when nothing is left.
bool RemoveTree(const std::string& path);

// Installs the handlers described above. A second signal of the same kind
// ends the process at once (the handler restores the default action).
void InstallStopSignals();
// The signal received since InstallStopSignals, or 0.
int StopSignal();
// A closed output pipe ends the process like SIGPIPE would, after the
// cleanup.
void NoteClosedPipe();
// After the cleanup: ends the process by the signal received, so that the
// caller's shell sees the usual status (130 for SIGINT). Returns only when
// no signal was received.
void ReraiseStopSignal();

}  // namespace replay
