// x86-64 block columns of the NV12 to normalised RGB conversion. One step
// takes 16 columns of both rows of a pair (8 chroma pairs):
// - the chroma terms 102 V - 14234, 8703 - 25 U - 52 V and 129 U - 17691 are
//   formed once in 16-bit lanes and widened to one lane per column for both
//   rows;
// - per row, 75 Y plus a term is added with signed saturation (only the blue
//   sum can pass 32767, and anything above 16383 ends as 255 anyway),
//   shifted right by 6 and packed with unsigned saturation, which gives
//   clamp(sum, 0, 16383) >> 6;
// - each channel is normalised in four-lane single precision (multiply, then
//   subtract), held at 255 from above, converted toward zero and packed with
//   saturation, which is the scalar NormaliseValue lane by lane (values too
//   negative to convert come out as INT32_MIN and are packed to 0);
// - three byte shuffles per 16 output bytes interleave the channels.
#if defined(__x86_64__)
#include <smmintrin.h>

#include <cstddef>
#include <cstring>

#include "ColorConvert_x86.h"
#include "imgproc/ColorConvertKernels.h"

namespace imgproc {
namespace {

struct ChannelNorm {
  __m128 scale;
  __m128 offset;
};

inline __m128i NormaliseLanes(__m128i values, const ChannelNorm& norm) {
  const __m128 t = _mm_mul_ps(norm.scale, _mm_cvtepi32_ps(values));
  const __m128 u = _mm_sub_ps(t, norm.offset);
  return _mm_cvttps_epi32(_mm_min_ps(_mm_set1_ps(255.0f), u));
}

inline __m128i Normalise16(__m128i values, const ChannelNorm& norm) {
  const __m128i a = NormaliseLanes(_mm_cvtepu8_epi32(values), norm);
  const __m128i b = NormaliseLanes(_mm_cvtepu8_epi32(_mm_srli_si128(values, 4)), norm);
  const __m128i c = NormaliseLanes(_mm_cvtepu8_epi32(_mm_srli_si128(values, 8)), norm);
  const __m128i d = NormaliseLanes(_mm_cvtepu8_epi32(_mm_srli_si128(values, 12)), norm);
  return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

inline __m128i Mask(int o, int ch) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.bytes[o][ch]));
}

inline void StoreInterleaved(uint8_t* out, __m128i c0, __m128i c1, __m128i c2) {
  for (int o = 0; o < 3; ++o) {
    const __m128i v = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(c0, Mask(o, 0)), _mm_shuffle_epi8(c1, Mask(o, 1))),
        _mm_shuffle_epi8(c2, Mask(o, 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + ptrdiff_t{16} * o), v);
  }
}

// A chroma term of 8 pairs, one lane per column.
struct ColumnTerm {
  __m128i lo;
  __m128i hi;
};

inline ColumnTerm Widen(__m128i pairTerm) {
  return ColumnTerm{_mm_unpacklo_epi16(pairTerm, pairTerm), _mm_unpackhi_epi16(pairTerm, pairTerm)};
}

inline __m128i Channel(__m128i y75Lo, __m128i y75Hi, const ColumnTerm& term) {
  return _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(y75Lo, term.lo), 6),
                          _mm_srai_epi16(_mm_adds_epi16(y75Hi, term.hi), 6));
}

}  // namespace

template <bool kSwapRB>
void ConvertBlocks_SSE41(const RowPair& rows, int32_t blocks, const NormConstants& norm) {
  const ChannelNorm red{_mm_set1_ps(norm.scale[0]), _mm_set1_ps(norm.offset[0])};
  const ChannelNorm green{_mm_set1_ps(norm.scale[1]), _mm_set1_ps(norm.offset[1])};
  const ChannelNorm blue{_mm_set1_ps(norm.scale[2]), _mm_set1_ps(norm.offset[2])};
  const __m128i c75 = _mm_set1_epi16(75);
  const uint8_t* luma[2] = {rows.y0, rows.y1};
  uint8_t* out[2] = {rows.out0, rows.out1};
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t x = kConvertBlockColumns * b;
    const x86::PairTerms terms = x86::BlockPairTerms(rows.uv + x);
    const ColumnTerm r = Widen(terms.r);
    const ColumnTerm g = Widen(terms.g);
    const ColumnTerm bl = Widen(terms.b);
    for (int32_t row = 0; row < 2; ++row) {
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma[row] + x));
      const __m128i y75Lo = _mm_mullo_epi16(_mm_cvtepu8_epi16(y), c75);
      const __m128i y75Hi = _mm_mullo_epi16(_mm_unpackhi_epi8(y, _mm_setzero_si128()), c75);
      const __m128i nr = Normalise16(Channel(y75Lo, y75Hi, r), red);
      const __m128i ng = Normalise16(Channel(y75Lo, y75Hi, g), green);
      const __m128i nb = Normalise16(Channel(y75Lo, y75Hi, bl), blue);
      StoreInterleaved(out[row] + ptrdiff_t{3} * x, kSwapRB ? nb : nr, ng, kSwapRB ? nr : nb);
    }
  }
}
QXAA_CONVERT_BLOCKS_INSTANCES(ConvertBlocks_SSE41);

// The tail formula on 16 columns of both rows: per row 75 Y >> 6, per pair
// the chroma terms (102 V >> 6) - 223, 135 - (25 U >> 6) - (52 V >> 6) and
// (129 U >> 6) - 277, each product shifted on its own (129 U reaches 32895,
// so its shift is a logical one), summed in 16 bits and packed with unsigned
// saturation, which is the clamp to 0..255.
template <bool kSwapRB>
void ConvertTail16_SSE41(const uint8_t* y0, const uint8_t* y1, const uint8_t* uvPairs,
                         uint8_t* out0, uint8_t* out1, const NormConstants& norm) {
  const ChannelNorm red{_mm_set1_ps(norm.scale[0]), _mm_set1_ps(norm.offset[0])};
  const ChannelNorm green{_mm_set1_ps(norm.scale[1]), _mm_set1_ps(norm.offset[1])};
  const ChannelNorm blue{_mm_set1_ps(norm.scale[2]), _mm_set1_ps(norm.offset[2])};
  const x86::PairTerms terms = x86::TailPairTerms(uvPairs);
  const ColumnTerm r = Widen(terms.r);
  const ColumnTerm g = Widen(terms.g);
  const ColumnTerm b = Widen(terms.b);
  const __m128i c75 = _mm_set1_epi16(75);
  const uint8_t* luma[2] = {y0, y1};
  uint8_t* out[2] = {out0, out1};
  for (int32_t row = 0; row < 2; ++row) {
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma[row]));
    const __m128i y6Lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_cvtepu8_epi16(y), c75), 6);
    const __m128i y6Hi =
        _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(y, _mm_setzero_si128()), c75), 6);
    const __m128i nr =
        Normalise16(_mm_packus_epi16(_mm_add_epi16(y6Lo, r.lo), _mm_add_epi16(y6Hi, r.hi)), red);
    const __m128i ng =
        Normalise16(_mm_packus_epi16(_mm_add_epi16(y6Lo, g.lo), _mm_add_epi16(y6Hi, g.hi)), green);
    const __m128i nb =
        Normalise16(_mm_packus_epi16(_mm_add_epi16(y6Lo, b.lo), _mm_add_epi16(y6Hi, b.hi)), blue);
    StoreInterleaved(out[row], kSwapRB ? nb : nr, ng, kSwapRB ? nr : nb);
  }
}

QXAA_CONVERT_TAIL16_INSTANCES(ConvertTail16_SSE41);

}  // namespace imgproc
#endif
