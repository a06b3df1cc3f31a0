#pragma once
// The tuned values written into copies of the two configuration files:
// only the texts of the tuned elements change; every other byte (elements,
// attributes, comments, layout) stays as it was.
#include <string>

#include "Simulation.h"

namespace tune {

// The shortest decimal text that reads back to the same float.
std::string ShortestFloat(float value);

// Sets the text of element `key` of the root's <ModelInfo> in `xml`; an
// element that is missing is added at the end of <ModelInfo>. False with a
// reason when the text has no <ModelInfo>.
bool SetModelInfoValue(std::string* xml, const std::string& key, const std::string& value,
                       std::string* error);

// Rewrites the two files' texts with `settings` and checks, with the
// library's readers, that they read back as `settings`.
bool WriteTunedDetectionConfig(const std::string& original, const DecisionSettings& settings,
                               std::string* tuned, std::string* error);
bool WriteTunedEngineConfig(const std::string& original, const DecisionSettings& settings,
                            std::string* tuned, std::string* error);

}  // namespace tune
