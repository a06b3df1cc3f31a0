#pragma once
// Row kernels of the NV12 to normalised RGB conversion, shared by
// ColorConvert.cpp and its vector variants (ColorConvert_<isa>.cpp). Adding
// an instruction set: its declarations here, its file, its registry entry.
//
// Rows are converted in pairs that share one chroma row. The leading
// 16 * floor(width / 16) columns ("block" columns) and the remaining ones
// ("tail" columns) use two fixed-point formulas that round differently; the
// vector kernels cover the block columns with one and, on a padded copy of
// the tail columns, the tail with the other.
//
// The helpers defined here are static: each kernel file, compiled for its
// own instruction set, keeps its own copy. An inline function with external
// linkage would be emitted out of line in every such file and the linker
// would keep one copy, say the AVX2 one, for the SSE4.1 kernel as well.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imgproc/KernelRegistry.h"

namespace imgproc {

constexpr int32_t kConvertBlockColumns = 16;

// Per-channel normalisation constants, index 0 red, 1 green, 2 blue.
struct NormConstants {
  float scale[3];
  float offset[3];
  // NormaliseValue of every colour value per channel; filled only for the
  // kernels that look values up (usesTables).
  uint8_t table[3][256];
};

// Normalised byte of colour value v: trunc(scale * v - offset), both
// operations rounded to single precision, saturated to 0..255. The tests come
// before the conversion, so no out-of-range value is ever converted.
static inline uint8_t NormaliseValue(int32_t v, float scale, float offset) {
  const float t = scale * static_cast<float>(v);
  const float u = t - offset;
  if (!(u > 0.0f)) return 0;
  if (u >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int32_t>(u));
}

static inline int32_t Clamp(int32_t v, int32_t low, int32_t high) {
  return v < low ? low : (v > high ? high : v);
}

struct Rgb {
  int32_t r;
  int32_t g;
  int32_t b;
};

// Block-column formula: 6-bit fixed point with the constant folded in.
static inline Rgb BlockRgb(int32_t y, int32_t u, int32_t v) {
  return Rgb{Clamp(75 * y + 102 * v - 14234, 0, 16383) >> 6,
             Clamp(75 * y - 25 * u - 52 * v + 8703, 0, 16383) >> 6,
             Clamp(75 * y + 129 * u - 17691, 0, 16383) >> 6};
}

// Tail-column formula: every term shifted on its own.
static inline Rgb TailRgb(int32_t y, int32_t u, int32_t v) {
  const int32_t y6 = (75 * y) >> 6;
  return Rgb{Clamp(((102 * v) >> 6) - 223 + y6, 0, 255),
             Clamp(135 - ((25 * u) >> 6) - ((52 * v) >> 6) + y6, 0, 255),
             Clamp(((129 * u) >> 6) - 277 + y6, 0, 255)};
}

// One pair of image rows and the chroma row they share; out0 and out1 are
// the rows' first canvas bytes.
struct RowPair {
  const uint8_t* y0;
  const uint8_t* y1;
  const uint8_t* uv;
  uint8_t* out0;
  uint8_t* out1;
};

// Converts the block columns 0 .. kConvertBlockColumns * blocks - 1 of both
// rows. Each kernel comes in both channel orders, kSwapRB storing B, G, R
// instead of R, G, B.
using ConvertBlocksFn = void (*)(const RowPair& rows, int32_t blocks, const NormConstants& norm);

// Converts the 16 columns at y0, y1 and uvPairs (8 U, V pairs) of a row
// pair with the tail formula, writing 48 bytes to each of out0 and out1.
// ConvertRowPair runs it on the tail columns: for a width of 16 or more on
// the last 16 columns in place (they may take block columns too, which the
// block kernel writes again afterwards), for a narrower row on a padded copy,
// so nothing outside the row is read or written.
using Tail16Fn = void (*)(const uint8_t* y0, const uint8_t* y1, const uint8_t* uvPairs,
                          uint8_t* out0, uint8_t* out1, const NormConstants& norm);

struct ConvertKernel {
  const char* name;
  uint32_t required;  // the CpuFlag bits it needs
  // Indexed by swapRB.
  ConvertBlocksFn blocks[2];
  // Null: the tail columns go through the scalar reference code.
  Tail16Fn tail16[2];
  bool usesTables;
};

// The kernels, one template per instruction set; the kernel files
// instantiate both channel orders.
template <bool kSwapRB>
void ConvertBlocks_C(const RowPair& rows, int32_t blocks, const NormConstants& norm);
#if defined(__aarch64__)
template <bool kSwapRB>
void ConvertBlocksTables_NEON(const RowPair& rows, int32_t blocks, const NormConstants& norm);
template <bool kSwapRB>
void ConvertTail16Tables_NEON(const uint8_t* y0, const uint8_t* y1, const uint8_t* uvPairs,
                              uint8_t* out0, uint8_t* out1, const NormConstants& norm);
#endif
#if defined(__x86_64__)
template <bool kSwapRB>
void ConvertBlocks_SSE41(const RowPair& rows, int32_t blocks, const NormConstants& norm);
template <bool kSwapRB>
void ConvertTail16_SSE41(const uint8_t* y0, const uint8_t* y1, const uint8_t* uvPairs,
                         uint8_t* out0, uint8_t* out1, const NormConstants& norm);
template <bool kSwapRB>
void ConvertBlocks_AVX2(const RowPair& rows, int32_t blocks, const NormConstants& norm);
template <bool kSwapRB>
void ConvertTail16_AVX2(const uint8_t* y0, const uint8_t* y1, const uint8_t* uvPairs, uint8_t* out0,
                        uint8_t* out1, const NormConstants& norm);
template <bool kSwapRB>
void ConvertBlocks_AVX512VBMI(const RowPair& rows, int32_t blocks, const NormConstants& norm);
template <bool kSwapRB>
void ConvertTail16_AVX512VBMI(const uint8_t* y0, const uint8_t* y1, const uint8_t* uvPairs,
                              uint8_t* out0, uint8_t* out1, const NormConstants& norm);
#endif

// Both channel orders of a block kernel and of a tail kernel, in the kernel's
// own file (the argument is a template's name, which takes no parentheses).
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QXAA_CONVERT_BLOCKS_INSTANCES(kernel)                                                  \
  template void kernel<false>(const RowPair& rows, int32_t blocks, const NormConstants& norm); \
  template void kernel<true>(const RowPair& rows, int32_t blocks, const NormConstants& norm)
#define QXAA_CONVERT_TAIL16_INSTANCES(kernel)                                               \
  template void kernel<false>(const uint8_t* y0, const uint8_t* y1, const uint8_t* uvPairs, \
                              uint8_t* out0, uint8_t* out1, const NormConstants& norm);     \
  template void kernel<true>(const uint8_t* y0, const uint8_t* y1, const uint8_t* uvPairs,  \
                             uint8_t* out0, uint8_t* out1, const NormConstants& norm)
// NOLINTEND(bugprone-macro-parentheses)

// Shuffle masks that place channel ch of pixels 0..15 into output vector o of
// the 48 interleaved bytes; 0x80 leaves a byte for another channel. The x86
// kernels load them at their own widths.
struct InterleaveMasks {
  alignas(16) uint8_t bytes[3][3][16];
};

static constexpr InterleaveMasks MakeInterleaveMasks() {
  InterleaveMasks masks{};
  for (int o = 0; o < 3; ++o) {
    for (int ch = 0; ch < 3; ++ch) {
      for (int i = 0; i < 16; ++i) {
        const int position = 16 * o + i;
        masks.bytes[o][ch][i] = static_cast<uint8_t>(position % 3 == ch ? position / 3 : 0x80);
      }
    }
  }
  return masks;
}

static constexpr InterleaveMasks kInterleave = MakeInterleaveMasks();

// Every variant built for this target, the scalar reference first and the
// preferred one last; Preferred() is the one the frame functions run.
static constexpr ConvertKernel kConvertKernelList[] = {
    {"scalar", 0, {ConvertBlocks_C<false>, ConvertBlocks_C<true>}, {nullptr, nullptr}, false},
#if defined(__aarch64__)
    {"neon_tables",
     kCpuHasNEON,
     {ConvertBlocksTables_NEON<false>, ConvertBlocksTables_NEON<true>},
     {ConvertTail16Tables_NEON<false>, ConvertTail16Tables_NEON<true>},
     true},
#endif
#if defined(__x86_64__)
    {"sse41",
     kCpuHasSSE41,
     {ConvertBlocks_SSE41<false>, ConvertBlocks_SSE41<true>},
     {ConvertTail16_SSE41<false>, ConvertTail16_SSE41<true>},
     false},
    {"avx2",
     kCpuHasAVX2,
     {ConvertBlocks_AVX2<false>, ConvertBlocks_AVX2<true>},
     {ConvertTail16_AVX2<false>, ConvertTail16_AVX2<true>},
     false},
    {"avx512vbmi",
     kCpuHasAVX512VBMI,
     {ConvertBlocks_AVX512VBMI<false>, ConvertBlocks_AVX512VBMI<true>},
     {ConvertTail16_AVX512VBMI<false>, ConvertTail16_AVX512VBMI<true>},
     true},
#endif
};
KernelRegistry<ConvertKernel> ConvertKernels();

// A conversion set up once and then run row pair by row pair.
struct PairConversion {
  const ConvertKernel* kernel;
  NormConstants norm;
  bool swapRB;
  int32_t width;   // columns of a row
  int32_t blocks;  // leading 16-column blocks
};

// The normalisation checks and constants of cvtNV12ToRGBNormU8Padding for
// rows of `width` columns; false after its message for null arrays or
// parameters that give no finite constants.
bool PreparePairConversion(const ConvertKernel& kernel, int32_t width, const float* channelMean,
                           const float* channelStd, float rangeMin, float rangeSpan, float pixelMax,
                           int32_t swapRB, PairConversion& conversion);

// Converts one row pair, as cvtNV12ToRGBNormU8Padding converts each of its
// pairs.
void ConvertRowPair(const PairConversion& conversion, const RowPair& rows);

// Converts one row pair of an NV12 image that was turned by a quarter turn
// after scaling: each of its rows was a column of the scaled image, so every
// column of the pair takes one formula, the block formula (blockFormula) or
// the tail formula, as that column of the scaled image would have.
void ConvertUprightRowPair(const PairConversion& conversion, const RowPair& rows,
                           bool blockFormula);

// cvtNV12ToRGBNormU8Padding with the given kernel for the block columns.
int32_t ConvertNV12ToRGBNormWith(const ConvertKernel& kernel, const uint8_t* pYuv, uint8_t* pRgbU8,
                                 int32_t imgWidth, int32_t imgHeight, int32_t canvasWidth,
                                 int32_t canvasHeight, const float* channelMean,
                                 const float* channelStd, float rangeMin, float rangeSpan,
                                 float pixelMax, int32_t swapRB);

}  // namespace imgproc
