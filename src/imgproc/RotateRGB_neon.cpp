// NEON rotation kernels for 3-byte pixels. vld3 splits 8 pixels into their
// three channels; the transpose turns each channel's 8 x 8 byte matrix with
// byte, 16-bit and 32-bit transposition steps and vst3 interleaves the
// columns back into pixels. The reversal reverses each channel of 8 pixels.
#if defined(__aarch64__)
#include <arm_neon.h>

#include "imgproc/RotateRGB.h"

namespace rotatergb {
namespace {

constexpr int32_t kGroupBytes = 24;  // 8 pixels of 3 bytes

// Transposes the 8 x 8 byte matrix whose rows are m[0..7].
inline void Transpose8x8(uint8x8_t m[8]) {
  const uint8x8x2_t b01 = vtrn_u8(m[0], m[1]);
  const uint8x8x2_t b23 = vtrn_u8(m[2], m[3]);
  const uint8x8x2_t b45 = vtrn_u8(m[4], m[5]);
  const uint8x8x2_t b67 = vtrn_u8(m[6], m[7]);

  const uint16x4x2_t h02 =
      vtrn_u16(vreinterpret_u16_u8(b01.val[0]), vreinterpret_u16_u8(b23.val[0]));
  const uint16x4x2_t h13 =
      vtrn_u16(vreinterpret_u16_u8(b01.val[1]), vreinterpret_u16_u8(b23.val[1]));
  const uint16x4x2_t h46 =
      vtrn_u16(vreinterpret_u16_u8(b45.val[0]), vreinterpret_u16_u8(b67.val[0]));
  const uint16x4x2_t h57 =
      vtrn_u16(vreinterpret_u16_u8(b45.val[1]), vreinterpret_u16_u8(b67.val[1]));

  const uint32x2x2_t w04 =
      vtrn_u32(vreinterpret_u32_u16(h02.val[0]), vreinterpret_u32_u16(h46.val[0]));
  const uint32x2x2_t w15 =
      vtrn_u32(vreinterpret_u32_u16(h13.val[0]), vreinterpret_u32_u16(h57.val[0]));
  const uint32x2x2_t w26 =
      vtrn_u32(vreinterpret_u32_u16(h02.val[1]), vreinterpret_u32_u16(h46.val[1]));
  const uint32x2x2_t w37 =
      vtrn_u32(vreinterpret_u32_u16(h13.val[1]), vreinterpret_u32_u16(h57.val[1]));

  m[0] = vreinterpret_u8_u32(w04.val[0]);
  m[1] = vreinterpret_u8_u32(w15.val[0]);
  m[2] = vreinterpret_u8_u32(w26.val[0]);
  m[3] = vreinterpret_u8_u32(w37.val[0]);
  m[4] = vreinterpret_u8_u32(w04.val[1]);
  m[5] = vreinterpret_u8_u32(w15.val[1]);
  m[6] = vreinterpret_u8_u32(w26.val[1]);
  m[7] = vreinterpret_u8_u32(w37.val[1]);
}

void TransposeStripNeon(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                        int32_t blocks) {
  for (int32_t b = 0; b < blocks; ++b) {
    const uint8_t* block = src + b * kGroupBytes;
    uint8_t* out = dst + b * 8 * dstStride;
    uint8x8_t channel[3][8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
      const uint8x8x3_t row = vld3_u8(block + r * srcStride);
      channel[0][r] = row.val[0];
      channel[1][r] = row.val[1];
      channel[2][r] = row.val[2];
    }
    Transpose8x8(channel[0]);
    Transpose8x8(channel[1]);
    Transpose8x8(channel[2]);
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) {
      uint8x8x3_t column;
      column.val[0] = channel[0][c];
      column.val[1] = channel[1][c];
      column.val[2] = channel[2][c];
      vst3_u8(out + c * dstStride, column);
    }
  }
}

void ReverseRowNeon(const uint8_t* src, uint8_t* dst, int32_t groups) {
  for (int32_t g = 0; g < groups; ++g) {
    uint8x8x3_t pixels = vld3_u8(src + g * kGroupBytes);
    pixels.val[0] = vrev64_u8(pixels.val[0]);
    pixels.val[1] = vrev64_u8(pixels.val[1]);
    pixels.val[2] = vrev64_u8(pixels.val[2]);
    vst3_u8(dst + (groups - 1 - g) * kGroupBytes, pixels);
  }
}

}  // namespace

extern const RotateKernels kNeonKernels = {"neon", TransposeStripNeon, ReverseRowNeon};

}  // namespace rotatergb
#endif
