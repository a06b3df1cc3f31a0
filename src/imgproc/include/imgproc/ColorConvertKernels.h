#pragma once
// Row kernels of the NV12 to normalised RGB conversion, shared by
// ColorConvert.cpp and its vector variants (ColorConvert_neon.cpp,
// ColorConvert_sse41.cpp).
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
// rows; swapRB stores B, G, R instead of R, G, B.
using ConvertBlocksFn = void (*)(const RowPair& rows, int32_t blocks, const NormConstants& norm,
                                 bool swapRB);

// Converts the tail columns kConvertBlockColumns * floor(width / 16) ..
// width - 1 of both rows with the tail formula; it reads and writes nothing
// outside columns 0 .. width - 1. It may write block columns as well (a
// width of 16 or more is done as the last 16 columns at once), so it runs
// before the block kernel, which writes them again.
using ConvertTailFn = void (*)(const RowPair& rows, int32_t width, const NormConstants& norm,
                               bool swapRB);

struct ConvertKernel {
  const char* name;
  bool (*supported)();
  ConvertBlocksFn blocks;
  // Null: the tail columns go through the scalar reference code.
  ConvertTailFn tail;
  bool usesTables;
};

void ConvertBlocks_C(const RowPair& rows, int32_t blocks, const NormConstants& norm, bool swapRB);
#if defined(__aarch64__)
void ConvertBlocks_NEON(const RowPair& rows, int32_t blocks, const NormConstants& norm,
                        bool swapRB);
void ConvertTail_NEON(const RowPair& rows, int32_t width, const NormConstants& norm, bool swapRB);
void ConvertTailTables_NEON(const RowPair& rows, int32_t width, const NormConstants& norm,
                            bool swapRB);
void ConvertBlocksTables_NEON(const RowPair& rows, int32_t blocks, const NormConstants& norm,
                              bool swapRB);
#endif
#if defined(__x86_64__)
void ConvertBlocks_SSE41(const RowPair& rows, int32_t blocks, const NormConstants& norm,
                         bool swapRB);
void ConvertTail_SSE41(const RowPair& rows, int32_t width, const NormConstants& norm, bool swapRB);
void ConvertBlocks_AVX2(const RowPair& rows, int32_t blocks, const NormConstants& norm,
                        bool swapRB);
void ConvertTail_AVX2(const RowPair& rows, int32_t width, const NormConstants& norm, bool swapRB);
void ConvertBlocks_AVX512VBMI(const RowPair& rows, int32_t blocks, const NormConstants& norm,
                              bool swapRB);
void ConvertTail_AVX512VBMI(const RowPair& rows, int32_t width, const NormConstants& norm,
                            bool swapRB);
#endif

// Converts the 16 columns at y0, y1 and uvPairs (8 U, V pairs) of a row
// pair with the tail formula, writing 48 bytes to each of out0 and out1.
using Tail16Fn = void (*)(const uint8_t* y0, const uint8_t* y1, const uint8_t* uvPairs,
                          uint8_t* out0, uint8_t* out1, const NormConstants& norm);

// The tail columns of a pair through a 16-column `convert`: for a width of
// 16 or more the last 16 columns in place (the block kernel writes the block
// columns among them again), for a narrower image a padded copy, so nothing
// outside the row is read or written.
static inline void ConvertTailWith(const RowPair& rows, int32_t width, const NormConstants& norm,
                                   Tail16Fn convert) {
  if (width >= kConvertBlockColumns) {
    const ptrdiff_t x = width - kConvertBlockColumns;
    convert(rows.y0 + x, rows.y1 + x, rows.uv + x, rows.out0 + 3 * x, rows.out1 + 3 * x, norm);
    return;
  }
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

// Every variant built for this target, the scalar reference first and the
// preferred one last; entries whose supported() is false cannot run here.
const ConvertKernel* ConvertKernels(int32_t* count);

// The preferred kernel of the running CPU as CpuFlags() describes it.
const ConvertKernel& PreferredConvertKernel();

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
                           int32_t swapRB, PairConversion* conversion);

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
