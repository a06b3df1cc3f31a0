#pragma once
// Row kernels of the table-driven NV12 resize, shared by CropResize.cpp and
// its vector variants (CropResize_<isa>.cpp). Adding an instruction set: its
// declaration and registry entry here, and its file.
//
// A destination row is rebuilt from one source row by a byte gather. The
// row's column table is turned once per call into blocks of 16 destination
// bytes: block b takes srcRow[base[b] + rel[16 * b + i]] for i = 0 .. 15,
// where every rel is below 16 * loads and 1 <= loads <= kMaxGatherLoads. The
// kernel may read srcRow[base[b] .. base[b] + 16 * loads - 1], which the
// caller keeps inside the source row.
#include <cstdint>

#include "imgproc/KernelRegistry.h"

namespace imgproc {

constexpr int32_t kGatherBlockBytes = 16;
constexpr int32_t kMaxGatherLoads = 4;

// Gathers `blocks` blocks that each draw on kLoads source loads; one kernel
// per load count 1 .. kMaxGatherLoads.
using GatherBlocksFn = void (*)(const uint8_t* srcRow, uint8_t* dstRow, const int32_t* base,
                                const uint8_t* rel, int32_t blocks);

struct GatherKernel {
  const char* name;
  uint32_t required;  // the CpuFlag bits it needs
  // Indexed by the load count less one; null for the plain table walk,
  // which moves every sample on its own.
  GatherBlocksFn blocks[kMaxGatherLoads];
};

// The kernels, one template over the load count per instruction set; the
// kernel files instantiate every count.
#if defined(__aarch64__)
template <int32_t kLoads>
void GatherBlocks_NEON(const uint8_t* srcRow, uint8_t* dstRow, const int32_t* base,
                       const uint8_t* rel, int32_t blocks);
#endif
#if defined(__x86_64__)
template <int32_t kLoads>
void GatherBlocks_SSE41(const uint8_t* srcRow, uint8_t* dstRow, const int32_t* base,
                        const uint8_t* rel, int32_t blocks);
template <int32_t kLoads>
void GatherBlocks_AVX512VBMI(const uint8_t* srcRow, uint8_t* dstRow, const int32_t* base,
                             const uint8_t* rel, int32_t blocks);
#endif

// Every load count of a kernel, in the kernel's own file (the argument is a
// template's name, which takes no parentheses).
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QXAA_GATHER_BLOCKS_INSTANCE(kernel, loads)                                         \
  template void kernel<loads>(const uint8_t* srcRow, uint8_t* dstRow, const int32_t* base, \
                              const uint8_t* rel, int32_t blocks)
#define QXAA_GATHER_BLOCKS_INSTANCES(kernel) \
  QXAA_GATHER_BLOCKS_INSTANCE(kernel, 1);    \
  QXAA_GATHER_BLOCKS_INSTANCE(kernel, 2);    \
  QXAA_GATHER_BLOCKS_INSTANCE(kernel, 3);    \
  QXAA_GATHER_BLOCKS_INSTANCE(kernel, 4)
// NOLINTEND(bugprone-macro-parentheses)

// Every variant built for this target, the plain table walk first and the
// preferred one last.
static constexpr GatherKernel kGatherKernelList[] = {
    {"table", 0, {nullptr, nullptr, nullptr, nullptr}},
#if defined(__aarch64__)
    {"neon",
     kCpuHasNEON,
     {GatherBlocks_NEON<1>, GatherBlocks_NEON<2>, GatherBlocks_NEON<3>, GatherBlocks_NEON<4>}},
#endif
#if defined(__x86_64__)
    {"sse41",
     kCpuHasSSE41,
     {GatherBlocks_SSE41<1>, GatherBlocks_SSE41<2>, GatherBlocks_SSE41<3>, GatherBlocks_SSE41<4>}},
    {"avx512vbmi",
     kCpuHasAVX512VBMI,
     {GatherBlocks_AVX512VBMI<1>, GatherBlocks_AVX512VBMI<2>, GatherBlocks_AVX512VBMI<3>,
      GatherBlocks_AVX512VBMI<4>}},
#endif
};
KernelRegistry<GatherKernel> GatherKernels();

// ResizeNV12Planes one destination row pair at a time, without the image:
// for each pair p the two luma rows 2p and 2p + 1 and chroma row p are
// gathered into `scratch` (3 * dstW bytes) and handed to `sink`, which may
// return false to stop. False without a call for sizes below 2 or a width
// above kMaxRowPairWidth; false too when the sink stopped.
constexpr int32_t kMaxRowPairWidth = 2048;
using RowPairSink = bool (*)(void* context, int32_t pair, const uint8_t* luma0,
                             const uint8_t* luma1, const uint8_t* chroma);
bool ResizeNV12RowPairs(int32_t dstW, int32_t dstH, const uint8_t* srcY, const uint8_t* srcUV,
                        int32_t srcW, int32_t srcH, int32_t srcStride, uint8_t* scratch,
                        RowPairSink sink, void* context);

// ResizeNV12 with the given kernel.
int32_t ResizeNV12With(const GatherKernel& kernel, uint8_t* dst, const uint8_t* src, int32_t dstW,
                       int32_t dstH, int32_t dstStride, int32_t srcW, int32_t srcH,
                       int32_t srcStride);

}  // namespace imgproc
