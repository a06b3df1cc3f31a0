// x86-64 block columns with AVX-512 VBMI: the AVX2 kernel's colour
// arithmetic (ColorConvert_avx2.h) on two blocks of both rows at once, one
// 128-bit lane per row and block, normalised by looking each value up in its
// channel's 256-entry table of NormaliseValue results: two two-register
// byte permutes look up entries 0..127 and 128..255 and the index's top bit
// picks between them. A lone last block leaves the upper lanes unused; the
// tail columns (by the tail formula) take the AVX2 route to the lookup.
#if defined(__x86_64__)
#include <immintrin.h>

#include "ColorConvert_avx2.h"

namespace imgproc {
namespace {

struct Table {
  __m512i part[4];  // entries 0..63, 64..127, 128..191, 192..255
};

inline Table LoadTable(const uint8_t* table) {
  return Table{{_mm512_loadu_si512(table), _mm512_loadu_si512(table + 64),
                _mm512_loadu_si512(table + 128), _mm512_loadu_si512(table + 192)}};
}

inline __m512i Lookup64(const Table& table, __m512i index) {
  const __m512i low = _mm512_permutex2var_epi8(table.part[0], index, table.part[1]);
  const __m512i high = _mm512_permutex2var_epi8(table.part[2], index, table.part[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

// The channel's values of two blocks through its table, in place.
inline void LookupPair(const Table& table, __m256i* first, __m256i* second) {
  // The masked forms with an all-ones mask: the plain ones start from an
  // undefined register, which GCC 12 reports as uninitialised.
  const __m512i zero = _mm512_setzero_si512();
  const __m512i joined = _mm512_mask_inserti64x4(
      zero, 0xFF, _mm512_mask_inserti64x4(zero, 0xFF, zero, *first, 0), *second, 1);
  const __m512i both = Lookup64(table, joined);
  *first = _mm512_mask_extracti64x4_epi64(_mm256_setzero_si256(), 0xF, both, 0);
  *second = _mm512_mask_extracti64x4_epi64(_mm256_setzero_si256(), 0xF, both, 1);
}

// The interleave masks (kInterleave) in all four 128-bit lanes.
inline __m512i Mask4(int o, int ch) {
  return _mm512_maskz_broadcast_i32x4(
      0xFFFF, _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.bytes[o][ch])));
}

// 32 bytes from `at` into the low half of a register (16 with a lone block),
// nothing read past them.
inline __m512i LoadHalf(const uint8_t* at, bool two) {
  return _mm512_maskz_loadu_epi64(two ? 0x0F : 0x03, at);
}

// Two blocks of both rows in one register, one 128-bit lane each: row 0 of
// the first block, row 1 of the first block, row 0 of the second, row 1 of
// the second. The colour arithmetic is the AVX2 kernel's, lane by lane.
}  // namespace

template <bool kSwapRB>
void ConvertBlocks_AVX512VBMI(const RowPair& rows, int32_t blocks, const NormConstants& norm) {
  const Table red = LoadTable(norm.table[0]);
  const Table green = LoadTable(norm.table[1]);
  const Table blue = LoadTable(norm.table[2]);
  // Lanes A, A, B, B of the chroma, and rows 0, 1 of A then of B.
  const __m512i chromaLanes = _mm512_setr_epi64(0, 1, 0, 1, 2, 3, 2, 3);
  const __m512i lumaLanes = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i redWeights = _mm512_set1_epi16(static_cast<int16_t>(102 << 8));
  const __m512i greenWeights = _mm512_set1_epi16(static_cast<int16_t>((-52 * 256) + (256 - 25)));
  const __m512i lowBytes = _mm512_set1_epi16(0x00FF);
  const __m512i c75 = _mm512_set1_epi16(75);
  const __m512i zero = _mm512_setzero_si512();
  for (int32_t b = 0; b < blocks; b += 2) {
    const bool two = b + 1 < blocks;
    const int32_t x = kConvertBlockColumns * b;
    // The masked forms with an all-ones mask: the plain ones start from an
    // undefined register, which GCC 12 reports as uninitialised.
    const __m512i uv =
        _mm512_maskz_permutexvar_epi64(0xFF, chromaLanes, LoadHalf(rows.uv + x, two));
    const __m512i u = _mm512_and_si512(uv, lowBytes);
    const __m512i r =
        _mm512_add_epi16(_mm512_maddubs_epi16(uv, redWeights), _mm512_set1_epi16(-14234));
    const __m512i g =
        _mm512_add_epi16(_mm512_maddubs_epi16(uv, greenWeights), _mm512_set1_epi16(8703));
    const __m512i bl =
        _mm512_add_epi16(_mm512_add_epi16(_mm512_slli_epi16(u, 7), u), _mm512_set1_epi16(-17691));
    const __m512i y = _mm512_maskz_permutex2var_epi64(0xFF, LoadHalf(rows.y0 + x, two), lumaLanes,
                                                      LoadHalf(rows.y1 + x, two));
    const __m512i y75Lo = _mm512_mullo_epi16(_mm512_unpacklo_epi8(y, zero), c75);
    const __m512i y75Hi = _mm512_mullo_epi16(_mm512_unpackhi_epi8(y, zero), c75);
    auto channel = [&](__m512i term) {
      const __m512i lo =
          _mm512_srai_epi16(_mm512_adds_epi16(y75Lo, _mm512_unpacklo_epi16(term, term)), 6);
      const __m512i hi =
          _mm512_srai_epi16(_mm512_adds_epi16(y75Hi, _mm512_unpackhi_epi16(term, term)), 6);
      return _mm512_packus_epi16(lo, hi);
    };
    const __m512i nr = Lookup64(red, channel(r));
    const __m512i ng = Lookup64(green, channel(g));
    const __m512i nb = Lookup64(blue, channel(bl));
    const __m512i c0 = kSwapRB ? nb : nr;
    const __m512i c2 = kSwapRB ? nr : nb;
    uint8_t* out[2] = {rows.out0 + ptrdiff_t{3} * x, rows.out1 + ptrdiff_t{3} * x};
    for (int o = 0; o < 3; ++o) {
      const __m512i v = _mm512_or_si512(_mm512_or_si512(_mm512_shuffle_epi8(c0, Mask4(o, 0)),
                                                        _mm512_shuffle_epi8(ng, Mask4(o, 1))),
                                        _mm512_shuffle_epi8(c2, Mask4(o, 2)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[0] + ptrdiff_t{16} * o),
                       _mm512_maskz_extracti32x4_epi32(0xF, v, 0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[1] + ptrdiff_t{16} * o),
                       _mm512_maskz_extracti32x4_epi32(0xF, v, 1));
      if (two) {
        const ptrdiff_t next = ptrdiff_t{3} * kConvertBlockColumns + ptrdiff_t{16} * o;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[0] + next),
                         _mm512_maskz_extracti32x4_epi32(0xF, v, 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[1] + next),
                         _mm512_maskz_extracti32x4_epi32(0xF, v, 3));
      }
    }
  }
}

QXAA_CONVERT_BLOCKS_INSTANCES(ConvertBlocks_AVX512VBMI);

template <bool kSwapRB>
void ConvertTail16_AVX512VBMI(const uint8_t* y0, const uint8_t* y1, const uint8_t* uvPairs,
                              uint8_t* out0, uint8_t* out1, const NormConstants& norm) {
  avx2::Colour32 c = avx2::TailColour(y0, y1, uvPairs);
  __m256i unused = c.r;
  LookupPair(LoadTable(norm.table[0]), &c.r, &unused);
  LookupPair(LoadTable(norm.table[1]), &c.g, &unused);
  LookupPair(LoadTable(norm.table[2]), &c.b, &unused);
  avx2::StoreInterleaved(out0, out1, kSwapRB ? c.b : c.r, c.g, kSwapRB ? c.r : c.b);
}

QXAA_CONVERT_TAIL16_INSTANCES(ConvertTail16_AVX512VBMI);

}  // namespace imgproc
#endif
