// NEON rotation kernels for 3-byte pixels. vld3 splits 16 pixels of a strip
// row (two blocks side by side) into their three channels; the transpose
// turns each channel's two 8 x 8 byte matrices at once with byte, 16-bit and
// 32-bit transposition steps, and vst3 interleaves the 8 pixels of each
// block column back. The reversal reverses each channel of 16 pixels.
#if defined(__aarch64__)
#include <arm_neon.h>

#include <cstddef>

#include "imgproc/RotateRGB.h"

namespace rotatergb {
namespace {

constexpr int32_t kGroupBytes = 24;  // 8 pixels of 3 bytes

inline uint16x8_t AsU16(uint8x16_t v) { return vreinterpretq_u16_u8(v); }
inline uint32x4_t AsU32(uint16x8_t v) { return vreinterpretq_u32_u16(v); }
inline uint8x16_t AsU8(uint32x4_t v) { return vreinterpretq_u8_u32(v); }

// Transposes channel k of the rows m[0..7]: the low halves of the rows form
// one 8 x 8 byte matrix, the high halves another.
inline void Transpose8x8Pair(uint8x16x3_t m[8], int k) {
  const uint8x16_t b0 = vtrn1q_u8(m[0].val[k], m[1].val[k]);
  const uint8x16_t b1 = vtrn2q_u8(m[0].val[k], m[1].val[k]);
  const uint8x16_t b2 = vtrn1q_u8(m[2].val[k], m[3].val[k]);
  const uint8x16_t b3 = vtrn2q_u8(m[2].val[k], m[3].val[k]);
  const uint8x16_t b4 = vtrn1q_u8(m[4].val[k], m[5].val[k]);
  const uint8x16_t b5 = vtrn2q_u8(m[4].val[k], m[5].val[k]);
  const uint8x16_t b6 = vtrn1q_u8(m[6].val[k], m[7].val[k]);
  const uint8x16_t b7 = vtrn2q_u8(m[6].val[k], m[7].val[k]);

  const uint16x8_t h0 = vtrn1q_u16(AsU16(b0), AsU16(b2));
  const uint16x8_t h2 = vtrn2q_u16(AsU16(b0), AsU16(b2));
  const uint16x8_t h1 = vtrn1q_u16(AsU16(b1), AsU16(b3));
  const uint16x8_t h3 = vtrn2q_u16(AsU16(b1), AsU16(b3));
  const uint16x8_t h4 = vtrn1q_u16(AsU16(b4), AsU16(b6));
  const uint16x8_t h6 = vtrn2q_u16(AsU16(b4), AsU16(b6));
  const uint16x8_t h5 = vtrn1q_u16(AsU16(b5), AsU16(b7));
  const uint16x8_t h7 = vtrn2q_u16(AsU16(b5), AsU16(b7));

  m[0].val[k] = AsU8(vtrn1q_u32(AsU32(h0), AsU32(h4)));
  m[4].val[k] = AsU8(vtrn2q_u32(AsU32(h0), AsU32(h4)));
  m[1].val[k] = AsU8(vtrn1q_u32(AsU32(h1), AsU32(h5)));
  m[5].val[k] = AsU8(vtrn2q_u32(AsU32(h1), AsU32(h5)));
  m[2].val[k] = AsU8(vtrn1q_u32(AsU32(h2), AsU32(h6)));
  m[6].val[k] = AsU8(vtrn2q_u32(AsU32(h2), AsU32(h6)));
  m[3].val[k] = AsU8(vtrn1q_u32(AsU32(h3), AsU32(h7)));
  m[7].val[k] = AsU8(vtrn2q_u32(AsU32(h3), AsU32(h7)));
}

// Two blocks side by side (16 pixels of each strip row), or with kPair
// false one block in both halves. After the transpose, m[c] holds column c
// of the first block in its low halves and of the second in its high halves.
template <bool kPair>
inline __attribute__((always_inline)) void TransposeBlocks(const uint8_t* src, ptrdiff_t srcStride,
                                                           uint8_t* dst, ptrdiff_t dstStride) {
  uint8x16x3_t m[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    if (kPair) {
      m[r] = vld3q_u8(src + r * srcStride);
    } else {
      const uint8x8x3_t pixels = vld3_u8(src + r * srcStride);
      for (int k = 0; k < 3; ++k) m[r].val[k] = vcombine_u8(pixels.val[k], pixels.val[k]);
    }
  }
  Transpose8x8Pair(m, 0);
  Transpose8x8Pair(m, 1);
  Transpose8x8Pair(m, 2);
#pragma GCC unroll 8
  for (int c = 0; c < 8; ++c) {
    uint8x8x3_t column;
    for (int k = 0; k < 3; ++k) column.val[k] = vget_low_u8(m[c].val[k]);
    vst3_u8(dst + c * dstStride, column);
    if (kPair) {
      for (int k = 0; k < 3; ++k) column.val[k] = vget_high_u8(m[c].val[k]);
      vst3_u8(dst + (8 + c) * dstStride, column);
    }
  }
}

void TransposeStripNeon(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                        int32_t blocks) {
  int32_t b = 0;
  for (; b + 2 <= blocks; b += 2) {
    TransposeBlocks<true>(src + ptrdiff_t{b} * kGroupBytes, srcStride,
                          dst + ptrdiff_t{b} * 8 * dstStride, dstStride);
  }
  if (b < blocks) {
    TransposeBlocks<false>(src + ptrdiff_t{b} * kGroupBytes, srcStride,
                           dst + ptrdiff_t{b} * 8 * dstStride, dstStride);
  }
}

// Reverses 16 pixels at *in, each channel by one table lookup, into the 16
// pixels before *out; moves both pointers on.
inline void Reverse16(const uint8_t** in, uint8_t** out, uint8x16_t reversed) {
  uint8x16x3_t pixels = vld3q_u8(*in);
  *in += ptrdiff_t{2} * kGroupBytes;
  for (int k = 0; k < 3; ++k) pixels.val[k] = vqtbl1q_u8(pixels.val[k], reversed);
  *out -= ptrdiff_t{2} * kGroupBytes;
  vst3q_u8(*out, pixels);
}

// 128 pixels per step, then 16 at a time and a last 8.
void ReversePixelsNeon(const uint8_t* src, uint8_t* dst, ptrdiff_t groups) {
  static const uint8_t kReversed[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  const uint8x16_t reversed = vld1q_u8(kReversed);
  const uint8_t* in = src;
  uint8_t* out = dst + groups * kGroupBytes;
  ptrdiff_t left = groups;
  for (; left >= 16; left -= 16) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) Reverse16(&in, &out, reversed);
  }
  for (; left >= 2; left -= 2) Reverse16(&in, &out, reversed);
  if (left > 0) {
    uint8x8x3_t pixels = vld3_u8(in);
    for (int k = 0; k < 3; ++k) pixels.val[k] = vrev64_u8(pixels.val[k]);
    vst3_u8(dst, pixels);
  }
}

}  // namespace

extern const RotateKernels kNeonKernels = {"neon", TransposeStripNeon, ReversePixelsNeon};

}  // namespace rotatergb
#endif
