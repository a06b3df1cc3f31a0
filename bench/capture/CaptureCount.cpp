// capture_writer_count frame|engine N: records N frames (without or with a
// model output) into a capture, for instruction counts under qemu
// (tools/a64count: the difference of two N gives one frame's count, flushes
// amortised, start-up cancelled).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CaptureBenchSupport.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "frame") != 0 && std::strcmp(argv[1], "engine") != 0)) {
    std::fprintf(stderr, "usage: capture_writer_count frame|engine N\n");
    return 2;
  }
  const bool engineFrame = std::strcmp(argv[1], "engine") == 0;
  const long frames = std::strtol(argv[2], nullptr, 10);
  capturebench::BenchCapture bench;
  if (!bench.Start()) return 1;
  capturebench::BenchFrame frame;
  for (long i = 0; i < frames; ++i) {
    if (frame.Record(bench.Writer(), engineFrame) != capture::CaptureStatus::kOk &&
        !bench.Start()) {
      return 1;
    }
  }
  return 0;
}
