// Allocation N of one caller's cycle fails, for N = 1, 2, 3, ... until a
// cycle no longer reaches N. The cycle is what a camera session does: Init,
// one frame on which the engine runs, Reset and Deinit. Every cycle returns
// the result codes of the entry points (and logs the entry point's error for
// each failure), leaves the caller's outputs as they were when a frame fails,
// never crashes, and gives back every block it took (HeapCounter.h counts
// them; under AddressSanitizer the leak check at the child's end does too).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "HeapCounter.h"
#include "LibraryCase.h"
#include "QxnnWriter.h"
#include "Replay.h"
#include "common/OnnxModels.h"
#include "common/TestSupport.h"

namespace {

using hardening::CallerFrame;
using hardening::Child;
using hardening::ErrorLines;
using hardening::HasLine;
using hardening::InitLibrary;
using hardening::kError;
using hardening::kInitFailed;
using hardening::LibrarySysroot;

// Under qemu every cycle is slow, so the sweep fails every n-th request
// there, n chosen to keep it near this many cycles.
#if defined(__aarch64__)
constexpr long kSweepCycles = 150;
#else
constexpr long kSweepCycles = 100000;
#endif

constexpr int32_t kFrameSize = 128;

struct Cycle {
  int32_t init = 0;
  int32_t process = 0;
  int32_t reset = 0;
  int32_t deinit = 0;
  bool handedOut = false;
  bool ranFrame = false;
  bool outputsKept = true;
  bool reached = false;
  long requests = 0;
  long leaked = 0;
};

// One cycle with request `failAt` failing (none for 0).
Cycle RunCycle(Child& c, uint8_t* pixels, long failAt) {
  CallerFrame frame(pixels, kFrameSize, kFrameSize, replay::Box{0, 0, kFrameSize, kFrameSize, 2},
                    3);
  const ActionAssessProcessParams before = frame.params;
  Cycle cycle;
  void* handle = &handle;
  const long live = heapcount::Live();
  heapcount::Arm(failAt);
  cycle.init = InitLibrary(c, &handle);
  cycle.handedOut = handle != nullptr && handle != &handle;
  if (cycle.init == 0 && cycle.handedOut) {
    cycle.ranFrame = true;
    cycle.process = c.api.process(handle, &frame.params, sizeof(frame.params));
    cycle.reset = c.api.reset(handle);
    cycle.deinit = c.api.deinit(&handle);
  }
  cycle.requests = heapcount::Requests();
  cycle.reached = failAt > 0 && cycle.requests >= failAt;
  heapcount::Disarm();
  // The loader keeps the text of the last dlopen failure per thread (the
  // decryption library is absent); reading it twice releases it, so that it
  // is not counted as the cycle's.
  dlerror();
  dlerror();
  cycle.leaked = heapcount::Live() - live;
  if (cycle.process != 0) cycle.outputsKept = hardening::OutputsUnchanged(before, frame.params);
  return cycle;
}

// The failures of one cycle, each prefixed with the failing request.
std::vector<std::string> CycleFailures(const Cycle& cycle, const std::vector<std::string>& lines,
                                       const std::string& failing) {
  std::vector<std::string> failures;
  auto fail = [&](const std::string& what) { failures.push_back(failing + what); };
  if (cycle.init != 0) {
    if (cycle.init != kInitFailed) fail("Init returned " + std::to_string(cycle.init));
    if (cycle.handedOut) fail("Init failed but handed out a handle");
    if (!HasLine(lines, "E/PXM.QxActionAssessment.Interface: [ActionAssessA, ###] ")) {
      fail("Init failed without its error message; the errors:" + ErrorLines(lines));
    }
  } else if (!cycle.handedOut) {
    fail("Init succeeded without a handle");
  }
  if (cycle.ranFrame) {
    if (cycle.process != 0 && cycle.process != kError) {
      fail("Process returned " + std::to_string(cycle.process));
    }
    if (cycle.process == kError) {
      if (!cycle.outputsKept) fail("the failed frame changed the caller's outputs");
      if (!HasLine(lines, "algo process failed! ret = ")) {
        fail("the frame failed without its error message; the errors:" + ErrorLines(lines));
      }
    }
    if (cycle.reset != 0 && cycle.reset != kError) {
      fail("Reset returned " + std::to_string(cycle.reset));
    }
    if (cycle.reset == kError && !HasLine(lines, "algo reset failed! ret = ")) {
      fail("Reset failed without its error message; the errors:" + ErrorLines(lines));
    }
    if (cycle.deinit != 0) fail("Deinit returned " + std::to_string(cycle.deinit));
  }
  if (cycle.leaked != 0) fail(std::to_string(cycle.leaked) + " blocks left behind");
  return failures;
}

struct SweepCase {
  const char* name;
  const char* properties;
  // The engine's model is the ONNX twin of the demo's.
  bool onnx = false;
};

void PrintTo(const SweepCase& k, std::ostream* out) { *out << k.name; }

class FailingAllocationTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FailingAllocationTest, EveryCycleEndsCleanly) {
  LibrarySysroot sysroot;
  std::string error;
  ASSERT_TRUE(sysroot.Write(&error)) << error;
  if (GetParam().onnx) {
#if defined(__aarch64__)
    // Seen under qemu-user only: a cycle takes about a second there, and the
    // blocks the runtime keeps per session vary from cycle to cycle.
    GTEST_SKIP() << "the ONNX sweep runs on x86-64 only: under emulation its cycles take a second "
                    "each and ONNX Runtime keeps a varying number of blocks per session";
#endif
    const std::string why = onnxmodels::WhyUnavailable();
    if (!why.empty()) GTEST_SKIP() << "ONNX tests skipped: " << why;
    const std::string model =
        sysroot.HostPath(std::string(qxnn::kDefaultModelDir) + qxnn::kDefaultModelName);
    const std::string dir = sysroot.OutsideFile("onnx-twin");
    testsupport::MakeDirectories(dir);
    const std::vector<unsigned char> twin =
        onnxmodels::Twin(testsupport::ReadBinaryFile(model), dir);
    ASSERT_FALSE(twin.empty());
    testsupport::WriteBinaryFile(model, twin);
  }

  sysroot.Run(GetParam().properties, [&](Child& c) {
    c.checks.That(hardening::ExcludeLogAndPropertyStandIns(c),
                  "the log and property stand-ins are not in the symbol tables", __LINE__);
    std::vector<uint8_t> pixels;
    replay::FillGreyNv12(200, kFrameSize, kFrameSize, &pixels);
    // The first cycle sets up whatever lives as long as the process; the
    // second counts the requests of one cycle and must work.
    Cycle clean = RunCycle(c, pixels.data(), 0);
    // ONNX Runtime, open since the first cycle, ends the process on some of
    // its own failed requests (a failed allocation under a noexcept frame),
    // and keeps a few blocks for every session it has made: its requests
    // are left alone, those of the library and the adapter around it fail
    // in turn, and a cycle may leave behind what a clean one leaves.
    if (GetParam().onnx) {
      c.checks.That(heapcount::ExcludeLibrary("libonnxruntime.so"),
                    "ONNX Runtime is not loaded after a clean cycle", __LINE__);
    }
    clean = RunCycle(c, pixels.data(), 0);
    const long kept = GetParam().onnx ? std::max(0L, clean.leaked) : 0;
    c.NewLogLines();
    CHECK_EQ(c.checks, clean.init, 0);
    CHECK_EQ(c.checks, clean.process, 0);
    CHECK_EQ(c.checks, clean.reset, 0);
    CHECK_EQ(c.checks, clean.deinit, 0);
    if (!GetParam().onnx) CHECK_EQ(c.checks, clean.leaked, 0L);
    if (clean.init != 0) return;
    c.checks.That(clean.requests > 0, "the counter saw none of the cycle's allocations", __LINE__);
    const long step = std::max(1L, clean.requests / kSweepCycles);

    std::vector<std::string> failures;
    long cycles = 0;
    for (long failAt = 1;; failAt += step) {
      Cycle cycle = RunCycle(c, pixels.data(), failAt);
      if (cycle.leaked > 0 && cycle.leaked <= kept) cycle.leaked = 0;
      ++cycles;
      const std::vector<std::string> found =
          CycleFailures(cycle, c.NewLogLines(), "request " + std::to_string(failAt) + " failing: ");
      failures.insert(failures.end(), found.begin(), found.end());
      if (!cycle.reached) break;
    }
    std::printf("%s: %ld requests in a clean cycle (%s counted), %ld cycles with one failing\n",
                GetParam().name, clean.requests,
                heapcount::CountsMalloc() ? "malloc, calloc, realloc and new" : "operator new",
                cycles);
    for (size_t i = 0; i < failures.size() && i < 20; ++i) c.checks.That(false, failures[i], 0);
    if (failures.size() > 20) {
      c.checks.That(false, std::to_string(failures.size() - 20) + " more failures", 0);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    Sweep, FailingAllocationTest,
    ::testing::Values(SweepCase{"SwitchesOff", ""},
                      SweepCase{"DiagnosticsAndDumpsOn",
                                "vendor.camera.pxm.actionassess.debuglog.enable=1\n"
                                "vendor.camera.pxm.actionassess.time.enable=1\n"
                                "vendor.camera.pxm.actionassess.systrace.enable=1\n"
                                "vendor.camera.pxm.actionassess.dumpfile.enable=1\n"
                                "debug.atrace.tags.enableflags=0x400\n"},
                      SweepCase{"CaptureOn", "vendor.camera.pxm.actionassess.capture.enable=1\n"},
                      SweepCase{"OnnxModel", "", true}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

}  // namespace
