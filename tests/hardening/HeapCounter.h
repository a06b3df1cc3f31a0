#pragma once
// The heap as the hardening tests see it. A test binary that links
// HeapCounter.cpp replaces the process's allocator entry points with
// counting versions: they record the number of live blocks and the largest
// single request, and can fail a chosen request.
//
// In a plain build malloc, calloc, realloc and the aligned forms are
// replaced (operator new and its nothrow form reach them through the C++
// runtime), so every allocation of the process is seen: the library's own,
// those of the C and C++ runtimes made on its behalf (stdio buffers, the
// parser's nodes) and the platform stand-ins'. Under a sanitizer, which owns
// malloc, only operator new is replaced and the sanitizer's leak check covers
// the rest.
#include <cstddef>
#include <string>
#include <vector>

namespace heapcount {

// True when malloc and its family are counted (a build without sanitizer).
bool CountsMalloc();

// From now on counts the requests and records the largest; request number
// `failAt` (from 1) fails, none when it is 0.
void Arm(long failAt);
void Disarm();
// Stops and resumes counting without forgetting the count, so that a test's
// own work between two library calls is not counted.
void Pause();
void Resume();

// Requests counted since the last Arm.
long Requests();
// The largest request since the last Arm.
std::size_t Largest();
// Blocks allocated and not yet freed, counted at all times.
long Live();

// From now on the blocks requested with exactly `size` bytes are watched:
// when one is freed, the counter notes whether it held zeros only. 0 stops
// watching and keeps the counts.
void WatchBlocksOfSize(std::size_t size);
// Watched blocks freed since WatchBlocksOfSize, and how many of them held
// zeros only.
long WatchedFreed();
long WatchedFreedWiped();

// From now on requests made from inside the named functions of a loaded
// library (found in its file's symbol table; `anchor` is any address inside
// the library) are neither counted nor failed. The
// sweeps leave out the host stand-ins of the system log and the property
// store this way: the device's own do not allocate in the caller's heap.
// False when a name is not found.
bool ExcludeCallsInto(const void* anchor, const std::vector<std::string>& functions);
// The same for all the code of the loaded library whose file name contains
// `name`. False when no such library is loaded.
bool ExcludeLibrary(const std::string& name);

}  // namespace heapcount
