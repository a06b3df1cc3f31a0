// Runs one rotation case a given number of times, for instruction counts
// under qemu (one command line):
//   tools/a64count/a64count.py delta --from 100 --to 300 --
//       build/<a64 build>/bench/imgproc_rotate/imgproc_rotate_count kernels_neon/90 {n}
// With no arguments, lists the case names.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "RotateCases.h"

int main(int argc, char** argv) {
  const std::vector<rotatebench::Case> cases = rotatebench::AllCases();
  if (argc != 3) {
    for (const rotatebench::Case& c : cases) std::printf("%s\n", c.name.c_str());
    return argc == 1 ? 0 : 2;
  }
  for (const rotatebench::Case& c : cases) {
    if (c.name != argv[1]) continue;
    const std::vector<uint8_t> src = rotatebench::RandomImage(c.pixelBytes);
    std::vector<uint8_t> dst(src.size());
    const long repetitions = std::strtol(argv[2], nullptr, 10);
    for (long i = 0; i < repetitions; ++i) c.run(src.data(), dst.data());
    return 0;
  }
  std::fprintf(stderr, "unknown case %s\n", argv[1]);
  return 2;
}
