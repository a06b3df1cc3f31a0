/*
 * Runs a tool's main function in a forked child and collects its exit status or signal, its output
 * and its error text. RunTool sends both streams to temporary files and reads them after the child
 * has ended. RunningTool keeps standard output on a pipe, so a test can read lines or send signals
 * while the tool runs, and Wait gathers the rest. Both enter the tool through RunChild, which
 * never returns to the test code.
 */
#include "common/ToolRunner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/TestSupport.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOOLTEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The nested test is needed because a compiler without __has_feature could not parse it in the
// #elif itself.
#define TOOLTEST_SANITIZED 1
#endif
#endif

namespace tooltest {

namespace {

[[noreturn]] void RunChild(ToolMain main, const std::string& name,
                           const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  // Comes first so that a TMPDIR given in env decides the working directory below.
  testsupport::ApplyEnvironment(env);
  // Files the tool writes beside "the current directory" by default (its
  // log) land in the case's own temporary directory, so cases running at
  // the same time never share one.
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && tmp[0] != '\0' && chdir(tmp) != 0) _exit(96);
  std::vector<const char*> argv = {name.c_str()};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // The closing null is not counted in argc: a name and two arguments make four entries and an
  // argc of 3.
  argv.push_back(nullptr);
  const int status = main(static_cast<int>(argv.size() - 1), argv.data());
  std::fflush(nullptr);
  _exit(status);
}

// For use in a child only, since a failed open ends the process, with status 97.
void Redirect(int fd, const std::string& path) {
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) _exit(97);
  dup2(file, fd);
  close(file);
}

// A status of neither kind leaves the defaults, -1 and 0, in place.
void Decode(int status, ToolRun* run) {
  if (WIFEXITED(status)) {
    run->exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run->signal = WTERMSIG(status);
  }
}

std::string TempPath(const char* what) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/qxaa-tool-" + what;
  pattern += "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkstemp creates the file, which reserves the name; the descriptor is not needed, as Redirect
  // opens the path again.
  const int fd = mkstemp(buffer.data());
  if (fd >= 0) close(fd);
  return buffer.data();
}

std::string TakeFile(const std::string& path) {
  const std::string text = testsupport::ReadTextFile(path);
  unlink(path.c_str());
  return text;
}

}  // namespace

ToolRun RunTool(ToolMain main, const std::string& name, const std::vector<std::string>& args,
                const std::vector<std::string>& env, const std::function<void()>& inChild) {
  // Both names are chosen before the fork, so that parent and child know the same paths.
  const std::string outPath = TempPath("out");
  const std::string errPath = TempPath("err");
  std::fflush(nullptr);
  ToolRun run;
  const pid_t pid = fork();
  if (pid == 0) {
    Redirect(STDOUT_FILENO, outPath);
    Redirect(STDERR_FILENO, errPath);
    // Runs after the redirection, so its output is captured, but before env is applied and the
    // directory changes.
    if (inChild) inChild();
    RunChild(main, name, args, env);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) Decode(status, &run);
  run.out = TakeFile(outPath);
  run.err = TakeFile(errPath);
  return run;
}

void LimitAddressSpace(size_t bytes) {
#if !defined(TOOLTEST_SANITIZED)
  // Setting the hard limit along with the soft one keeps an unprivileged process from raising it
  // again.
  const struct rlimit limit = {bytes, bytes};
  setrlimit(RLIMIT_AS, &limit);
#else
  (void)bytes;
#endif
}

int RunOnSmallDisk(const std::string& dir, size_t bytes, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string options = "size=" + std::to_string(bytes);
    // The order matters: first a separate mount namespace, then private propagation for the whole
    // tree, so that the tmpfs mounted last does not spread to the parent's namespace.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      _exit(254);
    }
    const int status = body();
    std::fflush(nullptr);
    _exit(status);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  // 254 is reserved for a failed setup, so a body must not return it for a result of its own.
  return WEXITSTATUS(status) == 254 ? -2 : WEXITSTATUS(status);
}

RunningTool::RunningTool(ToolMain main, const std::string& name,
                         const std::vector<std::string>& args, const std::vector<std::string>& env)
    : mErrPath(TempPath("err")) {
  int pipeFds[2] = {-1, -1};
  // On failure mPid and mOut stay -1, and the other methods then find nothing to read, signal or
  // wait for.
  if (pipe(pipeFds) != 0) return;
  std::fflush(nullptr);
  mPid = fork();
  if (mPid == 0) {
    // Without this the child would itself hold a read end, and its writes would not fail after the
    // parent calls CloseOutput.
    close(pipeFds[0]);
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[1]);
    Redirect(STDERR_FILENO, mErrPath);
    RunChild(main, name, args, env);
  }
  // The pipe reports its end only when every write end is closed, so a copy kept here would make
  // ReadLine block forever.
  close(pipeFds[1]);
  mOut = pipeFds[0];
}

RunningTool::~RunningTool() {
  // Reaps the child and removes the error file. Wait blocks until the output ends, so a tool that
  // runs until signalled must be signalled first.
  if (!mWaited) Wait();
}

bool RunningTool::ReadLine(std::string* line) {
  while (true) {
    // Buffered text is used before the pipe is read: "a\nb\nc" yields "a", then "b", and "c" stays
    // until its newline arrives.
    const size_t end = mBuffered.find('\n');
    if (end != std::string::npos) {
      *line = mBuffered.substr(0, end);
      mBuffered.erase(0, end + 1);
      return true;
    }
    if (mOut < 0) return false;
    char chunk[4096];
    const ssize_t got = read(mOut, chunk, sizeof(chunk));
    if (got <= 0) return false;
    mBuffered.append(chunk, static_cast<size_t>(got));
  }
}

void RunningTool::CloseOutput() {
  if (mOut >= 0) close(mOut);
  mOut = -1;
}

void RunningTool::Signal(int number) {
  // The guard matters because kill with a pid of -1 addresses every process the caller may signal.
  if (mPid > 0) kill(mPid, number);
}

ToolRun RunningTool::Wait() {
  ToolRun run;
  // Output is drained before waitpid, since a child blocked on a full pipe would never exit.
  // Standard error goes to a file and cannot block it that way.
  std::string line;
  while (ReadLine(&line)) run.out += line + "\n";
  CloseOutput();
  int status = 0;
  if (mPid > 0 && waitpid(mPid, &status, 0) == mPid) Decode(status, &run);
  run.err = TakeFile(mErrPath);
  mWaited = true;
  return run;
}

std::vector<std::string> EntriesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    // A name shorter than the prefix does not match, while an empty prefix also matches "." and
    // "..". The order is that of readdir.
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  closedir(listing);
  return names;
}

}  // namespace tooltest
