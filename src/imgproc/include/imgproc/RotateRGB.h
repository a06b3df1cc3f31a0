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

namespace rotatergb {

// The plain references: every pixel moved by the mapping, one at a time.
void Rotate90Reference(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                       int32_t width, int32_t height, uint32_t bytesPerPixel);
void Rotate270Reference(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
                        int32_t width, int32_t height, uint32_t bytesPerPixel);
void Rotate180Reference(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);

// The block kernels of one instruction set, for 3-byte pixels.
struct RotateKernels {
  const char* name;
  // Transposes a strip of 8 source rows and 8 * blocks pixels: pixel (x, r)
  // of the strip, at src + r * srcStride + 3 * x, goes to dst + x * dstStride
  // + 3 * r. A negative stride walks its rows upwards in memory.
  void (*transposeStrip)(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                         int32_t blocks);
  // Reverses 8 * groups pixels: destination pixel i is source pixel
  // 8 * groups - 1 - i.
  void (*reversePixels)(const uint8_t* src, uint8_t* dst, ptrdiff_t groups);
  // transposeStrip for 1-byte and for 2-byte pixels.
  void (*transposeStrip1)(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                          ptrdiff_t dstStride, int32_t blocks);
  void (*transposeStrip2)(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                          ptrdiff_t dstStride, int32_t blocks);
};

// The kernel sets this build holds and the running CPU supports, the
// preferred one first. None on targets without a SIMD path.
struct KernelList {
  const RotateKernels* items[3];
  int count;
};
KernelList AvailableKernels();

// The rotations of a 3-byte image with the given kernels; the public
// functions call these with the preferred set.
void Rotate90With(const RotateKernels& kernels, const uint8_t* src, int64_t srcStride, uint8_t* dst,
                  int64_t dstStride, int32_t width, int32_t height);
void Rotate270With(const RotateKernels& kernels, const uint8_t* src, int64_t srcStride,
                   uint8_t* dst, int64_t dstStride, int32_t width, int32_t height);
void Rotate180With(const RotateKernels& kernels, const uint8_t* src, uint8_t* dst, int32_t width,
                   int32_t height);
// The quarter turns of 1- or 2-byte pixels with the given kernels.
void RotatePlane90With(const RotateKernels& kernels, uint32_t bytesPerPixel, const uint8_t* src,
                       int64_t srcStride, uint8_t* dst, int64_t dstStride, int32_t width,
                       int32_t height);
void RotatePlane270With(const RotateKernels& kernels, uint32_t bytesPerPixel, const uint8_t* src,
                        int64_t srcStride, uint8_t* dst, int64_t dstStride, int32_t width,
                        int32_t height);

}  // namespace rotatergb
