#pragma once
// Running a command-line tool's main function in a forked child, as a
// separate process would run it (its own exit status, standard output and
// error, environment and signals), without exec: the cross build's tests
// run under qemu, which cannot start another emulated program.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tooltest {

using ToolMain = int (*)(int argc, const char* const* argv);

struct ToolRun {
  int exitStatus = -1;  // -1 when the child ended by a signal
  int signal = 0;       // the signal that ended it
  std::string out;
  std::string err;
};

// Runs main(name, args...) in a child with `env` (NAME=VALUE; an empty
// VALUE unsets) and waits for it; `inChild`, when given, runs in the child
// first.
ToolRun RunTool(ToolMain main, const std::string& name, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {},
                const std::function<void()>& inChild = nullptr);

// Caps the calling process's address space at `bytes`, so that a runaway
// read ends in a failed allocation instead of filling the machine. Without
// effect under a sanitizer (whose shadow memory needs far more) and under
// qemu (which does not pass the limit on).
void LimitAddressSpace(size_t bytes);

// Runs `body` in a child with a mount namespace of its own in which a tmpfs
// of `bytes` bytes is mounted on `dir`: a full disk for the tools' outputs.
// The files on it vanish with the child, so `body` checks them itself and
// reports through its exit status. -2 when no tmpfs can be mounted here (not
// root, or no mount namespaces).
int RunOnSmallDisk(const std::string& dir, size_t bytes, const std::function<int()>& body);

// A child whose standard output is a pipe the test reads.
class RunningTool {
 public:
  RunningTool(ToolMain main, const std::string& name, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {});
  ~RunningTool();
  // One line of the child's standard output (false at its end).
  bool ReadLine(std::string* line);
  void CloseOutput();
  void Signal(int number);
  // Reads the rest of the output, then waits.
  ToolRun Wait();

  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

 private:
  pid_t mPid = -1;
  int mOut = -1;
  std::string mBuffered;
  std::string mErrPath;
  bool mWaited = false;
};

// The entries of a directory whose names start with `prefix`.
std::vector<std::string> EntriesStartingWith(const std::string& dir, const std::string& prefix);

}  // namespace tooltest
