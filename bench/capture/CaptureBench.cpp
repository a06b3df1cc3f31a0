// What recording one frame costs the frame: BeginFrame, SetModelOutput on
// an engine frame (512 values) and EndFrame, with the flushes to a file in
// a temporary directory amortised over the frames. When the 64 MiB bound is
// reached the file is removed and a new one opened, outside the timing.
#include <benchmark/benchmark.h>

#include "CaptureBenchSupport.h"
#include "capture/CaptureWriter.h"

namespace {

using capturebench::kOutputValues;

void RecordFrames(benchmark::State& state, bool engineFrame) {
  capturebench::BenchCapture bench;
  if (!bench.Start()) {
    state.SkipWithError("cannot open a capture");
    return;
  }
  capturebench::BenchFrame frame;
  for (auto _ : state) {
    const capture::CaptureStatus status = frame.Record(bench.Writer(), engineFrame);
    if (status != capture::CaptureStatus::kOk) {
      state.PauseTiming();
      if (!bench.Start()) state.SkipWithError("cannot reopen a capture");
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations()) *
      static_cast<int64_t>(capture::FrameRecordSize(1, engineFrame ? kOutputValues : 0)));
}

void BM_CaptureFrame(benchmark::State& state) { RecordFrames(state, false); }
void BM_CaptureEngineFrame(benchmark::State& state) { RecordFrames(state, true); }

BENCHMARK(BM_CaptureFrame);
BENCHMARK(BM_CaptureEngineFrame);

}  // namespace

BENCHMARK_MAIN();
