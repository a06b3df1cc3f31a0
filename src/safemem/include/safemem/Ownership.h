#pragma once
// Owners for the C library's resources: memory from malloc or calloc, and
// stdio files. Each releases what it holds on every path out of its scope.
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace safemem {

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

// Memory from malloc or calloc, released with free.
template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// An open stdio file, closed when its owner goes. The close's result is lost
// that way: a writer that must know whether its data reached the file closes
// it itself, through release().
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace safemem
