// AArch64 block columns of the NV12 to normalised RGB conversion. One step
// takes 16 columns of both rows of a pair (8 chroma pairs):
// - the chroma terms 102 V - 14234, 8703 - 25 U - 52 V and 129 U - 17691 are
//   formed once in 16-bit lanes (wrapping arithmetic; the true values fit in
//   16 signed bits) and widened to one lane per column for both rows;
// - per row, 75 Y plus a term is added with signed saturation (only the blue
//   sum can pass 32767, and anything above 16383 ends as 255 anyway), and the
//   saturating unsigned narrowing shift by 6 gives clamp(sum, 0, 16383) >> 6;
// - each channel is normalised by looking the value up in the channel's
//   256-entry table of NormaliseValue results. It is the one NEON kernel:
//   every AArch64 CPU has NEON, so a second one could never be chosen.
#if defined(__aarch64__)
#include <arm_neon.h>

#include <cstddef>
#include <cstring>

#include "imgproc/ColorConvertKernels.h"

namespace imgproc {
namespace {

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

// The chroma terms of one block, shared by both rows.
struct BlockChroma {
  ColumnTerm r;
  ColumnTerm g;
  ColumnTerm b;
};

inline BlockChroma LoadChroma(const uint8_t* uvPairs) {
  const uint8x8x2_t uv = vld2_u8(uvPairs);
  const uint16x8_t redBias = vdupq_n_u16(static_cast<uint16_t>(-14234));
  const uint16x8_t greenBias = vdupq_n_u16(8703);
  const uint16x8_t blueBias = vdupq_n_u16(static_cast<uint16_t>(-17691));
  return BlockChroma{Widen(vreinterpretq_s16_u16(vmlal_u8(redBias, uv.val[1], vdup_n_u8(102)))),
                     Widen(vreinterpretq_s16_u16(vmlsl_u8(
                         vmlsl_u8(greenBias, uv.val[0], vdup_n_u8(25)), uv.val[1], vdup_n_u8(52)))),
                     Widen(vreinterpretq_s16_u16(vmlal_u8(blueBias, uv.val[0], vdup_n_u8(129))))};
}

// R, G, B of 16 columns of one row, before normalisation.
struct Colour16 {
  uint8x16_t r;
  uint8x16_t g;
  uint8x16_t b;
};

inline Colour16 ColourRow(const uint8_t* luma, const BlockChroma& chroma) {
  const uint8x16_t y = vld1q_u8(luma);
  const uint8x16_t c75 = vdupq_n_u8(75);
  const int16x8_t y75Lo = vreinterpretq_s16_u16(vmull_u8(vget_low_u8(y), vget_low_u8(c75)));
  const int16x8_t y75Hi = vreinterpretq_s16_u16(vmull_high_u8(y, c75));
  return Colour16{Channel(y75Lo, y75Hi, chroma.r), Channel(y75Lo, y75Hi, chroma.g),
                  Channel(y75Lo, y75Hi, chroma.b)};
}

template <bool kSwapRB>
inline void Store(uint8_t* out, uint8x16_t r, uint8x16_t g, uint8x16_t b) {
  uint8x16x3_t pixels;
  pixels.val[0] = kSwapRB ? b : r;
  pixels.val[1] = g;
  pixels.val[2] = kSwapRB ? r : b;
  vst3q_u8(out, pixels);
}

// A 256-entry byte table in 16 registers: one four-register lookup and three
// four-register lookups that keep the lanes whose index is out of their range.
// The four parts are separate values so that the compiler keeps them in
// registers (a struct of them goes to the stack and back on every lookup).
inline uint8x16_t Lookup16(uint8x16x4_t t0, uint8x16x4_t t1, uint8x16x4_t t2, uint8x16x4_t t3,
                           uint8x16_t index) {
  const uint8x16_t step = vdupq_n_u8(64);
  uint8x16_t out = vqtbl4q_u8(t0, index);
  index = vsubq_u8(index, step);
  out = vqtbx4q_u8(out, t1, index);
  index = vsubq_u8(index, step);
  out = vqtbx4q_u8(out, t2, index);
  index = vsubq_u8(index, step);
  return vqtbx4q_u8(out, t3, index);
}

// A plane through a channel's table, in place.
inline void LookupPlane(const uint8_t* table, uint8_t* plane, int32_t bytes) {
  const uint8x16x4_t t0 = vld1q_u8_x4(table);
  const uint8x16x4_t t1 = vld1q_u8_x4(table + 64);
  const uint8x16x4_t t2 = vld1q_u8_x4(table + 128);
  const uint8x16x4_t t3 = vld1q_u8_x4(table + 192);
  // Planes are whole blocks of 16 columns of two rows, so 32 bytes at a
  // time never pass the end.
  for (int32_t p = 0; p < bytes; p += 32) {
    const uint8_t* at = plane + p;
    const uint8x16_t a = Lookup16(t0, t1, t2, t3, vld1q_u8(at));
    const uint8x16_t b = Lookup16(t0, t1, t2, t3, vld1q_u8(at + 16));
    vst1q_u8(plane + p, a);
    vst1q_u8(plane + p + 16, b);
  }
}

// Columns are converted in pieces of this many blocks: colour values of both
// rows into six planes, each plane through its channel's table in place (one
// table in registers at a time), then the planes interleaved into the rows.
constexpr int32_t kPieceBlocks = 16;
constexpr int32_t kPlaneBytes = kPieceBlocks * kConvertBlockColumns;

}  // namespace

template <bool kSwapRB>
void ConvertBlocksTables_NEON(const RowPair& rows, int32_t blocks, const NormConstants& norm) {
  // Per channel, the piece's columns of row 0 and then of row 1.
  alignas(16) uint8_t planes[3][2 * kPlaneBytes];
  for (int32_t first = 0; first < blocks; first += kPieceBlocks) {
    const int32_t count = blocks - first < kPieceBlocks ? blocks - first : kPieceBlocks;
    const int32_t rowBytes = kConvertBlockColumns * count;
    for (int32_t b = 0; b < count; ++b) {
      const int32_t x = kConvertBlockColumns * (first + b);
      const int32_t p = kConvertBlockColumns * b;
      const BlockChroma chroma = LoadChroma(rows.uv + x);
      const Colour16 c0 = ColourRow(rows.y0 + x, chroma);
      vst1q_u8(planes[0] + p, c0.r);
      vst1q_u8(planes[1] + p, c0.g);
      vst1q_u8(planes[2] + p, c0.b);
      const Colour16 c1 = ColourRow(rows.y1 + x, chroma);
      vst1q_u8(planes[0] + rowBytes + p, c1.r);
      vst1q_u8(planes[1] + rowBytes + p, c1.g);
      vst1q_u8(planes[2] + rowBytes + p, c1.b);
    }
    // The two rows of a channel are adjacent: one pass over both.
    for (int32_t ch = 0; ch < 3; ++ch) {
      LookupPlane(norm.table[ch], planes[ch], 2 * rowBytes);
    }
    uint8_t* out[2] = {rows.out0, rows.out1};
    for (int32_t row = 0; row < 2; ++row) {
      uint8_t* dst = out[row] + ptrdiff_t{3} * kConvertBlockColumns * first;
      for (int32_t p = row * rowBytes; p < (row + 1) * rowBytes; p += kConvertBlockColumns) {
        Store<kSwapRB>(dst, vld1q_u8(planes[0] + p), vld1q_u8(planes[1] + p),
                       vld1q_u8(planes[2] + p));
        dst += ptrdiff_t{3} * kConvertBlockColumns;
      }
    }
  }
}

QXAA_CONVERT_BLOCKS_INSTANCES(ConvertBlocksTables_NEON);

// The tail formula on 16 columns of both rows: per row 75 Y >> 6, per pair
// the chroma terms (102 V >> 6) - 223, 135 - (25 U >> 6) - (52 V >> 6) and
// (129 U >> 6) - 277, each product shifted on its own, summed in 16 bits
// (wrapping; the true sums fit) and narrowed with unsigned saturation, which
// is the clamp to 0..255, then normalised by the tables.
template <bool kSwapRB>
void ConvertTail16Tables_NEON(const uint8_t* y0, const uint8_t* y1, const uint8_t* uvPairs,
                              uint8_t* out0, uint8_t* out1, const NormConstants& norm) {
  const uint8x8x2_t uv = vld2_u8(uvPairs);
  const int16x8_t vRed = vreinterpretq_s16_u16(vshrq_n_u16(vmull_u8(uv.val[1], vdup_n_u8(102)), 6));
  const int16x8_t uGreen =
      vreinterpretq_s16_u16(vshrq_n_u16(vmull_u8(uv.val[0], vdup_n_u8(25)), 6));
  const int16x8_t vGreen =
      vreinterpretq_s16_u16(vshrq_n_u16(vmull_u8(uv.val[1], vdup_n_u8(52)), 6));
  const int16x8_t uBlue =
      vreinterpretq_s16_u16(vshrq_n_u16(vmull_u8(uv.val[0], vdup_n_u8(129)), 6));
  const ColumnTerm terms[3] = {Widen(vsubq_s16(vRed, vdupq_n_s16(223))),
                               Widen(vsubq_s16(vsubq_s16(vdupq_n_s16(135), uGreen), vGreen)),
                               Widen(vsubq_s16(uBlue, vdupq_n_s16(277)))};
  const uint8_t* luma[2] = {y0, y1};
  const uint8x16_t c75 = vdupq_n_u8(75);
  uint8x16_t channel[2][3];
  for (int32_t row = 0; row < 2; ++row) {
    const uint8x16_t y = vld1q_u8(luma[row]);
    const int16x8_t y6Lo =
        vreinterpretq_s16_u16(vshrq_n_u16(vmull_u8(vget_low_u8(y), vget_low_u8(c75)), 6));
    const int16x8_t y6Hi = vreinterpretq_s16_u16(vshrq_n_u16(vmull_high_u8(y, c75), 6));
    for (int32_t ch = 0; ch < 3; ++ch) {
      channel[row][ch] = vqmovun_high_s16(vqmovun_s16(vaddq_s16(y6Lo, terms[ch].lo)),
                                          vaddq_s16(y6Hi, terms[ch].hi));
    }
  }
  for (int32_t ch = 0; ch < 3; ++ch) {
    const uint8x16x4_t t0 = vld1q_u8_x4(norm.table[ch]);
    const uint8x16x4_t t1 = vld1q_u8_x4(norm.table[ch] + 64);
    const uint8x16x4_t t2 = vld1q_u8_x4(norm.table[ch] + 128);
    const uint8x16x4_t t3 = vld1q_u8_x4(norm.table[ch] + 192);
    channel[0][ch] = Lookup16(t0, t1, t2, t3, channel[0][ch]);
    channel[1][ch] = Lookup16(t0, t1, t2, t3, channel[1][ch]);
  }
  Store<kSwapRB>(out0, channel[0][0], channel[0][1], channel[0][2]);
  Store<kSwapRB>(out1, channel[1][0], channel[1][1], channel[1][2]);
}

QXAA_CONVERT_TAIL16_INSTANCES(ConvertTail16Tables_NEON);

}  // namespace imgproc
#endif
