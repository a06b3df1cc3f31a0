/*
 * Puts a gate and a ledger in front of the process's heap. A replaced entry point first asks
 * RequestFails, which counts the request while armed and decides whether to refuse it; a block
 * obtained is then reported to Allocated, and a release goes through Freed before the memory is
 * given back. The shared state is atomics and fixed tables, since code running inside malloc must
 * not itself need the heap. Excluded ranges are to be registered before arming, because reading a
 * library's symbols allocates as well.
 */
#include "HeapCounter.h"

#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

namespace heapcount {

namespace {

// Requests above this size fail outright, so that a runaway size cannot take
// the test machine down; the largest request is recorded either way.
constexpr std::size_t kRefusedSize = std::size_t{1} << 30;

std::atomic<long> gLive{0};
std::atomic<std::size_t> gLargest{0};
std::atomic<long> gRequests{0};
std::atomic<long> gFailAt{0};
std::atomic<bool> gArmed{false};

// QXAA_HEAP_TRACE=N prints where request N is made, when it fails: the
// quickest way to the code behind a sweep's finding.
long gTraced = -1;

// Writes straight to the descriptor with backtrace_symbols_fd, because backtrace_symbols would
// call malloc from inside the failing malloc.
void PrintFailingRequest() {
  void* frames[64];
  const int count = backtrace(frames, 64);
  static const char kHeading[] = "heapcount: the failing request\n";
  (void)!write(STDERR_FILENO, kHeading, sizeof(kHeading) - 1);
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

// Code ranges whose requests are left out (ExcludeCallsInto).
struct CodeRange {
  uintptr_t begin;
  uintptr_t end;
};
constexpr int kMaxExcluded = 8;
CodeRange gExcluded[kMaxExcluded];
std::atomic<int> gExcludedCount{0};

// Walks up to 48 return addresses; one inside an excluded range is enough, so a request made by a
// function that excluded code calls is left out too.
bool CalledFromExcludedCode() {
  const int ranges = gExcludedCount;
  if (ranges == 0) return false;
  // The unwinder may allocate for itself; those requests are its own.
  thread_local bool unwinding = false;
  // A malloc made by backtrace itself comes back here and is answered at once; without the flag
  // the two would call each other without end.
  if (unwinding) return true;
  unwinding = true;
  void* frames[48];
  const int count = backtrace(frames, 48);
  unwinding = false;
  for (int i = 0; i < count; ++i) {
    const auto address = reinterpret_cast<uintptr_t>(frames[i]);
    for (int r = 0; r < ranges; ++r) {
      if (address >= gExcluded[r].begin && address < gExcluded[r].end) return true;
    }
  }
  return false;
}

// Blocks of the watched size, alive.
constexpr int kMaxWatched = 16;
std::atomic<std::size_t> gWatchSize{0};
// A null slot is free. Blocks of the watched size beyond 16 alive at once are counted as live but
// not watched.
const unsigned char* gWatched[kMaxWatched] = {};
std::atomic<long> gWatchedFreed{0};
std::atomic<long> gWatchedFreedWiped{0};

// Subtracts only after offset is known to lie within the file, so no sum can overflow: in a
// 100-byte file a 64-byte record fits at offset 36 and is refused at 37. memcpy makes the offset's
// alignment irrelevant.
template <typename Record>
bool ReadRecord(const std::vector<char>& file, uint64_t offset, Record* record) {
  if (offset > file.size() || file.size() - offset < sizeof(Record)) return false;
  std::memcpy(record, file.data() + offset, sizeof(Record));
  return true;
}

}  // namespace

// Finds the library's file and load address with dladdr, then reads the symbol table from disk, as
// SHT_SYMTAB is normally not mapped and is where non-exported functions are listed. A stripped
// file has no such table, so named functions are then not found.
bool ExcludeCallsInto(const void* anchor, const std::vector<std::string>& functions) {
  // backtrace() loads its unwinder on first use; not inside malloc.
  void* frame[1];
  backtrace(frame, 1);
  Dl_info info{};
  if (dladdr(anchor, &info) == 0 || info.dli_fbase == nullptr || info.dli_fname == nullptr) {
    return false;
  }
  const auto base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  std::ifstream in(info.dli_fname, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  Elf64_Ehdr header{};
  if (!ReadRecord(file, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return false;
  }
  size_t found = 0;
  for (int i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr table{};
    if (!ReadRecord(file, header.e_shoff + uint64_t{header.e_shentsize} * i, &table)) return false;
    if (table.sh_type != SHT_SYMTAB) continue;
    Elf64_Shdr strings{};
    if (!ReadRecord(file, header.e_shoff + uint64_t{header.e_shentsize} * table.sh_link,
                    &strings)) {
      return false;
    }
    for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol{};
      if (!ReadRecord(file, table.sh_offset + at, &symbol)) return false;
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_name >= strings.sh_size) continue;
      const char* name = file.data() + strings.sh_offset + symbol.st_name;
      for (const std::string& wanted : functions) {
        if (wanted != name || gExcludedCount >= kMaxExcluded) continue;
        // Symbol values are relative to the load address: base 0x7000, value 0x120 and size 0x40
        // give the range from 0x7120 up to, not including, 0x7160.
        gExcluded[gExcludedCount] = {base + symbol.st_value,
                                     base + symbol.st_value + symbol.st_size};
        ++gExcludedCount;
        ++found;
      }
    }
  }
  return found >= functions.size();
}

// Matches by substring and stops at the first loaded object that fits, since a non-zero return
// ends dl_iterate_phdr. The callback is a plain C function pointer, so its state travels through
// the data pointer.
bool ExcludeLibrary(const std::string& name) {
  void* frame[1];
  backtrace(frame, 1);
  struct Search {
    const std::string* name;
    bool found;
  } search{&name, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* wanted = static_cast<Search*>(data);
        if (info->dlpi_name == nullptr ||
            std::string(info->dlpi_name).find(*wanted->name) == std::string::npos) {
          return 0;
        }
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& segment = info->dlpi_phdr[i];
          // Return addresses lie in executable segments, so data segments need no entry in the
          // small table.
          if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
          if (gExcludedCount >= kMaxExcluded) return 1;
          const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
          gExcluded[gExcludedCount] = {begin, begin + segment.p_memsz};
          ++gExcludedCount;
          wanted->found = true;
        }
        return 1;
      },
      &search);
  return search.found;
}

void Arm(long failAt) {
  if (gTraced < 0) {
    const char* traced = std::getenv("QXAA_HEAP_TRACE");
    gTraced = traced != nullptr ? std::atol(traced) : 0;
    // backtrace() loads its unwinder on first use; not inside malloc.
    void* frame[1];
    if (gTraced > 0) backtrace(frame, 1);
  }
  gRequests = 0;
  gLargest = 0;
  gFailAt = failAt;
  // Set last, so that the first counted request meets the cleared counters and the new failAt.
  gArmed = true;
}
void Disarm() { gArmed = false; }
void Pause() { gArmed = false; }
// Keeps the numbering: after Arm(5), three requests, Pause and Resume, the second request from
// here is number 5 and fails.
void Resume() { gArmed = true; }
long Requests() { return gRequests; }
std::size_t Largest() { return gLargest; }
long Live() { return gLive; }

// True when this request is to fail; counts it while armed.
bool RequestFails(std::size_t size) {
  if (gArmed && !CalledFromExcludedCode()) {
    std::size_t largest = gLargest;
    // A failed exchange loads the current maximum into `largest`, so the loop ends once another
    // thread has stored a size at least as big.
    while (size > largest && !gLargest.compare_exchange_weak(largest, size)) {
    }
    // fetch_add returns the old count, so numbers start at 1 and a failAt of 0 matches none; with
    // failAt 3 the third request sees 2 + 1 and fails.
    if (gRequests.fetch_add(1) + 1 == gFailAt) {
      if (gFailAt == gTraced) PrintFailingRequest();
      return true;
    }
  }
  // Applies when disarmed and to excluded code too. Exactly 1 << 30 bytes still pass.
  return size > kRefusedSize;
}

void Allocated(const void* block, std::size_t size) {
  if (block == nullptr) return;
  ++gLive;
  // 0 means that watching is off, so a zero-byte request must not match it.
  if (size == 0 || size != gWatchSize) return;
  for (const unsigned char*& watched : gWatched) {
    if (watched == nullptr) {
      watched = static_cast<const unsigned char*>(block);
      return;
    }
  }
}

// Has to run before the memory is released, because it reads a watched block's bytes to see
// whether they were wiped.
void Freed(const void* block) {
  if (block == nullptr) return;
  --gLive;
  const std::size_t size = gWatchSize;
  if (size == 0) return;
  for (const unsigned char*& watched : gWatched) {
    if (watched != block) continue;
    bool zeros = true;
    for (std::size_t i = 0; i < size; ++i) zeros = zeros && watched[i] == 0;
    ++gWatchedFreed;
    if (zeros) ++gWatchedFreedWiped;
    watched = nullptr;
  }
}

// Empties the slots first: blocks allocated earlier are not watched, and those still alive when
// watching stops are not counted as freed.
void WatchBlocksOfSize(std::size_t size) {
  for (const unsigned char*& watched : gWatched) watched = nullptr;
  if (size != 0) {
    gWatchedFreed = 0;
    gWatchedFreedWiped = 0;
  }
  gWatchSize = size;
}
long WatchedFreed() { return gWatchedFreed; }
long WatchedFreedWiped() { return gWatchedFreedWiped; }

}  // namespace heapcount

#if QXAA_HEAP_COUNTS_MALLOC

// glibc's own allocator, under the names it keeps for allocators that
// replace the public ones.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace heapcount {
bool CountsMalloc() { return true; }
}  // namespace heapcount

namespace {

void* Aligned(size_t alignment, size_t size) {
  if (heapcount::RequestFails(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = __libc_memalign(alignment, size);
  heapcount::Allocated(block, size);
  return block;
}

}  // namespace

extern "C" {

void* malloc(size_t size) noexcept {
  if (heapcount::RequestFails(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = __libc_malloc(size);
  heapcount::Allocated(block, size);
  return block;
}

void* calloc(size_t count, size_t size) noexcept {
  size_t bytes = 0;
  // An overflowing product fails before RequestFails is asked, so it takes no request number.
  // Otherwise the product is recorded: 10 items of 8 bytes count as one request of 80.
  if (__builtin_mul_overflow(count, size, &bytes) || heapcount::RequestFails(bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = __libc_calloc(count, size);
  heapcount::Allocated(block, bytes);
  return block;
}

// Null behaves as malloc and size 0 as free. In the remaining case one block goes in and one comes
// out, so the request is counted but the live count stays as it is.
void* realloc(void* block, size_t size) noexcept {
  if (block == nullptr) return malloc(size);
  if (size == 0) {
    heapcount::Freed(block);
    __libc_free(block);
    return nullptr;
  }
  // A failed reallocation leaves the block as it was.
  if (heapcount::RequestFails(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(block, size);
}

void free(void* block) noexcept {
  heapcount::Freed(block);
  __libc_free(block);
}

void* memalign(size_t alignment, size_t size) noexcept { return Aligned(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) noexcept { return Aligned(alignment, size); }
void* valloc(size_t size) noexcept { return Aligned(4096, size); }
// Rounds up to whole pages of 4096 bytes, and that size is recorded: 5000 becomes 8192.
void* pvalloc(size_t size) noexcept { return Aligned(4096, (size + 4095) / 4096 * 4096); }

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = Aligned(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

}  // extern "C"

#else  // a sanitizer owns malloc: operator new alone is replaced

namespace heapcount {
bool CountsMalloc() { return false; }
}  // namespace heapcount

namespace {

// Out of line, so that the compiler never sees a block of operator new
// reach free().
__attribute__((noinline)) void* Allocate(std::size_t size, std::size_t alignment) {
  if (heapcount::RequestFails(size)) return nullptr;
  // operator new must give a non-null pointer for size 0, while malloc(0) may return null; the
  // counter still sees the size asked for.
  const std::size_t bytes = size == 0 ? 1 : size;
  void* block = nullptr;
  // The operators without an alignment pass 0 and land here. Both branches yield memory that free
  // accepts, so Release needs no alignment.
  if (alignment <= alignof(std::max_align_t)) {
    block = std::malloc(bytes);
  } else if (posix_memalign(&block, alignment, bytes) != 0) {
    block = nullptr;
  }
  heapcount::Allocated(block, size);
  return block;
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* block = Allocate(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

__attribute__((noinline)) void Release(void* block) {
  heapcount::Freed(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  Release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  Release(block);
}

#endif
