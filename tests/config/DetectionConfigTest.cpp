// The detection reader: root check, the six keys in order, and what a read
// that fails part-way keeps.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/DetectionConfig.h"

namespace {

using QXActAssessAlgo::DetectionSettings;

// A copy of the settings that gtest can compare and print. The weights sit in a std::array, whose
// == compares the values, where built-in arrays would compare as addresses. Floats are compared
// exactly.
struct Detection {
  int32_t windowStride;
  int32_t windowSize;
  float marginRatio;
  int32_t gaussWeightLen;
  std::array<float, 10> gaussWeightMap;
  float gaussConfThresh;

  bool operator==(const Detection& other) const {
    return windowStride == other.windowStride && windowSize == other.windowSize &&
           marginRatio == other.marginRatio && gaussWeightLen == other.gaussWeightLen &&
           gaussWeightMap == other.gaussWeightMap && gaussConfThresh == other.gaussConfThresh;
  }
};

// gtest finds this operator by argument lookup and prints both sides with it when an EXPECT_EQ on
// two Detection values fails.
std::ostream& operator<<(std::ostream& out, const Detection& d) {
  out << "{stride " << d.windowStride << ", size " << d.windowSize << ", margin " << d.marginRatio
      << ", len " << d.gaussWeightLen << ", map";
  for (float w : d.gaussWeightMap) out << " " << w;
  return out << ", thresh " << d.gaussConfThresh << "}";
}

Detection Extract(const DetectionSettings& meta) {
  Detection d{meta.windowStride,   meta.windowSize, meta.MarginRatio, meta.gaussWeightLen, {},
              meta.gaussConfThresh};
  for (int i = 0; i < 10; ++i) d.gaussWeightMap[static_cast<size_t>(i)] = meta.gaussWeightMap[i];
  return d;
}

// The values a read starts from in most cases: distinct from every default,
// so that a kept value is told apart from a stored one.
DetectionSettings EarlierValues() {
  DetectionSettings meta;
  meta.windowStride = 11;
  meta.windowSize = 12;
  meta.MarginRatio = 0.5f;
  meta.gaussWeightLen = 13;
  for (float& w : meta.gaussWeightMap) w = 9.0f;
  meta.gaussConfThresh = 0.75f;
  return meta;
}

// Equals {11, 12, 0.5, 13, ten nines, 0.75}, the state expected after a read that stores nothing.
const Detection kEarlier = Extract(EarlierValues());
// Stride 3 and size 1 are the defaults that are not zero; the inner {} zeroes all ten weights.
const Detection kDefaults = {3, 1, 0.0f, 0, {}, 0.0f};
constexpr std::array<float, 10> kNines = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

std::string Config(const std::string& modelInfoBody) {
  return "<ORVIK_ALGO_CONFIG><ModelInfo>" + modelInfoBody + "</ModelInfo></ORVIK_ALGO_CONFIG>";
}

// Both expected lines carry ### where a line number would stand, which is what MaskLines makes of
// the captured lines.
const std::string kRootFail =
    configtest::LogLine('E', "ActionAlgo", "GetXMLConfig", "Get config rootElement fail!");
const std::string kScanFail =
    configtest::LogLine('E', "ActionAlgo", "GetXMLConfig", "Line ###: sscanf_s failed!");

// The expected member holds the whole state after the read, so fields that must stay untouched are
// checked too. The log must match in number and order of lines.
struct DetectionCase {
  const char* label;
  bool fromDefaults;
  std::string document;
  ResultCode result;
  Detection expected;
  std::vector<std::string> log;
};

TEST(ConfigDetectionReader, ReadsTheKeysInOrder) {
  // Weights fill ten places by repeating the listed values with a 0 after them: "1,2,3" gives 1 2
  // 3 0 1 2 3 0 1 2, and "2" gives 2 0 2 0 and so on, while twelve values are cut to ten.
  // gaussWeightLen stays 13 in those cases, so the two keys are independent. An integer is taken
  // from the start of the text, so "3px" and "3.7" both store 3. A failing key ends the read with
  // earlier keys stored and later ones untouched: a MarginRatio of x leaves stride 4 and size 6,
  // but length 13.
  const DetectionCase cases[] = {
      {"empty ModelInfo keeps the defaults", true, Config(""), RC_Success, kDefaults, {}},
      {"root without ModelInfo succeeds",
       false,
       "<ORVIK_ALGO_CONFIG><windowStride>5</windowStride></ORVIK_ALGO_CONFIG>",
       RC_Success,
       kEarlier,
       {}},
      {"every key",
       false,
       Config("<windowStride>0</windowStride><windowSize>5</windowSize>"
              "<MarginRatio> 0.25</MarginRatio><gaussWeightLen>10</gaussWeightLen>"
              "<gaussWeightMap>1,2,3,4,5,6,7,8,9,10</gaussWeightMap>"
              "<gaussConfThresh>6e-1</gaussConfThresh>"),
       RC_Success,
       {0, 5, 0.25f, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.6f},
       {}},
      {"keys in any order, other elements ignored, first of a name wins",
       false,
       Config("<gaussConfThresh>0.1</gaussConfThresh><other Value=\"1\">x</other>"
              "<windowSize>3px</windowSize><windowSize>x</windowSize>"
              "<windowStride>3.7</windowStride>"),
       RC_Success,
       {3, 3, 0.5f, 13, kNines, 0.1f},
       {}},
      {"twelve weights give the first ten",
       false,
       Config("<gaussWeightMap>1,2,3,4,5,6,7,8,9,10,11,12</gaussWeightMap>"),
       RC_Success,
       {11, 12, 0.5f, 13, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.75f},
       {}},
      {"three weights repeat",
       false,
       Config("<gaussWeightMap>1,2,3</gaussWeightMap>"),
       RC_Success,
       {11, 12, 0.5f, 13, {1, 2, 3, 0, 1, 2, 3, 0, 1, 2}, 0.75f},
       {}},
      {"weights without text are zero",
       false,
       Config("<gaussWeightMap/>"),
       RC_Success,
       {11, 12, 0.5f, 13, {}, 0.75f},
       {}},
      {"MarginRatio x fails after the window keys",
       false,
       Config("<windowStride>4</windowStride><windowSize>6</windowSize>"
              "<MarginRatio>x</MarginRatio><gaussWeightLen>1</gaussWeightLen>"),
       RC_Error,
       {4, 6, 0.5f, 13, kNines, 0.75f},
       {kScanFail}},
      {"a key without text fails like an empty text",
       false,
       Config("<windowStride>4</windowStride><windowSize/><gaussConfThresh>0.2</gaussConfThresh>"),
       RC_Error,
       {4, 12, 0.5f, 13, kNines, 0.75f},
       {kScanFail}},
      {"threshold fails after the weights are stored",
       false,
       Config("<gaussWeightMap>2</gaussWeightMap><gaussConfThresh>abc</gaussConfThresh>"),
       RC_Error,
       {11, 12, 0.5f, 13, {2, 0, 2, 0, 2, 0, 2, 0, 2, 0}, 0.75f},
       {kScanFail}},
      {"root name differs in letter case",
       false,
       "<orvik_algo_config><ModelInfo><windowStride>1</windowStride></ModelInfo>"
       "</orvik_algo_config>",
       RC_NullPointer,
       kEarlier,
       {kRootFail}},
      {"first element has another name",
       false,
       "<Other/>" + Config("<windowStride>1</windowStride>"),
       RC_NullPointer,
       kEarlier,
       {kRootFail}},
      {"no element at all", false, "<!-- empty -->", RC_NullPointer, kEarlier, {kRootFail}},
  };
  for (const DetectionCase& c : cases) {
    SCOPED_TRACE(c.label);
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(c.document.c_str()), tinyxml2::XML_SUCCESS);
    // Starting from EarlierValues shows which fields the read wrote; the case that starts from the
    // defaults checks that an empty ModelInfo keeps them.
    DetectionSettings meta = c.fromDefaults ? DetectionSettings() : EarlierValues();
    // Created inside the loop and after parsing, so that each case is held against the lines of
    // its own read.
    testsupport::LogCapture log;
    // EXPECT rather than ASSERT, so the stored state and the log are still compared when the
    // result code is wrong.
    EXPECT_EQ(QXActAssessAlgo::GetXMLConfig(document, meta), c.result);
    EXPECT_EQ(Extract(meta), c.expected);
    EXPECT_EQ(configtest::MaskLines(log.Lines()), c.log);
  }
}

// The table test masks line numbers away, so this one takes the raw line and checks that the
// number in the prefix and the one in the text agree.
TEST(ConfigDetectionReader, FailureLineRepeatsTheSourceLine) {
  tinyxml2::XMLDocument document;
  ASSERT_EQ(document.Parse(Config("<windowSize>x</windowSize>").c_str()), tinyxml2::XML_SUCCESS);
  DetectionSettings meta;
  const testsupport::LogCapture log;
  EXPECT_EQ(QXActAssessAlgo::GetXMLConfig(document, meta), RC_Error);
  const std::vector<std::string> lines = log.Lines();
  // Ends the test when the count differs, because lines[0] is used below.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(configtest::LineRepeatsPrefix(lines[0])) << lines[0];
}

}  // namespace
