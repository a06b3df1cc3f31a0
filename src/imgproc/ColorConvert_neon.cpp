// AArch64 block columns of the NV12 to normalised RGB conversion. One step
// takes 16 columns of both rows of a pair (8 chroma pairs):
// - the chroma terms 102 V - 14234, 8703 - 25 U - 52 V and 129 U - 17691 are
//   formed once in 16-bit lanes (wrapping arithmetic; the true values fit in
//   16 signed bits) and widened to one lane per column for both rows;
// - per row, 75 Y plus a term is added with signed saturation (only the blue
//   sum can pass 32767, and anything above 16383 ends as 255 anyway), and the
//   saturating unsigned narrowing shift by 6 gives clamp(sum, 0, 16383) >> 6;
// - each channel is normalised in four-lane single precision (multiply, then
//   subtract), converted toward zero with saturation and narrowed with
//   saturation, which is the scalar NormaliseValue lane by lane.
#if defined(__aarch64__)
#include <arm_neon.h>

#include "imgproc/ColorConvertKernels.h"

namespace imgproc {
namespace {

struct ChannelNorm {
  float32x4_t scale;
  float32x4_t offset;
};

inline int32x4_t NormaliseLanes(uint16x4_t values, const ChannelNorm& norm) {
  const float32x4_t f = vcvtq_f32_u32(vmovl_u16(values));
  const float32x4_t t = vmulq_f32(norm.scale, f);
  return vcvtq_s32_f32(vsubq_f32(t, norm.offset));
}

inline uint8x16_t Normalise16(uint8x16_t values, const ChannelNorm& norm) {
  const uint16x8_t lo = vmovl_u8(vget_low_u8(values));
  const uint16x8_t hi = vmovl_high_u8(values);
  const uint16x8_t n0 = vqmovun_high_s32(vqmovun_s32(NormaliseLanes(vget_low_u16(lo), norm)),
                                         NormaliseLanes(vget_high_u16(lo), norm));
  const uint16x8_t n1 = vqmovun_high_s32(vqmovun_s32(NormaliseLanes(vget_low_u16(hi), norm)),
                                         NormaliseLanes(vget_high_u16(hi), norm));
  return vqmovn_high_u16(vqmovn_u16(n0), n1);
}

// A chroma term of 8 pairs, one lane per column.
struct ColumnTerm {
  int16x8_t lo;
  int16x8_t hi;
};

inline ColumnTerm Widen(int16x8_t pairTerm) {
  return ColumnTerm{vzip1q_s16(pairTerm, pairTerm), vzip2q_s16(pairTerm, pairTerm)};
}

inline uint8x16_t Channel(int16x8_t y75Lo, int16x8_t y75Hi, const ColumnTerm& term) {
  return vqshrun_high_n_s16(vqshrun_n_s16(vqaddq_s16(y75Lo, term.lo), 6),
                            vqaddq_s16(y75Hi, term.hi), 6);
}

template <bool kSwapRB>
void ConvertBlocks(const RowPair& rows, int32_t blocks, const NormConstants& norm) {
  const ChannelNorm red{vdupq_n_f32(norm.scale[0]), vdupq_n_f32(norm.offset[0])};
  const ChannelNorm green{vdupq_n_f32(norm.scale[1]), vdupq_n_f32(norm.offset[1])};
  const ChannelNorm blue{vdupq_n_f32(norm.scale[2]), vdupq_n_f32(norm.offset[2])};
  const uint16x8_t redBias = vdupq_n_u16(static_cast<uint16_t>(-14234));
  const uint16x8_t greenBias = vdupq_n_u16(8703);
  const uint16x8_t blueBias = vdupq_n_u16(static_cast<uint16_t>(-17691));
  const uint8x16_t c75 = vdupq_n_u8(75);
  const uint8_t* luma[2] = {rows.y0, rows.y1};
  uint8_t* out[2] = {rows.out0, rows.out1};
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t x = kConvertBlockColumns * b;
    const uint8x8x2_t uv = vld2_u8(rows.uv + x);
    const ColumnTerm r = Widen(vreinterpretq_s16_u16(vmlal_u8(redBias, uv.val[1], vdup_n_u8(102))));
    const ColumnTerm g = Widen(vreinterpretq_s16_u16(
        vmlsl_u8(vmlsl_u8(greenBias, uv.val[0], vdup_n_u8(25)), uv.val[1], vdup_n_u8(52))));
    const ColumnTerm bl =
        Widen(vreinterpretq_s16_u16(vmlal_u8(blueBias, uv.val[0], vdup_n_u8(129))));
    for (int32_t row = 0; row < 2; ++row) {
      const uint8x16_t y = vld1q_u8(luma[row] + x);
      const int16x8_t y75Lo = vreinterpretq_s16_u16(vmull_u8(vget_low_u8(y), vget_low_u8(c75)));
      const int16x8_t y75Hi = vreinterpretq_s16_u16(vmull_high_u8(y, c75));
      const uint8x16_t nr = Normalise16(Channel(y75Lo, y75Hi, r), red);
      const uint8x16_t ng = Normalise16(Channel(y75Lo, y75Hi, g), green);
      const uint8x16_t nb = Normalise16(Channel(y75Lo, y75Hi, bl), blue);
      uint8x16x3_t pixels;
      pixels.val[0] = kSwapRB ? nb : nr;
      pixels.val[1] = ng;
      pixels.val[2] = kSwapRB ? nr : nb;
      vst3q_u8(out[row] + 3 * x, pixels);
    }
  }
}

}  // namespace

void ConvertBlocks_NEON(const RowPair& rows, int32_t blocks, const NormConstants& norm,
                        bool swapRB) {
  if (swapRB) {
    ConvertBlocks<true>(rows, blocks, norm);
  } else {
    ConvertBlocks<false>(rows, blocks, norm);
  }
}

}  // namespace imgproc
#endif
