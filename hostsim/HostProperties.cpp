// Host property store: the text file named by QXAA_PROPERTIES. The file's
// text is kept between calls and read again only when it may have changed.
//
// The path is made absolute once, against the working directory of the
// first lookup. Every directory entry the path walks through is watched with
// inotify: each directory on the way (for the next name on the path being
// created, removed or renamed, and for the directory itself going away), the
// entry of every symbolic link the walk follows, the file's own directory
// (for writes through the file's name) and the file itself (for writes
// through another link). Any event on one of those entries sends the next
// call down the path again, with new watches, before it reads the file.
// Every call drains the queued events without blocking before it answers;
// events are queued before the system call that caused them returns, so a
// change completed before a call is seen by that call, however short the
// time between them (modification times step in milliseconds and would miss
// an equal-length rewrite).
//
// The kept text and the walk's buffers live in fixed storage, so that a
// lookup allocates nothing in the caller's heap, as on a device. A file
// longer than that storage, a path whose walk does not fit it, a directory
// that cannot be watched and a machine with no inotify instance left are
// read on every call instead.
//
// One store serves the whole process: the library and the stand-ins link
// this one shared library, and its inotify instance is closed when the last
// of them is unloaded.
#include "HostProperties.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/SystemProperties.h"

namespace {

constexpr size_t kMaxValueLength = platform::kPropertyValueMax - 1;
// Directory entries one path may need watched, and symbolic links it may
// follow (the kernel's own limit); a longer walk is read on every call.
constexpr int kMaxWatchedEntries = 64;
constexpr int kMaxLinkHops = 40;

// A directory's name changes, and the directory itself going away.
constexpr uint32_t kDirectoryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;
// Writes to a file; on its directory they arrive with the file's name.
constexpr uint32_t kContentEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
constexpr uint32_t kSelfGone = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

// A name in a watched directory whose changes change what the path opens.
struct WatchedEntry {
  int watch;
  char name[NAME_MAX + 1];
};

// What the last read of the file gave, and the watches that say when it is
// out of date. Guarded by gMutex; plain storage, built before any code runs,
// so lookups from static constructors find it too.
struct PropertyCache {
  char variable[PATH_MAX] = {};  // the value of QXAA_PROPERTIES the cache belongs to
  char path[PATH_MAX] = {};      // that value made absolute
  bool absolute = false;         // false: the working directory was unknown
  bool current = false;          // `text` holds the file's content
  bool released = false;         // the store is being unloaded: nothing more is watched
  int inotifyFd = -1;            // -1: not watching, the file is read on every call
  bool watching = false;         // the watches below cover the whole path
  int fileWatch = -1;
  int entryCount = 0;
  WatchedEntry entries[kMaxWatchedEntries] = {};
  // The walk's working space: the directory reached and the path left.
  char reached[PATH_MAX] = {};
  char remaining[PATH_MAX] = {};
  char spliced[PATH_MAX] = {};
  size_t textLength = 0;
  char text[hostsim::kMaxCachedPropertyFile] = {};
  long fileReads = 0;
};

std::mutex gMutex;
PropertyCache gCache;
std::atomic<bool> gRefuseInotify{false};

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

// Removes every watch; the instance stays open for the next walk. Events of
// the removed watches still queued are told apart by their watch numbers,
// which the kernel does not hand out again soon.
void RemoveWatches(PropertyCache* cache) {
  if (cache->inotifyFd >= 0) {
    for (int i = 0; i < cache->entryCount; ++i) {
      inotify_rm_watch(cache->inotifyFd, cache->entries[i].watch);
    }
    if (cache->fileWatch >= 0) inotify_rm_watch(cache->inotifyFd, cache->fileWatch);
  }
  cache->entryCount = 0;
  cache->fileWatch = -1;
  cache->watching = false;
  cache->current = false;
}

void StopWatching(PropertyCache* cache) {
  if (cache->inotifyFd >= 0) close(cache->inotifyFd);
  cache->inotifyFd = -1;
  cache->entryCount = 0;
  cache->fileWatch = -1;
  cache->watching = false;
  cache->current = false;
}

// Watches `name` in the directory `directory`; false when the watch cannot
// be placed or the entries are full.
bool WatchEntry(PropertyCache* cache, const char* directory, const char* name, size_t nameLength) {
  if (cache->entryCount >= kMaxWatchedEntries || nameLength > NAME_MAX) return false;
  const int watch = inotify_add_watch(cache->inotifyFd, directory, kDirectoryEvents);
  if (watch < 0) return false;
  WatchedEntry& entry = cache->entries[cache->entryCount++];
  entry.watch = watch;
  std::memcpy(entry.name, name, nameLength);
  entry.name[nameLength] = '\0';
  return true;
}

// Appends `text` of `length` bytes at `at` in a PATH_MAX buffer; false when
// it does not fit.
bool Append(char* buffer, size_t* at, const char* text, size_t length) {
  if (*at + length >= PATH_MAX) return false;
  std::memcpy(buffer + *at, text, length);
  *at += length;
  buffer[*at] = '\0';
  return true;
}

// Walks the cache's path from the root as the kernel would, following
// symbolic links, and watches every entry the walk looks up. Each watch is
// placed before the entry is looked at, so whatever changes after the look
// is queued. The walk stops at the first entry that does not exist (its
// creation is watched) or that is not a directory. False when the path
// cannot be watched whole.
bool WatchPath(PropertyCache* cache) {
  char* reached = cache->reached;  // "" for the root, else "/a/b"
  size_t reachedLength = 0;
  reached[0] = '\0';
  std::strcpy(cache->remaining, cache->path);
  const char* rest = cache->remaining;
  int hops = 0;
  for (;;) {
    while (*rest == '/') ++rest;
    if (*rest == '\0') return true;  // the path names a directory: nothing to read
    const char* nameEnd = std::strchr(rest, '/');
    if (nameEnd == nullptr) nameEnd = rest + std::strlen(rest);
    const size_t nameLength = static_cast<size_t>(nameEnd - rest);
    const char* next = nameEnd;
    while (*next == '/') ++next;
    const bool last = *next == '\0';
    if (nameLength == 1 && rest[0] == '.') {
      rest = next;
      continue;
    }
    if (nameLength == 2 && rest[0] == '.' && rest[1] == '.') {
      // Every directory reached is a real one, links already followed, so
      // its parent is the name before it; the root is its own parent.
      while (reachedLength > 0 && reached[reachedLength - 1] != '/') --reachedLength;
      if (reachedLength > 0) --reachedLength;
      reached[reachedLength] = '\0';
      rest = next;
      continue;
    }
    const char* directory = reachedLength == 0 ? "/" : reached;
    if (!WatchEntry(cache, directory, rest, nameLength)) return false;
    const size_t directoryLength = reachedLength;
    if (!Append(reached, &reachedLength, "/", 1) ||
        !Append(reached, &reachedLength, rest, nameLength)) {
      return false;
    }
    struct stat entry {};
    if (lstat(reached, &entry) != 0) {
      // Missing, or not below a directory: its creation is watched.
      return errno == ENOENT || errno == ENOTDIR;
    }
    if (S_ISLNK(entry.st_mode)) {
      if (++hops > kMaxLinkHops) return false;
      char* target = cache->spliced;
      const ssize_t targetLength = readlink(reached, target, PATH_MAX - 1);
      if (targetLength <= 0) return false;
      // The link's target, then what followed the link.
      size_t splicedLength = static_cast<size_t>(targetLength);
      target[splicedLength] = '\0';
      if (!Append(target, &splicedLength, "/", 1) ||
          !Append(target, &splicedLength, next, std::strlen(next))) {
        return false;
      }
      std::memcpy(cache->remaining, target, splicedLength + 1);
      rest = cache->remaining;
      reachedLength = target[0] == '/' ? 0 : directoryLength;
      reached[reachedLength] = '\0';
      continue;
    }
    if (last) {
      // The file: writes through its name show on its directory, writes
      // through other links on the file itself. (`reached` is cut back to
      // the directory for the one call.)
      reached[directoryLength] = '\0';
      const int directoryWatch =
          inotify_add_watch(cache->inotifyFd, directory, kDirectoryEvents | kContentEvents);
      reached[directoryLength] = '/';
      if (directoryWatch < 0) return false;
      cache->fileWatch =
          inotify_add_watch(cache->inotifyFd, reached,
                            kContentEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW);
      return cache->fileWatch >= 0 || errno == ENOENT;
    }
    if (!S_ISDIR(entry.st_mode)) return true;  // the open fails; the entry is watched
    rest = next;
  }
}

// Places the watches for the whole path, making the inotify instance when
// there is none; on failure the cache is left read on every call.
void StartWatching(PropertyCache* cache) {
  RemoveWatches(cache);
  if (cache->released || !cache->absolute) return;
  if (cache->inotifyFd < 0) {
    if (gRefuseInotify.load()) return;
    cache->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (cache->inotifyFd < 0) return;
  }
  cache->watching = WatchPath(cache);
  if (!cache->watching) RemoveWatches(cache);
}

// True when `event` may have changed what the path opens or its content.
// Events of watches removed since are left out: the walk that removed them
// placed new ones before the file was read again.
bool ChangesThePath(const PropertyCache& cache, const struct inotify_event& event,
                    const char* name) {
  if (event.wd < 0 || (event.mask & IN_Q_OVERFLOW) != 0) return true;  // events were lost
  if (event.wd == cache.fileWatch) return true;
  for (int i = 0; i < cache.entryCount; ++i) {
    const WatchedEntry& entry = cache.entries[i];
    if (entry.watch != event.wd) continue;
    if ((event.mask & kSelfGone) != 0) return true;
    if (event.len > 0 && std::strcmp(entry.name, name) == 0) return true;
  }
  return false;
}

// Drains the queued events; false when one of them may have changed the
// file's content or its path.
bool NothingChanged(PropertyCache* cache) {
  alignas(struct inotify_event) char buffer[4096];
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
      if (ChangesThePath(*cache, event, name)) unchanged = false;
    }
  }
}

// Brings the cache's text up to date with the file. False when the file is
// longer than the text holds: `whole` then holds all of it.
bool Refresh(PropertyCache* cache, std::string* whole) {
  if (cache->watching && cache->current && NothingChanged(cache)) return true;
  // Down the path again: events up to here are drained, the new watches are
  // in place before the file is read, so any change after this is queued.
  StartWatching(cache);
  if (cache->watching) NothingChanged(cache);
  const bool fits = ReadPropertyFile(cache, whole);
  cache->current = fits && cache->watching;
  return fits;
}

// Takes a new value of QXAA_PROPERTIES: made absolute against the working
// directory of now.
void TakePath(PropertyCache* cache, const char* variable, size_t length) {
  // The instance is kept: closing one makes the kernel wait for its readers.
  RemoveWatches(cache);
  std::memcpy(cache->variable, variable, length + 1);
  cache->absolute = variable[0] == '/';
  if (cache->absolute) {
    std::memcpy(cache->path, variable, length + 1);
    return;
  }
  std::memcpy(cache->path, variable, length + 1);  // as given, should the directory be unknown
  char* directory = cache->reached;
  if (getcwd(directory, PATH_MAX) == nullptr || directory[0] != '/') return;
  size_t at = std::strlen(directory);
  if (!Append(directory, &at, "/", 1) || !Append(directory, &at, variable, length)) return;
  std::memcpy(cache->path, directory, at + 1);
  cache->absolute = true;
}

// A forked child shares the parent's inotify queue; whatever it drains the
// parent would miss, so the child keeps the path but makes watches of its
// own.
void LockBeforeFork() { gMutex.lock(); }
void UnlockInParent() { gMutex.unlock(); }
void ForgetInChild() {
  StopWatching(&gCache);
  gMutex.unlock();
}

struct ForkHandlers {
  ForkHandlers() { pthread_atfork(LockBeforeFork, UnlockInParent, ForgetInChild); }
};

// Runs when the store is unloaded (with the last library that links it) or
// the process exits: the instance is closed, and a lookup after that reads
// the file.
struct ReleaseAtUnload {
  ReleaseAtUnload() = default;
  ReleaseAtUnload(const ReleaseAtUnload&) = delete;
  ReleaseAtUnload& operator=(const ReleaseAtUnload&) = delete;
  ~ReleaseAtUnload() {
    std::lock_guard<std::mutex> lock(gMutex);
    StopWatching(&gCache);
    gCache.released = true;
  }
};
const ReleaseAtUnload gReleaseAtUnload;

}  // namespace

namespace hostsim {

long PropertyFileReads() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gCache.fileReads;
}

bool PropertyFileWatched() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gCache.watching;
}

void RefuseInotifyForTests(bool refuse) {
  gRefuseInotify.store(refuse);
  std::lock_guard<std::mutex> lock(gMutex);
  StopWatching(&gCache);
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
  if (std::strcmp(cache->variable, variable) != 0) TakePath(cache, variable, pathLength);
  std::string whole;
  if (!Refresh(cache, &whole)) return FindValue(whole.data(), whole.size(), name, value);
  return FindValue(cache->text, cache->textLength, name, value);
}
