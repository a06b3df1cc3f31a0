#include "imgproc/Cpu.h"

#include <atomic>

namespace imgproc {

#if QXAA_KERNELS_UP_TO_AVX2
// A benchmark build measuring an AVX2 machine.
const uint32_t kDefaultCpuMask = ~uint32_t{kCpuHasAVX512VBMI};
#else
const uint32_t kDefaultCpuMask = ~uint32_t{0};
#endif

namespace {

// Set in the probed flags once they are known, so that a CPU without any of
// the flags is probed only once as well.
constexpr uint32_t kProbed = 1u << 31;

uint32_t Probe() {
  uint32_t flags = kProbed;
#if defined(__aarch64__)
  flags |= kCpuHasNEON;  // part of every AArch64 CPU
#endif
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse4.1")) flags |= kCpuHasSSE41;
  if (__builtin_cpu_supports("avx2")) flags |= kCpuHasAVX2;
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi")) {
    flags |= kCpuHasAVX512VBMI;
  }
#endif
  return flags;
}

// Plain atomics, set up before any code runs: threads that probe at the same
// time store the same value. (No thread-local storage and no once-flag: a
// library loaded with dlopen must not allocate on a thread's first use.)
std::atomic<uint32_t> gProbedFlags{0};
std::atomic<uint32_t> gCpuMask{kDefaultCpuMask};

}  // namespace

uint32_t CpuFlags() {
  uint32_t flags = gProbedFlags.load(std::memory_order_relaxed);
  if (flags == 0) {
    flags = Probe();
    gProbedFlags.store(flags, std::memory_order_relaxed);
  }
  return flags & ~kProbed & gCpuMask.load(std::memory_order_relaxed);
}

bool TestCpuFlags(uint32_t required) { return (CpuFlags() & required) == required; }

uint32_t MaskCpuFlags(uint32_t mask) { return gCpuMask.exchange(mask, std::memory_order_relaxed); }

}  // namespace imgproc
