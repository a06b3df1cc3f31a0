// The shipped library as a vendor layer loads it: FirstRequestDriver.c, a C
// program without the C++ runtime, dlopens it and, under a malloc that fails
// request N of what follows, runs Init, a frame, a second thread's first
// frame, Reset and Deinit, for N = 1, 2, ... until the sequence no longer
// reaches N. Nothing runs before, so the requests made once per process or
// once per thread (the loader's thread-local storage among them) fail as well
// as those of each call.
// Every run must end normally, every call return one of its result codes, and
// the blocks alive at the end (after a second, clean sequence has set up what
// the first one may have missed) equal those of the run with nothing failing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "LibraryCase.h"
#include "common/TestSupport.h"

namespace {

using hardening::kError;
using hardening::kInitFailed;

// Each run is a process of its own. Under qemu every process start is slow,
// so there a sweep fails every n-th request, n chosen to keep it near this
// many runs.
#if defined(__aarch64__)
constexpr long kEmulatedRuns = 24;
#else
constexpr long kEmulatedRuns = 0;
#endif

// The driver's command, its words separated by '|' (the emulator first in a
// cross build).
std::vector<std::string> DriverCommand() {
  std::vector<std::string> words;
  std::stringstream command(QXAA_TEST_FIRST_REQUEST_DRIVER);
  std::string word;
  while (std::getline(command, word, '|')) {
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

struct DriverRun {
  int status = -1;          // the exit status, -1 when the driver did not exit normally
  std::string description;  // how it ended
  std::map<std::string, std::string> fields;
};

// Runs the driver once with request `failAt` failing; its output goes to
// files in `dir`.
// Every run starts without the files of the last: the log and the trace, the
// driver's output and the dumps. (Removed rather than overwritten, which on
// ext4 makes every close or rename wait for the disk.)
void RemoveRunFiles(const testsupport::TempDir& dir, const std::string& dumpDirectory) {
  for (const char* name : {"driver.out", "driver.err", "log.txt", "trace.txt"}) {
    std::remove(dir.File(name).c_str());
  }
  for (const std::string& name : testsupport::ListDirectory(dumpDirectory)) {
    std::remove((dumpDirectory + "/" + name).c_str());
  }
}

DriverRun RunDriver(const testsupport::TempDir& dir, const std::string& dumpDirectory,
                    const std::vector<std::string>& env, long failAt, bool loadPhase = false) {
  RemoveRunFiles(dir, dumpDirectory);
  const std::string outPath = dir.File("driver.out");
  const std::string errPath = dir.File("driver.err");
  std::vector<std::string> words = DriverCommand();
  words.push_back(QXAA_TEST_LIBRARY);
  words.push_back(std::to_string(failAt));
  if (loadPhase) words.push_back("load");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    testsupport::ApplyEnvironment(env);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
      _exit(126);
    }
    execvp(argv[0], argv.data());
    _exit(126);
  }
  DriverRun run;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    run.description = "could not be started";
    return run;
  }
  std::string err = testsupport::ReadTextFile(errPath);
  if (err.size() > 300) err = err.substr(0, 300) + "...";
  if (WIFSIGNALED(status)) {
    run.description = "ended by signal " + std::to_string(WTERMSIG(status)) + "; stderr: " + err;
    return run;
  }
  run.status = WEXITSTATUS(status);
  run.description = "exit status " + std::to_string(run.status) + "; stderr: " + err;
  std::istringstream out(testsupport::ReadTextFile(outPath));
  std::string field;
  while (out >> field) {
    const size_t equals = field.find('=');
    if (equals != std::string::npos) run.fields[field.substr(0, equals)] = field.substr(equals + 1);
  }
  return run;
}

long Number(const DriverRun& run, const std::string& name) {
  const auto found = run.fields.find(name);
  return found == run.fields.end() ? -1 : std::stol(found->second);
}

// What each field reads when nothing fails, and what it may read when one
// request does ("-": the call was not made).
struct CallResults {
  const char* name;
  const char* clean;
  std::vector<std::string> allowed;
};

const std::vector<CallResults>& FailingRunResults() {
  static const std::vector<CallResults> table = {
      {"init", "0", {"0", std::to_string(kInitFailed)}},
      // 1: a handle exactly when Init succeeded.
      {"handle", "1", {"1"}},
      {"process", "0", {"-", "0", std::to_string(kError)}},
      // 1: the thread could not be started.
      {"thread", "0", {"-", "0", std::to_string(kError), "1"}},
      {"reset", "0", {"-", "0", std::to_string(kError)}},
      {"deinit", "0", {"-", "0"}},
      {"again.init", "0", {"0"}},
      {"again.handle", "1", {"1"}},
      {"again.process", "0", {"0"}},
      {"again.thread", "0", {"0"}},
      {"again.reset", "0", {"0"}},
      {"again.deinit", "0", {"0"}},
  };
  return table;
}

std::vector<std::string> RunFailures(const DriverRun& run, long referenceLive) {
  std::vector<std::string> failures;
  if (run.status != 0) return {"the driver did not end normally: " + run.description};
  for (const CallResults& call : FailingRunResults()) {
    const auto found = run.fields.find(call.name);
    const std::string value = found == run.fields.end() ? "(missing)" : found->second;
    if (std::find(call.allowed.begin(), call.allowed.end(), value) == call.allowed.end()) {
      failures.push_back(std::string(call.name) + " gave " + value);
    }
  }
  const long live = Number(run, "live");
  if (live != referenceLive) {
    failures.push_back(std::to_string(live - referenceLive) + " blocks more alive at the end");
  }
  return failures;
}

struct SweepCase {
  const char* name;
  const char* properties;
  // Near this many runs, every n-th request failing; 0 for every request.
  // QXAA_SWEEP_EVERY_REQUEST=1 fails every request in every case.
  long runs;
};

void PrintTo(const SweepCase& k, std::ostream* out) { *out << k.name; }

// The sysroot, properties file and output folder the driver runs in.
struct DriverDevice {
  hardening::LibrarySysroot sysroot;
  testsupport::TempDir outputs;
  std::string properties;
  std::string error;

  bool Write(const std::string& propertyText) {
    if (!sysroot.Write(&error)) return false;
    properties = sysroot.OutsideFile("properties.txt");
    testsupport::WriteTextFile(properties, propertyText);
    return true;
  }
  std::vector<std::string> Environment() const {
    return {"QXAA_SYSROOT=" + sysroot.Root(), "QXAA_PROPERTIES=" + properties,
            "QXAA_LOG_FILE=" + outputs.File("log.txt"),
            "QXAA_TRACE_FILE=" + outputs.File("trace.txt")};
  }
};

class FirstRequestSweepTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FirstRequestSweepTest, EveryRunEndsNormallyWithResultCodesAndNoLeak) {
#if QXAA_TEST_SANITIZED_LIBRARY
  GTEST_SKIP() << "a sanitized library needs its runtime in the executable, which owns malloc";
#endif
  DriverDevice device;
  ASSERT_TRUE(device.Write(GetParam().properties)) << device.error;
  const testsupport::TempDir& outputs = device.outputs;
  const std::vector<std::string> env = device.Environment();

  const std::string dumps = device.sysroot.HostPath(hardening::kDumpDirectory);
  const DriverRun clean = RunDriver(outputs, dumps, env, 0);
  ASSERT_EQ(clean.status, 0) << clean.description;
  for (const CallResults& call : FailingRunResults()) {
    EXPECT_EQ(clean.fields.count(call.name) ? clean.fields.at(call.name) : "", call.clean)
        << call.name;
  }
  const long requests = Number(clean, "requests");
  const long live = Number(clean, "live");
  ASSERT_GT(requests, 0) << "the driver counted no requests";

  const char* everyRequest = std::getenv("QXAA_SWEEP_EVERY_REQUEST");
  long runs = kEmulatedRuns > 0 ? kEmulatedRuns : GetParam().runs;
  if (everyRequest != nullptr && std::string(everyRequest) == "1") runs = 0;
  const long step = runs > 0 ? std::max(1L, requests / runs) : 1;
  std::vector<std::string> failures;
  long made = 0;
  for (long failAt = 1;; failAt += step) {
    const DriverRun run = RunDriver(outputs, dumps, env, failAt);
    ++made;
    for (const std::string& failure : RunFailures(run, live)) {
      failures.push_back("request " + std::to_string(failAt) + " failing: " + failure);
    }
    // A run that ended abnormally printed no count; the clean run's bounds the
    // search then.
    const bool ended = run.status == 0 ? Number(run, "requests") < failAt : failAt > 2 * requests;
    if (ended) break;
  }
  std::printf("%s: %ld requests from the first on, %ld runs, the failing request stepping by %ld\n",
              GetParam().name, requests, made, step);
  for (size_t i = 0; i < failures.size() && i < 20; ++i) ADD_FAILURE() << failures[i];
  if (failures.size() > 20) ADD_FAILURE() << failures.size() - 20 << " more failures";
}

// The load itself: a request of dlopen or of the libraries' constructors
// failing must leave a process that goes on, with the library either not
// loaded (the loader's refusal) or loaded and working.
TEST(FirstRequestLoadSweep, EveryFailedRequestOfTheLoadLeavesTheProcessRunning) {
#if QXAA_TEST_SANITIZED_LIBRARY
  GTEST_SKIP() << "a sanitized library needs its runtime in the executable, which owns malloc";
#endif
  DriverDevice device;
  ASSERT_TRUE(device.Write("")) << device.error;
  const testsupport::TempDir& outputs = device.outputs;
  const std::vector<std::string> env = device.Environment();
  const std::string dumps = device.sysroot.HostPath(hardening::kDumpDirectory);
  const DriverRun clean = RunDriver(outputs, dumps, env, 0, true);
  ASSERT_EQ(clean.status, 0) << clean.description;
  ASSERT_EQ(Number(clean, "loaded"), 1) << clean.description;
  const long requests = Number(clean, "requests");
  long loaderExits = 0;
  for (long failAt = 1; failAt <= requests; ++failAt) {
    const DriverRun run = RunDriver(outputs, dumps, env, failAt, true);
    // The dynamic loader ends the process itself when it runs out of memory
    // relocating a library (exit status 127, "out of memory"): not the
    // library's doing, and nothing a library can prevent.
    if (run.status == 127 && run.description.find("out of memory") != std::string::npos) {
      ++loaderExits;
      continue;
    }
    ASSERT_EQ(run.status, 0) << "request " << failAt << " of " << requests
                             << " of the load failing: " << run.description;
    if (Number(run, "loaded") == 0) continue;
    for (const char* call : {"again.init", "again.process", "again.reset", "again.deinit"}) {
      EXPECT_EQ(run.fields.count(call) ? run.fields.at(call) : "", "0")
          << "request " << failAt << " of the load failing: " << call;
    }
  }
  std::printf(
      "the load makes %ld requests; each failed in a run of its own (%ld ended by the "
      "loader)\n",
      requests, loaderExits);
}

INSTANTIATE_TEST_SUITE_P(
    Sweep, FirstRequestSweepTest,
    // With dumps on a run writes seven files and takes several times as long;
    // the requests it shares with the first case are all failed there.
    ::testing::Values(SweepCase{"SwitchesOff", "", 0},
                      SweepCase{"DiagnosticsAndDumpsOn",
                                "vendor.camera.pxm.actionassess.debuglog.enable=1\n"
                                "vendor.camera.pxm.actionassess.time.enable=1\n"
                                "vendor.camera.pxm.actionassess.systrace.enable=1\n"
                                "vendor.camera.pxm.actionassess.dumpfile.enable=1\n"
                                "debug.atrace.tags.enableflags=0x400\n",
                                100},
                      SweepCase{"CaptureOn", "vendor.camera.pxm.actionassess.capture.enable=1\n",
                                0}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

}  // namespace
