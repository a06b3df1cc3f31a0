// SSE4.1 rotation kernels for 3-byte pixels (and, at the end, the plain
// unpack transposes of 1- and 2-byte pixels). The 8 x 8 transpose widens
// each pixel to 32 bits with pshufb, transposes 4 x 4 blocks of 32-bit lanes
// and packs the rows back to 24 bytes, one half of the block at a time so
// that the data stays in registers; the reversal reorders the 24
// bytes of 8 pixels with three byte shuffles.
#if defined(__x86_64__)
#include <smmintrin.h>

#include <cstddef>

#include "imgproc/RotateKernels.h"

namespace imgproc {
namespace {

constexpr int32_t kGroupBytes = 24;  // 8 pixels of 3 bytes

// Widens 4 pixels of a row to 32 bits each: pixels 0..3 are bytes 0..11 of
// the load at the row start, pixels 4..7 bytes 4..15 of the load 8 bytes
// further (row bytes 12..23), which keeps both loads inside the 24 bytes of
// the row.
inline __m128i WidenHalfRow(const uint8_t* row, int half) {
  const __m128i kWidenLo = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i kWidenHi = _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  const __m128i bytes =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + ptrdiff_t{8} * half));
  return _mm_shuffle_epi8(bytes, half == 0 ? kWidenLo : kWidenHi);
}

// Packs 8 widened pixels back to 24 bytes. The low half gives output bytes
// 0..11; the high half's shuffle puts output bytes 12..15 at 12..15 and
// 16..23 at 0..7, so one blend completes the first 16 bytes.
inline void NarrowRow(__m128i lo, __m128i hi, uint8_t* row) {
  const __m128i kPackLo = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m128i kPackHi = _mm_setr_epi8(5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4);
  const __m128i head = _mm_shuffle_epi8(lo, kPackLo);
  const __m128i tail = _mm_shuffle_epi8(hi, kPackHi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_blend_epi16(head, tail, 0xC0));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 16), tail);
}

// In-register transpose of a 4 x 4 matrix of 32-bit lanes.
inline void Transpose4x4(__m128i* r0, __m128i* r1, __m128i* r2, __m128i* r3) {
  const __m128i t0 = _mm_unpacklo_epi32(*r0, *r1);
  const __m128i t1 = _mm_unpacklo_epi32(*r2, *r3);
  const __m128i t2 = _mm_unpackhi_epi32(*r0, *r1);
  const __m128i t3 = _mm_unpackhi_epi32(*r2, *r3);
  *r0 = _mm_unpacklo_epi64(t0, t1);
  *r1 = _mm_unpackhi_epi64(t0, t1);
  *r2 = _mm_unpacklo_epi64(t2, t3);
  *r3 = _mm_unpackhi_epi64(t2, t3);
}

// Output rows 4 * half .. 4 * half + 3 of a block: pixels 4 * half ..
// 4 * half + 3 of the 8 strip rows, as two 4 x 4 transposes (strip rows 0..3
// give the left half of the output rows, rows 4..7 the right half).
inline void TransposeHalfBlock(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                               ptrdiff_t dstStride, int half) {
  __m128i q[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) q[r] = WidenHalfRow(src + r * srcStride, half);
  Transpose4x4(&q[0], &q[1], &q[2], &q[3]);
  Transpose4x4(&q[4], &q[5], &q[6], &q[7]);
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) NarrowRow(q[c], q[c + 4], dst + (4 * half + c) * dstStride);
}

}  // namespace

void TransposeStrip3_SSE41(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                           ptrdiff_t dstStride, int32_t blocks) {
  for (int32_t b = 0; b < blocks; ++b) {
    const uint8_t* block = src + ptrdiff_t{b} * kGroupBytes;
    uint8_t* out = dst + ptrdiff_t{b} * 8 * dstStride;
    TransposeHalfBlock(block, srcStride, out, dstStride, 0);
    TransposeHalfBlock(block, srcStride, out, dstStride, 1);
  }
}

// Output bytes 0..15 are source pixels 7..3 and the first byte of pixel 2:
// all but that byte lie in the load at byte 8. Output bytes 16..23 (the rest
// of pixel 2, pixels 1 and 0) lie in the load at byte 0.
void ReversePixels3_SSE41(const uint8_t* src, uint8_t* dst, ptrdiff_t groups) {
  const __m128i kHeadFromHigh =
      _mm_setr_epi8(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, -1);
  const __m128i kHeadFromLow =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 6);
  const __m128i kTail = _mm_setr_epi8(7, 8, 3, 4, 5, 0, 1, 2, -1, -1, -1, -1, -1, -1, -1, -1);
  for (ptrdiff_t g = 0; g < groups; ++g) {
    const uint8_t* in = src + g * kGroupBytes;
    uint8_t* out = dst + (groups - 1 - g) * kGroupBytes;
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
    const __m128i head =
        _mm_or_si128(_mm_shuffle_epi8(high, kHeadFromHigh), _mm_shuffle_epi8(low, kHeadFromLow));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), head);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(low, kTail));
  }
}

namespace {

inline void StoreHigh64(uint8_t* at, __m128i v) {
  _mm_storeh_pi(reinterpret_cast<__m64*>(at), _mm_castsi128_ps(v));
}

}  // namespace

// 8 x 8 blocks of 1-byte pixels: interleaving bytes, then 16-bit and 32-bit
// pairs of rows leaves column c of the block in one 64-bit half.
void TransposeStrip1_SSE41(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                           ptrdiff_t dstStride, int32_t blocks) {
  for (int32_t b = 0; b < blocks; ++b) {
    const uint8_t* block = src + ptrdiff_t{8} * b;
    __m128i r[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + i * srcStride));
    }
    const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]);
    const __m128i t1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]);
    const __m128i t3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1);  // columns 0..3 of rows 0..3
    const __m128i u1 = _mm_unpackhi_epi16(t0, t1);  // columns 4..7 of rows 0..3
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3);
    const __m128i u3 = _mm_unpackhi_epi16(t2, t3);
    const __m128i columns[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2),
                                _mm_unpacklo_epi32(u1, u3), _mm_unpackhi_epi32(u1, u3)};
    uint8_t* out = dst + ptrdiff_t{8} * b * dstStride;
#pragma GCC unroll 4
    for (ptrdiff_t c = 0; c < 4; ++c) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (2 * c) * dstStride), columns[c]);
      StoreHigh64(out + (2 * c + 1) * dstStride, columns[c]);
    }
  }
}

// 8 x 8 blocks of 2-byte pixels: interleaving 16-bit, 32-bit and 64-bit
// pairs of rows.
void TransposeStrip2_SSE41(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                           ptrdiff_t dstStride, int32_t blocks) {
  for (int32_t b = 0; b < blocks; ++b) {
    const uint8_t* block = src + ptrdiff_t{16} * b;
    __m128i r[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i * srcStride));
    }
    __m128i t[8];
#pragma GCC unroll 4
    for (ptrdiff_t i = 0; i < 4; ++i) {
      t[2 * i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);      // columns 0..3
      t[2 * i + 1] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);  // columns 4..7
    }
    // u[k]: columns 2k and 2k + 1 of rows 0..3 (k < 4) or 4..7 (k >= 4).
    const __m128i u[8] = {_mm_unpacklo_epi32(t[0], t[2]), _mm_unpackhi_epi32(t[0], t[2]),
                          _mm_unpacklo_epi32(t[1], t[3]), _mm_unpackhi_epi32(t[1], t[3]),
                          _mm_unpacklo_epi32(t[4], t[6]), _mm_unpackhi_epi32(t[4], t[6]),
                          _mm_unpacklo_epi32(t[5], t[7]), _mm_unpackhi_epi32(t[5], t[7])};
    uint8_t* out = dst + ptrdiff_t{8} * b * dstStride;
#pragma GCC unroll 4
    for (ptrdiff_t k = 0; k < 4; ++k) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (2 * k) * dstStride),
                       _mm_unpacklo_epi64(u[k], u[k + 4]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (2 * k + 1) * dstStride),
                       _mm_unpackhi_epi64(u[k], u[k + 4]));
    }
  }
}

}  // namespace imgproc
#endif
