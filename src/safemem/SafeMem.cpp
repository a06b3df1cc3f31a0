/*
 * Copies, fills and scans with explicit size checks and reports failures as codes. The copy checks
 * the destination's size and pointer before anything else, because its later failures clear the
 * whole destination and need both to be usable. The fill handles the valid case first and sorts
 * out errors afterwards.
 */
#include "safemem/SafeMem.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
// Compares the distance between the two starts with the count, so ranges that merely touch do not
// overlap: starts 8 bytes apart with count 8 give 8 < 8, false. Subtracting the lower address from
// the higher keeps the unsigned difference from wrapping.
bool RangesOverlap(const void* a, const void* b, size_t count) {
  const auto pa = reinterpret_cast<uintptr_t>(a);
  const auto pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb ? pb - pa < count : pa - pb < count;
}
}  // namespace

int memcpy_s(void* dest, size_t destMax, const void* src, size_t count) {
  if (destMax == 0 || destMax > kSafeMemMaxSize) return kSafeMemRange;
  if (dest == nullptr) return kSafeMemInvalid;
  if (src == nullptr) {
    std::memset(dest, 0, destMax);
    return kSafeMemInvalidCleared;
  }
  if (count > destMax) {
    std::memset(dest, 0, destMax);
    return kSafeMemRangeReset;
  }
  // Must come before the overlap test, which would see a distance of 0 for identical pointers and
  // clear the data.
  if (dest == src || count == 0) return kSafeMemOk;
  if (RangesOverlap(dest, src, count)) {
    std::memset(dest, 0, destMax);
    return kSafeMemOverlapCleared;
  }
  std::memcpy(dest, src, count);
  return kSafeMemOk;
}

int memset_s(void* dest, size_t destMax, int value, size_t count) {
  // A fill that fits is done even for destMax 0 (count 0: nothing to write).
  if (destMax <= kSafeMemMaxSize && dest != nullptr && count <= destMax) {
    std::memset(dest, value, count);
    return kSafeMemOk;
  }
  if (destMax == 0 || destMax > kSafeMemMaxSize) return kSafeMemRange;
  if (dest == nullptr) return kSafeMemInvalid;
  // An oversized count still fills the whole destination, with the caller's value rather than
  // zero.
  std::memset(dest, value, destMax);
  return kSafeMemRangeReset;
}

int sscanf_s(const char* buffer, const char* format, ...) {
  if (buffer == nullptr || format == nullptr) return -1;
  const size_t length = strnlen(buffer, kSafeMemMaxSize + 1);
  if (length == 0 || length > kSafeMemMaxSize) return -1;
  va_list args;
  va_start(args, format);
  const int assigned = std::vsscanf(buffer, format, args);
  va_end(args);
  return assigned < 0 ? -1 : assigned;
}

namespace safemem {

void WipeMemory(void* dest, size_t count) {
  if (dest == nullptr) return;
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(dest);
  for (size_t i = 0; i < count; ++i) bytes[i] = 0;
}

}  // namespace safemem
