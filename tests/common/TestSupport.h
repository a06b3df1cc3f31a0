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

// Removes the "%3d" line-number field of a log line's "[function, line] "
// prefix, so expected lines do not depend on source line numbers:
// "I/tag: [ActionAssessA,  57] Enter" -> "I/tag: [ActionAssessA, ###] Enter".
std::string MaskLineNumber(const std::string& line);
std::vector<std::string> MaskLineNumbers(const std::vector<std::string>& lines);

// Runs `body` in a forked child with the given environment variables set
// (NAME=VALUE; an empty VALUE unsets), returns the child's exit status, or
// -1 when it did not exit normally. The parent's state stays untouched,
// which keeps per-process caches fresh for each case.
int RunInChild(const std::vector<std::string>& env, const std::function<int()>& body);

}  // namespace testsupport
