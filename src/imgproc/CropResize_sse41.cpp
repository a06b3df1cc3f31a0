// x86-64 block gather of the NV12 resize: each block of 16 destination bytes
// is put together from up to four 16-byte source loads, one byte shuffle per
// load. Shuffle indices of bytes that another load supplies get their top bit
// set (saturating add of 0x70), which makes the shuffle write zero there.
#if defined(__x86_64__)
#include <smmintrin.h>

#include <cstddef>

#include "imgproc/CropResizeKernels.h"

namespace imgproc {

template <int32_t kLoads>
void GatherBlocks_SSE41(const uint8_t* srcRow, uint8_t* dstRow, const int32_t* base,
                        const uint8_t* rel, int32_t blocks) {
  const __m128i outside = _mm_set1_epi8(0x70);
  for (int32_t b = 0; b < blocks; ++b) {
    const uint8_t* s = srcRow + base[b];
    const __m128i index =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(rel + ptrdiff_t{kGatherBlockBytes} * b));
    const __m128i first = kLoads == 1 ? index : _mm_adds_epu8(index, outside);
    __m128i out = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), first);
    for (int32_t k = 1; k < kLoads; ++k) {
      const __m128i part = _mm_adds_epu8(
          _mm_sub_epi8(index, _mm_set1_epi8(static_cast<char>(kGatherBlockBytes * k))), outside);
      const __m128i data =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + ptrdiff_t{kGatherBlockBytes} * k));
      out = _mm_or_si128(out, _mm_shuffle_epi8(data, part));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dstRow + ptrdiff_t{kGatherBlockBytes} * b), out);
  }
}

QXAA_GATHER_BLOCKS_INSTANCES(GatherBlocks_SSE41);

}  // namespace imgproc
#endif
