// x86-64 block gather of the NV12 resize with AVX-512 VBMI: the up to 64
// source bytes a block draws from come in with one masked load (the mask
// stops at the block's last load, so nothing past it is touched), and one
// byte permute picks the block's 16 bytes out of them.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>

#include "imgproc/CropResizeKernels.h"

namespace imgproc {

template <int32_t kLoads>
void GatherBlocks_AVX512VBMI(const uint8_t* srcRow, uint8_t* dstRow, const int32_t* base,
                             const uint8_t* rel, int32_t blocks) {
  const __mmask64 window =
      kLoads >= 4 ? ~__mmask64{0} : ((__mmask64{1} << (kGatherBlockBytes * kLoads)) - 1);
  for (int32_t b = 0; b < blocks; ++b) {
    const __m512i data = _mm512_maskz_loadu_epi8(window, srcRow + base[b]);
    // The index in the low 16 bytes; the upper lanes pick bytes nobody keeps.
    const __m512i index = _mm512_maskz_loadu_epi8(0xFFFF, rel + ptrdiff_t{kGatherBlockBytes} * b);
    // Masked forms throughout: the plain ones start from an undefined
    // register, which GCC 12 reports as uninitialised.
    const __m512i out = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, data);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dstRow + ptrdiff_t{kGatherBlockBytes} * b),
                     _mm512_maskz_extracti32x4_epi32(0xF, out, 0));
  }
}
QXAA_GATHER_BLOCKS_INSTANCES(GatherBlocks_AVX512VBMI);

}  // namespace imgproc
#endif
