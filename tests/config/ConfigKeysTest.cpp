// The element tables the checker and the documentation use, held against
// the readers: every listed default is what a reader leaves when the element
// is missing, and every element a reader takes is listed.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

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

TEST(ConfigKeys, DetectionDefaultsAreWhatTheReaderLeaves) {
  tinyxml2::XMLDocument document;
  ASSERT_EQ(document.Parse("<ORVIK_ALGO_CONFIG><ModelInfo/></ORVIK_ALGO_CONFIG>"),
            tinyxml2::XML_SUCCESS);
  QX::DetectionSettings s;
  ASSERT_EQ(QX::GetXMLConfig(document, s), RC_Success);
  bool allWeightsZero = true;
  for (const float w : s.gaussWeightMap) allWeightsZero = allWeightsZero && w == 0.0f;
  const std::map<std::string, std::string> read = {
      {"windowStride", std::to_string(s.windowStride)},
      {"windowSize", std::to_string(s.windowSize)},
      {"MarginRatio", Number(s.MarginRatio)},
      {"gaussWeightLen", std::to_string(s.gaussWeightLen)},
      {"gaussWeightMap", allWeightsZero ? "0 for all ten" : "not all 0"},
      {"gaussConfThresh", Number(s.gaussConfThresh)},
  };
  size_t listed = 0;
  for (const QX::ConfigKeyInfo& key : QX::DetectionConfigKeys()) {
    ASSERT_TRUE(read.count(key.element)) << key.element;
    EXPECT_EQ(read.at(key.element), key.defaultValue) << key.element;
    ++listed;
  }
  EXPECT_EQ(listed, read.size());
}

TEST(ConfigKeys, EngineDefaultsAreWhatTheReaderLeaves) {
  // The required parts only; every optional element left out.
  tinyxml2::XMLDocument document;
  ASSERT_EQ(document.Parse(R"(<ORVIK_ALGO_CONFIG><ModelInfo path="/m/" name="m" textFeatPath="/t">
      <Manager/>
      <InputInfo><input Value="input"><min>0</min><max>1</max><offset>0</offset><scale>1</scale>
        <shape>1,8,8,3</shape></input></InputInfo>
      <OutputInfo><output Value="output"><min>0</min><max>0</max><offset>0</offset>
        <scale>1</scale><shape>1,4</shape></output></OutputInfo>
      </ModelInfo></ORVIK_ALGO_CONFIG>)"),
            tinyxml2::XML_SUCCESS);
  QX::EngineModelSettings s;
  ASSERT_EQ(QX::GetXMLConfig(document, s), 0);
  const std::map<std::string, std::string> read = {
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
  size_t listed = 0;
  for (const QX::ConfigKeyInfo& key : QX::EngineConfigKeys()) {
    ASSERT_TRUE(read.count(key.element)) << key.element;
    EXPECT_EQ(read.at(key.element), key.defaultValue) << key.element;
    ++listed;
  }
  EXPECT_EQ(listed, read.size());
}

}  // namespace
