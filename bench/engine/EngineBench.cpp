// The engine's per-frame work outside the model run.
//
// PreProcess of three frame and box cases onto a 224 x 224 model input,
// each against the fastest equivalent chain assembled from libyuv in the same
// run (bench/frame/LibyuvChain.h: NV12Scale of the box's rectangle in place,
// for a turned box NV12ToI420Rotate, NV12ToRAW or I420ToRAW straight into the
// input, one flat normalisation loop per row, the border zeroed; built -O3
// for the running machine). The chain's colour conversion differs in its
// coefficients, not in its work. The whole frame through the exported
// functions is bench/frame's.
//
// ClassifyFrame: the window append and, once the window is full, the
// average, norm, six dot products and thresholds on 512 values.
//
// At the end the program prints each case's time ratio chain / PreProcess,
// and the classification's time per frame. Info messages are off unless
// QXAA_PROPERTIES names another property file; the log goes to /dev/null
// unless QXAA_LOG_FILE says otherwise.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "LibyuvChain.h"
#include "engine/WindowClassifier.h"
#include "imgproc/ModelInput.h"
#include "records/ActionResult.h"

namespace {

constexpr int kInputWidth = 224;
constexpr int kInputHeight = 224;
constexpr float kInputMin = -2.0f;
constexpr float kInputMax = 2.5f;

struct FrameCase {
  const char* name;
  int width;
  int height;
  int left;
  int top;
  int right;
  int bottom;
  int angle;
};

const FrameCase kCases[] = {
    {"1280x720/box400x400", 1280, 720, 440, 160, 840, 560, 0},
    {"1920x1080/box640x480", 1920, 1080, 640, 300, 1280, 780, 0},
    {"1920x1080/box300x500/rot90", 1920, 1080, 810, 290, 1110, 790, 90},
};

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  std::mt19937 random(seed);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The input preparation with a workspace of its own, as the engine runs it.
struct BenchInput {
  imgproc::InputFormat format{kInputWidth,
                              kInputHeight,
                              {122.770935f, 116.746010f, 104.093735f},
                              {68.5005341f, 66.6321564f, 70.3231659f},
                              kInputMin,
                              kInputMax,
                              255.0f};
  std::vector<uint8_t> crop = std::vector<uint8_t>(imgproc::kNV12BufferSize);
  std::vector<uint8_t> resized = std::vector<uint8_t>(imgproc::kNV12BufferSize);
  std::vector<uint8_t> rgb = std::vector<uint8_t>(imgproc::kRGBBufferSize);
  std::vector<uint8_t> rotated = std::vector<uint8_t>(imgproc::kRGBBufferSize);
  imgproc::Workspace Workspace() {
    return imgproc::Workspace{crop.data(), resized.data(), rgb.data(), rotated.data()};
  }
};

void BM_PreProcess(benchmark::State& state, const FrameCase& c) {
  const std::vector<uint8_t> frame = RandomBytes(size_t(c.width) * c.height * 3 / 2, 1);
  BenchInput bench;
  const imgproc::Workspace workspace = bench.Workspace();
  const imgproc::Frame subject{frame.data(), c.width, c.height, {c.left, c.top, c.right, c.bottom},
                               c.angle,      1};
  std::vector<uint8_t> input(kInputWidth * kInputHeight * 3);
  for (auto _ : state) {
    const int32_t ret =
        imgproc::PrepareModelInput(subject, bench.format, workspace, input.data(), false, false);
    if (ret != 0) state.SkipWithError("PreProcess failed");
    benchmark::DoNotOptimize(input.data());
    benchmark::ClobberMemory();
  }
}

// The fastest libyuv chain for the same work (bench/frame/LibyuvChain.h,
// built -O3 for the machine it runs on).
void BM_LibyuvChain(benchmark::State& state, const FrameCase& c) {
  const std::vector<uint8_t> frame = RandomBytes(size_t(c.width) * c.height * 3 / 2, 1);
  const framebench::FrameCase chainCase{c.name, c.width, c.height, c.left,
                                        c.top,  c.right, c.bottom, c.angle};
  framebench::LibyuvChain chain(chainCase, framebench::EngineNormalisation());
  std::vector<uint8_t> input(kInputWidth * kInputHeight * 3);
  for (auto _ : state) {
    chain.Run(frame.data(), input.data());
    benchmark::DoNotOptimize(input.data());
    benchmark::ClobberMemory();
  }
}

void BM_ClassifyFrame(benchmark::State& state) {
  QXActAssessAlgo::ClassifierSettings settings;
  settings.windowSize = static_cast<int32_t>(state.range(0));
  QXActAssessAlgo::WindowClassifier classifier(settings);
  std::mt19937 random(3);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> output(QXActAssessAlgo::kFeatureDim);
  for (float& v : output) v = normal(random);
  float* features = classifier.TextFeatures();
  for (size_t i = 0; i < QXActAssessAlgo::WindowClassifier::kTextFeatureCount; ++i) {
    features[i] = normal(random) / 22.6f;
  }
  QXActAssessAlgo::ActionResult result{};
  int32_t frame = 0;
  for (auto _ : state) {
    classifier.AddFrame(output, ++frame, result);
    benchmark::DoNotOptimize(&result);
  }
}

// Prints the ratios once every benchmark has run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
        continue;
      }
      mSeconds[run.benchmark_name()] =
          run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nPreProcess against the libyuv chain (chain time / PreProcess time):\n");
    for (const FrameCase& c : kCases) {
      const double ours = Seconds(std::string("PreProcess/") + c.name);
      const double chain = Seconds(std::string("LibyuvChain/") + c.name);
      if (ours > 0.0 && chain > 0.0) {
        std::printf("  %-28s %6.2fx  (PreProcess %.1f us, chain %.1f us)\n", c.name, chain / ours,
                    ours * 1e6, chain * 1e6);
      }
    }
    const double reference = Seconds(std::string("PreProcess/") + kCases[0].name);
    for (const char* window : {"ClassifyFrame/window:1", "ClassifyFrame/window:3"}) {
      const double t = Seconds(window);
      if (t > 0.0 && reference > 0.0) {
        std::printf("  %-28s %6.3f us per frame, %.4f of PreProcess/%s\n", window, t * 1e6,
                    t / reference, kCases[0].name);
      }
    }
  }

 private:
  double Seconds(const std::string& name) const {
    const auto found = mSeconds.find(name);
    return found == mSeconds.end() ? 0.0 : found->second;
  }
  std::map<std::string, double> mSeconds;
};

std::string QuietProperties() {
  char path[] = "/tmp/qxaa-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::string();
  const char text[] = "vendor.camera.pxm.actionassess.logi.disable=1\n";
  const ssize_t written = write(fd, text, sizeof(text) - 1);
  close(fd);
  return written == static_cast<ssize_t>(sizeof(text) - 1) ? path : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  std::string properties;
  if (std::getenv("QXAA_PROPERTIES") == nullptr) {
    properties = QuietProperties();
    if (!properties.empty()) setenv("QXAA_PROPERTIES", properties.c_str(), 1);
  }
  if (std::getenv("QXAA_LOG_FILE") == nullptr) setenv("QXAA_LOG_FILE", "/dev/null", 1);

  for (const FrameCase& c : kCases) {
    benchmark::RegisterBenchmark((std::string("PreProcess/") + c.name).c_str(), BM_PreProcess, c);
    benchmark::RegisterBenchmark((std::string("LibyuvChain/") + c.name).c_str(), BM_LibyuvChain, c);
  }
  benchmark::RegisterBenchmark("ClassifyFrame", BM_ClassifyFrame)
      ->ArgName("window")
      ->Arg(1)
      ->Arg(3);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!properties.empty()) unlink(properties.c_str());
  return 0;
}
