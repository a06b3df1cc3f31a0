// The engine's per-frame work outside the model run.
//
// PreProcess of three frame and box cases onto a 224 x 224 model input,
// each against the fastest equivalent chain assembled from libyuv in the same
// run: NV12Scale of the box's rectangle in place (no crop copy), for a turned
// box NV12ToI420Rotate, then NV12ToRAW or I420ToRAW, then a plain
// normalisation loop that writes the centred image into the zeroed input.
// The chain's colour conversion differs in its coefficients, not in its work.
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

#include "engine/WindowClassifier.h"
#include "imgproc/ModelInput.h"
#include "records/ActionResult.h"

namespace {


constexpr int kInputWidth = 224;
constexpr int kInputHeight = 224;
constexpr float kInputMin = -2.0f;
constexpr float kInputMax = 2.5f;
constexpr float kMean[3] = {122.770935f, 116.746010f, 104.093735f};
constexpr float kStd[3] = {68.5005341f, 66.6321564f, 70.3231659f};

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
  const imgproc::Frame subject{
      frame.data(), c.width, c.height, {c.left, c.top, c.right, c.bottom}, c.angle, 1};
  std::vector<uint8_t> input(kInputWidth * kInputHeight * 3);
  for (auto _ : state) {
    const int32_t ret =
        imgproc::PrepareModelInput(subject, bench.format, workspace, input.data(), false);
    if (ret != 0) state.SkipWithError("PreProcess failed");
    benchmark::DoNotOptimize(input.data());
    benchmark::ClobberMemory();
  }
}

// The libyuv chain's buffers, allocated once.
struct ChainBuffers {
  std::vector<uint8_t> scaled = std::vector<uint8_t>(imgproc::kNV12BufferSize);
  std::vector<uint8_t> planar = std::vector<uint8_t>(imgproc::kNV12BufferSize);
  std::vector<uint8_t> rgb = std::vector<uint8_t>(imgproc::kRGBBufferSize);
};

void LibyuvChain(const FrameCase& c, const uint8_t* frame, ChainBuffers& b, uint8_t* input) {
  const int cropX = (c.left / 2) * 2;
  const int cropY = (c.top / 2) * 2;
  const int cropW = ((c.right - cropX) / 2) * 2;
  const int cropH = ((c.bottom - cropY) / 2) * 2;
  const float s = std::min(float(kInputWidth) / float(cropW), float(kInputHeight) / float(cropH));
  const int w = (int(s * float(cropW)) / 2) * 2;
  const int h = (int(s * float(cropH)) / 2) * 2;

  const uint8_t* y = frame + cropY * c.width + cropX;
  const uint8_t* uv = frame + c.width * c.height + (cropY / 2) * c.width + cropX;
  uint8_t* scaledY = b.scaled.data();
  uint8_t* scaledUV = scaledY + w * h;
  libyuv::NV12Scale(y, c.width, uv, c.width, cropW, cropH, scaledY, w, scaledUV, w, w, h,
                    libyuv::kFilterNone);
  int outW = w;
  int outH = h;
  if (c.angle == 0) {
    libyuv::NV12ToRAW(scaledY, w, scaledUV, w, b.rgb.data(), 3 * w, w, h);
  } else {
    const bool quarter = c.angle == 90 || c.angle == 270;
    if (quarter) std::swap(outW, outH);
    uint8_t* planeY = b.planar.data();
    uint8_t* planeU = planeY + outW * outH;
    uint8_t* planeV = planeU + (outW / 2) * (outH / 2);
    const libyuv::RotationMode mode = c.angle == 90    ? libyuv::kRotate90
                                      : c.angle == 180 ? libyuv::kRotate180
                                                       : libyuv::kRotate270;
    libyuv::NV12ToI420Rotate(scaledY, w, scaledUV, w, planeY, outW, planeU, outW / 2, planeV,
                             outW / 2, w, h, mode);
    libyuv::I420ToRAW(planeY, outW, planeU, outW / 2, planeV, outW / 2, b.rgb.data(), 3 * outW,
                      outW, outH);
  }

  // Plain normalisation into the zeroed input, centred and top-aligned.
  const float k = 255.0f / (kInputMax - kInputMin);
  float scale[3];
  float offset[3];
  for (int ch = 0; ch < 3; ++ch) {
    const float inv = 1.0f / kStd[ch];
    scale[ch] = k * inv;
    offset[ch] = k * ((inv * kMean[ch]) + kInputMin);
  }
  std::memset(input, 0, kInputWidth * kInputHeight * 3);
  const int padX = (kInputWidth - outW) / 2;
  const int x0 = std::max(padX, 0);
  const int x1 = std::min(padX + outW, kInputWidth);
  const int rows = std::min(outH, kInputHeight);
  for (int i = 0; i < rows; ++i) {
    const uint8_t* src = b.rgb.data() + 3 * (i * outW + (x0 - padX));
    uint8_t* dst = input + 3 * (i * kInputWidth + x0);
    for (int j = 0; j < 3 * (x1 - x0); ++j) {
      const int ch = j % 3;
      const float u = scale[ch] * static_cast<float>(src[j]) - offset[ch];
      const int q = static_cast<int>(u);
      dst[j] = static_cast<uint8_t>(q < 0 ? 0 : (q > 255 ? 255 : q));
    }
  }
}

void BM_LibyuvChain(benchmark::State& state, const FrameCase& c) {
  const std::vector<uint8_t> frame = RandomBytes(size_t(c.width) * c.height * 3 / 2, 1);
  ChainBuffers buffers;
  std::vector<uint8_t> input(kInputWidth * kInputHeight * 3);
  for (auto _ : state) {
    LibyuvChain(c, frame.data(), buffers, input.data());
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
