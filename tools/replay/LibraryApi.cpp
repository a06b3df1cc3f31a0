/*
 * Opens the library at run time and fills LibraryApi with its entry points, so that the tool can
 * run against any build that exports these five names.
 */
#include "LibraryApi.h"

#include <dlfcn.h>
#include <link.h>

namespace replay {

namespace {
template <typename Fn>
bool Resolve(void* library, const char* name, Fn* fn, std::string* error) {
  *fn = reinterpret_cast<Fn>(dlsym(library, name));
  if (*fn == nullptr) *error = std::string("symbol ") + name + " not found";
  return *fn != nullptr;
}
}  // namespace

bool LoadLibraryApi(const std::string& path, LibraryApi* api, std::string* error) {
  *api = LibraryApi();
  // RTLD_NOW makes an unresolved function fail here, not at its first call in mid-replay.
  api->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (api->library == nullptr) {
    const char* reason = dlerror();
    *error = reason ? reason : "dlopen failed";
    return false;
  }
  // Stops at the first missing symbol, which is the one `error` names.
  return Resolve(api->library, "ActionAssessAlgoInit", &api->init, error) &&
         Resolve(api->library, "ActionAssessAlgoProcess", &api->process, error) &&
         Resolve(api->library, "ActionAssessAlgoReset", &api->reset, error) &&
         Resolve(api->library, "ActionAssessAlgoDeinit", &api->deinit, error) &&
         Resolve(api->library, "GetVersion", &api->getVersion, error);
}

// Gives the path the dynamic loader settled on, useful when only a bare file name was asked for.
std::string LoadedLibraryPath(const LibraryApi& api) {
  link_map* map = nullptr;
  if (api.library == nullptr || dlinfo(api.library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
      map->l_name == nullptr) {
    return "";
  }
  return map->l_name;
}

}  // namespace replay
