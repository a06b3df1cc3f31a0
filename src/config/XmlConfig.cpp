#include "config/XmlConfig.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "diag/Log.h"
#include "safemem/SafeMem.h"

namespace QXActAssessAlgo {

const tinyxml2::XMLElement* ConfigRootElement(const tinyxml2::XMLDocument& document) {
  const tinyxml2::XMLElement* root = document.FirstChildElement();
  if (root == nullptr) return nullptr;
  const char* name = root->Name();
  if (name == nullptr || std::strcmp(name, kConfigRootName) != 0) return nullptr;
  return root;
}

int32_t ReadScalarKeys(const tinyxml2::XMLElement& parent, const ScalarKey* keys, size_t count,
                       const ReaderReport& report) {
  for (size_t i = 0; i < count; ++i) {
    const ScalarKey& key = keys[i];
    const tinyxml2::XMLElement* element = parent.FirstChildElement(key.element);
    if (element == nullptr) {
      if (!key.required) continue;
      QXLOGE(report.tag, report.function, "element %s of %s not found!", key.element,
             parent.Name());
      return report.failureValue;
    }
    const char* text = element->GetText();
    if (text == nullptr) text = "";
    const int converted =
        key.integer != nullptr ? sscanf_s(text, "%d", key.integer) : sscanf_s(text, "%f", key.real);
    if (converted <= 0) {
      QXLOGE_LINE(report.tag, report.function, "Line %d: sscanf_s failed!");
      return report.failureValue;
    }
  }
  return 0;
}

}  // namespace QXActAssessAlgo

namespace {

// atoi's reading of a field (blanks skipped, digits up to the first other
// character, 0 when there are none), with a value beyond 32 bits pinned to
// the nearest end of the range instead of left undefined.
int32_t FieldToInt(const char* field) {
  const long value = std::strtol(field, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

float FieldToFloat(const char* field) { return static_cast<float>(std::atof(field)); }

template <typename Value, Value (*Convert)(const char*)>
int32_t ParseList(const std::string& text, Value* values, int32_t count) {
  if (count <= 0) return text.empty() ? 0 : -1;
  const std::string walked = text + ",";
  size_t position = 0;
  for (int32_t slot = 0; slot < count; ++slot) {
    const size_t comma = walked.find(',', position);
    if (comma == std::string::npos) {
      // Past the last field: the slot gets the empty rest, and the walk
      // starts again at the first field.
      values[slot] = Convert("");
      position = 0;
    } else {
      values[slot] = Convert(walked.substr(position, comma - position).c_str());
      position = comma + 1;
    }
  }
  return position == walked.size() ? 0 : -1;
}

}  // namespace

int32_t ParseIntList(const std::string& text, int32_t* values, int32_t count) {
  return ParseList<int32_t, FieldToInt>(text, values, count);
}

int32_t ParseFloatList(const std::string& text, float* values, int32_t count) {
  return ParseList<float, FieldToFloat>(text, values, count);
}
