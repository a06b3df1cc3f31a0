#pragma once
// XML configuration access shared by the detection and the engine readers:
// the root element check, the table-driven reader of single-valued keys and
// the comma-separated list parsers.
#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace QXActAssessAlgo {

// Every configuration document has one root element of exactly this name.
constexpr const char* kConfigRootName = "ORVIK_ALGO_CONFIG";

// The document's first element when it is named kConfigRootName (exact,
// case-sensitive), else null.
const tinyxml2::XMLElement* ConfigRootElement(const tinyxml2::XMLDocument& document);

// How a reader reports a failure: the tag and function name of its messages
// and the value it returns.
struct ReaderReport {
  const char* tag;
  const char* function;
  int32_t failureValue;
};

// One single-valued key: the child element that holds it and the field its
// text converts into, with "%d" for `integer` or "%f" for `real` (exactly one
// of the two is set).
struct ScalarKey {
  const char* element;
  int32_t* integer;
  float* real;
  // A required key that is missing fails the read; an optional one is
  // skipped and its field keeps its value.
  bool required;
};

// Reads the keys of `parent` in table order, each straight into its field,
// so a read that fails part-way keeps the values stored before the failure.
// An element without text reads as an empty text. Returns 0, or the report's
// failure value after "Line %d: sscanf_s failed!" (a text that does not
// convert) or a message naming a missing required element.
int32_t ReadScalarKeys(const tinyxml2::XMLElement& parent, const ScalarKey* keys, size_t count,
                       const ReaderReport& report);

}  // namespace QXActAssessAlgo

// Turns a comma-separated text into exactly `count` values. The text is walked
// with one "," appended: each slot takes the next field (atoi / atof, an empty
// or unusable field gives 0); once the fields run out, one slot gets 0 and the
// walk starts again at the first field. Returns 0 when the walk ends exactly
// at the end of the text, else -1. A `count` of 0 or less stores nothing and
// gives 0 for an empty text, -1 otherwise.
int32_t ParseIntList(const std::string& text, int32_t* values, int32_t count);
int32_t ParseFloatList(const std::string& text, float* values, int32_t count);
