// Host property store: the text file named by QXAA_PROPERTIES. The parsed
// file is kept between calls and read again only when it may have changed:
// an inotify instance watches the file and its directory (rewrites, a
// replacement by rename, removal and creation), and every call drains its
// events without blocking before it answers. Events are queued before the
// system call that caused them returns, so a change completed before a call
// is seen by that call, however short the time between them (modification
// times step in milliseconds and would miss an equal-length rewrite). Where
// inotify is not available, or the path is a symbolic link whose target
// could change elsewhere, the file is read on every call.
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/SystemProperties.h"

namespace {

constexpr size_t kMaxValueLength = platform::kPropertyValueMax - 1;

using PropertyMap = std::map<std::string, std::string, std::less<>>;

// name=value lines; blank and '#' lines ignored, the last line for a name
// wins, a CR before the line end dropped.
PropertyMap ReadPropertyFile(const std::string& path) {
  PropertyMap properties;
  FILE* in = std::fopen(path.c_str(), "r");
  if (in == nullptr) return properties;
  std::string line;
  int c = 0;
  do {
    line.clear();
    while ((c = std::fgetc(in)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
    properties[line.substr(0, eq)] = std::move(value);
  } while (c != EOF);
  std::fclose(in);
  return properties;
}

// What the last read of the file gave, and the watch that says when it is
// out of date. Guarded by the mutex.
struct PropertyCache {
  std::string path;  // the value of QXAA_PROPERTIES the cache belongs to
  bool haveVariable = false;
  bool current = false;  // properties hold the file's content
  int inotifyFd = -1;    // -1: not watching, the file is read on every call
  int directoryWatch = -1;
  int fileWatch = -1;
  std::string fileName;  // the last path component, as directory events name it
  PropertyMap properties;
  ~PropertyCache();
};

std::mutex gMutex;
bool gCacheGone = false;  // lookups from later static destructors read the file

// Made on first use, so lookups from other objects' static constructors
// find it built; null once destroyed.
PropertyCache* Cache() {
  if (gCacheGone) return nullptr;
  static PropertyCache cache;
  return &cache;
}

void StopWatching(PropertyCache* cache) {
  if (cache->inotifyFd >= 0) close(cache->inotifyFd);
  cache->inotifyFd = -1;
  cache->directoryWatch = -1;
  cache->fileWatch = -1;
  cache->current = false;
}

// Watches the directory of `path` for the file's name coming and going, or
// leaves the cache unwatched (read on every call).
void StartWatching(PropertyCache* cache) {
  StopWatching(cache);
  const std::string& path = cache->path;
  struct stat link {};
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return;
  const size_t slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
  cache->fileName = slash == std::string::npos ? path : path.substr(slash + 1);
  if (cache->fileName.empty()) return;
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  const uint32_t directoryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                   IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_ONLYDIR;
  const int watch = inotify_add_watch(fd, directory.c_str(), directoryEvents);
  if (watch < 0) {
    close(fd);
    return;
  }
  cache->inotifyFd = fd;
  cache->directoryWatch = watch;
}

// Drains the queued events; false when one of them may have changed the
// file's content, or the directory's watch is gone.
bool NothingChanged(PropertyCache* cache) {
  alignas(struct inotify_event) char buffer[4096];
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
        if (event.len > 0 && cache->fileName == name) unchanged = false;
      } else {
        // The file (or one it was before a rename), or lost events.
        unchanged = false;
      }
    }
  }
}

// The file's properties, read again when it may have changed since the
// last call.
const PropertyMap& CurrentProperties(PropertyCache* cache, const char* variable) {
  const bool haveVariable = variable != nullptr && variable[0] != '\0';
  if (haveVariable != cache->haveVariable || (haveVariable && cache->path != variable)) {
    cache->haveVariable = haveVariable;
    cache->path = haveVariable ? variable : "";
    cache->properties.clear();
    StopWatching(cache);
    if (haveVariable) StartWatching(cache);
  }
  if (!haveVariable) return cache->properties;
  if (cache->inotifyFd < 0) {
    // Not watched: read every time, and try to watch again (the directory
    // may exist now).
    StartWatching(cache);
    cache->properties = ReadPropertyFile(cache->path);
    return cache->properties;
  }
  if (cache->current && NothingChanged(cache)) return cache->properties;
  if (cache->inotifyFd >= 0) {
    // Watch the file itself as well, so that writes through any other link
    // to it count; a new file (after a rename) gets a watch of its own.
    // Events queued before this point are drained first, and any change
    // after it is queued before the file is read.
    NothingChanged(cache);
    cache->fileWatch = cache->inotifyFd >= 0
                           ? inotify_add_watch(cache->inotifyFd, cache->path.c_str(),
                                               IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                                   IN_DELETE_SELF | IN_MOVE_SELF)
                           : -1;
  }
  cache->properties = ReadPropertyFile(cache->path);
  cache->current = cache->inotifyFd >= 0;
  return cache->properties;
}

PropertyCache::~PropertyCache() {
  StopWatching(this);
  gCacheGone = true;
}

// A forked child shares the parent's inotify queue; whatever it drains the
// parent would miss, so the child starts without a watch of its own.
void LockBeforeFork() { gMutex.lock(); }
void UnlockInParent() { gMutex.unlock(); }
void ForgetInChild() {
  PropertyCache* cache = Cache();
  if (cache != nullptr) {
    StopWatching(cache);
    cache->haveVariable = false;
    cache->path.clear();
  }
  gMutex.unlock();
}

struct ForkHandlers {
  ForkHandlers() { pthread_atfork(LockBeforeFork, UnlockInParent, ForgetInChild); }
};

}  // namespace

extern "C" int __system_property_get(const char* name, char* value) {
  if (value == nullptr) return 0;
  value[0] = '\0';
  if (name == nullptr) return 0;
  static const ForkHandlers forkHandlers;
  std::lock_guard<std::mutex> lock(gMutex);
  PropertyCache* cache = Cache();
  const char* variable = std::getenv("QXAA_PROPERTIES");
  PropertyMap uncached;
  if (cache == nullptr && variable != nullptr && variable[0] != '\0') {
    uncached = ReadPropertyFile(variable);
  }
  const PropertyMap& properties = cache != nullptr ? CurrentProperties(cache, variable) : uncached;
  const auto found = properties.find(std::string_view(name));
  if (found == properties.end()) return 0;
  std::memcpy(value, found->second.c_str(), found->second.size() + 1);
  return static_cast<int>(found->second.size());
}
