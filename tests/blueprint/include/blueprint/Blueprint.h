#pragma once
// A reader of Android blueprint files (Android.bp) as far as a library's
// module definitions go: modules `type { name: value, ... }`, variables
// `name = value` (and `+=`), values that are strings, booleans, integers,
// lists, maps or variable references, `+` between values of one kind, and
// // and /* */ comments.
#include <map>
#include <string>
#include <vector>

namespace blueprint {

struct Value {
  enum class Kind { kString, kBool, kInteger, kList, kMap };
  Kind kind = Kind::kString;
  std::string text;
  bool flag = false;
  long long number = 0;
  std::vector<Value> items;                           // kList
  std::vector<std::pair<std::string, Value>> fields;  // kMap, in file order

  // The field of a map, or null.
  const Value* Field(const std::string& name) const;
};

struct Module {
  std::string type;
  Value properties;  // a map
  int line = 0;

  std::string Name() const;
};

struct File {
  std::vector<Module> modules;
  std::map<std::string, Value> variables;

  // The module of that name, or null.
  const Module* Find(const std::string& name) const;
};

// False with "line N: what" in *error for text that is not a blueprint.
bool Parse(const std::string& text, File* file, std::string* error);

// A module's properties with its defaults merged in (the module's own lists
// after the defaults' lists, its own scalars over theirs), and the arch
// block of `arch` merged over the top level the same way; the arch block
// itself is dropped. False with a reason for a missing defaults module.
bool EffectiveProperties(const File& file, const Module& module, const std::string& arch,
                         Value* properties, std::string* error);

// The strings of a list property of a map; empty when absent.
std::vector<std::string> Strings(const Value& map, const std::string& name);

// A module with its properties for one architecture.
struct ArchModule {
  std::string name;
  Value properties;
};

// The module `name` and, depth first after it, every module it links in
// whole (whole_static_libs), each with its EffectiveProperties for `arch`:
// what one architecture's build of a library is made of. False with a
// reason for a module that is missing or whose defaults are.
bool LinkedInWhole(const File& file, const std::string& name, const std::string& arch,
                   std::vector<ArchModule>* modules, std::string* error);

}  // namespace blueprint
