#include "imgproc/ColorConvert.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "diag/Log.h"
#include "imgproc/ColorConvertKernels.h"
#include "imgproc/Cpu.h"

namespace {

constexpr char kTag[] = "ImgProcessUtils";
constexpr char kFunction[] = "cvtNV12ToRGBNormU8Padding";

// The constants in the order and precision of their definition. False, with
// nothing computed further, when a divisor is zero or a result is not finite.
bool ComputeNormConstants(const float* channelMean, const float* channelStd, float rangeMin,
                          float rangeSpan, float pixelMax, imgproc::NormConstants& norm) {
  if (rangeSpan == 0.0f) return false;
  const float k = pixelMax / rangeSpan;
  if (!std::isfinite(k)) return false;
  for (int32_t ch = 0; ch < 3; ++ch) {
    if (channelStd[ch] == 0.0f) return false;
    const float inv = 1.0f / channelStd[ch];
    norm.scale[ch] = k * inv;
    norm.offset[ch] = k * ((inv * channelMean[ch]) + rangeMin);
    if (!std::isfinite(norm.scale[ch]) || !std::isfinite(norm.offset[ch])) return false;
  }
  return true;
}

void ComputeTables(const imgproc::NormConstants& norm, uint8_t table[3][256]) {
  for (int32_t ch = 0; ch < 3; ++ch) {
    for (int32_t v = 0; v < 256; ++v) {
      table[ch][v] = imgproc::NormaliseValue(v, norm.scale[ch], norm.offset[ch]);
    }
  }
}

// The channels' tables of NormaliseValue results, kept for the first few
// constants of the process. A process converts with one engine
// configuration's constants over and over, so the tables are copied instead
// of computed again. A slot is written once, by the thread that claims it,
// and read only once it is marked full, so readers need no lock. (Not
// thread-local: a library loaded with dlopen gets that storage from the heap
// on each thread's first use, and the loader aborts the process when the
// allocation fails.)
enum : int { kSlotEmpty = 0, kSlotFilling, kSlotFull };
struct KeptTables {
  std::atomic<int> state;
  float scale[3];
  float offset[3];
  uint8_t table[3][256];
};
constexpr int32_t kKeptTableSlots = 4;

// Equal constants give equal tables (the constants are finite, and a zero of
// either sign normalises alike).
bool SameConstants(const KeptTables& kept, const imgproc::NormConstants& norm) {
  bool same = true;
  for (int32_t ch = 0; ch < 3; ++ch) {
    same = same && kept.scale[ch] == norm.scale[ch] && kept.offset[ch] == norm.offset[ch];
  }
  return same;
}

void FillTables(imgproc::NormConstants& norm) {
  // Zero-initialised before any code runs: every slot starts empty.
  static KeptTables slots[kKeptTableSlots];
  for (KeptTables& kept : slots) {
    int state = kept.state.load(std::memory_order_acquire);
    if (state == kSlotEmpty &&
        kept.state.compare_exchange_strong(state, kSlotFilling, std::memory_order_acquire)) {
      ComputeTables(norm, kept.table);
      std::memcpy(kept.scale, norm.scale, sizeof(kept.scale));
      std::memcpy(kept.offset, norm.offset, sizeof(kept.offset));
      kept.state.store(kSlotFull, std::memory_order_release);
      std::memcpy(norm.table, kept.table, sizeof(norm.table));
      return;
    }
    // A failed claim has left the slot's present state in `state`.
    if (state == kSlotFull && SameConstants(kept, norm)) {
      std::memcpy(norm.table, kept.table, sizeof(norm.table));
      return;
    }
  }
  // Every slot holds other constants, or is being filled.
  ComputeTables(norm, norm.table);
}

// Columns [x0, x1) of both rows of a pair with the given fixed-point formula.
template <typename Formula>
void ConvertColumns(const imgproc::RowPair& rows, int32_t x0, int32_t x1,
                    const imgproc::NormConstants& norm, bool swapRB, Formula formula) {
  const int32_t first = swapRB ? 2 : 0;
  const int32_t last = 2 - first;
  for (int32_t x = x0; x < x1; ++x) {
    const int32_t pair = x & ~1;
    const int32_t u = rows.uv[pair];
    const int32_t v = rows.uv[pair + 1];
    const uint8_t* luma[2] = {rows.y0, rows.y1};
    uint8_t* out[2] = {rows.out0, rows.out1};
    for (int32_t row = 0; row < 2; ++row) {
      const imgproc::Rgb rgb = formula(luma[row][x], u, v);
      uint8_t* pixel = out[row] + 3 * static_cast<ptrdiff_t>(x);
      pixel[first] = imgproc::NormaliseValue(rgb.r, norm.scale[0], norm.offset[0]);
      pixel[1] = imgproc::NormaliseValue(rgb.g, norm.scale[1], norm.offset[1]);
      pixel[last] = imgproc::NormaliseValue(rgb.b, norm.scale[2], norm.offset[2]);
    }
  }
}

// The tail columns of a pair through a 16-column kernel (see Tail16Fn).
void ConvertTailWith(const imgproc::RowPair& rows, int32_t width,
                     const imgproc::NormConstants& norm, imgproc::Tail16Fn convert) {
  using imgproc::kConvertBlockColumns;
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

}  // namespace

namespace imgproc {

template <bool kSwapRB>
void ConvertBlocks_C(const RowPair& rows, int32_t blocks, const NormConstants& norm) {
  ConvertColumns(rows, 0, kConvertBlockColumns * blocks, norm, kSwapRB, BlockRgb);
}
QXAA_CONVERT_BLOCKS_INSTANCES(ConvertBlocks_C);

KernelRegistry<ConvertKernel> ConvertKernels() {
  return KernelRegistry<ConvertKernel>(kConvertKernelList);
}

bool PreparePairConversion(const ConvertKernel& kernel, int32_t width, const float* channelMean,
                           const float* channelStd, float rangeMin, float rangeSpan, float pixelMax,
                           int32_t swapRB, PairConversion& conversion) {
  if (channelMean == nullptr || channelStd == nullptr) {
    QXLOGE(kTag, kFunction, "invalid param: channelMean(%p), channelStd(%p)",
           static_cast<const void*>(channelMean), static_cast<const void*>(channelStd));
    return false;
  }
  if (!ComputeNormConstants(channelMean, channelStd, rangeMin, rangeSpan, pixelMax,
                            conversion.norm)) {
    QXLOGE(kTag, kFunction,
           "invalid param: channelMean(%f, %f, %f), channelStd(%f, %f, %f), rangeMin(%f), "
           "rangeSpan(%f), pixelMax(%f)",
           static_cast<double>(channelMean[0]), static_cast<double>(channelMean[1]),
           static_cast<double>(channelMean[2]), static_cast<double>(channelStd[0]),
           static_cast<double>(channelStd[1]), static_cast<double>(channelStd[2]),
           static_cast<double>(rangeMin), static_cast<double>(rangeSpan),
           static_cast<double>(pixelMax));
    return false;
  }
  if (kernel.usesTables) FillTables(conversion.norm);
  conversion.kernel = &kernel;
  conversion.swapRB = swapRB != 0;
  conversion.width = width;
  conversion.blocks = width >= kConvertBlockColumns ? width / kConvertBlockColumns : 0;
  return true;
}

void ConvertRowPair(const PairConversion& conversion, const RowPair& rows) {
  const ConvertKernel& kernel = *conversion.kernel;
  const int32_t blockEnd = kConvertBlockColumns * conversion.blocks;
  const int32_t width = conversion.width;
  const Tail16Fn tail16 = kernel.tail16[conversion.swapRB];
  // A vector tail may cover block columns too; the blocks come after it.
  if (tail16 != nullptr && blockEnd < width) ConvertTailWith(rows, width, conversion.norm, tail16);
  if (conversion.blocks > 0) {
    kernel.blocks[conversion.swapRB](rows, conversion.blocks, conversion.norm);
  }
  if (tail16 == nullptr) {
    ConvertColumns(rows, blockEnd, width, conversion.norm, conversion.swapRB, TailRgb);
  }
}

namespace {

RowPair Shifted(const RowPair& rows, int32_t x) {
  const ptrdiff_t pixels = 3 * static_cast<ptrdiff_t>(x);
  return RowPair{rows.y0 + x, rows.y1 + x, rows.uv + x, rows.out0 + pixels, rows.out1 + pixels};
}

}  // namespace

void ConvertUprightRowPair(const PairConversion& conversion, const RowPair& rows,
                           bool blockFormula) {
  const ConvertKernel& kernel = *conversion.kernel;
  const int32_t width = conversion.width;
  const NormConstants& norm = conversion.norm;
  const bool swap = conversion.swapRB;
  const Tail16Fn tail16 = kernel.tail16[swap];
  const ConvertBlocksFn blocks = kernel.blocks[swap];
  if (tail16 == nullptr) {
    if (blockFormula) {
      ConvertColumns(rows, 0, width, norm, swap, BlockRgb);
    } else {
      ConvertColumns(rows, 0, width, norm, swap, TailRgb);
    }
    return;
  }
  if (!blockFormula) {
    // The tail kernel given a width of 16 converts those 16 columns; the
    // last 16 columns overlap the ones before with the same values.
    for (int32_t x = 0; x + kConvertBlockColumns <= width; x += kConvertBlockColumns) {
      ConvertTailWith(Shifted(rows, x), kConvertBlockColumns, norm, tail16);
    }
    if (width % kConvertBlockColumns != 0) {
      if (width > kConvertBlockColumns) {
        ConvertTailWith(Shifted(rows, width - kConvertBlockColumns), kConvertBlockColumns, norm,
                        tail16);
      } else {
        ConvertTailWith(rows, width, norm, tail16);
      }
    }
    return;
  }
  if (width >= kConvertBlockColumns) {
    // Whole blocks, and the last 16 columns as one more block.
    blocks(rows, width / kConvertBlockColumns, norm);
    if (width % kConvertBlockColumns != 0) {
      blocks(Shifted(rows, width - kConvertBlockColumns), 1, norm);
    }
    return;
  }
  // A row narrower than a block: one block on padded copies.
  uint8_t y0[kConvertBlockColumns] = {};
  uint8_t y1[kConvertBlockColumns] = {};
  uint8_t uv[kConvertBlockColumns] = {};
  uint8_t out0[3 * kConvertBlockColumns];
  uint8_t out1[3 * kConvertBlockColumns];
  const size_t count = static_cast<size_t>(width);
  std::memcpy(y0, rows.y0, count);
  std::memcpy(y1, rows.y1, count);
  std::memcpy(uv, rows.uv, count);
  blocks(RowPair{y0, y1, uv, out0, out1}, 1, norm);
  std::memcpy(rows.out0, out0, 3 * count);
  std::memcpy(rows.out1, out1, 3 * count);
}

int32_t ConvertNV12ToRGBNormWith(const ConvertKernel& kernel, const uint8_t* pYuv, uint8_t* pRgbU8,
                                 int32_t imgWidth, int32_t imgHeight, int32_t canvasWidth,
                                 int32_t canvasHeight, const float* channelMean,
                                 const float* channelStd, float rangeMin, float rangeSpan,
                                 float pixelMax, int32_t swapRB) {
  if (pYuv == nullptr || pRgbU8 == nullptr) {
    QXLOGE(kTag, kFunction, "invalid param: pYuv(%p), pRgbU8(%p)", static_cast<const void*>(pYuv),
           static_cast<void*>(pRgbU8));
    return -1;
  }
  if (imgWidth > canvasWidth || imgHeight > canvasHeight) {
    QXLOGE(kTag, kFunction,
           "invalid param: imgWidth(%d), imgHeight(%d), canvasWidth(%d), canvasHeight(%d)",
           imgWidth, imgHeight, canvasWidth, canvasHeight);
    return -1;
  }
  // An NV12 row holds whole U, V pairs: the last column of an odd width
  // would take its V byte from beyond the chroma row.
  if (imgWidth % 2 != 0) {
    QXLOGE(kTag, kFunction, "invalid param: imgWidth(%d) is odd, NV12 rows hold whole U, V pairs",
           imgWidth);
    return -1;
  }
  PairConversion conversion{};
  if (!PreparePairConversion(kernel, imgWidth, channelMean, channelStd, rangeMin, rangeSpan,
                             pixelMax, swapRB, conversion)) {
    return -1;
  }
  const ptrdiff_t width = imgWidth;
  const ptrdiff_t canvasRow = 3 * static_cast<ptrdiff_t>(canvasWidth);
  const uint8_t* chroma = pYuv + width * imgHeight;
  for (int32_t j = 0; j < imgHeight / 2; ++j) {
    RowPair rows{};
    rows.y0 = pYuv + 2 * static_cast<ptrdiff_t>(j) * width;
    rows.y1 = rows.y0 + width;
    rows.uv = chroma + j * width;
    rows.out0 = pRgbU8 + 2 * static_cast<ptrdiff_t>(j) * canvasRow;
    rows.out1 = rows.out0 + canvasRow;
    ConvertRowPair(conversion, rows);
  }
  return 0;
}

}  // namespace imgproc

int32_t cvtNV12ToRGBNormU8Padding(const uint8_t* pYuv, uint8_t* pRgbU8, int32_t imgWidth,
                                  int32_t imgHeight, int32_t canvasWidth, int32_t canvasHeight,
                                  const float* channelMean, const float* channelStd, float rangeMin,
                                  float rangeSpan, float pixelMax, int32_t swapRB) {
  return imgproc::ConvertNV12ToRGBNormWith(
      imgproc::ConvertKernels().Preferred(), pYuv, pRgbU8, imgWidth, imgHeight, canvasWidth,
      canvasHeight, channelMean, channelStd, rangeMin, rangeSpan, pixelMax, swapRB);
}

int32_t cvtNV12ToRGBNormU8Padding_C(const uint8_t* pYuv, uint8_t* pRgbU8, int32_t imgWidth,
                                    int32_t imgHeight, int32_t canvasWidth, int32_t canvasHeight,
                                    const float* channelMean, const float* channelStd,
                                    float rangeMin, float rangeSpan, float pixelMax,
                                    int32_t swapRB) {
  return imgproc::ConvertNV12ToRGBNormWith(
      imgproc::ConvertKernels().Reference(), pYuv, pRgbU8, imgWidth, imgHeight, canvasWidth,
      canvasHeight, channelMean, channelStd, rangeMin, rangeSpan, pixelMax, swapRB);
}
