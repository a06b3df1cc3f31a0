// Host property store: the text file named by QXAA_PROPERTIES. The file's
// text is kept between calls and read again only when it may have changed:
// an inotify instance watches the file's directory (rewrites, a replacement
// by rename, removal and creation) and the file itself (writes through
// another link), and every call drains its events without blocking before it
// answers. Events are queued before the system call that caused them
// returns, so a change completed before a call is seen by that call, however
// short the time between them (modification times step in milliseconds and
// would miss an equal-length rewrite).
//
// The kept text lives in fixed storage, so that a lookup allocates nothing
// in the caller's heap, as on a device. A file longer than that storage, a
// path that is a symbolic link (its target could change elsewhere) and a
// directory that cannot be watched are read on every call instead.
#include "HostProperties.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/SystemProperties.h"

namespace {

constexpr size_t kMaxValueLength = platform::kPropertyValueMax - 1;

// What the last read of the file gave, and the watch that says when it is
// out of date. Guarded by gMutex; plain storage, built before any code runs
// and never destroyed, so lookups from static constructors and destructors
// find it too.
struct PropertyCache {
  char path[PATH_MAX] = {};  // the value of QXAA_PROPERTIES the cache belongs to
  size_t fileNameAt = 0;     // where the last path component starts in `path`
  bool current = false;      // `text` holds the file's content
  int inotifyFd = -1;        // -1: not watching, the file is read on every call
  int directoryWatch = -1;
  size_t textLength = 0;
  char text[hostsim::kMaxCachedPropertyFile] = {};
  long fileReads = 0;
};

std::mutex gMutex;
PropertyCache gCache;

// The value of the last "name=value" line for `name` in `text`; blank lines
// and '#' lines ignored, a CR before the line end dropped, the value cut to
// what a property holds. Returns its length.
int FindValue(const char* text, size_t length, const char* name, char* value) {
  const size_t nameLength = std::strlen(name);
  const char* found = nullptr;
  size_t foundLength = 0;
  const char* const end = text + length;
  for (const char* line = text; line < end;) {
    const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', end - line));
    if (lineEnd == nullptr) lineEnd = end;
    const char* next = lineEnd < end ? lineEnd + 1 : end;
    if (lineEnd > line && lineEnd[-1] == '\r') --lineEnd;
    const size_t lineLength = static_cast<size_t>(lineEnd - line);
    if (lineLength > nameLength && line[0] != '#' && line[nameLength] == '=' &&
        std::memchr(line, '=', nameLength) == nullptr && std::memcmp(line, name, nameLength) == 0) {
      found = line + nameLength + 1;
      foundLength = lineLength - nameLength - 1;  // the last line for a name wins
    }
    line = next;
  }
  if (found == nullptr) return 0;
  if (foundLength > kMaxValueLength) foundLength = kMaxValueLength;
  std::memcpy(value, found, foundLength);
  value[foundLength] = '\0';
  return static_cast<int>(foundLength);
}

// Reads from `fd` until `capacity` bytes or the end of the file; returns
// how many.
size_t ReadUpTo(int fd, char* buffer, size_t capacity) {
  size_t length = 0;
  while (length < capacity) {
    const ssize_t got = read(fd, buffer + length, capacity - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<size_t>(got);
  }
  return length;
}

// Reads the file into the cache's text. A missing or unreadable file reads
// as empty. False when the file is longer than the text holds: `whole` then
// holds all of it.
bool ReadPropertyFile(PropertyCache* cache, std::string* whole) {
  ++cache->fileReads;
  cache->textLength = 0;
  const int fd = open(cache->path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  cache->textLength = ReadUpTo(fd, cache->text, sizeof(cache->text));
  char beyond = 0;
  const bool fits = cache->textLength < sizeof(cache->text) || ReadUpTo(fd, &beyond, 1) == 0;
  if (!fits) {
    // Too long to keep: all of it, from the start, for this call alone.
    cache->textLength = 0;
    if (lseek(fd, 0, SEEK_SET) == 0) {
      char chunk[4096];
      size_t got = 0;
      while ((got = ReadUpTo(fd, chunk, sizeof(chunk))) > 0) whole->append(chunk, got);
    }
  }
  close(fd);
  return fits;
}

void StopWatching(PropertyCache* cache) {
  if (cache->inotifyFd >= 0) close(cache->inotifyFd);
  cache->inotifyFd = -1;
  cache->directoryWatch = -1;
  cache->current = false;
}

// Watches the directory of the cache's path for the file's name coming and
// going, or leaves the cache unwatched (read on every call).
void StartWatching(PropertyCache* cache) {
  StopWatching(cache);
  struct stat link {};
  if (lstat(cache->path, &link) == 0 && S_ISLNK(link.st_mode)) return;
  const char* slash = std::strrchr(cache->path, '/');
  cache->fileNameAt = slash == nullptr ? 0 : static_cast<size_t>(slash - cache->path) + 1;
  if (cache->path[cache->fileNameAt] == '\0') return;
  char directory[PATH_MAX];
  if (slash == nullptr) {
    std::strcpy(directory, ".");
  } else {
    const size_t length = slash == cache->path ? 1 : static_cast<size_t>(slash - cache->path);
    std::memcpy(directory, cache->path, length);
    directory[length] = '\0';
  }
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  const uint32_t directoryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                   IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_ONLYDIR;
  const int watch = inotify_add_watch(fd, directory, directoryEvents);
  if (watch < 0) {
    close(fd);
    return;
  }
  cache->inotifyFd = fd;
  cache->directoryWatch = watch;
}

// Drains the queued events; false when one of them may have changed the
// file's content, or the directory's watch is gone (then the cache is left
// unwatched).
bool NothingChanged(PropertyCache* cache) {
  alignas(struct inotify_event) char buffer[4096];
  const char* fileName = cache->path + cache->fileNameAt;
  // Asking how much is queued costs less than a read that finds nothing.
  int queued = 0;
  if (ioctl(cache->inotifyFd, FIONREAD, &queued) == 0 && queued == 0) return true;
  bool unchanged = true;
  for (;;) {
    const ssize_t length = read(cache->inotifyFd, buffer, sizeof(buffer));
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) {
      if (length < 0 && errno != EAGAIN) {
        StopWatching(cache);
        return false;
      }
      return unchanged;
    }
    for (ssize_t at = 0; at < length;) {
      struct inotify_event event {};
      std::memcpy(&event, buffer + at, sizeof(event));
      const char* name = buffer + at + sizeof(event);
      at += static_cast<ssize_t>(sizeof(event) + event.len);
      if (event.wd == cache->directoryWatch) {
        if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
          // The directory itself went away: watch anew on the next call.
          StopWatching(cache);
          return false;
        }
        if (event.len > 0 && std::strcmp(fileName, name) == 0) unchanged = false;
      } else {
        // The file (or one it was before a rename), or lost events.
        unchanged = false;
      }
    }
  }
}

// Brings the cache's text up to date with the file. False when the file is
// longer than the text holds: `whole` then holds all of it.
bool Refresh(PropertyCache* cache, std::string* whole) {
  if (cache->inotifyFd >= 0 && cache->current && NothingChanged(cache)) return true;
  // Not watched: try again (the directory may exist now, the link may be
  // gone).
  if (cache->inotifyFd < 0) StartWatching(cache);
  if (cache->inotifyFd >= 0) {
    // Events queued up to here are drained first, so that any change after
    // this point is queued before the file is read.
    NothingChanged(cache);
    struct stat link {};
    if (lstat(cache->path, &link) == 0 && S_ISLNK(link.st_mode)) StopWatching(cache);
  }
  if (cache->inotifyFd >= 0) {
    // The file itself as well, so that writes through any other link to it
    // count; a new file (after a rename) gets a watch of its own.
    inotify_add_watch(
        cache->inotifyFd, cache->path,
        IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW);
  }
  const bool fits = ReadPropertyFile(cache, whole);
  cache->current = fits && cache->inotifyFd >= 0;
  return fits;
}

// A forked child shares the parent's inotify queue; whatever it drains the
// parent would miss, so the child starts without a watch of its own.
void LockBeforeFork() { gMutex.lock(); }
void UnlockInParent() { gMutex.unlock(); }
void ForgetInChild() {
  StopWatching(&gCache);
  gCache.path[0] = '\0';
  gMutex.unlock();
}

struct ForkHandlers {
  ForkHandlers() { pthread_atfork(LockBeforeFork, UnlockInParent, ForgetInChild); }
};

}  // namespace

namespace hostsim {

long PropertyFileReads() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gCache.fileReads;
}

}  // namespace hostsim

extern "C" int __system_property_get(const char* name, char* value) {
  if (value == nullptr) return 0;
  value[0] = '\0';
  const char* variable = std::getenv("QXAA_PROPERTIES");
  if (name == nullptr || variable == nullptr || variable[0] == '\0') return 0;
  // A path this long would not open either.
  const size_t pathLength = std::strlen(variable);
  if (pathLength >= PATH_MAX) return 0;

  static const ForkHandlers forkHandlers;
  std::lock_guard<std::mutex> lock(gMutex);
  PropertyCache* cache = &gCache;
  if (std::strcmp(cache->path, variable) != 0) {
    StopWatching(cache);
    std::memcpy(cache->path, variable, pathLength + 1);
    StartWatching(cache);
  }
  std::string whole;
  if (!Refresh(cache, &whole)) return FindValue(whole.data(), whole.size(), name, value);
  return FindValue(cache->text, cache->textLength, name, value);
}
