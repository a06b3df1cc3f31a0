#pragma once
// Block kernels of the rotations (RotateRGB.h), shared by RotateRGB.cpp and
// its vector variants (RotateRGB_<isa>.cpp). A quarter turn moves 8 x 8 pixel
// blocks with a strip transpose and the pixels outside the full blocks one
// at a time by the mapping; the half turn reverses the pixel sequence 8
// pixels at a time. Adding an instruction set: its declarations and registry
// entry here, and its file.
#include <cstddef>
#include <cstdint>

#include "imgproc/KernelRegistry.h"

namespace imgproc {

// Transposes a strip of 8 source rows and 8 * blocks pixels: pixel (x, r) of
// the strip, at src + r * srcStride + bytes * x, goes to dst + x * dstStride
// + bytes * r. A negative stride walks its rows upwards in memory.
using TransposeStripFn = void (*)(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                                  ptrdiff_t dstStride, int32_t blocks);
// Reverses 8 * groups 3-byte pixels: destination pixel i is source pixel
// 8 * groups - 1 - i.
using ReversePixelsFn = void (*)(const uint8_t* src, uint8_t* dst, ptrdiff_t groups);

// The block kernels of one instruction set.
struct RotateKernel {
  const char* name;
  uint32_t required;                // the CpuFlag bits it needs
  TransposeStripFn transposeStrip;  // 3-byte pixels
  ReversePixelsFn reversePixels;    // 3-byte pixels
  TransposeStripFn transposeStrip1;
  TransposeStripFn transposeStrip2;
};

void TransposeStrip3_C(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                       int32_t blocks);
void TransposeStrip2_C(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                       int32_t blocks);
void TransposeStrip1_C(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                       int32_t blocks);
void ReversePixels3_C(const uint8_t* src, uint8_t* dst, ptrdiff_t groups);
#if defined(__aarch64__)
void TransposeStrip3_NEON(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                          ptrdiff_t dstStride, int32_t blocks);
void TransposeStrip2_NEON(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                          ptrdiff_t dstStride, int32_t blocks);
void TransposeStrip1_NEON(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                          ptrdiff_t dstStride, int32_t blocks);
void ReversePixels3_NEON(const uint8_t* src, uint8_t* dst, ptrdiff_t groups);
#endif
#if defined(__x86_64__)
void TransposeStrip3_SSE41(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                           ptrdiff_t dstStride, int32_t blocks);
void TransposeStrip2_SSE41(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                           ptrdiff_t dstStride, int32_t blocks);
void TransposeStrip1_SSE41(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                           ptrdiff_t dstStride, int32_t blocks);
void ReversePixels3_SSE41(const uint8_t* src, uint8_t* dst, ptrdiff_t groups);
void TransposeStrip3_AVX2(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                          ptrdiff_t dstStride, int32_t blocks);
void ReversePixels3_AVX2(const uint8_t* src, uint8_t* dst, ptrdiff_t groups);
#endif

// Every kernel set built for this target, the scalar one first and the
// preferred one last.
static constexpr RotateKernel kRotateKernelList[] = {
    {"scalar", 0, TransposeStrip3_C, ReversePixels3_C, TransposeStrip1_C, TransposeStrip2_C},
#if defined(__aarch64__)
    {"neon", kCpuHasNEON, TransposeStrip3_NEON, ReversePixels3_NEON, TransposeStrip1_NEON,
     TransposeStrip2_NEON},
#endif
#if defined(__x86_64__)
    {"sse41", kCpuHasSSE41, TransposeStrip3_SSE41, ReversePixels3_SSE41, TransposeStrip1_SSE41,
     TransposeStrip2_SSE41},
    // The 1- and 2-byte transposes gain nothing from the wider registers.
    {"avx2", kCpuHasAVX2 | kCpuHasSSE41, TransposeStrip3_AVX2, ReversePixels3_AVX2,
     TransposeStrip1_SSE41, TransposeStrip2_SSE41},
#endif
};
KernelRegistry<RotateKernel> RotateKernels();

// The plain references: every pixel moved by the mapping, one at a time.
void Rotate90_C(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                int32_t width, int32_t height, uint32_t bytesPerPixel);
void Rotate270_C(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                 int32_t width, int32_t height, uint32_t bytesPerPixel);
void Rotate180_C(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);

// The rotations of a 3-byte image with the given kernels; the public
// functions call these with the preferred set.
void Rotate90With(const RotateKernel& kernels, const uint8_t* src, int64_t srcStride, uint8_t* dst,
                  int64_t dstStride, int32_t width, int32_t height);
void Rotate270With(const RotateKernel& kernels, const uint8_t* src, int64_t srcStride, uint8_t* dst,
                   int64_t dstStride, int32_t width, int32_t height);
void Rotate180With(const RotateKernel& kernels, const uint8_t* src, uint8_t* dst, int32_t width,
                   int32_t height);
// The quarter turns of 1- or 2-byte pixels with the given kernels.
void RotatePlane90With(const RotateKernel& kernels, uint32_t bytesPerPixel, const uint8_t* src,
                       int64_t srcStride, uint8_t* dst, int64_t dstStride, int32_t width,
                       int32_t height);
void RotatePlane270With(const RotateKernel& kernels, uint32_t bytesPerPixel, const uint8_t* src,
                        int64_t srcStride, uint8_t* dst, int64_t dstStride, int32_t width,
                        int32_t height);

}  // namespace imgproc
