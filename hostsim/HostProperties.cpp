// Host property store: the text file named by QXAA_PROPERTIES, read on every
// call, so rewriting it between calls behaves like setprop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/SystemProperties.h"

namespace {
constexpr size_t kMaxValueLength = platform::kPropertyValueMax - 1;
}

extern "C" int __system_property_get(const char* name, char* value) {
  if (value == nullptr) return 0;
  value[0] = '\0';
  const char* file = std::getenv("QXAA_PROPERTIES");
  if (name == nullptr || file == nullptr || file[0] == '\0') return 0;
  FILE* in = std::fopen(file, "r");
  if (in == nullptr) return 0;

  const size_t nameLength = std::strlen(name);
  std::string found;
  bool haveValue = false;
  std::string line;
  int c = 0;
  do {
    line.clear();
    while ((c = std::fgetc(in)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq != nameLength || line.compare(0, eq, name) != 0) continue;
    found = line.substr(eq + 1);
    haveValue = true;  // the last line for a name wins
  } while (c != EOF);
  std::fclose(in);

  if (!haveValue) return 0;
  if (found.size() > kMaxValueLength) found.resize(kMaxValueLength);
  std::memcpy(value, found.c_str(), found.size() + 1);
  return static_cast<int>(found.size());
}
