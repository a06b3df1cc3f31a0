#pragma once
// Test bytes: a fixed pseudo-random sequence, and NV12 test frames of exactly
// width * height * 3 / 2 bytes, so that a read past their end is caught by
// the address sanitizer.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// The low byte of each draw of std::mt19937 seeded with `seed`: the same
// bytes on every run, compiler and machine.
void FillRandom(uint8_t* bytes, size_t count, uint32_t seed);
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed);

std::vector<uint8_t> RandomFrame(int width, int height, uint32_t seed);
// A uniform grey frame: every luma byte `luma`, every chroma byte 128.
std::vector<uint8_t> GreyFrame(int width, int height, int luma);

}  // namespace testsupport
