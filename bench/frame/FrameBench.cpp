// The whole engine frame through the built library's exported functions,
// with the do-nothing NN adapter in place of the stand-in, against the
// fastest libyuv chain for the same frame and box, in one run:
//
//   EngineFrame/<case>   ActionAssessAlgoProcess on frames the engine runs on
//                        (every stage, the logs, the model input, the null
//                        model run, the classification)
//   LibyuvChain/<case>   the chain of LibyuvChain.h (preparation only)
//   CopyFloor/<case>     the box read once, the model input written once
//   NoEngineFrame        ActionAssessAlgoProcess on frames the stride skips
//   EngineFrameCaptured, NoEngineFrameCaptured
//                        the same two on a handle whose device capture is on
//   Memcpy1920x1080      a bare copy of a 1920 x 1080 NV12 frame
//
// Each runs five times (--benchmark_repetitions=N for another count); at the end the
// program prints the table of ratios of the fastest repetitions. Info logs are on, as shipped,
// into a file in the benchmark's sysroot; QXAA_BENCH_LOGS=0 switches them
// off (the switch is read once per process), QXAA_BENCH_LOG_FILE=PATH puts
// the log elsewhere (/dev/null, say).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FrameCases.h"
#include "LibyuvChain.h"
#include "NullNN.h"

namespace {

using framebench::FrameCase;
using framebench::kFrameCases;

constexpr size_t kFrameBytes = size_t{1920} * 1080 * 3 / 2;

framebench::LibraryFrames& Library() {
  static framebench::LibraryFrames library(framebench::LogsOffFromEnvironment(), [] {
    const char* path = std::getenv("QXAA_BENCH_LOG_FILE");
    return std::string(path != nullptr ? path : "");
  }());
  return library;
}

void EngineFrames(benchmark::State& state, const FrameCase& c, bool capture) {
  framebench::LibraryFrames& library = Library();
  if (library.SessionFor(c, capture) == nullptr) {
    state.SkipWithError(library.Error().c_str());
    return;
  }
  library.ClearLog();
  uint64_t t = framebench::kStride;
  for (auto _ : state) {
    if (library.Process(c, t, capture) != 0) {
      state.SkipWithError("ActionAssessAlgoProcess failed");
      break;
    }
    t += framebench::kStride;
  }
}

void NoEngineFrames(benchmark::State& state, const FrameCase& c, bool capture) {
  framebench::LibraryFrames& library = Library();
  if (library.SessionFor(c, capture) == nullptr) {
    state.SkipWithError(library.Error().c_str());
    return;
  }
  library.ClearLog();
  uint64_t t = 1;
  for (auto _ : state) {
    if (library.Process(c, t, capture) != 0) {
      state.SkipWithError("ActionAssessAlgoProcess failed");
      break;
    }
    t += (t % framebench::kStride == framebench::kStride - 1) ? 2 : 1;
  }
}

void BM_EngineFrame(benchmark::State& state, const FrameCase& c) { EngineFrames(state, c, false); }
void BM_EngineFrameCaptured(benchmark::State& state, const FrameCase& c) {
  EngineFrames(state, c, true);
}
void BM_NoEngineFrame(benchmark::State& state, const FrameCase& c) {
  NoEngineFrames(state, c, false);
}
void BM_NoEngineFrameCaptured(benchmark::State& state, const FrameCase& c) {
  NoEngineFrames(state, c, true);
}

void BM_LibyuvChain(benchmark::State& state, const FrameCase& c) {
  const std::vector<uint8_t> frame = framebench::RandomFrame(c, 1);
  framebench::LibyuvChain chain(c, framebench::EngineNormalisation());
  std::vector<uint8_t> input(size_t{framebench::kInputWidth} * framebench::kInputHeight * 3);
  for (auto _ : state) {
    chain.Run(frame.data(), input.data());
    benchmark::DoNotOptimize(input.data());
    benchmark::ClobberMemory();
  }
}

void BM_CopyFloor(benchmark::State& state, const FrameCase& c) {
  const std::vector<uint8_t> frame = framebench::RandomFrame(c, 1);
  framebench::CopyFloor floor(c);
  std::vector<uint8_t> input(size_t{framebench::kInputWidth} * framebench::kInputHeight * 3);
  for (auto _ : state) {
    floor.Run(frame.data(), input.data());
    benchmark::DoNotOptimize(input.data());
    benchmark::ClobberMemory();
  }
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> source(kFrameBytes, 77);
  std::vector<uint8_t> destination(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), kFrameBytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
        continue;
      }
      // The fastest repetition: the machine's other load only adds time.
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      const std::string name = run.run_name.function_name;
      const auto found = mSeconds.find(name);
      if (found == mSeconds.end() || seconds < found->second) mSeconds[name] = seconds;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nThe engine frame against the libyuv chain (times in us; ratios of times):\n");
    std::printf("  %-30s %10s %10s %10s %14s %14s\n", "case", "engine", "libyuv", "floor",
                "engine/libyuv", "floor/libyuv");
    for (const FrameCase& c : kFrameCases) {
      const double engine = Seconds(std::string("EngineFrame/") + c.name);
      const double chain = Seconds(std::string("LibyuvChain/") + c.name);
      const double floor = Seconds(std::string("CopyFloor/") + c.name);
      if (engine <= 0.0 || chain <= 0.0) continue;
      std::printf("  %-30s %10.1f %10.1f %10.1f %13.2fx %13.2fx\n", c.name, engine * 1e6,
                  chain * 1e6, floor * 1e6, engine / chain, floor / chain);
    }
    const double skipped = Seconds(std::string("NoEngineFrame/") + kFrameCases[1].name);
    const double copy = Seconds("Memcpy1920x1080");
    if (skipped > 0.0 && copy > 0.0) {
      std::printf("  %-30s %10.2f us, memcpy of the 1920 x 1080 frame %.1f us: %.3fx\n",
                  "frame without an engine run", skipped * 1e6, copy * 1e6, skipped / copy);
    }
    const std::string capturedCase = kFrameCases[1].name;
    const double engine = Seconds("EngineFrame/" + capturedCase);
    const double engineCaptured = Seconds("EngineFrameCaptured/" + capturedCase);
    const double skippedCaptured = Seconds("NoEngineFrameCaptured/" + capturedCase);
    if (engine > 0.0 && engineCaptured > 0.0 && skipped > 0.0 && skippedCaptured > 0.0) {
      std::printf(
          "  capture on, %s: engine frame %.2f us more (%.3fx), frame without an engine "
          "run %.2f us more (%.3fx)\n",
          capturedCase.c_str(), (engineCaptured - engine) * 1e6, engineCaptured / engine,
          (skippedCaptured - skipped) * 1e6, skippedCaptured / skipped);
    }
    std::printf("  null NN adapter runs: %lld\n", static_cast<long long>(QxaaNullNNRuns()));
  }

 private:
  double Seconds(const std::string& name) const {
    const auto found = mSeconds.find(name);
    return found == mSeconds.end() ? 0.0 : found->second;
  }
  std::map<std::string, double> mSeconds;
};

}  // namespace

int main(int argc, char** argv) {
  for (const FrameCase& c : kFrameCases) {
    benchmark::RegisterBenchmark((std::string("EngineFrame/") + c.name).c_str(), BM_EngineFrame, c);
    benchmark::RegisterBenchmark((std::string("LibyuvChain/") + c.name).c_str(), BM_LibyuvChain, c);
    benchmark::RegisterBenchmark((std::string("CopyFloor/") + c.name).c_str(), BM_CopyFloor, c);
  }
  benchmark::RegisterBenchmark((std::string("NoEngineFrame/") + kFrameCases[1].name).c_str(),
                               BM_NoEngineFrame, kFrameCases[1]);
  // The device capture on: one case, the engine frame and the skipped one.
  benchmark::RegisterBenchmark((std::string("EngineFrameCaptured/") + kFrameCases[1].name).c_str(),
                               BM_EngineFrameCaptured, kFrameCases[1]);
  benchmark::RegisterBenchmark(
      (std::string("NoEngineFrameCaptured/") + kFrameCases[1].name).c_str(),
      BM_NoEngineFrameCaptured, kFrameCases[1]);
  benchmark::RegisterBenchmark("Memcpy1920x1080", BM_Memcpy);

  // Five repetitions unless the command line asks otherwise (a later flag wins).
  std::string repetitions = "--benchmark_repetitions=5";
  std::vector<char*> args = {argv[0], &repetitions[0]};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
