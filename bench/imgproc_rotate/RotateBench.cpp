// Rotations of a 224 x 168 image of 3-byte pixels, every case of
// RotateCases.h in one run, so the figures can be compared as ratios: the
// optimised paths against the plain loops, the scalar reference and libyuv.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "RotateCases.h"

namespace {

void Measure(benchmark::State& state, const rotatebench::Case& c) {
  const std::vector<uint8_t> src = rotatebench::RandomImage(c.pixelBytes);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    c.run(src.data(), dst.data());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(rotatebench::kPixels));
}

}  // namespace

int main(int argc, char** argv) {
  // Equal work: every measured 3-byte case must give the reference's image.
  const std::string mismatch = rotatebench::FirstMismatch();
  if (!mismatch.empty()) {
    std::fprintf(stderr, "%s differs from the reference\n", mismatch.c_str());
    return 1;
  }
  static const std::vector<rotatebench::Case> cases = rotatebench::AllCases();
  for (const rotatebench::Case& c : cases) {
    benchmark::RegisterBenchmark(("BM_" + c.name).c_str(), Measure, c);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
