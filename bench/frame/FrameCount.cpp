// Runs one step of the frame benchmark a given number of times, for
// instruction counts under qemu (tools/a64count), or reports memory:
//   frame_count STEP CASE N
//   frame_count memory CASE N    resident memory after Init and after N
//                                engine frames of CASE (one handle)
//   frame_count                  lists the steps and the cases
// The library's steps (engine, noengine and their .capture forms, on a
// handle with the device capture on) run with info logs on, into /dev/null;
// QXAA_BENCH_LOGS=0 switches them off, as for frame_bench. A .capture step
// prints the bytes the capture took to standard error.
// bench/frame/count-aarch64.sh runs every step of every case through
// a64count and prints the table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FrameCases.h"
#include "LibyuvChain.h"
#include "NullNN.h"
#include "imgproc/ColorConvert.h"
#include "imgproc/CropResize.h"
#include "imgproc/ModelInput.h"
#include "imgproc/RotateRGB.h"

namespace {

using framebench::FrameCase;

constexpr size_t kFrameBytes = size_t{1920} * 1080 * 3 / 2;
constexpr size_t kInputBytes = size_t{framebench::kInputWidth} * framebench::kInputHeight * 3;

// The engine's model input preparation on its own (the library's code,
// linked statically here), with the engine's normalisation.
struct Preparation {
  explicit Preparation(const FrameCase& c)
      : frame(framebench::RandomFrame(c, 1)),
        subject{frame.data(), c.width, c.height, {c.left, c.top, c.right, c.bottom}, c.angle, 1} {
    const framebench::Normalisation n = framebench::EngineNormalisation();
    format.width = framebench::kInputWidth;
    format.height = framebench::kInputHeight;
    for (int ch = 0; ch < 3; ++ch) {
      format.mean[ch] = n.mean[ch];
      format.std[ch] = n.std[ch];
    }
    format.rangeMin = n.rangeMin;
    format.rangeMax = n.rangeMax;
    format.pixelMax = 255.0f;
  }
  bool Run() {
    const imgproc::Workspace workspace{crop.data(), resized.data(), rgb.data(), rotated.data()};
    return imgproc::PrepareModelInput(subject, format, workspace, input.data(), false, false) == 0;
  }
  // The steps of the preparation one at a time, as the unfused chain of
  // kernels runs them (scale, convert, turn).
  bool Geometry(imgproc::InputGeometry* g) const {
    return imgproc::ComputeInputGeometry(subject, format.width, format.height, *g) == nullptr;
  }
  void Resize(const imgproc::InputGeometry& g) {
    const ptrdiff_t stride = subject.width;
    const uint8_t* luma = frame.data() + g.cropY * stride + g.cropX;
    const uint8_t* chroma =
        frame.data() + stride * subject.height + (g.cropY / 2) * stride + g.cropX;
    ResizeNV12Planes(resized.data(), g.resizeWidth, g.resizeHeight, g.resizeWidth, luma, chroma,
                     g.cropWidth, g.cropHeight, subject.width);
  }
  void Convert(const imgproc::InputGeometry& g) {
    cvtNV12ToRGBNormU8Padding(resized.data(), rgb.data(), g.resizeWidth, g.resizeHeight,
                              g.resizeWidth, g.resizeHeight, format.mean, format.std,
                              format.rangeMin, format.rangeMax - format.rangeMin, format.pixelMax,
                              0);
  }
  void Rotate(const imgproc::InputGeometry& g) {
    const int64_t stride = int64_t{g.resizeWidth} * 3;
    const int64_t uprightStride = int64_t{g.uprightWidth} * 3;
    if (subject.angle == 90) {
      RotateRGB90(rgb.data(), stride, rotated.data(), uprightStride, g.resizeWidth, g.resizeHeight,
                  3);
    } else if (subject.angle == 270) {
      RotateRGB270(rgb.data(), stride, rotated.data(), uprightStride, g.resizeWidth, g.resizeHeight,
                   3);
    } else if (subject.angle == 180) {
      RotateRGB180(rgb.data(), rotated.data(), g.resizeWidth, g.resizeHeight);
    }
  }
  std::vector<uint8_t> frame;
  imgproc::Frame subject;
  imgproc::InputFormat format{};
  std::vector<uint8_t> crop = std::vector<uint8_t>(imgproc::kNV12BufferSize);
  std::vector<uint8_t> resized = std::vector<uint8_t>(imgproc::kNV12BufferSize);
  std::vector<uint8_t> rgb = std::vector<uint8_t>(imgproc::kRGBBufferSize);
  std::vector<uint8_t> rotated = std::vector<uint8_t>(imgproc::kRGBBufferSize);
  std::vector<uint8_t> input = std::vector<uint8_t>(kInputBytes);
};

// N frames of the case on one handle, engine frames or frames the stride
// skips, with the device capture on or off; the handle is closed at the end
// either way, so a capture holds every record of the run.
int RunLibrary(const FrameCase& c, long n, bool engine, bool capture) {
  framebench::LibraryFrames library(framebench::LogsOffFromEnvironment(), "/dev/null");
  replay::Session* session = library.SessionFor(c, capture);
  if (session == nullptr) {
    std::fprintf(stderr, "%s\n", library.Error().c_str());
    return 1;
  }
  uint64_t t = engine ? framebench::kStride : 1;
  for (long i = 0; i < n; ++i) {
    if (library.Process(c, t, capture) != 0) return 1;
    t += engine ? framebench::kStride
                : ((t % framebench::kStride == framebench::kStride - 1) ? 2 : 1);
  }
  if (engine && QxaaNullNNRuns() != n) {
    std::fprintf(stderr, "the null NN adapter ran %lld times, not %ld\n",
                 static_cast<long long>(QxaaNullNNRuns()), n);
    return 1;
  }
  if (session->Deinit() != 0) return 1;
  const long bytes = library.CaptureBytes();
  if (capture) {
    if (bytes <= 0) {
      std::fprintf(stderr, "no capture written\n");
      return 1;
    }
    std::fprintf(stderr, "capture: %ld bytes for %ld frames\n", bytes, n);
  }
  return 0;
}

// The process's resident memory as the library is loaded, initialised and
// runs `n` frames (every third an engine frame) of one case on one handle.
// The caller's frame (made before Init) is taken out of the figures after it.
int ReportMemory(const FrameCase& c, long n) {
  const long atStart = framebench::ResidentKiB();
  framebench::LibraryFrames library(false, "/dev/null");
  const long loaded = framebench::ResidentKiB();
  if (library.SessionFor(c) == nullptr) {
    std::fprintf(stderr, "%s\n", library.Error().c_str());
    return 1;
  }
  const long frameKiB = static_cast<long>(static_cast<size_t>(c.width) * c.height * 3 / 2 / 1024);
  const long afterInit = framebench::ResidentKiB() - frameKiB;
  uint64_t t = 1;
  for (long i = 0; i < n; ++i) {
    if (library.Process(c, t++) != 0) return 1;
  }
  const long afterFrames = framebench::ResidentKiB() - frameKiB;
  std::printf(
      "resident KiB (%s): at start %ld, library loaded %ld (+%ld), after Init %ld (+%ld), "
      "after %ld frames %ld (+%ld more)\n",
      c.name, atStart, loaded, loaded - atStart, afterInit, afterInit - loaded, n, afterFrames,
      afterFrames - afterInit);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> steps = {
      "engine",  "noengine",    "engine.capture", "noengine.capture",
      "prepare", "resize",      "convert",        "rotate",
      "chain",   "chain.scale", "chain.convert",  "chain.normalise",
      "floor",   "memcpy",      "memory"};
  if (argc != 4) {
    for (const std::string& s : steps) std::printf("step %s\n", s.c_str());
    for (const FrameCase& c : framebench::kFrameCases) std::printf("case %s\n", c.name);
    return argc == 1 ? 0 : 2;
  }
  const std::string step = argv[1];
  const FrameCase* c = framebench::FindCase(argv[2]);
  const long n = std::strtol(argv[3], nullptr, 10);
  if (c == nullptr) {
    std::fprintf(stderr, "unknown case %s\n", argv[2]);
    return 2;
  }
  if (step == "engine" || step == "noengine" || step == "engine.capture" ||
      step == "noengine.capture") {
    return RunLibrary(*c, n, step.compare(0, 6, "engine") == 0,
                      step.find(".capture") != std::string::npos);
  }
  if (step == "memory") return ReportMemory(*c, n);
  if (step == "prepare") {
    Preparation p(*c);
    for (long i = 0; i < n; ++i) {
      if (!p.Run()) return 1;
    }
    return 0;
  }
  if (step == "resize" || step == "convert" || step == "rotate") {
    Preparation p(*c);
    imgproc::InputGeometry g{};
    if (!p.Geometry(&g)) return 1;
    p.Resize(g);
    p.Convert(g);
    for (long i = 0; i < n; ++i) {
      if (step == "resize") p.Resize(g);
      if (step == "convert") p.Convert(g);
      if (step == "rotate") p.Rotate(g);
    }
    return 0;
  }
  if (step == "memcpy") {
    std::vector<uint8_t> source(kFrameBytes, 77);
    std::vector<uint8_t> destination(kFrameBytes);
    for (long i = 0; i < n; ++i) {
      std::memcpy(destination.data(), source.data(), kFrameBytes);
      asm volatile("" : : "r"(destination.data()) : "memory");
    }
    return 0;
  }
  const std::vector<uint8_t> frame = framebench::RandomFrame(*c, 1);
  std::vector<uint8_t> input(kInputBytes);
  if (step == "floor") {
    framebench::CopyFloor floor(*c);
    for (long i = 0; i < n; ++i) floor.Run(frame.data(), input.data());
    return 0;
  }
  framebench::LibyuvChain chain(*c, framebench::EngineNormalisation());
  chain.Scale(frame.data());
  chain.RotateAndConvert(input.data());
  for (long i = 0; i < n; ++i) {
    if (step == "chain") {
      chain.Run(frame.data(), input.data());
    } else if (step == "chain.scale") {
      chain.Scale(frame.data());
    } else if (step == "chain.convert") {
      chain.RotateAndConvert(input.data());
    } else if (step == "chain.normalise") {
      chain.Normalise(input.data());
    } else {
      std::fprintf(stderr, "unknown step %s\n", step.c_str());
      return 2;
    }
    asm volatile("" : : "r"(input.data()) : "memory");
  }
  return 0;
}
