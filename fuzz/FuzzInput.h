#pragma once
// Reading a fuzzer's bytes as values, front to back; past the end every
// value reads as zero.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace fuzzinput {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

  template <typename Value>
  Value Take() {
    Value value{};
    const size_t count = mSize - mUsed < sizeof(Value) ? mSize - mUsed : sizeof(Value);
    if (count > 0) std::memcpy(&value, mData + mUsed, count);
    mUsed += count;
    return value;
  }
  uint8_t Byte() { return Take<uint8_t>(); }
  // The bytes not read yet.
  std::string Rest() {
    std::string rest(reinterpret_cast<const char*>(mData + mUsed), mSize - mUsed);
    mUsed = mSize;
    return rest;
  }
  bool Empty() const { return mUsed >= mSize; }

 private:
  const uint8_t* mData;
  size_t mSize;
  size_t mUsed = 0;
};

}  // namespace fuzzinput
