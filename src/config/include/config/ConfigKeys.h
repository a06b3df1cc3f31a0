#pragma once
// The optional elements of the two configuration files as the readers take
// them: where each sits, how its text is read, what the library uses when it
// is missing, and what that default means. The checker warns from these
// tables, and the documentation's element tables follow them; a test holds
// every default against the readers.
#include <cstddef>

#include "config/EngineConfig.h"

namespace QXActAssessAlgo {

enum class ConfigValueType {
  kInteger,    // the text, read with "%d"
  kFloat,      // the text, read with "%f"
  kFloatList,  // the text, `count` comma-separated floats (ParseFloatList)
  kName,       // the Value attribute, one of the names of `names`
};

struct ConfigKeyInfo {
  const char* parent;   // the element it sits in, from the root: "ModelInfo", "ModelInfo/Manager"
  const char* element;  // its name
  ConfigValueType type;
  int count;               // the values of a list; 1 otherwise
  const NamedCode* names;  // a name's table, with `nameCount` entries; else null
  size_t nameCount;
  const char* form;          // how its text (or Value attribute) is read, in words
  const char* defaultValue;  // what the library uses when it is missing
  const char* effect;        // what it does
  // When the default leaves the library degenerate, what follows; else null.
  const char* whenMissing;
};

struct ConfigKeyTable {
  const ConfigKeyInfo* keys;
  size_t count;
  const ConfigKeyInfo* begin() const { return keys; }
  const ConfigKeyInfo* end() const { return keys + count; }
};

// The detection configuration (default_config.xml).
ConfigKeyTable DetectionConfigKeys();
// The engine configuration (action_assessment_config.xml): the optional
// elements only; the model attributes, Manager, InputInfo, OutputInfo and
// the tensors' children are required.
ConfigKeyTable EngineConfigKeys();

}  // namespace QXActAssessAlgo
