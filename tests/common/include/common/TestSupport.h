#pragma once
// Shared test helpers: temporary directories, small files, log read-back and
// running a body in a forked child (for per-process switch caching).
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh directory under TMPDIR (or /tmp), removed with its contents on
// destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return mPath; }
  // path() + "/" + relative, creating the parent directories.
  std::string File(const std::string& relative) const;

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

 private:
  std::string mPath;
};

void WriteTextFile(const std::string& path, const std::string& text);
void WriteBinaryFile(const std::string& path, const std::vector<unsigned char>& bytes);
std::string ReadTextFile(const std::string& path);
std::vector<unsigned char> ReadBinaryFile(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);
void MakeDirectories(const std::string& path);
// The names in a directory, "." and ".." left out, sorted; empty when it
// cannot be read.
std::vector<std::string> ListDirectory(const std::string& path);

// Removes the "%3d" line-number field of a log line's "[function, line] "
// prefix, so expected lines do not depend on source line numbers:
// "I/tag: [ActionAssessA,  57] Enter" -> "I/tag: [ActionAssessA, ###] Enter".
std::string MaskLineNumber(const std::string& line);
std::vector<std::string> MaskLineNumbers(const std::vector<std::string>& lines);

// Sets each NAME=VALUE of `env` in this process; an empty VALUE unsets NAME.
void ApplyEnvironment(const std::vector<std::string>& env);

// Runs `body` in a forked child with the given environment variables set
// (NAME=VALUE; an empty VALUE unsets), returns the child's exit status, or
// -1 when it did not exit normally. The parent's state stays untouched,
// which keeps per-process caches fresh for each case.
int RunInChild(const std::vector<std::string>& env, const std::function<int()>& body);

// Sets one environment variable (an empty value unsets it) for the object's
// lifetime and restores the previous state on destruction.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string& value);
  ~ScopedEnv();

  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string mName;
  std::string mOldValue;
  bool mHadValue;
};

// Sends this process's log lines to a fresh file for the object's lifetime.
// The host log reads QXAA_LOG_FILE at every message, so no per-process state
// is involved.
class LogCapture {
 public:
  LogCapture();
  const std::string& path() const { return mPath; }
  // The lines written so far, as written.
  std::vector<std::string> Lines() const { return ReadLines(mPath); }

 private:
  TempDir mDir;
  std::string mPath;
  ScopedEnv mEnv;
};

// A temporary property file, log file and trace file for code that runs in a
// forked child: Run() writes `properties` (name=value lines), then runs
// `body` under RunInChild with QXAA_PROPERTIES, QXAA_LOG_FILE and
// QXAA_TRACE_FILE pointing at them and QXAA_SYSROOT unset. Gtest assertions
// made in the child are lost; the body reports through its exit code and the
// files, which the parent reads back. The log and trace files accumulate
// over runs.
class PlatformSandbox {
 public:
  PlatformSandbox();
  int Run(const std::string& properties, const std::function<int()>& body,
          const std::vector<std::string>& extraEnv = {});

  const std::string& PropertiesPath() const { return mProperties; }
  const std::string& LogPath() const { return mLog; }
  const std::string& TracePath() const { return mTrace; }
  std::vector<std::string> LogLines() const { return ReadLines(mLog); }
  std::vector<std::string> TraceLines() const { return ReadLines(mTrace); }
  // A file inside the sandbox directory, for a body's own results.
  std::string File(const std::string& relative) const { return mDir.File(relative); }

 private:
  TempDir mDir;
  std::string mProperties;
  std::string mLog;
  std::string mTrace;
};

}  // namespace testsupport
