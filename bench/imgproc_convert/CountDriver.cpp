// Runs one benchmark case a given number of times, for instruction counts:
//   tools/a64count/a64count.py delta --from 100 --to 200 --
//       build/<a64 build>/bench/imgproc_convert/imgproc_convert_count convert/ours/400x400 {n}
// (one command line).
// With no arguments, lists the case names.
#include <cstdio>
#include <cstdlib>

#include "ConvertCases.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    for (const std::string& name : convertbench::CaseNames()) std::printf("%s\n", name.c_str());
    return argc == 1 ? 0 : 2;
  }
  const std::unique_ptr<convertbench::Case> c = convertbench::MakeCase(argv[1]);
  if (!c) {
    std::fprintf(stderr, "unknown case %s\n", argv[1]);
    return 2;
  }
  const long repetitions = std::strtol(argv[2], nullptr, 10);
  for (long i = 0; i < repetitions; ++i) c->Run();
  return 0;
}
