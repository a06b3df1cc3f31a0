// x86-64 block columns with AVX-512 VBMI: the AVX2 kernel's colour values
// (ColorConvert_avx2.h), normalised by looking each value up in its
// channel's 256-entry table of NormaliseValue results. Two blocks of both
// rows give 64 values of a channel, one 512-bit register: two two-register
// byte permutes look up entries 0..127 and 128..255 and the index's top bit
// picks between them. A lone last block is looked up with a copy of itself,
// and so are the tail columns (by the tail formula).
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

template <bool kSwapRB>
void ConvertBlocks(const RowPair& rows, int32_t blocks, const NormConstants& norm) {
  const Table red = LoadTable(norm.table[0]);
  const Table green = LoadTable(norm.table[1]);
  const Table blue = LoadTable(norm.table[2]);
  for (int32_t b = 0; b < blocks; b += 2) {
    const bool two = b + 1 < blocks;
    const int32_t x = kConvertBlockColumns * b;
    avx2::Colour32 c0 = avx2::BlockColour(rows, x);
    avx2::Colour32 c1 = two ? avx2::BlockColour(rows, x + kConvertBlockColumns) : c0;
    LookupPair(red, &c0.r, &c1.r);
    LookupPair(green, &c0.g, &c1.g);
    LookupPair(blue, &c0.b, &c1.b);
    avx2::StoreInterleaved(rows.out0 + ptrdiff_t{3} * x, rows.out1 + ptrdiff_t{3} * x,
                           kSwapRB ? c0.b : c0.r, c0.g, kSwapRB ? c0.r : c0.b);
    if (two) {
      const ptrdiff_t x1 = ptrdiff_t{3} * (x + kConvertBlockColumns);
      avx2::StoreInterleaved(rows.out0 + x1, rows.out1 + x1, kSwapRB ? c1.b : c1.r, c1.g,
                             kSwapRB ? c1.r : c1.b);
    }
  }
}

template <bool kSwapRB>
void ConvertTail16(const uint8_t* y0, const uint8_t* y1, const uint8_t* uvPairs, uint8_t* out0,
                   uint8_t* out1, const NormConstants& norm) {
  avx2::Colour32 c = avx2::TailColour(y0, y1, uvPairs);
  __m256i unused = c.r;
  LookupPair(LoadTable(norm.table[0]), &c.r, &unused);
  LookupPair(LoadTable(norm.table[1]), &c.g, &unused);
  LookupPair(LoadTable(norm.table[2]), &c.b, &unused);
  avx2::StoreInterleaved(out0, out1, kSwapRB ? c.b : c.r, c.g, kSwapRB ? c.r : c.b);
}

}  // namespace

void ConvertTail_AVX512VBMI(const RowPair& rows, int32_t width, const NormConstants& norm,
                            bool swapRB) {
  avx2::ConvertTail(rows, width, norm, swapRB ? ConvertTail16<true> : ConvertTail16<false>);
}

void ConvertBlocks_AVX512VBMI(const RowPair& rows, int32_t blocks, const NormConstants& norm,
                              bool swapRB) {
  if (swapRB) {
    ConvertBlocks<true>(rows, blocks, norm);
  } else {
    ConvertBlocks<false>(rows, blocks, norm);
  }
}

}  // namespace imgproc
#endif
