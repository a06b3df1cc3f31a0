#pragma once
// The ways of turning a 224 x 168 image (the engine's input size) that the
// benchmark and the instruction-count driver measure: plain loops, the
// scalar reference, the public functions, each kernel set of the running
// CPU and libyuv's nearest operations.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rotatebench {

constexpr int32_t kWidth = 224;
constexpr int32_t kHeight = 168;
constexpr size_t kPixels = size_t{kWidth} * kHeight;

struct Case {
  std::string name;  // "<method>/<turn>"
  int pixelBytes;    // 3, or 4 for libyuv's ARGB rotation
  // Turns the kWidth x kHeight source into dst (both packed).
  std::function<void(const uint8_t* src, uint8_t* dst)> run;
};

std::vector<Case> AllCases();

// Empty when every 3-byte case gives the reference's image; otherwise the
// name of the first that does not.
std::string FirstMismatch();

std::vector<uint8_t> RandomImage(int pixelBytes);

}  // namespace rotatebench
