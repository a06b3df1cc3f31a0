#pragma once
// Bounds-checked copy, fill and scan. Every destination size must lie in
// 1 .. kSafeMemMaxSize; failures are reported by the codes below.
#include <cstddef>
#include <cstdint>

constexpr size_t kSafeMemMaxSize = 0x7FFFFFFF;

enum SafeMemCode : int {
  kSafeMemOk = 0,
  kSafeMemInvalid = 22,               // null destination
  kSafeMemRange = 34,                 // destMax outside 1 .. kSafeMemMaxSize
  kSafeMemInvalidCleared = 22 + 128,  // null source, destination cleared
  kSafeMemRangeReset = 34 + 128,      // count > destMax, destination reset
  kSafeMemOverlapCleared = 54 + 128,  // overlapping ranges, destination cleared
};

int memcpy_s(void* dest, size_t destMax, const void* src, size_t count);
int memset_s(void* dest, size_t destMax, int value, size_t count);
// sscanf with a checked input text: -1 for a null buffer or format, an empty
// text or a text longer than kSafeMemMaxSize; otherwise the conversions
// assigned, any negative outcome folded to -1.
int sscanf_s(const char* buffer, const char* format, ...);

// Overwrites `count` bytes with zeros through volatile stores, which the
// compiler may not drop even when the memory is released right after: for
// text that must not outlive its use in freed memory.
namespace safemem {
void WipeMemory(void* dest, size_t count);
}  // namespace safemem
