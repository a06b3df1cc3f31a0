// AVX2 rotation kernels for 3-byte pixels: the SSE4.1 scheme with each
// 128-bit lane working on a block (or group of pixels) of its own, so one
// instruction serves two blocks. A lone last block runs in both lanes at
// once; both write the same bytes to the same place.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>

#include "imgproc/RotateKernels.h"

namespace imgproc {
namespace {

constexpr int32_t kGroupBytes = 24;  // 8 pixels of 3 bytes

// A 16-byte load into each lane.
inline __m256i LoadLanes(const uint8_t* low, const uint8_t* high) {
  const __m128i lowLane = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
  const __m128i highLane = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lowLane), highLane, 1);
}

inline void StoreLanes(__m256i v, uint8_t* low, uint8_t* high) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(v, 1));
}

inline void StoreLanes64(__m256i v, uint8_t* low, uint8_t* high) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(v));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(v, 1));
}

// Two blocks side by side: lane 0 reads at src, lane 1 at src + second, and
// lane 1's output rows start at dst + secondOut instead of dst.
struct BlockPair {
  const uint8_t* src;
  ptrdiff_t srcStride;
  ptrdiff_t second;
  uint8_t* dst;
  ptrdiff_t dstStride;
  ptrdiff_t secondOut;
};

// Pixels 4 * half .. 4 * half + 3 of a row widened to 32 bits each: bytes
// 0..11 of the load at the row start, or bytes 4..15 of the load 8 bytes
// further, both inside the 24 bytes of the row.
inline __m256i WidenHalfRows(const uint8_t* row, ptrdiff_t second, int half) {
  const __m256i kWidenLo =
      _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                       0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i kWidenHi =
      _mm256_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1,  //
                       4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  const uint8_t* at = row + ptrdiff_t{8} * half;
  return _mm256_shuffle_epi8(LoadLanes(at, at + second), half == 0 ? kWidenLo : kWidenHi);
}

// Packs 8 widened pixels back to 24 bytes per lane: output bytes 0..11 from
// the low half, 12..15 (at 12..15) and 16..23 (at 0..7) from the high half.
inline void NarrowRows(__m256i lo, __m256i hi, uint8_t* row, ptrdiff_t secondOut) {
  const __m256i kPackLo =
      _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                       0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i kPackHi =
      _mm256_setr_epi8(5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,  //
                       5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4);
  const __m256i head = _mm256_shuffle_epi8(lo, kPackLo);
  const __m256i tail = _mm256_shuffle_epi8(hi, kPackHi);
  StoreLanes(_mm256_blend_epi32(head, tail, 0x88), row, row + secondOut);
  StoreLanes64(tail, row + 16, row + secondOut + 16);
}

// In-lane transpose of two 4 x 4 matrices of 32-bit values.
inline void Transpose4x4(__m256i* r0, __m256i* r1, __m256i* r2, __m256i* r3) {
  const __m256i t0 = _mm256_unpacklo_epi32(*r0, *r1);
  const __m256i t1 = _mm256_unpacklo_epi32(*r2, *r3);
  const __m256i t2 = _mm256_unpackhi_epi32(*r0, *r1);
  const __m256i t3 = _mm256_unpackhi_epi32(*r2, *r3);
  *r0 = _mm256_unpacklo_epi64(t0, t1);
  *r1 = _mm256_unpackhi_epi64(t0, t1);
  *r2 = _mm256_unpacklo_epi64(t2, t3);
  *r3 = _mm256_unpackhi_epi64(t2, t3);
}

// Output rows 4 * half .. 4 * half + 3 of both blocks.
inline void TransposeHalfBlocks(const BlockPair& p, int half) {
  __m256i q[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) q[r] = WidenHalfRows(p.src + r * p.srcStride, p.second, half);
  Transpose4x4(&q[0], &q[1], &q[2], &q[3]);
  Transpose4x4(&q[4], &q[5], &q[6], &q[7]);
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    NarrowRows(q[c], q[c + 4], p.dst + (4 * half + c) * p.dstStride, p.secondOut);
  }
}

}  // namespace

void TransposeStrip3_AVX2(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                          ptrdiff_t dstStride, int32_t blocks) {
  for (int32_t b = 0; b < blocks; b += 2) {
    const bool pair = b + 1 < blocks;
    const BlockPair p{
        src + ptrdiff_t{b} * kGroupBytes,   srcStride, pair ? kGroupBytes : 0,
        dst + ptrdiff_t{b} * 8 * dstStride, dstStride, pair ? ptrdiff_t{8} * dstStride : 0};
    TransposeHalfBlocks(p, 0);
    TransposeHalfBlocks(p, 1);
  }
}

namespace {

// Per lane, the reversal of 8 pixels: output bytes 0..15 come from the load
// at group byte 8 (all but byte 15) and at byte 0 (byte 15), output bytes
// 16..23 from the load at byte 0.
inline void ReverseGroups(const uint8_t* src, ptrdiff_t second, uint8_t* out, ptrdiff_t secondOut) {
  const __m256i kHeadFromHigh =
      _mm256_setr_epi8(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, -1,  //
                       13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, -1);
  const __m256i kHeadFromLow =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 6,  //
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 6);
  const __m256i kTail = _mm256_setr_epi8(7, 8, 3, 4, 5, 0, 1, 2, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                         7, 8, 3, 4, 5, 0, 1, 2, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i low = LoadLanes(src, src + second);
  const __m256i high = LoadLanes(src + 8, src + second + 8);
  const __m256i head = _mm256_or_si256(_mm256_shuffle_epi8(high, kHeadFromHigh),
                                       _mm256_shuffle_epi8(low, kHeadFromLow));
  StoreLanes(head, out, out + secondOut);
  StoreLanes64(_mm256_shuffle_epi8(low, kTail), out + 16, out + secondOut + 16);
}

}  // namespace

// Source groups g and g + 1 land at output groups n - 1 - g and n - 2 - g.
void ReversePixels3_AVX2(const uint8_t* src, uint8_t* dst, ptrdiff_t groups) {
  for (ptrdiff_t g = 0; g < groups; g += 2) {
    const bool pair = g + 1 < groups;
    ReverseGroups(src + g * kGroupBytes, pair ? kGroupBytes : 0,
                  dst + (groups - 1 - g) * kGroupBytes, pair ? -kGroupBytes : 0);
  }
}

}  // namespace imgproc
#endif
