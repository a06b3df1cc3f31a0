/*
 * Splices tuned values into the text of two XML configurations instead of printing the files again
 * from a parsed tree. A first parse rejects text that is not XML and gives the root's name; a
 * small scanner then finds the byte range of an element, and the string is edited there. After the
 * last edit the text is parsed again and read through the library's own reader, and the outcome is
 * compared with the settings asked for.
 */
#include "ConfigWriter.h"

#include <tinyxml2.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/DetectionConfig.h"
#include "config/EngineConfig.h"

namespace tune {

namespace {

// Byte offsets into the scanned text, valid only until that text is edited. A begin of npos means
// not found, and while scanning an end of 0 means that the closing tag has not been reached.
struct Span {
  size_t begin = std::string::npos;  // the element's first byte ('<')
  size_t contentBegin = 0;
  size_t contentEnd = 0;
  size_t end = 0;  // one past its last byte
  bool selfClosing = false;
};

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
         c == ':';
}

// Finds `path` (element names from the root down) in the text, skipping
// comments, CDATA, declarations and processing instructions.
Span FindElement(const std::string& xml, const std::vector<std::string>& path) {
  // The names of the elements open at i, root first; contentStart grows and shrinks with them. An
  // element matches only when the whole stack equals path, so one of the same name at another
  // depth or under another parent is passed over.
  std::vector<std::string> open;
  std::vector<size_t> contentStart;
  Span found;
  size_t i = 0;
  while ((i = xml.find('<', i)) != std::string::npos) {
    // Comments and CDATA can hold '<' and '>' of their own, so they are skipped to their
    // terminators before a tag is looked for. An element that is commented out is therefore not
    // matched.
    if (xml.compare(i, 4, "<!--") == 0) {
      const size_t close = xml.find("-->", i + 4);
      if (close == std::string::npos) break;
      i = close + 3;
      continue;
    }
    if (xml.compare(i, 9, "<![CDATA[") == 0) {
      const size_t close = xml.find("]]>", i + 9);
      if (close == std::string::npos) break;
      i = close + 3;
      continue;
    }
    const size_t close = xml.find('>', i);
    if (close == std::string::npos) break;
    if (xml[i + 1] == '?' || xml[i + 1] == '!') {
      i = close + 1;
      continue;
    }
    if (xml[i + 1] == '/') {
      if (!open.empty()) {
        // Closes the first match. The names in closing tags are not compared with the stack, which
        // relies on well-formed text; SetModelInfoValue parses the text before it scans.
        if (open == path && found.begin != std::string::npos && found.end == 0) {
          found.contentEnd = i;
          found.end = close + 1;
          return found;
        }
        open.pop_back();
        contentStart.pop_back();
      }
      i = close + 1;
      continue;
    }
    size_t nameEnd = i + 1;
    while (nameEnd < xml.size() && IsNameChar(xml[nameEnd])) ++nameEnd;
    const std::string name = xml.substr(i + 1, nameEnd - i - 1);
    const bool selfClosing = xml[close - 1] == '/';
    open.push_back(name);
    contentStart.push_back(close + 1);
    if (open == path && found.begin == std::string::npos) {
      found.begin = i;
      found.contentBegin = close + 1;
      if (selfClosing) {
        found.selfClosing = true;
        found.contentEnd = close + 1;
        found.end = close + 1;
        return found;
      }
    }
    if (selfClosing) {
      open.pop_back();
      contentStart.pop_back();
    }
    i = close + 1;
  }
  // A fresh span, so that an element opened but never closed also counts as not found.
  return Span();
}

// Empty when the text does not parse or has no root element; the caller treats both as a refusal.
std::string RootName(const std::string& xml) {
  tinyxml2::XMLDocument document;
  if (document.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return "";
  const tinyxml2::XMLElement* root = document.RootElement();
  return root == nullptr ? "" : root->Name();
}

// The weights in index order, joined by commas without spaces, as in 0.5,0.25,1.
std::string WeightList(const DecisionSettings& settings) {
  std::string list;
  for (int i = 0; i < kWeightCount; ++i) {
    list += (i ? "," : "") + ShortestFloat(settings.gaussWeightMap[i]);
  }
  return list;
}

}  // namespace

// Tries one significant digit, then more, until the text parses back to the same float. 0.1f stops
// at "0.1", while 1.0f/3 needs eight digits, "0.33333334". Nine digits are enough for any finite
// float, so the loop's limit loses nothing.
std::string ShortestFloat(float value) {
  char text[32];
  for (int precision = 1; precision <= 9; ++precision) {
    std::snprintf(text, sizeof(text), "%.*g", precision, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

bool SetModelInfoValue(std::string* xml, const std::string& key, const std::string& value,
                       std::string* error) {
  const std::string root = RootName(*xml);
  if (root.empty()) {
    *error = "the configuration is not plain XML (an encrypted file cannot be rewritten)";
    return false;
  }
  const Span element = FindElement(*xml, {root, "ModelInfo", key});
  if (element.begin != std::string::npos) {
    if (element.selfClosing) {
      xml->replace(element.begin, element.end - element.begin,
                   "<" + key + ">" + value + "</" + key + ">");
    } else {
      xml->replace(element.contentBegin, element.contentEnd - element.contentBegin, value);
    }
    return true;
  }
  // The key is missing, so it is added just before the parent's closing tag.
  const Span modelInfo = FindElement(*xml, {root, "ModelInfo"});
  if (modelInfo.begin == std::string::npos || modelInfo.selfClosing) {
    *error = "the configuration has no <ModelInfo> element to hold " + key;
    return false;
  }
  // Indented one step deeper than the closing tag, on a line of its own.
  const size_t lineStart = xml->rfind('\n', modelInfo.contentEnd);
  std::string indent;
  if (lineStart != std::string::npos && lineStart >= modelInfo.contentBegin) {
    // The text between the last line break and the closing tag. If that is four spaces, they stay
    // in front of the new element, which adds two more, and the copy after the new line break puts
    // the closing tag back at four.
    indent = xml->substr(lineStart + 1, modelInfo.contentEnd - lineStart - 1);
    if (indent.find_first_not_of(" \t") != std::string::npos) indent.clear();
  }
  xml->insert(modelInfo.contentEnd, "  <" + key + ">" + value + "</" + key + ">\n" + indent);
  return true;
}

// The edits are made one after the other in tuned, so after a false return it may hold some of
// them.
bool WriteTunedDetectionConfig(const std::string& original, const DecisionSettings& settings,
                               std::string* tuned, std::string* error) {
  *tuned = original;
  if (!SetModelInfoValue(tuned, "gaussConfThresh", ShortestFloat(settings.gaussConfThresh),
                         error) ||
      !SetModelInfoValue(tuned, "gaussWeightMap", WeightList(settings), error)) {
    return false;
  }
  // The comparison is exact, which works because ShortestFloat round-trips. The weights are
  // compared as bytes, so even the sign of a zero has to survive.
  tinyxml2::XMLDocument document;
  QXActAssessAlgo::DetectionSettings check;
  if (document.Parse(tuned->data(), tuned->size()) != tinyxml2::XML_SUCCESS ||
      QXActAssessAlgo::GetXMLConfig(document, check) != RC_Success ||
      check.gaussConfThresh != settings.gaussConfThresh ||
      std::memcmp(check.gaussWeightMap, settings.gaussWeightMap, sizeof(check.gaussWeightMap)) !=
          0) {
    *error = "the rewritten detection configuration does not read back as the tuned values";
    return false;
  }
  return true;
}

bool WriteTunedEngineConfig(const std::string& original, const DecisionSettings& settings,
                            std::string* tuned, std::string* error) {
  *tuned = original;
  if (!SetModelInfoValue(tuned, "CatoThreshold", ShortestFloat(settings.catoThreshold), error) ||
      !SetModelInfoValue(tuned, "BMThreshold", ShortestFloat(settings.bmThreshold), error) ||
      !SetModelInfoValue(tuned, "windowSize", std::to_string(settings.windowSize), error)) {
    return false;
  }
  // The type of check selects the reader for the engine's settings.
  tinyxml2::XMLDocument document;
  QXActAssessAlgo::EngineModelSettings check;
  if (document.Parse(tuned->data(), tuned->size()) != tinyxml2::XML_SUCCESS ||
      QXActAssessAlgo::GetXMLConfig(document, check) != 0 ||
      check.catoThreshold != settings.catoThreshold || check.bmThreshold != settings.bmThreshold ||
      check.windowSize != settings.windowSize) {
    *error = "the rewritten engine configuration does not read back as the tuned values";
    return false;
  }
  return true;
}

}  // namespace tune
