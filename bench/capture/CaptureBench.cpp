// What recording one frame costs the frame: BeginFrame, SetModelOutput on
// an engine frame (512 values) and EndFrame, with the flushes to a file in
// a temporary directory amortised over the frames. When the 64 MiB bound is
// reached the file is removed and a new one opened, outside the timing.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture/CaptureWriter.h"

namespace {

constexpr uint32_t kOutputValues = 512;
constexpr uint64_t kBound = 64ull << 20;

class BenchCapture {
 public:
  BenchCapture() {
    char pattern[] = "/tmp/qxaa-capture-bench-XXXXXX";
    if (mkdtemp(pattern) != nullptr) directory_ = pattern;
    QXActAssessAlgo::TensorInfo output = {};
    std::strncpy(output.name, "output", sizeof output.name - 1);
    output.size = static_cast<int32_t>(kOutputValues);
    engine_.outputInfos.push_back(output);
  }
  ~BenchCapture() {
    Stop();
    if (!directory_.empty()) rmdir(directory_.c_str());
  }
  bool Start() {
    Stop();
    capture::CaptureIdentity identity;
    identity.pid = static_cast<uint32_t>(getpid());
    identity.handleSequence = ++sequence_;
    identity.libraryVersion = "bench";
    return writer_.Open(directory_.c_str(), identity, kBound, detection_, engine_, kOutputValues) ==
           capture::CaptureStatus::kOk;
  }
  void Stop() {
    writer_.Close();
    if (!writer_.Path().empty()) std::remove(writer_.Path().c_str());
  }
  capture::CaptureWriter& Writer() { return writer_; }

 private:
  std::string directory_;
  QXActAssessAlgo::DetectionSettings detection_;
  QXActAssessAlgo::EngineModelSettings engine_;
  capture::CaptureWriter writer_;
  uint32_t sequence_ = 0;
};

void RecordFrames(benchmark::State& state, bool engineFrame) {
  BenchCapture bench;
  if (!bench.Start()) {
    state.SkipWithError("cannot open a capture");
    return;
  }
  ActionAssessImage image = {};
  image.imgWidth = 1920;
  image.imgHeight = 1080;
  float gravity[3] = {0.0f, 9.8f, 0.0f};
  ActionAssessProcessParams params = {};
  params.img = &image;
  params.gSensor = gravity;
  params.objectNum = 1;
  params.objectInfo[0].right = 640;
  params.objectInfo[0].bottom = 720;
  params.bmID = -1;
  params.cls = -1;
  std::vector<float> output(kOutputValues, 0.25f);
  for (auto _ : state) {
    ++params.timeStamp;
    bench.Writer().BeginFrame(&params);
    if (engineFrame) bench.Writer().SetModelOutput(output.data(), output.size());
    const capture::CaptureStatus status = bench.Writer().EndFrame(&params, 0, 90);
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
