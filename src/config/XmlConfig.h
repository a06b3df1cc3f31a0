#pragma once
// XML configuration access shared by the detection and the engine readers:
// the root element check and the comma-separated list parsers.
#include <tinyxml2.h>

#include <cstdint>
#include <string>

namespace QXActAssessAlgo {

// Every configuration document has one root element of exactly this name.
constexpr const char* kConfigRootName = "ORVIK_ALGO_CONFIG";

// The document's first element when it is named kConfigRootName (exact,
// case-sensitive), else null.
const tinyxml2::XMLElement* ConfigRootElement(const tinyxml2::XMLDocument& document);

}  // namespace QXActAssessAlgo

// Turns a comma-separated text into exactly `count` values. The text is walked
// with one "," appended: each slot takes the next field (atoi / atof, an empty
// or unusable field gives 0); once the fields run out, one slot gets 0 and the
// walk starts again at the first field. Returns 0 when the walk ends exactly
// at the end of the text, else -1. A `count` of 0 or less stores nothing and
// gives 0 for an empty text, -1 otherwise.
int32_t ParseIntList(const std::string& text, int32_t* values, int32_t count);
int32_t ParseFloatList(const std::string& text, float* values, int32_t count);
