// Eight handles, each with a sequence of its own, processed at the same time
// on eight threads of one process while the property file is rewritten: the
// handles share only the log printer, the switch record and the trace state,
// so each handle's results equal those of its sequence run alone. The tsan
// preset runs this under ThreadSanitizer, which fails the child on a race.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Replay.h"
#include "common/LibraryChild.h"
#include "common/TestSupport.h"

namespace {

using librarychild::Child;

constexpr int kHandles = 8;

// The demo sequence made the handle's own: a grey level shifted by the
// handle's number (so every handle scores other values), and frames that
// the handle drops at its own places.
std::vector<replay::FrameSpec> SequenceOf(const replay::DemoSettings& settings, int handle) {
  std::vector<replay::FrameSpec> frames;
  for (replay::FrameSpec frame : replay::DemoFrames(settings)) {
    if (handle > 0 && frame.timeStamp % static_cast<uint64_t>(handle + 5) == 0) continue;
    frame.luma = std::min(255, frame.luma + 2 * handle);
    frames.push_back(frame);
  }
  return frames;
}

// Runs one handle through its sequence; false when a call fails.
bool RunSequence(const replay::LibraryApi& api, const std::vector<replay::FrameSpec>& frames,
                 std::vector<std::string>* results) {
  replay::Session session(api);
  if (session.Init() != 0) return false;
  std::vector<uint8_t> nv12;
  for (const replay::FrameSpec& frame : frames) {
    if (frame.resetBefore && session.Reset() != 0) return false;
    replay::FillGreyNv12(frame.luma, replay::kDemoWidth, replay::kDemoHeight, &nv12);
    const replay::FrameResult result =
        session.Process(frame, nv12.data(), replay::kDemoWidth, replay::kDemoHeight);
    results->push_back(replay::FormatResult(result));
  }
  return session.Deinit() == 0;
}

// Property files the rewriting thread cycles through: the switches the
// library reads once per process and lines it never reads.
const char* const kPropertyVersions[] = {
    ("vendor.camera.pxm.actionassess.debuglog.enable=1\n"
     "vendor.camera.pxm.actionassess.time.enable=1\n"
     "vendor.camera.pxm.actionassess.systrace.enable=1\n"
     "debug.atrace.tags.enableflags=0x400\n"),
    ("# rewritten\n"
     "vendor.camera.pxm.actionassess.debuglog.enable=0\n"
     "vendor.camera.pxm.actionassess.logi.disable=1\n"),
    ("vendor.camera.pxm.actionassess.time.enable=true\n"
     "host.unrelated=1\n"),
};

TEST(ThreadTest, EightHandlesAtOnceGiveTheResultsOfEachAlone) {
  testsupport::TempDir dir;
  const std::string root = dir.path() + "/sysroot";
  replay::DemoSettings settings;
  std::string error;
  ASSERT_TRUE(replay::WriteDemoSysroot(root, settings, &error)) << error;

  librarychild::RunWithLibrary(QXAA_TEST_LIBRARY, dir, root, kPropertyVersions[0], [&](Child& c) {
    std::vector<std::vector<replay::FrameSpec>> sequences;
    for (int h = 0; h < kHandles; ++h) sequences.push_back(SequenceOf(settings, h));

    // At the same time first, so that the switches are read while the
    // handles start.
    std::vector<std::vector<std::string>> together(kHandles);
    std::vector<int> ok(kHandles, 0);
    std::atomic<int> running{kHandles};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int h = 0; h < kHandles; ++h) {
      threads.emplace_back([&, h] {
        while (!go) std::this_thread::yield();
        ok[h] = RunSequence(c.api, sequences[h], &together[h]) ? 1 : 0;
        --running;
      });
    }
    std::thread rewriter([&] {
      while (!go) std::this_thread::yield();
      for (size_t version = 1; running > 0; ++version) {
        c.SetProperties(kPropertyVersions[version % std::size(kPropertyVersions)]);
        std::this_thread::yield();
      }
    });
    go = true;
    for (std::thread& thread : threads) thread.join();
    rewriter.join();
    c.SetProperties(kPropertyVersions[0]);
    std::printf("%zu results, first: %s\n", together[0].size(),
                together[0].empty() ? "-" : together[0][0].c_str());

    for (int h = 0; h < kHandles; ++h) {
      c.checks.That(ok[h] == 1, "handle " + std::to_string(h) + " failed a call", __LINE__);
      std::vector<std::string> alone;
      c.checks.That(RunSequence(c.api, sequences[h], &alone),
                    "handle " + std::to_string(h) + " alone failed a call", __LINE__);
      c.checks.That(together[h].size() == alone.size(),
                    "handle " + std::to_string(h) + ": " + std::to_string(together[h].size()) +
                        " results at once, " + std::to_string(alone.size()) + " alone",
                    __LINE__);
      for (size_t i = 0; i < alone.size() && i < together[h].size(); ++i) {
        if (together[h][i] == alone[i]) continue;
        c.checks.That(
            false,
            "handle " + std::to_string(h) + " at once: " + together[h][i] + "; alone: " + alone[i],
            __LINE__);
        break;
      }
    }
  });
}

}  // namespace
