// Host system log: one "<P>/<tag>: <message>" line per message, appended to
// QXAA_LOG_FILE (or standard error when it is unset or empty) with a single
// write call, so lines of several threads or processes never interleave.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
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
}  // namespace

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  va_list measure;
  va_copy(measure, ap);
  const int length = std::vsnprintf(nullptr, 0, fmt ? fmt : "", measure);
  va_end(measure);
  if (length < 0) return -1;

  std::string message(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&message[0], message.size(), fmt ? fmt : "", ap);
  message.resize(static_cast<size_t>(length));
  if (!message.empty() && message.back() == '\n') message.pop_back();

  std::string line;
  line.reserve(message.size() + 64);
  line.push_back(PriorityLetter(prio));
  line.push_back('/');
  line += tag ? tag : "";
  line += ": ";
  line += message;
  line.push_back('\n');

  const char* path = std::getenv("QXAA_LOG_FILE");
  int fd = STDERR_FILENO;
  if (path != nullptr && path[0] != '\0') {
    fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
  }
  const ssize_t written = write(fd, line.data(), line.size());
  if (fd != STDERR_FILENO) close(fd);
  return written < 0 ? -1 : static_cast<int>(written);
}
