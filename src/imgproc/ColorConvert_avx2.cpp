// AVX2 block columns of the NV12 to normalised RGB conversion: the SSE4.1
// kernel's arithmetic (ColorConvert_sse41.cpp), with both rows of a pair in
// one register, row 0 in the low 128-bit lane and row 1 in the high one:
// - the chroma terms of the block's 8 pairs are formed once, widened to one
//   lane per column and copied into both lanes;
// - 75 Y plus a term with signed saturation, shifted right by 6 and packed
//   with unsigned saturation gives clamp(sum, 0, 16383) >> 6 for 16 columns
//   of both rows;
// - each channel is normalised in eight-lane single precision (multiply,
//   then subtract, held at 255 from above, converted toward zero and packed
//   with saturation), the scalar NormaliseValue lane by lane; the packs work
//   within lanes, and one permutation puts the columns back in order;
// - three byte shuffles per lane and output vector interleave the channels,
//   and each lane is stored to its own row.
// The tail columns take the same route with the tail formula.
#if defined(__x86_64__)
#include "ColorConvert_avx2.h"

#include <cstring>

namespace imgproc {
namespace {

using avx2::BlockColour;
using avx2::ChannelNorm;
using avx2::Colour32;
using avx2::ColumnTerm;
using avx2::Normalise32;
using avx2::StoreInterleaved;
using avx2::Widen;

template <bool kSwapRB>
void ConvertBlocks(const RowPair& rows, int32_t blocks, const NormConstants& norm) {
  const ChannelNorm red{_mm256_set1_ps(norm.scale[0]), _mm256_set1_ps(norm.offset[0])};
  const ChannelNorm green{_mm256_set1_ps(norm.scale[1]), _mm256_set1_ps(norm.offset[1])};
  const ChannelNorm blue{_mm256_set1_ps(norm.scale[2]), _mm256_set1_ps(norm.offset[2])};
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t x = kConvertBlockColumns * b;
    const Colour32 c = BlockColour(rows, x);
    const __m256i nr = Normalise32(c.r, red);
    const __m256i ng = Normalise32(c.g, green);
    const __m256i nb = Normalise32(c.b, blue);
    StoreInterleaved(rows.out0 + ptrdiff_t{3} * x, rows.out1 + ptrdiff_t{3} * x, kSwapRB ? nb : nr,
                     ng, kSwapRB ? nr : nb);
  }
}

// The tail formula (ColorConvert_sse41.cpp) on 16 columns of both rows, the
// rows in the two lanes as in the blocks.
template <bool kSwapRB>
void ConvertTail16(const uint8_t* y0, const uint8_t* y1, const uint8_t* uvPairs, uint8_t* out0,
                   uint8_t* out1, const NormConstants& norm) {
  const ChannelNorm red{_mm256_set1_ps(norm.scale[0]), _mm256_set1_ps(norm.offset[0])};
  const ChannelNorm green{_mm256_set1_ps(norm.scale[1]), _mm256_set1_ps(norm.offset[1])};
  const ChannelNorm blue{_mm256_set1_ps(norm.scale[2]), _mm256_set1_ps(norm.offset[2])};
  const __m128i uv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uvPairs));
  const __m128i u = _mm_and_si128(uv, _mm_set1_epi16(0x00FF));
  const __m128i v = _mm_srli_epi16(uv, 8);
  const __m128i vRed = _mm_srli_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(102)), 6);
  const __m128i uGreen = _mm_srli_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(25)), 6);
  const __m128i vGreen = _mm_srli_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(52)), 6);
  const __m128i uBlue = _mm_srli_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(129)), 6);
  const ColumnTerm r = Widen(_mm_sub_epi16(vRed, _mm_set1_epi16(223)));
  const ColumnTerm g = Widen(_mm_sub_epi16(_mm_sub_epi16(_mm_set1_epi16(135), uGreen), vGreen));
  const ColumnTerm b = Widen(_mm_sub_epi16(uBlue, _mm_set1_epi16(277)));
  const __m256i y = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y0))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(y1)), 1);
  const __m256i c75 = _mm256_set1_epi16(75);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i y6Lo = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(y, zero), c75), 6);
  const __m256i y6Hi = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(y, zero), c75), 6);
  const __m256i nr = Normalise32(
      _mm256_packus_epi16(_mm256_add_epi16(y6Lo, r.lo), _mm256_add_epi16(y6Hi, r.hi)), red);
  const __m256i ng = Normalise32(
      _mm256_packus_epi16(_mm256_add_epi16(y6Lo, g.lo), _mm256_add_epi16(y6Hi, g.hi)), green);
  const __m256i nb = Normalise32(
      _mm256_packus_epi16(_mm256_add_epi16(y6Lo, b.lo), _mm256_add_epi16(y6Hi, b.hi)), blue);
  StoreInterleaved(out0, out1, kSwapRB ? nb : nr, ng, kSwapRB ? nr : nb);
}

}  // namespace

void ConvertTail_AVX2(const RowPair& rows, int32_t width, const NormConstants& norm, bool swapRB) {
  const auto convert = swapRB ? ConvertTail16<true> : ConvertTail16<false>;
  if (width >= kConvertBlockColumns) {
    // The last 16 columns, in place.
    const ptrdiff_t x = width - kConvertBlockColumns;
    convert(rows.y0 + x, rows.y1 + x, rows.uv + x, rows.out0 + 3 * x, rows.out1 + 3 * x, norm);
    return;
  }
  // A narrow image: its columns are copied into whole vectors, so nothing
  // past them is read or written.
  alignas(16) uint8_t y0[kConvertBlockColumns] = {};
  alignas(16) uint8_t y1[kConvertBlockColumns] = {};
  alignas(16) uint8_t uv[kConvertBlockColumns] = {};
  alignas(16) uint8_t out0[3 * kConvertBlockColumns];
  alignas(16) uint8_t out1[3 * kConvertBlockColumns];
  const size_t count = static_cast<size_t>(width);
  std::memcpy(y0, rows.y0, count);
  std::memcpy(y1, rows.y1, count);
  std::memcpy(uv, rows.uv, count);
  convert(y0, y1, uv, out0, out1, norm);
  std::memcpy(rows.out0, out0, 3 * count);
  std::memcpy(rows.out1, out1, 3 * count);
}

void ConvertBlocks_AVX2(const RowPair& rows, int32_t blocks, const NormConstants& norm,
                        bool swapRB) {
  if (swapRB) {
    ConvertBlocks<true>(rows, blocks, norm);
  } else {
    ConvertBlocks<false>(rows, blocks, norm);
  }
}

}  // namespace imgproc
#endif
