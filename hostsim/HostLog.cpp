// Host system log: one "<P>/<tag>: <message>" line per message, appended to
// QXAA_LOG_FILE (or standard error when it is unset or empty) with a single
// write call, so lines of several threads or processes never interleave.
// The file is opened once, in append mode, and kept open; it is opened again
// only when the variable names another file.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/AndroidLog.h"

namespace {
char PriorityLetter(int prio) {
  switch (prio) {
    case 2:
      return 'V';
    case 3:
      return 'D';
    case 4:
      return 'I';
    case 5:
      return 'W';
    case 6:
      return 'E';
    case 7:
      return 'F';
    default:
      return '?';
  }
}

constexpr size_t kShortMessage = 256;

// The open log file and the value of QXAA_LOG_FILE it was opened for.
struct LogFile {
  std::string path;
  int fd = -1;
  ~LogFile();
};

std::mutex gLogMutex;
bool gLogFileGone = false;  // lines from later static destructors open the file themselves

// Made on first use, so messages from other objects' static constructors
// find it built; null once destroyed.
LogFile* OpenLog() {
  if (gLogFileGone) return nullptr;
  static LogFile log;
  return &log;
}

LogFile::~LogFile() {
  if (fd >= 0) close(fd);
  gLogFileGone = true;
}

// A fork while another thread writes a line must not leave the child's
// mutex locked.
void LockBeforeFork() { gLogMutex.lock(); }
void UnlockAfterFork() { gLogMutex.unlock(); }
struct ForkHandlers {
  ForkHandlers() { pthread_atfork(LockBeforeFork, UnlockAfterFork, UnlockAfterFork); }
};

// Writes `line` to the file `path` names, opening it first when it is not
// the one already open. Returns what write returned, or -1.
ssize_t AppendToFile(const char* path, const std::string& line) {
  static const ForkHandlers forkHandlers;
  std::lock_guard<std::mutex> lock(gLogMutex);
  LogFile* log = OpenLog();
  if (log == nullptr) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const ssize_t written = write(fd, line.data(), line.size());
    close(fd);
    return written;
  }
  if (log->fd < 0 || log->path != path) {
    if (log->fd >= 0) close(log->fd);
    log->path = path;
    log->fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log->fd < 0) return -1;
  }
  return write(log->fd, line.data(), line.size());
}
}  // namespace

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  std::string line;
  line.push_back(PriorityLetter(prio));
  line.push_back('/');
  line += tag ? tag : "";
  line += ": ";
  const size_t prefix = line.size();

  // Most messages fit the line's first allocation; longer ones are
  // formatted a second time into a buffer of their length.
  line.resize(prefix + kShortMessage);
  va_list again;
  va_copy(again, ap);
  const int length = std::vsnprintf(&line[prefix], kShortMessage + 1, fmt ? fmt : "", ap);
  if (length < 0) {
    va_end(again);
    return -1;
  }
  if (static_cast<size_t>(length) > kShortMessage) {
    line.resize(prefix + static_cast<size_t>(length));
    std::vsnprintf(&line[prefix], static_cast<size_t>(length) + 1, fmt ? fmt : "", again);
  }
  va_end(again);
  line.resize(prefix + static_cast<size_t>(length));
  if (line.size() > prefix && line.back() == '\n') line.pop_back();
  line.push_back('\n');

  const char* path = std::getenv("QXAA_LOG_FILE");
  const ssize_t written = path != nullptr && path[0] != '\0'
                              ? AppendToFile(path, line)
                              : write(STDERR_FILENO, line.data(), line.size());
  return written < 0 ? -1 : static_cast<int>(written);
}
