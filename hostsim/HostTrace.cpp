// Host trace markers: "B|<pid>|<name>" and "E|<pid>" lines appended to
// QXAA_TRACE_FILE; dropped without that variable.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/AndroidTrace.h"
#include "platform/SystemProperties.h"

extern "C" {
std::atomic<bool> atrace_is_ready{false};
uint64_t atrace_enabled_tags = 0;
}

namespace {
std::mutex gSetupMutex;

// The line is formatted on the stack, as the device's trace library does:
// a trace marker never allocates in the caller's heap.
void AppendTraceLine(const char* format, const char* name) {
  const char* path = std::getenv("QXAA_TRACE_FILE");
  if (path == nullptr || path[0] == '\0') return;
  char line[1024];
  const int length = std::snprintf(line, sizeof(line), format, static_cast<int>(getpid()), name);
  if (length < 0) return;
  const size_t size = std::min(static_cast<size_t>(length), sizeof(line) - 1);
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const ssize_t ignored = write(fd, line, size);
  (void)ignored;
  close(fd);
}
}  // namespace

extern "C" void atrace_setup() {
  std::lock_guard<std::mutex> lock(gSetupMutex);
  if (atrace_is_ready.load()) return;
  char value[platform::kPropertyValueMax] = {0};
  uint64_t tags = 0;
  if (__system_property_get("debug.atrace.tags.enableflags", value) > 0) {
    // Decimal, or hexadecimal after "0x"; a leading zero does not mean octal.
    const bool hex = value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    tags = std::strtoull(hex ? value + 2 : value, nullptr, hex ? 16 : 10);
  }
  atrace_enabled_tags = tags;
  atrace_is_ready.store(true);
}

extern "C" void atrace_begin_body(const char* name) {
  AppendTraceLine("B|%d|%s\n", name != nullptr ? name : "");
}

extern "C" void atrace_end_body() { AppendTraceLine("E|%d\n%s", ""); }
