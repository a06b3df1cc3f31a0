#include "toolcommon/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace toolcommon {

namespace {

std::string Reason(int error) { return std::strerror(error); }

// Closes a descriptor on every path out of a read.
class Descriptor {
 public:
  explicit Descriptor(int fd) : mFd(fd) {}
  ~Descriptor() {
    if (mFd >= 0) close(mFd);
  }
  int get() const { return mFd; }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

 private:
  int mFd;
};

// Opens `path` for reading if it is a regular file. O_NONBLOCK keeps the
// open of a pipe without writer from waiting; it does not affect reads of a
// regular file.
int OpenRegular(const std::string& path, uint64_t* size, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int cause = errno;
    *error = "cannot read " + path + ": " + Reason(cause);
    errno = cause;
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int cause = errno;
    close(fd);
    *error = "cannot read " + path + ": " + Reason(cause);
    errno = cause;
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    *error = path + ": not a regular file";
    errno = EINVAL;
    return -1;
  }
  *size = static_cast<uint64_t>(info.st_size);
  return fd;
}

std::string TooLarge(const std::string& path, uint64_t size, size_t maxBytes) {
  return path + ": " + std::to_string(size) + " bytes, more than the " + std::to_string(maxBytes) +
         " read";
}

// Appends what pread gives from `offset` on, up to `want` bytes or the end.
bool ReadInto(int fd, uint64_t offset, size_t want, std::string* bytes, const std::string& path,
              std::string* error) {
  const size_t start = bytes->size();
  bytes->resize(start + want);
  size_t got = 0;
  while (got < want) {
    const ssize_t n =
        pread(fd, &(*bytes)[start + got], want - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int cause = errno;
      bytes->resize(start + got);
      *error = "cannot read " + path + ": " + Reason(cause);
      errno = cause;
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes->resize(start + got);
  return true;
}

// The temporary's name: the final name with the process and a sequence
// number, so that writers in several processes and threads never share one.
std::string WorkPathFor(const std::string& finalPath) {
  static std::atomic<unsigned> sequence{0};
  return finalPath + "." + std::to_string(getpid()) + "." + std::to_string(sequence.fetch_add(1)) +
         ".tmp";
}

// The name an output is renamed to: a symbolic link's target, so that the
// link stays and the file it names is replaced.
std::string ResolvedFinalPath(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (resolved != nullptr) return resolved.get();
  // A link to what has no name (a pipe) is written through.
  if (stat(path.c_str(), &info) == 0) return path;
  // A dangling link: the file it names is created.
  char target[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), target, sizeof(target) - 1);
  if (length <= 0) return path;
  const std::string text(target, static_cast<size_t>(length));
  if (text[0] == '/') return text;
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? text : path.substr(0, slash + 1) + text;
}

// Names under /dev and /proc stand for descriptors and devices
// (/dev/stdout, /proc/self/fd/3), whatever they resolve to: written through.
bool IsDescriptorName(const std::string& path) {
  return path.compare(0, 5, "/dev/") == 0 || path.compare(0, 6, "/proc/") == 0;
}

}  // namespace

bool ReadFileBounded(const std::string& path, size_t maxBytes, std::string* bytes,
                     std::string* error) {
  bytes->clear();
  uint64_t size = 0;
  const Descriptor fd(OpenRegular(path, &size, error));
  if (fd.get() < 0) return false;
  if (size > maxBytes) {
    *error = TooLarge(path, size, maxBytes);
    errno = EFBIG;
    return false;
  }
  // The size at the open: bytes appended while the file is read are left
  // for the next reader.
  return ReadInto(fd.get(), 0, static_cast<size_t>(size), bytes, path, error);
}

bool ReadFilePart(const std::string& path, uint64_t offset, size_t maxBytes, std::string* bytes,
                  std::string* error, uint64_t* fileSize) {
  bytes->clear();
  uint64_t size = 0;
  const Descriptor fd(OpenRegular(path, &size, error));
  if (fd.get() < 0) return false;
  if (fileSize != nullptr) *fileSize = size;
  if (offset >= size) return true;
  const uint64_t left = size - offset;
  return ReadInto(fd.get(), offset, left < maxBytes ? static_cast<size_t>(left) : maxBytes, bytes,
                  path, error);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return lines;
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  Discard();
  mPath = path;
  mFinalPath = IsDescriptorName(path) ? path : ResolvedFinalPath(path);
  struct stat info;
  const bool exists = stat(mFinalPath.c_str(), &info) == 0;
  int fd = -1;
  if (!IsDescriptorName(path) && (!exists || S_ISREG(info.st_mode))) {
    // O_EXCL: never write into a file another writer (or an attacker) made.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      mWorkPath = WorkPathFor(mFinalPath);
      fd = open(mWorkPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    // A replaced file keeps its permissions, as one rewritten in place does.
    if (fd >= 0 && exists) fchmod(fd, info.st_mode & 07777);
  } else {
    mWorkPath.clear();
    fd = open(mFinalPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_TRUNC, 0666);
  }
  if (fd >= 0) mFile = fdopen(fd, "wb");
  if (mFile == nullptr) {
    const int cause = errno;
    if (fd >= 0) close(fd);
    if (fd >= 0 && !mWorkPath.empty()) unlink(mWorkPath.c_str());
    mWorkPath.clear();
    *error = "cannot write " + path + ": " + Reason(cause);
    errno = cause;
    return false;
  }
  return true;
}

bool OutputFile::Write(const void* data, size_t size) {
  if (mFile == nullptr) {
    errno = EBADF;
    return false;
  }
  if (size == 0 || std::fwrite(data, 1, size, mFile) == size) return true;
  if (mWriteError == 0) mWriteError = errno;
  return false;
}

bool OutputFile::Commit(std::string* error) {
  if (mFile == nullptr) {
    *error = "cannot write " + mPath + ": " + Reason(EBADF);
    return false;
  }
  FILE* file = mFile;
  mFile = nullptr;
  const int writeError = mWriteError;
  mWriteError = 0;
  const char* step = nullptr;
  int cause = 0;
  if (std::ferror(file) != 0) {
    // The first failed write's cause; for one made on Stream() directly, a
    // retry of the buffered rest tells it.
    step = "write";
    clearerr(file);
    cause = writeError != 0 ? writeError : std::fflush(file) != 0 ? errno : EIO;
  } else if (std::fflush(file) != 0) {
    step = "write";
    cause = errno;
  }
  // No fsync: a write error shows at the flush or the close, and the rename
  // makes the file appear whole to every reader. Surviving a power cut is not
  // worth a sync per file, which doubles the time of writing many small ones.
  if (std::fclose(file) != 0 && step == nullptr) {
    step = "close";
    cause = errno;
  }
  if (step == nullptr && !mWorkPath.empty() &&
      std::rename(mWorkPath.c_str(), mFinalPath.c_str()) != 0) {
    step = "rename";
    cause = errno;
  }
  if (step == nullptr) {
    mWorkPath.clear();
    return true;
  }
  if (!mWorkPath.empty()) unlink(mWorkPath.c_str());
  mWorkPath.clear();
  *error = "cannot write " + mPath + ": " + step + " failed: " + Reason(cause);
  errno = cause;
  return false;
}

void OutputFile::Discard() {
  if (mFile != nullptr) std::fclose(mFile);
  mFile = nullptr;
  mWriteError = 0;
  if (!mWorkPath.empty()) unlink(mWorkPath.c_str());
  mWorkPath.clear();
}

bool WriteFileAtomic(const std::string& path, const void* data, size_t size, std::string* error) {
  OutputFile file;
  if (!file.Open(path, error)) return false;
  if (!file.Write(data, size)) {
    const int cause = errno;
    file.Discard();
    *error = "cannot write " + path + ": " + Reason(cause);
    errno = cause;
    return false;
  }
  return file.Commit(error);
}

}  // namespace toolcommon
