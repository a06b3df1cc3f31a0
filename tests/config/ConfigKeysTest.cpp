// The element tables the checker and the documentation use, held against
// the readers (every listed default is what a reader leaves when the element
// is missing, and every element a reader takes is listed) and against the
// README's element tables.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "config/ConfigKeys.h"
#include "config/DetectionConfig.h"
#include "config/EngineConfig.h"

namespace {

namespace QX = QXActAssessAlgo;

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}

std::string Three(const float* values) {
  return Number(values[0]) + ", " + Number(values[1]) + ", " + Number(values[2]);
}

std::string NameOf(const QX::NamedCode* table, size_t size, int32_t code) {
  for (size_t i = 0; i < size; ++i) {
    if (table[i].code == code) return table[i].name;
  }
  return "?";
}

// What a reader left in each element's field, written as the tables write
// their defaults.
using ReadTexts = std::map<std::string, std::string>;

ReadTexts DetectionTexts(const QX::DetectionSettings& s) {
  bool allWeightsZero = true;
  for (const float w : s.gaussWeightMap) allWeightsZero = allWeightsZero && w == 0.0f;
  return {
      {"windowStride", std::to_string(s.windowStride)},
      {"windowSize", std::to_string(s.windowSize)},
      {"MarginRatio", Number(s.MarginRatio)},
      {"gaussWeightLen", std::to_string(s.gaussWeightLen)},
      {"gaussWeightMap", allWeightsZero ? "0 for all ten" : "not all 0"},
      {"gaussConfThresh", Number(s.gaussConfThresh)},
  };
}

ReadTexts EngineTexts(const QX::EngineModelSettings& s) {
  return {
      {"input_data_type",
       NameOf(QX::kDataTypeTable, std::size(QX::kDataTypeTable), s.inputDataType)},
      {"output_data_type",
       NameOf(QX::kDataTypeTable, std::size(QX::kDataTypeTable), s.outputDataType)},
      {"runtime", NameOf(QX::kRuntimeTable, std::size(QX::kRuntimeTable), s.runtime)},
      {"Mean", Three(s.mean)},
      {"Std", Three(s.std)},
      {"windowStride", std::to_string(s.windowStride)},
      {"windowSize", std::to_string(s.windowSize)},
      {"ImgRange", Number(s.imgRange)},
      {"MaxBit", std::to_string(s.maxBit)},
      {"CatoThreshold", Number(s.catoThreshold)},
      {"BMThreshold", Number(s.bmThreshold)},
      {"DumpOn", std::to_string(s.dumpOn)},
      {"LogOn", std::to_string(s.logOn)},
  };
}

// The elements of `keys` in `parent`, each with a value of its type that is
// no element's default.
std::string ElementsOtherThanDefaults(const QX::ConfigKeyTable& keys, const std::string& parent) {
  std::string xml;
  for (const QX::ConfigKeyInfo& key : keys) {
    if (key.parent != parent) continue;
    const std::string name = key.element;
    std::string text;
    switch (key.type) {
      case QX::ConfigValueType::kInteger:
        text = "7";
        break;
      case QX::ConfigValueType::kFloat:
        text = "0.5";
        break;
      case QX::ConfigValueType::kFloatList:
        for (int i = 0; i < key.count; ++i) text += i == 0 ? "0.5" : ",0.5";
        break;
      case QX::ConfigValueType::kName:
        for (size_t i = 0; i < key.nameCount && text.empty(); ++i) {
          if (std::strcmp(key.names[i].name, key.defaultValue) != 0) text = key.names[i].name;
        }
        xml += "<" + name + " Value=\"" + text + "\"/>";
        continue;
    }
    xml += "<" + name + ">" + text + "</" + name + ">";
  }
  return xml;
}

ReadTexts ReadDetection(const std::string& modelInfo) {
  tinyxml2::XMLDocument document;
  EXPECT_EQ(document.Parse(
                ("<ORVIK_ALGO_CONFIG><ModelInfo>" + modelInfo + "</ModelInfo></ORVIK_ALGO_CONFIG>")
                    .c_str()),
            tinyxml2::XML_SUCCESS);
  QX::DetectionSettings s;
  EXPECT_EQ(QX::GetXMLConfig(document, s), RC_Success);
  return DetectionTexts(s);
}

// The engine's required parts around the optional elements given.
ReadTexts ReadEngine(const std::string& modelInfo, const std::string& manager) {
  tinyxml2::XMLDocument document;
  const std::string xml = R"(<ORVIK_ALGO_CONFIG><ModelInfo path="/m/" name="m" textFeatPath="/t">
      <Manager>)" + manager +
                          R"(</Manager>
      <InputInfo><input Value="input"><min>0</min><max>1</max><offset>0</offset><scale>1</scale>
        <shape>1,8,8,3</shape></input></InputInfo>
      <OutputInfo><output Value="output"><min>0</min><max>0</max><offset>0</offset>
        <scale>1</scale><shape>1,4</shape></output></OutputInfo>)" +
                          modelInfo + "</ModelInfo></ORVIK_ALGO_CONFIG>";
  EXPECT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
  QX::EngineModelSettings s;
  EXPECT_EQ(QX::GetXMLConfig(document, s), 0);
  return EngineTexts(s);
}

// Each reader on a document without its optional elements, or with every
// one of them set to a value other than its default.
struct ReaderCase {
  const char* name;
  QX::ConfigKeyTable keys;
  ReadTexts (*read)(bool withElements);
};

const ReaderCase kReaders[] = {
    {"detection", QX::DetectionConfigKeys(),
     [](bool withElements) {
       return ReadDetection(
           withElements ? ElementsOtherThanDefaults(QX::DetectionConfigKeys(), "ModelInfo") : "");
     }},
    {"engine", QX::EngineConfigKeys(),
     [](bool withElements) {
       const QX::ConfigKeyTable keys = QX::EngineConfigKeys();
       return withElements ? ReadEngine(ElementsOtherThanDefaults(keys, "ModelInfo"),
                                        ElementsOtherThanDefaults(keys, "ModelInfo/Manager"))
                           : ReadEngine("", "");
     }},
};

TEST(ConfigKeys, DefaultsAreWhatTheReadersLeave) {
  for (const ReaderCase& reader : kReaders) {
    SCOPED_TRACE(reader.name);
    const ReadTexts read = reader.read(false);
    size_t listed = 0;
    for (const QX::ConfigKeyInfo& key : reader.keys) {
      ASSERT_TRUE(read.count(key.element)) << key.element;
      EXPECT_EQ(read.at(key.element), key.defaultValue) << key.element;
      ++listed;
    }
    EXPECT_EQ(listed, read.size());
  }
}

// Every element the table lists, where it lists it and of its type, is the
// one the reader takes the field from.
TEST(ConfigKeys, TheReadersTakeEveryListedElement) {
  for (const ReaderCase& reader : kReaders) {
    SCOPED_TRACE(reader.name);
    const ReadTexts read = reader.read(true);
    for (const QX::ConfigKeyInfo& key : reader.keys) {
      ASSERT_TRUE(read.count(key.element)) << key.element;
      EXPECT_NE(read.at(key.element), key.defaultValue) << key.element;
    }
  }
}

// One row of a Markdown table: its cells, trimmed.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::stringstream in(row.substr(1));
  std::string cell;
  while (std::getline(in, cell, '|')) {
    const size_t first = cell.find_first_not_of(' ');
    const size_t last = cell.find_last_not_of(' ');
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  return cells;
}

// The rows of the first table after the line that starts with `heading`.
std::vector<std::vector<std::string>> TableAfter(const std::string& text,
                                                 const std::string& heading) {
  std::vector<std::vector<std::string>> rows;
  std::stringstream in(text);
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    if (!found) {
      found = line.compare(0, heading.size(), heading) == 0;
    } else if (line.compare(0, 1, "|") == 0) {
      if (line.compare(0, 4, "|---") != 0) rows.push_back(Cells(line));
    } else if (!rows.empty()) {
      break;
    }
  }
  if (!rows.empty()) rows.erase(rows.begin());  // the header
  return rows;
}

// The names a first cell shows in backquotes.
std::vector<std::string> Names(const std::string& cell) {
  std::vector<std::string> names;
  for (size_t open = cell.find('`'); open != std::string::npos;) {
    const size_t close = cell.find('`', open + 1);
    if (close == std::string::npos) break;
    names.push_back(cell.substr(open + 1, close - open - 1));
    open = cell.find('`', close + 1);
  }
  return names;
}

// How the README's type column begins for a key.
std::string DocumentedType(const QX::ConfigKeyInfo& key) {
  switch (key.type) {
    case QX::ConfigValueType::kInteger:
      return "integer";
    case QX::ConfigValueType::kFloat:
      return "float";
    case QX::ConfigValueType::kFloatList:
      return std::to_string(key.count) + " floats, comma-separated";
    case QX::ConfigValueType::kName: {
      std::string text = "attribute `Value`: ";
      for (size_t i = 0; i < key.nameCount; ++i) {
        text += std::string(i == 0                   ? ""
                            : i + 1 == key.nameCount ? " or "
                                                     : ", ") +
                "\"" + key.names[i].name + "\"";
      }
      return text;
    }
  }
  return "?";
}

// Each element of the table has a row in the README's table of its file,
// whose type and default are the table's; a row that names none of them is
// one of the file's required parts.
void ExpectReadmeTable(const QX::ConfigKeyTable& keys, const std::string& heading) {
  const std::vector<std::vector<std::string>> rows =
      TableAfter(testsupport::ReadTextFile(QXAA_TEST_README), heading);
  ASSERT_FALSE(rows.empty()) << heading;
  std::map<std::string, int> documented;
  for (const std::vector<std::string>& row : rows) {
    ASSERT_GE(row.size(), 3u) << row[0];
    bool namesKey = false;
    for (const std::string& name : Names(row[0])) {
      for (const QX::ConfigKeyInfo& key : keys) {
        if (name != key.element) continue;
        namesKey = true;
        ++documented[name];
        const bool inManager = std::string(key.parent) == "ModelInfo/Manager";
        EXPECT_EQ(row[0].compare(0, 11, "`Manager`/`") == 0, inManager) << row[0];
        EXPECT_EQ(row[1].compare(0, DocumentedType(key).size(), DocumentedType(key)), 0)
            << name << ": " << row[1] << " does not begin with " << DocumentedType(key);
        EXPECT_EQ(row[2].compare(0, std::strlen(key.defaultValue), key.defaultValue), 0)
            << name << ": " << row[2] << " does not begin with " << key.defaultValue;
      }
    }
    if (!namesKey) {
      EXPECT_NE(row[1].find("required"), std::string::npos) << row[0];
    }
  }
  for (const QX::ConfigKeyInfo& key : keys) EXPECT_EQ(documented[key.element], 1) << key.element;
}

TEST(ConfigKeys, ReadmeElementTablesFollowTheTables) {
  ExpectReadmeTable(QX::DetectionConfigKeys(), "`default_config.xml`, children of `ModelInfo`");
  ExpectReadmeTable(QX::EngineConfigKeys(), "`action_assessment_config.xml`:");
}

}  // namespace
