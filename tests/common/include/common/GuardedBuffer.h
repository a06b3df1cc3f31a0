#pragma once
// Test buffers between inaccessible pages, so that a kernel reading or
// writing one byte outside its buffer faults at that access instead of
// quietly touching a neighbour (guard bytes in the same allocation catch
// writes only, and only after the fact).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// Where the bytes sit between the two PROT_NONE pages that enclose them.
enum class GuardedPlacement {
  // The last byte is the last one before the trailing guard page: any access
  // past the end faults.
  kEndAtGuard,
  // The first byte is `offset` bytes after the leading guard page: with an
  // offset of 0 any access before the start faults, with an odd offset the
  // data starts at an unaligned address.
  kStartAfterGuard,
};

class GuardedBuffer {
 public:
  // `size` bytes (0 allowed), each set to `fill`. Throws std::runtime_error
  // when the pages cannot be mapped or protected.
  GuardedBuffer(size_t size, GuardedPlacement placement, size_t offset = 0, uint8_t fill = 0);
  // A copy of `bytes`, placed as above.
  GuardedBuffer(const std::vector<uint8_t>& bytes, GuardedPlacement placement, size_t offset = 0);
  ~GuardedBuffer();

  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() { return mData; }
  const uint8_t* data() const { return mData; }
  size_t size() const { return mSize; }

  void Fill(uint8_t value);
  void CopyFrom(const std::vector<uint8_t>& bytes);  // bytes.size() must be size()
  std::vector<uint8_t> Bytes() const;

  static size_t PageSize();

 private:
  uint8_t* mMapping = nullptr;
  size_t mMappingSize = 0;
  uint8_t* mData = nullptr;
  size_t mSize = 0;
};

}  // namespace testsupport
