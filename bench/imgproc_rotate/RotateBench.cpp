// Rotations of a 224 x 168 image of 3-byte pixels (the engine's input size).
// Baselines measured in the same run: plain loops (one 3-byte memcpy per
// pixel, walking either the source or the destination row by row), the
// scalar reference, every kernel set of this CPU, and libyuv's nearest
// operations: ARGBRotate on the same pixel count (4-byte pixels), RotatePlane
// per channel with the split and merge around it, and RGB24Mirror of an
// upside-down image for the half turn.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imgproc/RotateRGB.h"

#if QXAA_BENCH_LIBYUV
#include <libyuv.h>
#endif

namespace {

constexpr int32_t kWidth = 224;
constexpr int32_t kHeight = 168;
constexpr size_t kPixels = size_t{kWidth} * kHeight;

enum Turn : int { k90 = 90, k180 = 180, k270 = 270 };

std::vector<uint8_t> RandomBytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  std::mt19937 random(1);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Destination pixel of source pixel (x, y).
inline void Target(Turn turn, int32_t x, int32_t y, int32_t* dx, int32_t* dy) {
  switch (turn) {
    case k90:
      *dx = kHeight - 1 - y;
      *dy = x;
      break;
    case k270:
      *dx = y;
      *dy = kWidth - 1 - x;
      break;
    case k180:
      *dx = kWidth - 1 - x;
      *dy = kHeight - 1 - y;
      break;
  }
}

int32_t DstStride(Turn turn) { return 3 * (turn == k180 ? kWidth : kHeight); }

// Reads the source row by row.
template <Turn kTurn>
void PlainBySource(const uint8_t* src, uint8_t* dst) {
  const int32_t dstStride = DstStride(kTurn);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      int32_t dx = 0;
      int32_t dy = 0;
      Target(kTurn, x, y, &dx, &dy);
      std::memcpy(dst + dy * dstStride + 3 * dx, src + y * 3 * kWidth + 3 * x, 3);
    }
  }
}

// Writes the destination row by row.
template <Turn kTurn>
void PlainByDestination(const uint8_t* src, uint8_t* dst) {
  const int32_t dstWidth = kTurn == k180 ? kWidth : kHeight;
  const int32_t dstHeight = kTurn == k180 ? kHeight : kWidth;
  for (int32_t r = 0; r < dstHeight; ++r) {
    for (int32_t c = 0; c < dstWidth; ++c) {
      int32_t x = 0;
      int32_t y = 0;
      switch (kTurn) {
        case k90:
          x = r;
          y = kHeight - 1 - c;
          break;
        case k270:
          x = kWidth - 1 - r;
          y = c;
          break;
        case k180:
          x = kWidth - 1 - c;
          y = kHeight - 1 - r;
          break;
      }
      std::memcpy(dst + r * 3 * dstWidth + 3 * c, src + y * 3 * kWidth + 3 * x, 3);
    }
  }
}

void RunRgb(benchmark::State& state, const std::function<void(const uint8_t*, uint8_t*)>& rotate) {
  const std::vector<uint8_t> src = RandomBytes(3 * kPixels);
  std::vector<uint8_t> dst(3 * kPixels);
  for (auto _ : state) {
    rotate(src.data(), dst.data());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPixels);
}

template <Turn kTurn>
void BM_PlainBySource(benchmark::State& state) {
  RunRgb(state, PlainBySource<kTurn>);
}

template <Turn kTurn>
void BM_PlainByDestination(benchmark::State& state) {
  RunRgb(state, PlainByDestination<kTurn>);
}

void Reference(Turn turn, const uint8_t* src, uint8_t* dst) {
  switch (turn) {
    case k90:
      rotatergb::Rotate90Reference(src, 3 * kWidth, dst, 3 * kHeight, kWidth, kHeight, 3);
      break;
    case k270:
      rotatergb::Rotate270Reference(src, 3 * kWidth, dst, 3 * kHeight, kWidth, kHeight, 3);
      break;
    case k180:
      rotatergb::Rotate180Reference(src, dst, kWidth, kHeight);
      break;
  }
}

template <Turn kTurn>
void BM_Reference(benchmark::State& state) {
  RunRgb(state, [](const uint8_t* src, uint8_t* dst) { Reference(kTurn, src, dst); });
}

template <Turn kTurn>
void BM_RotateRGB(benchmark::State& state) {
  RunRgb(state, [](const uint8_t* src, uint8_t* dst) {
    switch (kTurn) {
      case k90:
        RotateRGB90(src, 3 * kWidth, dst, 3 * kHeight, kWidth, kHeight, 3);
        break;
      case k270:
        RotateRGB270(src, 3 * kWidth, dst, 3 * kHeight, kWidth, kHeight, 3);
        break;
      case k180:
        RotateRGB180(src, dst, kWidth, kHeight);
        break;
    }
  });
}

void BM_Kernels(benchmark::State& state, Turn turn, const rotatergb::RotateKernels* kernels) {
  RunRgb(state, [turn, kernels](const uint8_t* src, uint8_t* dst) {
    switch (turn) {
      case k90:
        rotatergb::Rotate90With(*kernels, src, 3 * kWidth, dst, 3 * kHeight, kWidth, kHeight);
        break;
      case k270:
        rotatergb::Rotate270With(*kernels, src, 3 * kWidth, dst, 3 * kHeight, kWidth, kHeight);
        break;
      case k180:
        rotatergb::Rotate180With(*kernels, src, dst, kWidth, kHeight);
        break;
    }
  });
}

#if QXAA_BENCH_LIBYUV
libyuv::RotationMode Mode(Turn turn) {
  return turn == k90 ? libyuv::kRotate90 : turn == k180 ? libyuv::kRotate180 : libyuv::kRotate270;
}

template <Turn kTurn>
void BM_LibyuvARGBRotate(benchmark::State& state) {
  const std::vector<uint8_t> src = RandomBytes(4 * kPixels);
  std::vector<uint8_t> dst(4 * kPixels);
  const int dstStride = 4 * (kTurn == k180 ? kWidth : kHeight);
  for (auto _ : state) {
    libyuv::ARGBRotate(src.data(), 4 * kWidth, dst.data(), dstStride, kWidth, kHeight, Mode(kTurn));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPixels);
}

// Split into three planes, turn each, merge back.
template <Turn kTurn>
void BM_LibyuvPlanes(benchmark::State& state) {
  std::vector<uint8_t> planes(3 * kPixels);
  std::vector<uint8_t> turned(3 * kPixels);
  const int dstWidth = kTurn == k180 ? kWidth : kHeight;
  const int dstHeight = kTurn == k180 ? kHeight : kWidth;
  RunRgb(state, [&](const uint8_t* src, uint8_t* dst) {
    uint8_t* p = planes.data();
    uint8_t* t = turned.data();
    libyuv::SplitRGBPlane(src, 3 * kWidth, p, kWidth, p + kPixels, kWidth, p + 2 * kPixels, kWidth,
                          kWidth, kHeight);
    for (int c = 0; c < 3; ++c) {
      libyuv::RotatePlane(p + c * kPixels, kWidth, t + c * kPixels, dstWidth, kWidth, kHeight,
                          Mode(kTurn));
    }
    libyuv::MergeRGBPlane(t, dstWidth, t + kPixels, dstWidth, t + 2 * kPixels, dstWidth, dst,
                          3 * dstWidth, dstWidth, dstHeight);
  });
}

// Mirroring an image read bottom-up (negative height) is the half turn.
void LibyuvMirror180(const uint8_t* src, uint8_t* dst) {
  libyuv::RGB24Mirror(src, 3 * kWidth, dst, 3 * kWidth, kWidth, -kHeight);
}
#endif

// Checks once that the plain loops and libyuv's half turn give the
// reference's image (the library's paths are held to it by the tests), so
// the figures compare equal work.
bool SameResults() {
  struct Variant {
    Turn turn;
    void (*rotate)(const uint8_t*, uint8_t*);
  };
  const Variant variants[] = {
    {k90, PlainBySource<k90>},
    {k90, PlainByDestination<k90>},
    {k180, PlainBySource<k180>},
    {k180, PlainByDestination<k180>},
    {k270, PlainBySource<k270>},
    {k270, PlainByDestination<k270>},
#if QXAA_BENCH_LIBYUV
    {k180, LibyuvMirror180},
#endif
  };
  const std::vector<uint8_t> src = RandomBytes(3 * kPixels);
  for (const Variant& v : variants) {
    std::vector<uint8_t> expected(3 * kPixels);
    std::vector<uint8_t> actual(3 * kPixels);
    Reference(v.turn, src.data(), expected.data());
    v.rotate(src.data(), actual.data());
    if (actual != expected) return false;
  }
  return true;
}

#if QXAA_BENCH_LIBYUV
void BM_LibyuvRGB24Mirror180(benchmark::State& state) { RunRgb(state, LibyuvMirror180); }
#endif

void RegisterKernels() {
  const rotatergb::KernelList list = rotatergb::AvailableKernels();
  for (int i = 0; i < list.count; ++i) {
    for (Turn turn : {k90, k180, k270}) {
      const std::string name =
          std::string("BM_Kernels/") + list.items[i]->name + "/" + std::to_string(int{turn});
      benchmark::RegisterBenchmark(name.c_str(), BM_Kernels, turn, list.items[i]);
    }
  }
}

}  // namespace

BENCHMARK(BM_PlainBySource<k90>);
BENCHMARK(BM_PlainByDestination<k90>);
BENCHMARK(BM_Reference<k90>);
BENCHMARK(BM_RotateRGB<k90>);
BENCHMARK(BM_PlainBySource<k180>);
BENCHMARK(BM_PlainByDestination<k180>);
BENCHMARK(BM_Reference<k180>);
BENCHMARK(BM_RotateRGB<k180>);
BENCHMARK(BM_PlainBySource<k270>);
BENCHMARK(BM_PlainByDestination<k270>);
BENCHMARK(BM_Reference<k270>);
BENCHMARK(BM_RotateRGB<k270>);
#if QXAA_BENCH_LIBYUV
BENCHMARK(BM_LibyuvARGBRotate<k90>);
BENCHMARK(BM_LibyuvARGBRotate<k180>);
BENCHMARK(BM_LibyuvARGBRotate<k270>);
BENCHMARK(BM_LibyuvPlanes<k90>);
BENCHMARK(BM_LibyuvPlanes<k180>);
BENCHMARK(BM_LibyuvPlanes<k270>);
BENCHMARK(BM_LibyuvRGB24Mirror180);
#endif

int main(int argc, char** argv) {
  if (!SameResults()) {
    std::fprintf(stderr, "a measured rotation differs from the reference\n");
    return 1;
  }
  RegisterKernels();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
