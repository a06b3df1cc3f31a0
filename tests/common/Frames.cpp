/*
 * Builds byte buffers and NV12 frames whose content depends only on the arguments, so a given seed
 * yields the same bytes on every run.
 */
#include "common/Frames.h"

#include <cstring>
#include <random>

namespace testsupport {

void FillRandom(uint8_t* bytes, size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(random() & 0xFF);
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  FillRandom(bytes.data(), count, seed);
  return bytes;
}

std::vector<uint8_t> RandomFrame(int width, int height, uint32_t seed) {
  return RandomBytes(static_cast<size_t>(width) * height * 3 / 2, seed);
}

std::vector<uint8_t> GreyFrame(int width, int height, int luma) {
  // A 4x2 frame gets 12 bytes: 8 of luma, overwritten below, then 4 of chroma left at 128.
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2, 128);
  std::memset(frame.data(), luma, static_cast<size_t>(width) * height);
  return frame;
}

}  // namespace testsupport
