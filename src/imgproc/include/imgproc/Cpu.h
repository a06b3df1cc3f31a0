#pragma once
// The instruction sets the image kernels may use on the running CPU, probed
// once per process. Every kernel family picks its variant by these flags, so
// all of them agree on what the CPU offers; tests and benchmarks mask flags
// off to run as an older CPU would.
#include <cstdint>

namespace imgproc {

enum CpuFlag : uint32_t {
  kCpuHasSSE41 = 1u << 0,
  kCpuHasAVX2 = 1u << 1,
  // AVX-512 F, BW, VL and VBMI together: the kernel files built for it are
  // compiled for all four, so the compiler may use any of them.
  kCpuHasAVX512VBMI = 1u << 2,
  kCpuHasNEON = 1u << 3,
};

// The flags of the running CPU, less those masked off.
uint32_t CpuFlags();

// True when the running CPU has every flag in `required` (0 always holds).
bool TestCpuFlags(uint32_t required);

// From now on CpuFlags() keeps only the flags in `mask`; returns the mask
// before. The default mask is all flags, or, in the benchmark build that
// measures an AVX2 machine, all but kCpuHasAVX512VBMI (the default is
// restored by MaskCpuFlags(kDefaultCpuMask)).
extern const uint32_t kDefaultCpuMask;
uint32_t MaskCpuFlags(uint32_t mask);

}  // namespace imgproc
