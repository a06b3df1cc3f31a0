// The list parsers and the bounds-checked routines. The first byte picks
// the routine; the next bytes give its sizes, offsets and count, the rest
// its text. Buffers are exactly as large as the sizes say, so a routine
// that goes past what it is given reads or writes outside its allocation.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "config/XmlConfig.h"
#include "safemem/SafeMem.h"

namespace {

constexpr size_t kMaxBuffer = 1 << 16;

void Lists(fuzzinput::Reader& input) {
  const int32_t count = static_cast<int8_t>(input.Byte()) % 16;
  const std::string text = input.Rest();
  std::vector<int32_t> integers(count > 0 ? static_cast<size_t>(count) : 0);
  std::vector<float> reals(integers.size());
  ParseIntList(text, integers.data(), count);
  ParseFloatList(text, reals.data(), count);
}

void Copy(fuzzinput::Reader& input) {
  // One buffer holding destination and source, so that they may overlap.
  const size_t bufferSize = input.Take<uint16_t>() % kMaxBuffer + 1;
  const size_t destOffset = input.Take<uint16_t>() % bufferSize;
  const size_t srcOffset = input.Take<uint16_t>() % bufferSize;
  const uint8_t shape = input.Byte();
  size_t destMax = input.Take<uint32_t>();
  size_t count = input.Take<uint32_t>();
  // Mostly sizes near the buffer's, sometimes anywhere in 32 bits.
  if ((shape & 1) == 0) destMax %= bufferSize + 1;
  if ((shape & 2) == 0) count %= bufferSize + 2;
  std::vector<uint8_t> buffer(bufferSize, 0x5a);
  // The destination's real size is destMax whenever the call may write.
  const size_t room = bufferSize - destOffset;
  const size_t srcRoom = bufferSize - srcOffset;
  if (destMax <= room && (count <= srcRoom || count > destMax)) {
    memcpy_s(buffer.data() + destOffset, destMax, buffer.data() + srcOffset, count);
  }
  if (destMax <= room) memset_s(buffer.data() + destOffset, destMax, 0x11, count);
  memcpy_s(nullptr, destMax, buffer.data(), count);
  if (destMax <= room) memcpy_s(buffer.data() + destOffset, destMax, nullptr, count);
}

void Scan(fuzzinput::Reader& input) {
  const std::string text = input.Rest();
  int32_t integer = 0;
  float real = 0.0f;
  sscanf_s(text.c_str(), "%d", &integer);
  sscanf_s(text.c_str(), "%f", &real);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Reader input(data, size);
  switch (input.Byte() % 3) {
    case 0:
      Lists(input);
      break;
    case 1:
      Copy(input);
      break;
    default:
      Scan(input);
      break;
  }
  return 0;
}
