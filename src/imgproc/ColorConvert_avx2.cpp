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

}  // namespace

template <bool kSwapRB>
void ConvertBlocks_AVX2(const RowPair& rows, int32_t blocks, const NormConstants& norm) {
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

// The tail formula on 16 columns of both rows.
QXAA_CONVERT_BLOCKS_INSTANCES(ConvertBlocks_AVX2);

template <bool kSwapRB>
void ConvertTail16_AVX2(const uint8_t* y0, const uint8_t* y1, const uint8_t* uvPairs, uint8_t* out0,
                        uint8_t* out1, const NormConstants& norm) {
  const ChannelNorm red{_mm256_set1_ps(norm.scale[0]), _mm256_set1_ps(norm.offset[0])};
  const ChannelNorm green{_mm256_set1_ps(norm.scale[1]), _mm256_set1_ps(norm.offset[1])};
  const ChannelNorm blue{_mm256_set1_ps(norm.scale[2]), _mm256_set1_ps(norm.offset[2])};
  const Colour32 c = avx2::TailColour(y0, y1, uvPairs);
  const __m256i nr = Normalise32(c.r, red);
  const __m256i ng = Normalise32(c.g, green);
  const __m256i nb = Normalise32(c.b, blue);
  StoreInterleaved(out0, out1, kSwapRB ? nb : nr, ng, kSwapRB ? nr : nb);
}

QXAA_CONVERT_TAIL16_INSTANCES(ConvertTail16_AVX2);

}  // namespace imgproc
#endif
