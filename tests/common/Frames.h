#pragma once
// NV12 test frames of exactly width * height * 3 / 2 bytes, so that a read
// past their end is caught by the address sanitizer.
#include <cstdint>
#include <vector>

namespace testsupport {

std::vector<uint8_t> RandomFrame(int width, int height, uint32_t seed);
// A uniform grey frame: every luma byte `luma`, every chroma byte 128.
std::vector<uint8_t> GreyFrame(int width, int height, int luma);

}  // namespace testsupport
