/*
 * Gives the replay tool a temporary directory that is cleaned up even when a signal stops it. The
 * handler only records the signal; the caller polls StopSignal, lets ScratchDir's destructor
 * remove the tree, and calls ReraiseStopSignal last, since dying by a signal runs no destructors.
 */
#include "Scratch.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace replay {

namespace {

// Written in the handler and read by ordinary code, hence the one type the language allows for
// that.
volatile sig_atomic_t gStopSignal = 0;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void OnStopSignal(int number) {
  gStopSignal = number;
  // The next one of the same kind is not waited for.
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = SIG_DFL;
  sigaction(number, &action, nullptr);
}

// A non-zero return stops the walk and makes RemoveTree report failure.
int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
  return type == FTW_DP ? rmdir(path) : unlink(path);
}

}  // namespace

ScratchDir::~ScratchDir() {
  // The path stays empty unless Create succeeded, so a failed Create leaves nothing to remove.
  if (!mPath.empty() && !mKeep) RemoveTree(mPath);
}

bool ScratchDir::Create(const std::string& prefix, std::string* error) {
  const char* base = std::getenv("TMPDIR");
  const std::string pattern =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    *error = "cannot create a temporary directory " + pattern + ": " + std::strerror(errno);
    return false;
  }
  mPath = buffer.data();
  return true;
}

bool RemoveTree(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return unlink(path.c_str()) == 0;
  // FTW_DEPTH visits contents before their directory, so rmdir finds it empty; FTW_PHYS keeps the
  // walk from following links.
  return nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

void InstallStopSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int number : kStopSignals) sigaction(number, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

int StopSignal() { return gStopSignal; }

void NoteClosedPipe() {
  if (gStopSignal == 0) gStopSignal = SIGPIPE;
}

void ReraiseStopSignal() {
  const int number = gStopSignal;
  if (number == 0) return;
  // Needed above all for SIGPIPE, which is ignored until here, so raising it would do nothing.
  std::signal(number, SIG_DFL);
  std::raise(number);
}

bool MakeDirectories(const std::string& dir, std::string* error) {
  // Searching from 1 skips a leading slash: "/a/b" makes "/a", then "/a/b".
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "cannot make " + part + ": " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

}  // namespace replay
