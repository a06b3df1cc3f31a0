#pragma once
// The chroma terms of the x86 conversion kernels, 8 U, V pairs at a time with
// one 16-bit lane per pair, shared by the SSE4.1 kernels
// (ColorConvert_sse41.cpp) and the AVX2 pieces (ColorConvert_avx2.h). The
// helpers are static: each kernel file, compiled for its own instruction
// set, keeps its own copy.
#include <smmintrin.h>

#include <cstdint>

namespace imgproc {
namespace x86 {

struct PairTerms {
  __m128i r;
  __m128i g;
  __m128i b;
};

// Block formula: 102 V - 14234, 8703 - 25 U - 52 V and 129 U - 17691, the
// U, V byte pairs times (0, 102) and (-25, -52) summed per pair (wrapping
// arithmetic; the true values fit in 16 signed bits).
static inline PairTerms BlockPairTerms(const uint8_t* uvPairs) {
  const __m128i redWeights = _mm_set1_epi16(static_cast<int16_t>(102 << 8));
  const __m128i greenWeights = _mm_set1_epi16(static_cast<int16_t>((-52 * 256) + (256 - 25)));
  const __m128i uv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uvPairs));
  const __m128i u = _mm_and_si128(uv, _mm_set1_epi16(0x00FF));
  return PairTerms{_mm_add_epi16(_mm_maddubs_epi16(uv, redWeights), _mm_set1_epi16(-14234)),
                   _mm_add_epi16(_mm_maddubs_epi16(uv, greenWeights), _mm_set1_epi16(8703)),
                   _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(u, 7), u), _mm_set1_epi16(-17691))};
}

// Tail formula: (102 V >> 6) - 223, 135 - (25 U >> 6) - (52 V >> 6) and
// (129 U >> 6) - 277, each product shifted on its own (129 U reaches 32895,
// so its shift is a logical one).
static inline PairTerms TailPairTerms(const uint8_t* uvPairs) {
  const __m128i uv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uvPairs));
  const __m128i u = _mm_and_si128(uv, _mm_set1_epi16(0x00FF));
  const __m128i v = _mm_srli_epi16(uv, 8);
  const __m128i vRed = _mm_srli_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(102)), 6);
  const __m128i uGreen = _mm_srli_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(25)), 6);
  const __m128i vGreen = _mm_srli_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(52)), 6);
  const __m128i uBlue = _mm_srli_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(129)), 6);
  return PairTerms{_mm_sub_epi16(vRed, _mm_set1_epi16(223)),
                   _mm_sub_epi16(_mm_sub_epi16(_mm_set1_epi16(135), uGreen), vGreen),
                   _mm_sub_epi16(uBlue, _mm_set1_epi16(277))};
}

}  // namespace x86
}  // namespace imgproc
