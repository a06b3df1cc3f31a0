#pragma once
// The variants of one kernel family, listed once: the scalar reference first,
// then the vector kernels from the least to the most preferred, each with the
// CPU flags it needs (a kernel struct has `name` and `required`). The frame
// functions run Preferred(); the tests and benchmarks walk the whole list.
#include <cstdint>

#include "imgproc/Cpu.h"

namespace imgproc {

template <typename Kernel>
class KernelRegistry {
 public:
  template <int32_t kCount>
  constexpr explicit KernelRegistry(const Kernel (&kernels)[kCount])
      : mKernels(kernels), mCount(kCount) {}

  const Kernel* begin() const { return mKernels; }
  const Kernel* end() const { return mKernels + mCount; }
  int32_t size() const { return mCount; }
  const Kernel& operator[](int32_t i) const { return mKernels[i]; }

  const Kernel& Reference() const { return mKernels[0]; }

  // The last kernel whose flags the running CPU has (see CpuFlags()).
  const Kernel& Preferred() const {
    for (int32_t i = mCount - 1; i > 0; --i) {
      if (TestCpuFlags(mKernels[i].required)) return mKernels[i];
    }
    return mKernels[0];
  }

 private:
  const Kernel* mKernels;
  int32_t mCount;
};

// True when the running CPU can run `kernel`.
template <typename Kernel>
bool IsSupported(const Kernel& kernel) {
  return TestCpuFlags(kernel.required);
}

}  // namespace imgproc
