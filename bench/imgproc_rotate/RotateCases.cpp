/*
 * Gathers ways of turning one image by 90, 180 and 270 degrees as named functions with a common
 * signature, and checks that those on 3-byte pixels agree. AllCases collects plain loops, the
 * scalar reference, the public functions, the kernels this CPU supports and, if built in, libyuv.
 * FirstMismatch reads the angle back from the end of a case name, so the names are data and not
 * just labels. Sizes are fixed by kWidth and kHeight, and rows are packed without padding.
 */
#include "RotateCases.h"

#include <cstring>
#include <memory>
#include <random>

#include "imgproc/RotateKernels.h"
#include "imgproc/RotateRGB.h"

#if QXAA_BENCH_LIBYUV
#include <libyuv.h>
#endif

namespace rotatebench {
namespace {

// The values are the degrees themselves, since they are printed into the case names and parsed
// from them again.
enum Turn : int { k90 = 90, k180 = 180, k270 = 270 };
constexpr Turn kTurns[] = {k90, k180, k270};

// A quarter turn swaps the sides: 224 x 168 becomes 168 x 224.
int32_t DstWidth(Turn turn) { return turn == k180 ? kWidth : kHeight; }
int32_t DstHeight(Turn turn) { return turn == k180 ? kHeight : kWidth; }

// Source pixel of destination pixel (c, r).
void SourceOf(Turn turn, int32_t c, int32_t r, int32_t* x, int32_t* y) {
  // With 224 x 168, the top left pixel of the 90 result comes from (0, 167), the bottom left of
  // the source, so the turn is clockwise. For 270 it comes from (223, 0), the top right.
  switch (turn) {
    case k90:
      *x = r;
      *y = kHeight - 1 - c;
      break;
    case k270:
      *x = kWidth - 1 - r;
      *y = c;
      break;
    case k180:
      *x = kWidth - 1 - c;
      *y = kHeight - 1 - r;
      break;
  }
}

// The plain loops: one 3-byte memcpy per pixel, reading the source row by
// row or writing the destination row by row.
template <Turn kTurn>
void PlainBySource(const uint8_t* src, uint8_t* dst) {
  const int32_t dstStride = 3 * DstWidth(kTurn);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      int32_t dx = 0;
      int32_t dy = 0;
      // The inverse of SourceOf: for 90, source (0, 167) gives dx = 168 - 1 - 167 = 0 and dy = 0.
      // The angle is a template parameter, so the choice can be settled at compile time instead of
      // for each pixel.
      switch (kTurn) {
        case k90:
          dx = kHeight - 1 - y;
          dy = x;
          break;
        case k270:
          dx = y;
          dy = kWidth - 1 - x;
          break;
        case k180:
          dx = kWidth - 1 - x;
          dy = kHeight - 1 - y;
          break;
      }
      std::memcpy(dst + dy * dstStride + 3 * dx, src + y * 3 * kWidth + 3 * x, 3);
    }
  }
}

template <Turn kTurn>
void PlainByDestination(const uint8_t* src, uint8_t* dst) {
  // Writes run straight through memory, while in the quarter turns the reads jump a whole source
  // row from one pixel to the next. PlainBySource has it the other way round.
  const int32_t dstWidth = DstWidth(kTurn);
  for (int32_t r = 0; r < DstHeight(kTurn); ++r) {
    for (int32_t c = 0; c < dstWidth; ++c) {
      int32_t x = 0;
      int32_t y = 0;
      SourceOf(kTurn, c, r, &x, &y);
      std::memcpy(dst + r * 3 * dstWidth + 3 * c, src + y * 3 * kWidth + 3 * x, 3);
    }
  }
}

template <Turn kTurn>
void Reference(const uint8_t* src, uint8_t* dst) {
  switch (kTurn) {
    case k90:
      // The destination stride is 3 * kHeight because the turned image is kHeight pixels wide. The
      // half turn keeps the width and takes no strides.
      imgproc::Rotate90_C(src, 3 * kWidth, dst, 3 * kHeight, kWidth, kHeight, 3);
      break;
    case k270:
      imgproc::Rotate270_C(src, 3 * kWidth, dst, 3 * kHeight, kWidth, kHeight, 3);
      break;
    case k180:
      imgproc::Rotate180_C(src, dst, kWidth, kHeight);
      break;
  }
}

template <Turn kTurn>
void Public(const uint8_t* src, uint8_t* dst) {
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
}

// Takes the angle at run time, unlike the templates above, because the kernel is also known just
// at run time and both are captured by a lambda.
void WithKernels(const imgproc::RotateKernel& k, Turn turn, const uint8_t* src, uint8_t* dst) {
  switch (turn) {
    case k90:
      imgproc::Rotate90With(k, src, 3 * kWidth, dst, 3 * kHeight, kWidth, kHeight);
      break;
    case k270:
      imgproc::Rotate270With(k, src, 3 * kWidth, dst, 3 * kHeight, kWidth, kHeight);
      break;
    case k180:
      imgproc::Rotate180With(k, src, dst, kWidth, kHeight);
      break;
  }
}

template <Turn kTurn>
void AddPlainCases(std::vector<Case>* cases) {
  const std::string turn = "/" + std::to_string(int{kTurn});
  cases->push_back({"plain_by_source" + turn, 3, PlainBySource<kTurn>});
  cases->push_back({"plain_by_destination" + turn, 3, PlainByDestination<kTurn>});
  cases->push_back({"reference" + turn, 3, Reference<kTurn>});
  cases->push_back({"RotateRGB" + turn, 3, Public<kTurn>});
}

#if QXAA_BENCH_LIBYUV
libyuv::RotationMode Mode(Turn turn) {
  return turn == k90 ? libyuv::kRotate90 : turn == k180 ? libyuv::kRotate180 : libyuv::kRotate270;
}

// The ARGB case needs 4-byte source and destination buffers, which its pixelBytes tells the
// caller; FirstMismatch passes over it for that reason.
void AddLibyuvCases(Turn turn, std::vector<Case>* cases) {
  const std::string suffix = "/" + std::to_string(int{turn});
  // The same pixel count in 4-byte pixels.
  cases->push_back({"libyuv_ARGBRotate" + suffix, 4, [turn](const uint8_t* src, uint8_t* dst) {
                      libyuv::ARGBRotate(src, 4 * kWidth, dst, 4 * DstWidth(turn), kWidth, kHeight,
                                         Mode(turn));
                    }});
  // Split into three planes, turn each, merge back.
  auto scratch = std::make_shared<std::vector<uint8_t>>(6 * kPixels);
  // The scratch is allocated once, outside the measured call, and kept alive by the captured
  // pointer after this function returns. Copies of the case share it, so they must not run at the
  // same time.
  cases->push_back({"libyuv_planes" + suffix, 3, [turn, scratch](const uint8_t* src, uint8_t* dst) {
                      uint8_t* p = scratch->data();
                      // The first three planes hold the split source, the next three the turned
                      // channels: 6 * kPixels in all.
                      uint8_t* t = p + 3 * kPixels;
                      const int w = DstWidth(turn);
                      libyuv::SplitRGBPlane(src, 3 * kWidth, p, kWidth, p + kPixels, kWidth,
                                            p + 2 * kPixels, kWidth, kWidth, kHeight);
                      for (size_t c = 0; c < 3; ++c) {
                        libyuv::RotatePlane(p + c * kPixels, kWidth, t + c * kPixels, w, kWidth,
                                            kHeight, Mode(turn));
                      }
                      libyuv::MergeRGBPlane(t, w, t + kPixels, w, t + 2 * kPixels, w, dst, 3 * w, w,
                                            DstHeight(turn));
                    }});
  // Mirroring the image read bottom-up (a negative height) is the half turn.
  if (turn == k180) {
    cases->push_back({"libyuv_RGB24Mirror/180", 3, [](const uint8_t* src, uint8_t* dst) {
                        libyuv::RGB24Mirror(src, 3 * kWidth, dst, 3 * kWidth, kWidth, -kHeight);
                      }});
  }
}
#endif

}  // namespace

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  AddPlainCases<k90>(&cases);
  AddPlainCases<k180>(&cases);
  AddPlainCases<k270>(&cases);
  for (const imgproc::RotateKernel& kernel : imgproc::RotateKernels()) {
    if (!imgproc::IsSupported(kernel)) continue;
    // The lambdas keep this pointer beyond the loop, so the kernels must outlive the registry
    // object being iterated. Capturing the pointer by value avoids a reference to the loop
    // variable.
    const imgproc::RotateKernel* k = &kernel;
    for (Turn turn : kTurns) {
      cases.push_back(
          {std::string("kernels_") + k->name + "/" + std::to_string(int{turn}), 3,
           [k, turn](const uint8_t* src, uint8_t* dst) { WithKernels(*k, turn, src, dst); }});
    }
  }
#if QXAA_BENCH_LIBYUV
  for (Turn turn : kTurns) AddLibyuvCases(turn, &cases);
#endif
  return cases;
}

// Keeps the low byte of each draw. The fixed seed makes repeated calls with one pixel size return
// the same image.
std::vector<uint8_t> RandomImage(int pixelBytes) {
  std::vector<uint8_t> bytes(static_cast<size_t>(pixelBytes) * kPixels);
  std::mt19937 random(1);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Runs each 3-byte case once and returns the name of the first whose bytes differ from the
// reference, or an empty string if they agree.
std::string FirstMismatch() {
  const std::vector<uint8_t> src = RandomImage(3);
  for (const Case& c : AllCases()) {
    if (c.pixelBytes != 3) continue;
    // "RotateRGB/270" gives 270. The first slash is the one searched for, so a kernel name must
    // not contain a slash, and std::stoi throws if no number follows.
    const int turn = std::stoi(c.name.substr(c.name.find('/') + 1));
    std::vector<uint8_t> expected(3 * kPixels);
    if (turn == 90) Reference<k90>(src.data(), expected.data());
    if (turn == 180) Reference<k180>(src.data(), expected.data());
    if (turn == 270) Reference<k270>(src.data(), expected.data());
    std::vector<uint8_t> actual(3 * kPixels);
    c.run(src.data(), actual.data());
    if (actual != expected) return c.name;
  }
  return std::string();
}

}  // namespace rotatebench
