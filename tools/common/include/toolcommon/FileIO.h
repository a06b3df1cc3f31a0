#pragma once
// Reading the tools' input files within a bound, and writing their output
// files whole.
//
// A read takes regular files only: a device (/dev/zero), a pipe or a
// directory is refused without reading from it, and a file larger than the
// caller's bound is refused before anything is allocated for it. On failure
// the error text names the path and the reason (with the bound when that was
// the reason), and errno holds the cause: that of open or read, EINVAL for a
// file that is not a regular one, EFBIG for one above the bound.
//
// An output file is written under a temporary name in its own folder and
// renamed over its final name only once every byte has been written,
// flushed and the file closed without error: a full disk or any
// other failure leaves the final name as it was (absent, or the previous
// complete file), removes the temporary and reports why. A final name that
// is a symbolic link is resolved and its target replaced (the link stays); a
// name under /dev or /proc (/dev/stdout), or one that exists and is not a
// regular file (a pipe), is written directly, since it stands for something
// that cannot be replaced.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace toolcommon {

// Bounds on what the library itself reads from the device files.
// A configuration file: the largest file the decryption accepts; no plain
// configuration comes near it.
constexpr size_t kMaxConfigFileBytes = size_t{64} * 1024 * 1024;
// A model file: the engine refuses one above 2 GB.
constexpr size_t kMaxModelFileBytes = 0x7FFFFFFF;

// Reads the whole of the regular file `path`, of at most `maxBytes` bytes
// (as large as it was when opened).
bool ReadFileBounded(const std::string& path, size_t maxBytes, std::string* bytes,
                     std::string* error);

// Reads at most `maxBytes` bytes from `offset` of the regular file `path`
// (fewer at its end, none past it); `fileSize`, when given, receives the
// file's size when it was opened.
bool ReadFilePart(const std::string& path, uint64_t offset, size_t maxBytes, std::string* bytes,
                  std::string* error, uint64_t* fileSize = nullptr);

// The lines of a text, as std::getline gives them: without their '\n', and
// no empty line after a final '\n'.
std::vector<std::string> SplitLines(const std::string& text);

// An output file written piece by piece and published whole by Commit. The
// destructor (or Discard) of one not committed removes its temporary.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Discard(); }

  // Creates the temporary beside `path` (or opens `path` itself when it is
  // not a regular file).
  bool Open(const std::string& path, std::string* error);
  // The stream to write to; null before Open and after Commit or Discard.
  FILE* Stream() const { return mFile; }
  // Writes `size` bytes; false (errno set) when they were not all taken.
  bool Write(const void* data, size_t size);
  bool Write(const std::string& text) { return Write(text.data(), text.size()); }
  // Flushes and closes the temporary and renames it over the final
  // name; false with the reason (the temporary removed) otherwise. A write
  // error met earlier on the stream fails it too.
  bool Commit(std::string* error);
  // Closes and removes the temporary, leaving the final name as it was.
  void Discard();

  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

 private:
  std::string mPath;       // as the caller gave it, for messages
  std::string mFinalPath;  // the name the file is renamed to
  std::string mWorkPath;   // the temporary; empty when writing mFinalPath directly
  FILE* mFile = nullptr;
  int mWriteError = 0;  // errno of the first failed Write
};

// Writes `size` bytes as the whole of `path` through an OutputFile.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, std::string* error);
inline bool WriteFileAtomic(const std::string& path, const std::string& text, std::string* error) {
  return WriteFileAtomic(path, text.data(), text.size(), error);
}

}  // namespace toolcommon
