/*
 * Places a block of bytes between two inaccessible pages, so that an access running off the
 * guarded end faults at once. The main constructor maps, protects, positions and fills; the
 * copying one delegates to it and then overwrites the fill. The destructor unmaps the whole range,
 * guards included.
 */
#include "common/GuardedBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace testsupport {

size_t GuardedBuffer::PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

GuardedBuffer::GuardedBuffer(size_t size, GuardedPlacement placement, size_t offset, uint8_t fill)
    : mSize(size) {
  const size_t page = PageSize();
  const size_t lead = placement == GuardedPlacement::kStartAfterGuard ? offset : 0;
  // Rounds up to whole pages: with 4096-byte pages, lead 16 and size 4090 make 4106 bytes, so 2
  // pages.
  const size_t dataPages = (lead + size + page - 1) / page;
  // One guard page in front, the data pages, one guard page behind.
  mMappingSize = (dataPages + 2) * page;
  void* mapping =
      mmap(nullptr, mMappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::runtime_error("GuardedBuffer: mmap failed");
  mMapping = static_cast<uint8_t*>(mapping);
  uint8_t* const front = mMapping;
  uint8_t* const back = mMapping + (dataPages + 1) * page;
  if (mprotect(front, page, PROT_NONE) != 0 || mprotect(back, page, PROT_NONE) != 0) {
    // The destructor does not run when this constructor throws, so the mapping is released here.
    munmap(mMapping, mMappingSize);
    throw std::runtime_error("GuardedBuffer: mprotect failed");
  }
  // At the end guard the offset is ignored and the start may be unaligned: 100 bytes in a
  // 4096-byte page begin at 3996.
  mData = placement == GuardedPlacement::kEndAtGuard ? back - size : front + page + lead;
  Fill(fill);
}

GuardedBuffer::GuardedBuffer(const std::vector<uint8_t>& bytes, GuardedPlacement placement,
                             size_t offset)
    : GuardedBuffer(bytes.size(), placement, offset) {
  CopyFrom(bytes);
}

GuardedBuffer::~GuardedBuffer() { munmap(mMapping, mMappingSize); }

void GuardedBuffer::Fill(uint8_t value) {
  if (mSize > 0) std::memset(mData, value, mSize);
}

void GuardedBuffer::CopyFrom(const std::vector<uint8_t>& bytes) {
  if (bytes.size() != mSize) throw std::runtime_error("GuardedBuffer: size mismatch");
  if (mSize > 0) std::memcpy(mData, bytes.data(), mSize);
}

std::vector<uint8_t> GuardedBuffer::Bytes() const {
  return std::vector<uint8_t>(mData, mData + mSize);
}

}  // namespace testsupport
