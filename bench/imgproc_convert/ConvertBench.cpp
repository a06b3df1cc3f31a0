// Resize and conversion timings; compare each "ours" line with the "libyuv"
// and "reference" lines of the same run and crop.
#include <benchmark/benchmark.h>

#include "ConvertCases.h"

int main(int argc, char** argv) {
  for (const std::string& name : convertbench::CaseNames()) {
    benchmark::RegisterBenchmark(name.c_str(), [name](benchmark::State& state) {
      const std::unique_ptr<convertbench::Case> c = convertbench::MakeCase(name);
      for (auto _ : state) {
        c->Run();
        benchmark::ClobberMemory();
      }
    });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
