#pragma once
// What the capture benchmarks share: the frame they record (1920 x 1080,
// one box, gravity upright, a 512-value model output on engine frames) and
// a capture in a temporary directory, opened again whenever it fills.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture/CaptureWriter.h"

namespace capturebench {

constexpr uint32_t kOutputValues = 512;
constexpr uint64_t kBound = 64ull << 20;

// A capture of its own in a temporary directory; Start removes the last
// file and opens the next.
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
    capture::CaptureTextFeatures features;
    features.values = textFeatures_.data();
    features.categories = 6;
    features.dimension = 512;
    return writer_.Open(directory_.c_str(), identity, kBound, detection_, engine_, kOutputValues,
                        features) == capture::CaptureStatus::kOk;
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
  std::vector<float> textFeatures_ = std::vector<float>(6 * 512, 0.5f);
  capture::CaptureWriter writer_;
  uint32_t sequence_ = 0;
};

struct BenchFrame {
  ActionAssessImage image = {};
  float gravity[3] = {0.0f, 9.8f, 0.0f};
  ActionAssessProcessParams params = {};
  std::vector<float> output = std::vector<float>(kOutputValues, 0.25f);

  BenchFrame() {
    image.imgWidth = 1920;
    image.imgHeight = 1080;
    params.img = &image;
    params.gSensor = gravity;
    params.objectNum = 1;
    params.objectInfo[0].right = 640;
    params.objectInfo[0].bottom = 720;
    params.bmID = -1;
    params.cls = -1;
  }
  BenchFrame(const BenchFrame&) = delete;
  BenchFrame& operator=(const BenchFrame&) = delete;

  // Records the next frame: what a handle with capture on adds to a frame.
  capture::CaptureStatus Record(capture::CaptureWriter& writer, bool engineFrame) {
    ++params.timeStamp;
    writer.BeginFrame(&params);
    if (engineFrame) writer.SetModelOutput(output.data(), output.size());
    return writer.EndFrame(&params, 0, 90);
  }
};

}  // namespace capturebench
