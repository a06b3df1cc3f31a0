#include "common/Frames.h"

#include <cstring>
#include <random>

namespace testsupport {

std::vector<uint8_t> RandomFrame(int width, int height, uint32_t seed) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2);
  std::mt19937 random(seed);
  for (uint8_t& byte : frame) byte = static_cast<uint8_t>(random() & 0xFF);
  return frame;
}

std::vector<uint8_t> GreyFrame(int width, int height, int luma) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2, 128);
  std::memset(frame.data(), luma, static_cast<size_t>(width) * height);
  return frame;
}

}  // namespace testsupport
