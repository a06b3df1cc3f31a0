#pragma once
// NV12 crop and nearest-neighbour resize (log module tag "ImgProcessUtils").
//
// An NV12 image of W x H (both even) with row stride S is one buffer of
// S * H * 3 / 2 bytes: H luma rows of W bytes, then H / 2 chroma rows of W / 2
// interleaved U, V pairs. Both functions work on caller-owned buffers,
// allocate nothing and keep no state.
#include <cstdint>

// Cuts the dstW x dstH rectangle at (left, top) out of a srcW x srcH frame
// (stride srcW) into dst (stride dstW). The caller passes an even origin and
// a rectangle inside the frame. Returns 0, or -1 for a null buffer, an odd
// destination size, a destination larger than the source or a failed row copy.
int32_t CropYUV(const uint8_t* src, uint8_t* dst, int32_t left, int32_t top, int32_t srcW,
                int32_t srcH, int32_t dstW, int32_t dstH);

// Scales a srcW x srcH NV12 image (stride srcStride) to dstW x dstH (stride
// dstStride) by nearest-neighbour sampling at single-precision positions.
// The chroma plane is written only when dstW and dstH are at least 2.
// Always returns 0.
int32_t ResizeNV12(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t dstH, int32_t dstStride,
                   int32_t srcW, int32_t srcH, int32_t srcStride);

// ResizeNV12 of a source whose chroma plane does not follow its luma rows:
// srcW x srcH luma samples at srcY and srcW / 2 x srcH / 2 chroma pairs at
// srcUV, both planes with row stride srcStride (a rectangle of a larger frame,
// scaled without being cut out first). The destination is as for ResizeNV12.
// Always returns 0.
int32_t ResizeNV12Planes(uint8_t* dst, int32_t dstW, int32_t dstH, int32_t dstStride,
                         const uint8_t* srcY, const uint8_t* srcUV, int32_t srcW, int32_t srcH,
                         int32_t srcStride);

// The plain per-sample form of ResizeNV12, kept as the reference that the
// table-driven path is held against.
int32_t ResizeNV12_C(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t dstH,
                     int32_t dstStride, int32_t srcW, int32_t srcH, int32_t srcStride);
