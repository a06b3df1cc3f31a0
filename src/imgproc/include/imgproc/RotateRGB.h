#pragma once
// Rotation of interleaved images by quarter and half turns. Pixel (x, y) of an
// image starts at byte y * stride + bytesPerPixel * x and is moved as a unit.
// The functions move bytes only: they allocate nothing, keep no state, write
// nothing but the destination pixels and may run on any thread. Source and
// destination must not overlap. Sizes of zero or less, and null images, move
// nothing.
//
// 3-byte pixels (the engine's RGB images) take the SIMD path of the target:
// the quarter turns move 8 x 8 pixel blocks with a kernel and the pixels
// outside the full blocks one at a time by the mapping; the half turn
// reverses the pixel sequence 8 pixels at a time, the last width * height
// mod 8 pixels one at a time. The quarter turns of 1- and 2-byte pixels (the
// luma and chroma planes of an NV12 image) take block kernels of their own
// the same way. Any other pixel size is moved one pixel at a time.
#include <cstddef>
#include <cstdint>

// Quarter turn clockwise: source pixel (x, y) of the width x height source
// becomes destination pixel (height - 1 - y, x); the destination is height
// pixels wide and width rows tall.
void RotateRGB90(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                 int32_t width, int32_t height, uint32_t bytesPerPixel);

// Quarter turn counter-clockwise: source pixel (x, y) becomes destination
// pixel (y, width - 1 - x).
void RotateRGB270(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                  int32_t width, int32_t height, uint32_t bytesPerPixel);

// Half turn of a packed 3-byte image (stride 3 * width for both): source
// pixel (x, y) becomes destination pixel (width - 1 - x, height - 1 - y).
void RotateRGB180(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);
