// NEON rotation kernels for 3-byte pixels. vld3 splits 16 pixels of a strip
// row (two blocks side by side) into their three channels; the transpose
// turns each channel's two 8 x 8 byte matrices at once with byte, 16-bit and
// 32-bit transposition steps, and vst3 interleaves the 8 pixels of each
// block column back. The reversal reverses each channel of 16 pixels.
#if defined(__aarch64__)
#include <arm_neon.h>

#include <cstddef>

#include "imgproc/RotateKernels.h"

namespace imgproc {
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

}  // namespace

void TransposeStrip3_NEON(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                          ptrdiff_t dstStride, int32_t blocks) {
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

namespace {

// Reverses 16 pixels at *in, each channel by one table lookup, into the 16
// pixels before *out; moves both pointers on.
inline void Reverse16(const uint8_t** in, uint8_t** out, uint8x16_t reversed) {
  uint8x16x3_t pixels = vld3q_u8(*in);
  *in += ptrdiff_t{2} * kGroupBytes;
  for (int k = 0; k < 3; ++k) pixels.val[k] = vqtbl1q_u8(pixels.val[k], reversed);
  *out -= ptrdiff_t{2} * kGroupBytes;
  vst3q_u8(*out, pixels);
}

}  // namespace

// 128 pixels per step, then 16 at a time and a last 8.
void ReversePixels3_NEON(const uint8_t* src, uint8_t* dst, ptrdiff_t groups) {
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

// 8 x 8 blocks of 1-byte pixels: transposes of 8-, 16- and 32-bit pairs
// leave column c of the block in one 64-bit register.
void TransposeStrip1_NEON(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                          ptrdiff_t dstStride, int32_t blocks) {
  for (int32_t b = 0; b < blocks; ++b) {
    const uint8_t* block = src + ptrdiff_t{8} * b;
    uint8x8_t r[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) r[i] = vld1_u8(block + i * srcStride);
    const uint8x8x2_t p0 = vtrn_u8(r[0], r[1]);
    const uint8x8x2_t p1 = vtrn_u8(r[2], r[3]);
    const uint8x8x2_t p2 = vtrn_u8(r[4], r[5]);
    const uint8x8x2_t p3 = vtrn_u8(r[6], r[7]);
    // Columns 0 and 4 | 2 and 6 of rows 0..3, then the odd columns.
    const uint16x4x2_t q0 =
        vtrn_u16(vreinterpret_u16_u8(p0.val[0]), vreinterpret_u16_u8(p1.val[0]));
    const uint16x4x2_t q1 =
        vtrn_u16(vreinterpret_u16_u8(p0.val[1]), vreinterpret_u16_u8(p1.val[1]));
    const uint16x4x2_t q2 =
        vtrn_u16(vreinterpret_u16_u8(p2.val[0]), vreinterpret_u16_u8(p3.val[0]));
    const uint16x4x2_t q3 =
        vtrn_u16(vreinterpret_u16_u8(p2.val[1]), vreinterpret_u16_u8(p3.val[1]));
    const uint32x2x2_t s0 =
        vtrn_u32(vreinterpret_u32_u16(q0.val[0]), vreinterpret_u32_u16(q2.val[0]));  // 0, 4
    const uint32x2x2_t s1 =
        vtrn_u32(vreinterpret_u32_u16(q1.val[0]), vreinterpret_u32_u16(q3.val[0]));  // 1, 5
    const uint32x2x2_t s2 =
        vtrn_u32(vreinterpret_u32_u16(q0.val[1]), vreinterpret_u32_u16(q2.val[1]));  // 2, 6
    const uint32x2x2_t s3 =
        vtrn_u32(vreinterpret_u32_u16(q1.val[1]), vreinterpret_u32_u16(q3.val[1]));  // 3, 7
    const uint32x2_t columns[8] = {s0.val[0], s1.val[0], s2.val[0], s3.val[0],
                                   s0.val[1], s1.val[1], s2.val[1], s3.val[1]};
    uint8_t* out = dst + ptrdiff_t{8} * b * dstStride;
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) vst1_u8(out + c * dstStride, vreinterpret_u8_u32(columns[c]));
  }
}

// 8 x 8 blocks of 2-byte pixels: transposes of 16- and 32-bit pairs, then
// 64-bit halves zipped.
void TransposeStrip2_NEON(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                          ptrdiff_t dstStride, int32_t blocks) {
  for (int32_t b = 0; b < blocks; ++b) {
    const uint8_t* block = src + ptrdiff_t{16} * b;
    uint16x8_t r[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) r[i] = vreinterpretq_u16_u8(vld1q_u8(block + i * srcStride));
    const uint16x8x2_t p0 = vtrnq_u16(r[0], r[1]);
    const uint16x8x2_t p1 = vtrnq_u16(r[2], r[3]);
    const uint16x8x2_t p2 = vtrnq_u16(r[4], r[5]);
    const uint16x8x2_t p3 = vtrnq_u16(r[6], r[7]);
    // Columns 0, 4 | 2, 6 (q0, q2) and 1, 5 | 3, 7 (q1, q3), rows 0..3 and 4..7.
    const uint32x4x2_t q0 =
        vtrnq_u32(vreinterpretq_u32_u16(p0.val[0]), vreinterpretq_u32_u16(p1.val[0]));
    const uint32x4x2_t q1 =
        vtrnq_u32(vreinterpretq_u32_u16(p0.val[1]), vreinterpretq_u32_u16(p1.val[1]));
    const uint32x4x2_t q2 =
        vtrnq_u32(vreinterpretq_u32_u16(p2.val[0]), vreinterpretq_u32_u16(p3.val[0]));
    const uint32x4x2_t q3 =
        vtrnq_u32(vreinterpretq_u32_u16(p2.val[1]), vreinterpretq_u32_u16(p3.val[1]));
    const uint64x2_t a0 = vreinterpretq_u64_u32(q0.val[0]);
    const uint64x2_t a1 = vreinterpretq_u64_u32(q1.val[0]);
    const uint64x2_t a2 = vreinterpretq_u64_u32(q0.val[1]);
    const uint64x2_t a3 = vreinterpretq_u64_u32(q1.val[1]);
    const uint64x2_t b0 = vreinterpretq_u64_u32(q2.val[0]);
    const uint64x2_t b1 = vreinterpretq_u64_u32(q3.val[0]);
    const uint64x2_t b2 = vreinterpretq_u64_u32(q2.val[1]);
    const uint64x2_t b3 = vreinterpretq_u64_u32(q3.val[1]);
    const uint64x2_t columns[8] = {vzip1q_u64(a0, b0), vzip1q_u64(a1, b1), vzip1q_u64(a2, b2),
                                   vzip1q_u64(a3, b3), vzip2q_u64(a0, b0), vzip2q_u64(a1, b1),
                                   vzip2q_u64(a2, b2), vzip2q_u64(a3, b3)};
    uint8_t* out = dst + ptrdiff_t{8} * b * dstStride;
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) vst1q_u8(out + c * dstStride, vreinterpretq_u8_u64(columns[c]));
  }
}

}  // namespace imgproc
#endif
