#pragma once
// The AVX2 pieces of the NV12 to normalised RGB conversion that the AVX2
// kernels (ColorConvert_avx2.cpp) and the AVX-512 VBMI kernel
// (ColorConvert_avx512vbmi.cpp) share; both rows of a pair sit in one
// register, row 0 in the low 128-bit lane and row 1 in the high one. Only
// files built for AVX2 or more include it; its helpers are static, so that
// each of them keeps the copy built with its own instruction set.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ColorConvert_x86.h"
#include "imgproc/ColorConvertKernels.h"

namespace imgproc {
namespace avx2 {

struct ChannelNorm {
  __m256 scale;
  __m256 offset;
};

// The low 8 bytes of `bytes`, normalised to 8 32-bit lanes.
static inline __m256i NormaliseLanes(__m128i bytes, const ChannelNorm& norm) {
  const __m256 f = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
  const __m256 u = _mm256_sub_ps(_mm256_mul_ps(norm.scale, f), norm.offset);
  return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_set1_ps(255.0f), u));
}

// 16 values of each row (row 0 in the low lane, row 1 in the high one),
// normalised, in the same places.
static inline __m256i Normalise32(__m256i values, const ChannelNorm& norm) {
  const __m128i row0 = _mm256_castsi256_si128(values);
  const __m128i row1 = _mm256_extracti128_si256(values, 1);
  const __m256i a = NormaliseLanes(row0, norm);
  const __m256i b = NormaliseLanes(_mm_srli_si128(row0, 8), norm);
  const __m256i c = NormaliseLanes(row1, norm);
  const __m256i d = NormaliseLanes(_mm_srli_si128(row1, 8), norm);
  // Within lanes: 32-bit groups a0-3 b0-3 c0-3 d0-3 | a4-7 b4-7 c4-7 d4-7.
  const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The interleave masks (kInterleave) in both 128-bit lanes.
static inline __m256i Mask(int o, int ch) {
  return _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.bytes[o][ch])));
}

static inline void StoreInterleaved(uint8_t* out0, uint8_t* out1, __m256i c0, __m256i c1,
                                    __m256i c2) {
  for (int o = 0; o < 3; ++o) {
    const __m256i v = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(c0, Mask(o, 0)), _mm256_shuffle_epi8(c1, Mask(o, 1))),
        _mm256_shuffle_epi8(c2, Mask(o, 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out0 + ptrdiff_t{16} * o),
                     _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out1 + ptrdiff_t{16} * o),
                     _mm256_extracti128_si256(v, 1));
  }
}

// A chroma term of 8 pairs, one 16-bit lane per column (columns 0..7 in lo,
// 8..15 in hi), the same in both 128-bit lanes.
struct ColumnTerm {
  __m256i lo;
  __m256i hi;
};

static inline ColumnTerm Widen(__m128i pairTerm) {
  return ColumnTerm{_mm256_broadcastsi128_si256(_mm_unpacklo_epi16(pairTerm, pairTerm)),
                    _mm256_broadcastsi128_si256(_mm_unpackhi_epi16(pairTerm, pairTerm))};
}

static inline __m256i Channel(__m256i y75Lo, __m256i y75Hi, const ColumnTerm& term) {
  return _mm256_packus_epi16(_mm256_srai_epi16(_mm256_adds_epi16(y75Lo, term.lo), 6),
                             _mm256_srai_epi16(_mm256_adds_epi16(y75Hi, term.hi), 6));
}

// The colour values (before normalisation) of 16 block columns of both rows.
struct Colour32 {
  __m256i r;
  __m256i g;
  __m256i b;
};

static inline Colour32 BlockColour(const RowPair& rows, int32_t x) {
  const x86::PairTerms terms = x86::BlockPairTerms(rows.uv + x);
  const ColumnTerm r = Widen(terms.r);
  const ColumnTerm g = Widen(terms.g);
  const ColumnTerm bl = Widen(terms.b);
  const __m256i y = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.y0 + x))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.y1 + x)), 1);
  const __m256i c75 = _mm256_set1_epi16(75);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i y75Lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(y, zero), c75);
  const __m256i y75Hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(y, zero), c75);
  return Colour32{Channel(y75Lo, y75Hi, r), Channel(y75Lo, y75Hi, g), Channel(y75Lo, y75Hi, bl)};
}

// The colour values of 16 tail columns of both rows by the tail formula:
// per row 75 Y >> 6, per pair (102 V >> 6) - 223, 135 - (25 U >> 6) -
// (52 V >> 6) and (129 U >> 6) - 277, each product shifted on its own (129 U
// reaches 32895, so its shift is a logical one), summed in 16 bits and
// packed with unsigned saturation, which is the clamp to 0..255.
static inline Colour32 TailColour(const uint8_t* y0, const uint8_t* y1, const uint8_t* uvPairs) {
  const x86::PairTerms terms = x86::TailPairTerms(uvPairs);
  const ColumnTerm r = Widen(terms.r);
  const ColumnTerm g = Widen(terms.g);
  const ColumnTerm b = Widen(terms.b);
  const __m256i y = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y0))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(y1)), 1);
  const __m256i c75 = _mm256_set1_epi16(75);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i y6Lo = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(y, zero), c75), 6);
  const __m256i y6Hi = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(y, zero), c75), 6);
  return Colour32{_mm256_packus_epi16(_mm256_add_epi16(y6Lo, r.lo), _mm256_add_epi16(y6Hi, r.hi)),
                  _mm256_packus_epi16(_mm256_add_epi16(y6Lo, g.lo), _mm256_add_epi16(y6Hi, g.hi)),
                  _mm256_packus_epi16(_mm256_add_epi16(y6Lo, b.lo), _mm256_add_epi16(y6Hi, b.hi))};
}

}  // namespace avx2
}  // namespace imgproc
