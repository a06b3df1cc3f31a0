#pragma once
// Row kernels of the table-driven NV12 resize, shared by CropResize.cpp and
// its vector variants (CropResize_neon.cpp, CropResize_sse41.cpp).
//
// A destination row is rebuilt from one source row by a byte gather. The
// row's column table is turned once per call into blocks of 16 destination
// bytes: block b takes srcRow[base[b] + rel[16 * b + i]] for i = 0 .. 15,
// where every rel is below 16 * loads and 1 <= loads <= kMaxGatherLoads. The
// kernel may read srcRow[base[b] .. base[b] + 16 * loads - 1], which the
// caller keeps inside the source row.
#include <cstdint>

namespace imgproc {

constexpr int32_t kGatherBlockBytes = 16;
constexpr int32_t kMaxGatherLoads = 4;

using GatherBlocksFn = void (*)(const uint8_t* srcRow, uint8_t* dstRow, const int32_t* base,
                                const uint8_t* rel, int32_t blocks, int32_t loads);

struct GatherKernel {
  const char* name;
  bool (*supported)();
  // Null for the plain table walk, which moves every sample on its own.
  GatherBlocksFn blocks;
};

#if defined(__aarch64__)
void GatherBlocks_NEON(const uint8_t* srcRow, uint8_t* dstRow, const int32_t* base,
                       const uint8_t* rel, int32_t blocks, int32_t loads);
#endif
#if defined(__x86_64__)
void GatherBlocks_SSE41(const uint8_t* srcRow, uint8_t* dstRow, const int32_t* base,
                        const uint8_t* rel, int32_t blocks, int32_t loads);
void GatherBlocks_AVX512VBMI(const uint8_t* srcRow, uint8_t* dstRow, const int32_t* base,
                             const uint8_t* rel, int32_t blocks, int32_t loads);
#endif

// Every variant built for this target, the plain table walk first and the
// preferred one last; entries whose supported() is false cannot run here.
const GatherKernel* GatherKernels(int32_t* count);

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
