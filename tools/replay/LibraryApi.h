#pragma once
// The five entry points of libQxActionAssessment.so, loaded by path or by
// name (then found as the dynamic loader finds it for the tool).
#include <string>

#include "QxActionAssessment.h"

namespace replay {

struct LibraryApi {
  decltype(&ActionAssessAlgoInit) init = nullptr;
  decltype(&ActionAssessAlgoProcess) process = nullptr;
  decltype(&ActionAssessAlgoReset) reset = nullptr;
  decltype(&ActionAssessAlgoDeinit) deinit = nullptr;
  decltype(&GetVersion) getVersion = nullptr;
  void* library = nullptr;
};

// dlopen(path) and the five symbols; false with a reason when any is
// missing. The library stays loaded for the life of the process.
bool LoadLibraryApi(const std::string& path, LibraryApi* api, std::string* error);
// The file the loader opened for a loaded library.
std::string LoadedLibraryPath(const LibraryApi& api);

}  // namespace replay
