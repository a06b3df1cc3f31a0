#pragma once
// What the process holds open, read from /proc/self: for the tests that
// check the property store leaves nothing behind. Header-only, so that a
// test binary that links none of the host platform can use it.
#include <dirent.h>

#include <fstream>
#include <string>

namespace hostsim_test {

// The descriptors open in the process, the one counting them left out; -1
// when /proc cannot be read.
inline int CountOpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;
}

// The inotify watches of every descriptor of the process.
inline int CountInotifyWatches() {
  DIR* dir = opendir("/proc/self/fdinfo");
  if (dir == nullptr) return -1;
  int watches = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
    std::string line;
    while (std::getline(info, line)) {
      if (line.rfind("inotify wd:", 0) == 0) ++watches;
    }
  }
  closedir(dir);
  return watches;
}

}  // namespace hostsim_test
