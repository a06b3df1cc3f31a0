#include "imgproc/CropResize.h"

#include <cstddef>
#include <cstring>

#include "diag/Log.h"
#include "imgproc/Cpu.h"
#include "imgproc/CropResizeKernels.h"
#include "safemem/SafeMem.h"

namespace {

using imgproc::GatherBlocksFn;
// A kernel's gathers by load count (GatherKernel::blocks); null entries for
// the plain table walk.
using GatherBlocksByLoads = const GatherBlocksFn*;
using imgproc::kGatherBlockBytes;
using imgproc::kMaxGatherLoads;

constexpr char kTag[] = "ImgProcessUtils";

// One plane of an NV12 image seen as rows of fixed-size units: luma bytes, or
// chroma U, V pairs that move together.
struct PlaneView {
  uint8_t* dst;
  ptrdiff_t dstStride;
  int32_t dstRows;
  int32_t dstUnits;
  const uint8_t* src;
  ptrdiff_t srcStride;
  int32_t srcRows;
  int32_t srcUnits;
};

// Nearest-neighbour sample position: the single-precision product of the
// factor and the index, held at the last sample, truncated.
inline int32_t SamplePosition(float factor, int32_t index, float limit) {
  float position = factor * static_cast<float>(index);
  if (!(position < limit)) position = limit;
  return static_cast<int32_t>(position);
}

struct SampleGrid {
  float rowFactor;
  float rowLimit;
  float unitFactor;
  float unitLimit;
};

// Factors and limits of one plane, or false when either image of the plane
// is empty (the source then has no sample to take).
bool MakeGrid(const PlaneView& plane, SampleGrid* grid) {
  if (plane.dstRows < 1 || plane.dstUnits < 1 || plane.srcRows < 1 || plane.srcUnits < 1) {
    return false;
  }
  grid->rowFactor = static_cast<float>(plane.srcRows) / static_cast<float>(plane.dstRows);
  grid->unitFactor = static_cast<float>(plane.srcUnits) / static_cast<float>(plane.dstUnits);
  grid->rowLimit = static_cast<float>(plane.srcRows - 1);
  grid->unitLimit = static_cast<float>(plane.srcUnits - 1);
  return true;
}

PlaneView LumaPlane(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t dstH, int32_t dstStride,
                    int32_t srcW, int32_t srcH, int32_t srcStride) {
  return PlaneView{dst, dstStride, dstH, dstW, src, srcStride, srcH, srcW};
}

PlaneView ChromaPlane(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t dstH,
                      int32_t dstStride, int32_t srcW, int32_t srcH, int32_t srcStride) {
  return PlaneView{dst + static_cast<ptrdiff_t>(dstStride) * dstH, dstStride, dstH / 2, dstW / 2,
                   src + static_cast<ptrdiff_t>(srcStride) * srcH, srcStride, srcH / 2, srcW / 2};
}

// Sample by sample, as the positions are defined.
template <int32_t kUnitBytes>
void ResizePlaneReference(const PlaneView& plane) {
  SampleGrid grid{};
  if (!MakeGrid(plane, &grid)) return;
  for (int32_t r = 0; r < plane.dstRows; ++r) {
    const int32_t iy = SamplePosition(grid.rowFactor, r, grid.rowLimit);
    const uint8_t* srcRow = plane.src + iy * plane.srcStride;
    uint8_t* dstRow = plane.dst + r * plane.dstStride;
    for (int32_t x = 0; x < plane.dstUnits; ++x) {
      const int32_t ix = SamplePosition(grid.unitFactor, x, grid.unitLimit);
      for (int32_t b = 0; b < kUnitBytes; ++b) {
        dstRow[kUnitBytes * x + b] = srcRow[kUnitBytes * ix + b];
      }
    }
  }
}

// Column tables cover the destination row in pieces of this many bytes, so
// that they live on the stack.
constexpr int32_t kPieceBytes = 2048;

// The tables are filled up to `units` and `blocks` before they are read;
// clearing some 12 KB for every piece would cost more than the gather.
template <int32_t kUnitBytes>
struct GatherPiece {  // NOLINT(cppcoreguidelines-pro-type-member-init)
  static constexpr int32_t kUnits = kPieceBytes / kUnitBytes;
  int32_t units = 0;
  int32_t sourceUnit[kUnits];  // source unit of each destination unit
  int32_t blocks = 0;          // leading 16-byte blocks the kernel moves
  int32_t loads = 1;
  int32_t base[kPieceBytes / kGatherBlockBytes];
  uint8_t rel[kPieceBytes];
  // The units past the whole blocks, as one more block that ends with the
  // piece and overlaps the one before (zero extraLoads: none, the units go
  // one by one).
  int32_t extraLoads = 0;
  int32_t extraBase = 0;
  uint8_t extraRel[kGatherBlockBytes];
};

template <int32_t kUnitBytes>
inline void MoveUnit(const uint8_t* srcRow, uint8_t* dstRow, int32_t dstUnit, int32_t srcUnit) {
  if constexpr (kUnitBytes == 1) {
    dstRow[dstUnit] = srcRow[srcUnit];
  } else {
    uint16_t pair;
    std::memcpy(&pair, srcRow + ptrdiff_t{2} * srcUnit, sizeof(pair));
    std::memcpy(dstRow + ptrdiff_t{2} * dstUnit, &pair, sizeof(pair));
  }
}

// The base and the 16 offsets of the block of destination units from
// `firstUnit` on. A block whose loads would pass the end of the source row
// loads from further back, so that the loads end with the row (every byte it
// needs is still inside, at a larger offset).
template <int32_t kUnitBytes>
int32_t PlanBlock(const GatherPiece<kUnitBytes>& piece, int32_t firstUnit, int32_t loads,
                  int32_t srcRowBytes, uint8_t* rel) {
  const int32_t loadBytes = loads * kGatherBlockBytes;
  const int32_t first = piece.sourceUnit[firstUnit] * kUnitBytes;
  const int32_t base = first + loadBytes > srcRowBytes ? srcRowBytes - loadBytes : first;
  for (int32_t i = 0; i < kGatherBlockBytes; ++i) {
    const int32_t unit = piece.sourceUnit[firstUnit + i / kUnitBytes];
    rel[i] = static_cast<uint8_t>(unit * kUnitBytes + i % kUnitBytes - base);
  }
  return base;
}

// Fills the tables of destination units [first, first + piece.units).
template <int32_t kUnitBytes>
void PlanPiece(const SampleGrid& grid, int32_t first, int32_t srcRowBytes, bool useBlocks,
               GatherPiece<kUnitBytes>& piece) {
  for (int32_t u = 0; u < piece.units; ++u) {
    piece.sourceUnit[u] = SamplePosition(grid.unitFactor, first + u, grid.unitLimit);
  }
  constexpr int32_t kUnitsPerBlock = kGatherBlockBytes / kUnitBytes;
  const int32_t blocks = useBlocks ? piece.units / kUnitsPerBlock : 0;
  // The widest block decides how many 16-byte loads each block needs.
  int32_t widest = 0;
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t low = piece.sourceUnit[b * kUnitsPerBlock];
    const int32_t high = piece.sourceUnit[(b + 1) * kUnitsPerBlock - 1];
    if (high - low > widest) widest = high - low;
  }
  const int32_t spanBytes = (widest + 1) * kUnitBytes;
  piece.loads = (spanBytes + kGatherBlockBytes - 1) / kGatherBlockBytes;
  piece.blocks = piece.loads <= kMaxGatherLoads ? blocks : 0;
  // In a row shorter than the loads the units go one by one.
  const int32_t loadBytes = piece.loads * kGatherBlockBytes;
  if (srcRowBytes < loadBytes) piece.blocks = 0;
  for (int32_t b = 0; b < piece.blocks; ++b) {
    piece.base[b] = PlanBlock(piece, b * kUnitsPerBlock, piece.loads, srcRowBytes,
                              piece.rel + ptrdiff_t{kGatherBlockBytes} * b);
  }
  piece.extraLoads = 0;
  const int32_t lastFirst = piece.units - kUnitsPerBlock;
  if (piece.blocks > 0 && piece.blocks * kUnitsPerBlock < piece.units) {
    const int32_t span =
        (piece.sourceUnit[piece.units - 1] - piece.sourceUnit[lastFirst] + 1) * kUnitBytes;
    const int32_t loads = (span + kGatherBlockBytes - 1) / kGatherBlockBytes;
    if (loads <= kMaxGatherLoads && loads * kGatherBlockBytes <= srcRowBytes) {
      piece.extraLoads = loads;
      piece.extraBase = PlanBlock(piece, lastFirst, loads, srcRowBytes, piece.extraRel);
    }
  }
}

// Asks for the bytes a later row will gather from: the rows a scale samples
// are too far apart for the hardware to see the pattern in time.
constexpr int32_t kPrefetchRows = 2;
constexpr int32_t kCacheLineBytes = 64;

// The source bytes of a piece in the row at srcRow.
template <int32_t kUnitBytes>
inline void PrefetchRow(const GatherPiece<kUnitBytes>& piece, const uint8_t* srcRow) {
  if (piece.units < 1) return;
  const uint8_t* from = srcRow + ptrdiff_t{kUnitBytes} * piece.sourceUnit[0];
  const int32_t bytes = (piece.sourceUnit[piece.units - 1] - piece.sourceUnit[0] + 1) * kUnitBytes;
  for (int32_t at = 0; at < bytes; at += kCacheLineBytes) __builtin_prefetch(from + at);
}

// One destination row of a planned piece from one source row.
template <int32_t kUnitBytes>
inline void GatherRow(const GatherPiece<kUnitBytes>& piece, GatherBlocksByLoads blocksFn,
                      const uint8_t* srcRow, uint8_t* dstRow) {
  constexpr int32_t kUnitsPerBlock = kGatherBlockBytes / kUnitBytes;
  if (piece.blocks > 0) {
    blocksFn[piece.loads - 1](srcRow, dstRow, piece.base, piece.rel, piece.blocks);
  }
  if (piece.extraLoads > 0) {
    uint8_t* last = dstRow + ptrdiff_t{kUnitBytes} * piece.units - kGatherBlockBytes;
    blocksFn[piece.extraLoads - 1](srcRow, last, &piece.extraBase, piece.extraRel, 1);
    return;
  }
  for (int32_t u = piece.blocks * kUnitsPerBlock; u < piece.units; ++u) {
    MoveUnit<kUnitBytes>(srcRow, dstRow, u, piece.sourceUnit[u]);
  }
}

template <int32_t kUnitBytes>
void ResizePlane(const PlaneView& plane, GatherBlocksByLoads blocksFn) {
  SampleGrid grid{};
  if (!MakeGrid(plane, &grid)) return;
  GatherPiece<kUnitBytes> piece;
  for (int32_t first = 0; first < plane.dstUnits; first += piece.kUnits) {
    piece.units = plane.dstUnits - first < piece.kUnits ? plane.dstUnits - first : piece.kUnits;
    PlanPiece(grid, first, plane.srcUnits * kUnitBytes, blocksFn[0] != nullptr, piece);
    const size_t pieceBytes = static_cast<size_t>(piece.units) * kUnitBytes;
    int32_t previousRow = -1;
    for (int32_t r = 0; r < plane.dstRows; ++r) {
      const int32_t iy = SamplePosition(grid.rowFactor, r, grid.rowLimit);
      uint8_t* dstRow =
          plane.dst + static_cast<ptrdiff_t>(r) * plane.dstStride + ptrdiff_t{first} * kUnitBytes;
      // A row that samples the same source row as the one before (upscaling)
      // is a copy of it.
      if (iy == previousRow &&
          memcpy_s(dstRow, pieceBytes, dstRow - plane.dstStride, pieceBytes) == 0) {
        continue;
      }
      previousRow = iy;
      if (r + kPrefetchRows < plane.dstRows) {
        const int32_t ahead = SamplePosition(grid.rowFactor, r + kPrefetchRows, grid.rowLimit);
        PrefetchRow(piece, plane.src + ahead * plane.srcStride);
      }
      GatherRow(piece, blocksFn, plane.src + iy * plane.srcStride, dstRow);
    }
  }
}

// The rows of one plane one at a time: a single piece covers the whole row.
template <int32_t kUnitBytes>
struct RowGather {  // NOLINT(cppcoreguidelines-pro-type-member-init)
  PlaneView plane;
  SampleGrid grid;
  GatherBlocksByLoads blocksFn;
  GatherPiece<kUnitBytes> piece;
  int32_t gathered = -1;  // the source row in the row buffer

  bool Plan(const PlaneView& view, GatherBlocksByLoads fn) {
    plane = view;
    blocksFn = fn;
    if (!MakeGrid(plane, &grid) || plane.dstUnits > piece.kUnits) return false;
    piece.units = plane.dstUnits;
    PlanPiece(grid, 0, plane.srcUnits * kUnitBytes, blocksFn[0] != nullptr, piece);
    return true;
  }
  int32_t SourceRow(int32_t r) const { return SamplePosition(grid.rowFactor, r, grid.rowLimit); }
  void Gather(int32_t r, uint8_t* dstRow) const {
    GatherRow(piece, blocksFn, plane.src + SourceRow(r) * plane.srcStride, dstRow);
  }
  void Prefetch(int32_t r) const {
    if (r < plane.dstRows) PrefetchRow(piece, plane.src + SourceRow(r) * plane.srcStride);
  }
  // Destination row r into dstRow, the one buffer this is used with, unless
  // it already holds the row's source row.
  void KeptRow(int32_t r, uint8_t* dstRow) {
    const int32_t iy = SourceRow(r);
    if (iy == gathered) return;
    gathered = iy;
    GatherRow(piece, blocksFn, plane.src + iy * plane.srcStride, dstRow);
  }
};

}  // namespace

int32_t CropYUV(const uint8_t* src, uint8_t* dst, int32_t left, int32_t top, int32_t srcW,
                int32_t srcH, int32_t dstW, int32_t dstH) {
  if (src == nullptr || dst == nullptr || dstW % 2 != 0 || dstH % 2 != 0) {
    QXLOGE(kTag, "CropYUV", "src %p or dst %p is nullptr.", static_cast<const void*>(src),
           static_cast<void*>(dst));
    return -1;
  }
  if (srcW < dstW || srcH < dstH) {
    QXLOGE(kTag, "CropYUV", "invalid param: srcW %d, srcH %d, dstW %d, dstH %d.", srcW, srcH, dstW,
           dstH);
    return -1;
  }
  const ptrdiff_t srcStride = srcW;
  const ptrdiff_t dstStride = dstW;
  const size_t rowBytes = static_cast<size_t>(dstW);
  for (int32_t r = 0; r < dstH && static_cast<int64_t>(top) + r < srcH; ++r) {
    if (memcpy_s(dst + r * dstStride, rowBytes, src + (top + r) * srcStride + left, rowBytes) !=
        0) {
      QXLOGE_LINE(kTag, "CropYUV", "Line %d: memcpyRet failed!");
      return -1;
    }
  }
  const uint8_t* srcChroma = src + srcStride * srcH;
  uint8_t* dstChroma = dst + dstStride * dstH;
  const int32_t firstChromaRow = top / 2;
  for (int32_t q = 0; q < dstH / 2 && static_cast<int64_t>(firstChromaRow) + q < srcH / 2; ++q) {
    if (memcpy_s(dstChroma + q * dstStride, rowBytes,
                 srcChroma + (firstChromaRow + q) * srcStride + left, rowBytes) != 0) {
      QXLOGE_LINE(kTag, "CropYUV", "Line %d: memcpyRet failed!");
      return -1;
    }
  }
  return 0;
}

int32_t ResizeNV12_C(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t dstH,
                     int32_t dstStride, int32_t srcW, int32_t srcH, int32_t srcStride) {
  ResizePlaneReference<1>(LumaPlane(dst, src, dstW, dstH, dstStride, srcW, srcH, srcStride));
  if (dstW >= 2 && dstH >= 2) {
    ResizePlaneReference<2>(ChromaPlane(dst, src, dstW, dstH, dstStride, srcW, srcH, srcStride));
  }
  return 0;
}

int32_t ResizeNV12(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t dstH, int32_t dstStride,
                   int32_t srcW, int32_t srcH, int32_t srcStride) {
  return imgproc::ResizeNV12With(imgproc::GatherKernels().Preferred(), dst, src, dstW, dstH,
                                 dstStride, srcW, srcH, srcStride);
}

int32_t ResizeNV12Planes(uint8_t* dst, int32_t dstW, int32_t dstH, int32_t dstStride,
                         const uint8_t* srcY, const uint8_t* srcUV, int32_t srcW, int32_t srcH,
                         int32_t srcStride) {
  const imgproc::GatherKernel& kernel = imgproc::GatherKernels().Preferred();
  ResizePlane<1>(LumaPlane(dst, srcY, dstW, dstH, dstStride, srcW, srcH, srcStride), kernel.blocks);
  if (dstW >= 2 && dstH >= 2) {
    const PlaneView chroma{dst + static_cast<ptrdiff_t>(dstStride) * dstH,
                           dstStride,
                           dstH / 2,
                           dstW / 2,
                           srcUV,
                           srcStride,
                           srcH / 2,
                           srcW / 2};
    ResizePlane<2>(chroma, kernel.blocks);
  }
  return 0;
}

namespace imgproc {

bool ResizeNV12RowPairs(int32_t dstW, int32_t dstH, const uint8_t* srcY, const uint8_t* srcUV,
                        int32_t srcW, int32_t srcH, int32_t srcStride, uint8_t* scratch,
                        RowPairSink sink, void* context) {
  if (dstW < 2 || dstH < 2 || dstW > kMaxRowPairWidth) return false;
  const GatherBlocksByLoads blocksFn = imgproc::GatherKernels().Preferred().blocks;
  RowGather<1> luma;
  RowGather<2> chroma;
  if (!luma.Plan(PlaneView{nullptr, 0, dstH, dstW, srcY, srcStride, srcH, srcW}, blocksFn) ||
      !chroma.Plan(PlaneView{nullptr, 0, dstH / 2, dstW / 2, srcUV, srcStride, srcH / 2, srcW / 2},
                   blocksFn)) {
    return false;
  }
  uint8_t* row0 = scratch;
  uint8_t* row1 = scratch + dstW;
  uint8_t* chromaRow = scratch + 2 * static_cast<ptrdiff_t>(dstW);
  for (int32_t pair = 0; pair < dstH / 2; ++pair) {
    luma.Prefetch(2 * pair + 2 * kPrefetchRows);
    luma.Prefetch(2 * pair + 2 * kPrefetchRows + 1);
    chroma.Prefetch(pair + kPrefetchRows);
    // Upscaled, both rows of a pair may sample one source row.
    luma.Gather(2 * pair, row0);
    const bool sameRow = luma.SourceRow(2 * pair + 1) == luma.SourceRow(2 * pair);
    if (!sameRow) luma.Gather(2 * pair + 1, row1);
    chroma.KeptRow(pair, chromaRow);
    if (!sink(context, pair, row0, sameRow ? row0 : row1, chromaRow)) return false;
  }
  return true;
}

KernelRegistry<GatherKernel> GatherKernels() {
  return KernelRegistry<GatherKernel>(kGatherKernelList);
}

int32_t ResizeNV12With(const GatherKernel& kernel, uint8_t* dst, const uint8_t* src, int32_t dstW,
                       int32_t dstH, int32_t dstStride, int32_t srcW, int32_t srcH,
                       int32_t srcStride) {
  ResizePlane<1>(LumaPlane(dst, src, dstW, dstH, dstStride, srcW, srcH, srcStride), kernel.blocks);
  if (dstW >= 2 && dstH >= 2) {
    ResizePlane<2>(ChromaPlane(dst, src, dstW, dstH, dstStride, srcW, srcH, srcStride),
                   kernel.blocks);
  }
  return 0;
}

}  // namespace imgproc
