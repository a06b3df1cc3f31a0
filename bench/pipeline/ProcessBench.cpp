// Cost of one ActionAssessAlgoProcess call on a 1920 x 1080 NV12 frame with
// one subject, through the built libQxActionAssessment.so: a frame the
// stride skips (no engine run) and a frame the engine runs on (crop, scale,
// conversion, rotation, model, classification). The floor is a bare copy
// of the frame; the stand-in model's own arithmetic is measured apart, so
// it can be taken out of the engine frame's figure, and so is the host
// stand-in's property lookup, which every call makes for the bypass switch
// (a file read on a host, a shared-memory lookup on a device).
//
// The library runs in a temporary sysroot with the demo configuration (a
// 64 x 64 model input). Info messages are switched off
// (vendor.camera.pxm.actionassess.logi.disable) so the figures hold the
// library's work, not the host log file's; QXAA_BENCH_LOGS=1 keeps them.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LibraryApi.h"
#include "Replay.h"
#include "formats/QxnnModel.h"
#if QXAA_BENCH_HOST_PROPERTIES
#include "platform/SystemProperties.h"
#endif

namespace {

constexpr size_t kFrameBytes =
    static_cast<size_t>(replay::kDemoWidth) * replay::kDemoHeight * 3 / 2;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// The loaded library with one open handle, shared by the benchmarks.
class Pipeline {
 public:
  static Pipeline& Get() {
    static Pipeline pipeline;
    return pipeline;
  }
  ~Pipeline() {
    if (mSession) mSession->Deinit();
    delete mSession;
    if (!mRoot.empty()) nftw(mRoot.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  bool Ready() const { return mSession != nullptr && mSession->Open(); }
  const std::string& Error() const { return mError; }

  replay::FrameResult Process(uint64_t timeStamp) {
    mFrame.timeStamp = timeStamp;
    return mSession->Process(mFrame, mPixels.data(), replay::kDemoWidth, replay::kDemoHeight);
  }

 private:
  Pipeline() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/qxaa-bench-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      mError = "cannot create a temporary directory";
      return;
    }
    mRoot = pattern;
    if (!replay::WriteDemoSysroot(mRoot, mSettings, &mError)) return;
    const std::string properties = mRoot + "/properties.txt";
    FILE* out = std::fopen(properties.c_str(), "w");
    if (out != nullptr) {
      const char* logs = std::getenv("QXAA_BENCH_LOGS");
      if (logs == nullptr || logs[0] != '1') {
        std::fputs("vendor.camera.pxm.actionassess.logi.disable=1\n", out);
      }
      std::fclose(out);
    }
    setenv("QXAA_SYSROOT", mRoot.c_str(), 1);
    setenv("QXAA_PROPERTIES", properties.c_str(), 1);
    setenv("QXAA_LOG_FILE", "/dev/null", 1);
    if (!replay::LoadLibraryApi(QXAA_BENCH_LIBRARY, &mApi, &mError)) return;
    // The background grey level: scored, but never a candidate.
    replay::FillGreyNv12(replay::LumaForScore(mSettings, 0.6), replay::kDemoWidth,
                         replay::kDemoHeight, &mPixels);
    mFrame.boxes.push_back({896, 476, 1024, 604, 2});
    mSession = new replay::Session(mApi);
    if (mSession->Init() != 0) mError = "ActionAssessAlgoInit failed";
  }

  replay::DemoSettings mSettings;
  std::string mRoot;
  std::string mError;
  replay::LibraryApi mApi;
  replay::Session* mSession = nullptr;
  replay::FrameSpec mFrame;
  std::vector<uint8_t> mPixels;
};

void BM_CopyFrame(benchmark::State& state) {
  std::vector<uint8_t> source(kFrameBytes, 77);
  std::vector<uint8_t> destination(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), kFrameBytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_CopyFrame);

// Frames 1, 2, 4, 5, ...: never a multiple of the stride 3.
void BM_ProcessSkippedFrame(benchmark::State& state) {
  Pipeline& pipeline = Pipeline::Get();
  if (!pipeline.Ready()) {
    state.SkipWithError(pipeline.Error().c_str());
    return;
  }
  uint64_t t = 1;
  for (auto _ : state) {
    const replay::FrameResult result = pipeline.Process(t);
    benchmark::DoNotOptimize(result.bmID);
    t += (t % 3 == 2) ? 2 : 1;
  }
}
BENCHMARK(BM_ProcessSkippedFrame);

// Frames 3, 6, 9, ...: the engine runs on every one.
void BM_ProcessEngineFrame(benchmark::State& state) {
  Pipeline& pipeline = Pipeline::Get();
  if (!pipeline.Ready()) {
    state.SkipWithError(pipeline.Error().c_str());
    return;
  }
  uint64_t t = 3;
  for (auto _ : state) {
    const replay::FrameResult result = pipeline.Process(t);
    if (result.rc != 0) state.SkipWithError("ActionAssessAlgoProcess failed");
    t += 3;
  }
}
BENCHMARK(BM_ProcessEngineFrame);

// The stand-in model's own arithmetic on one 64 x 64 input, as the host NN
// adapter evaluates it: part of the engine frame above, not the library's.
void BM_StandInModelRun(benchmark::State& state) {
  replay::DemoSettings settings;
  const qxnn::Model model = qxnn::GreyRecipeModel(settings.recipe, 64, 64);
  std::vector<uint8_t> input(model.InputBytes(), 120);
  for (auto _ : state) {
    std::vector<double> outputs = qxnn::Evaluate(model, input.data());
    benchmark::DoNotOptimize(outputs.data());
  }
}
BENCHMARK(BM_StandInModelRun);

#if QXAA_BENCH_HOST_PROPERTIES
// One lookup of the bypass property through the host stand-in (the same
// code the library links), with the benchmark's property file.
void BM_HostPropertyLookup(benchmark::State& state) {
  Pipeline::Get();  // sets QXAA_PROPERTIES
  char value[platform::kPropertyValueMax];
  for (auto _ : state) {
    benchmark::DoNotOptimize(__system_property_get("vendor.camera.pxm.actionassess.bypass", value));
  }
}
BENCHMARK(BM_HostPropertyLookup);
#endif

}  // namespace

BENCHMARK_MAIN();
