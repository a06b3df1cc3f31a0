// The engine model reader: members and their defaults, the schema, and every
// document that must fail with a message instead of crashing the reader.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "engine/OrvikAlgoBase.h"

namespace {

using QXActAssessAlgo::OrvikAlgoBase;
using QXActAssessAlgo::TensorInfo;

// The parts of a complete engine model configuration; each case changes one.
struct Parts {
  std::string attributes =
      "path=\"/odm/etc/model.qxnn\" name=\"action\" textFeatPath=\"/odm/etc/feat.bin\"";
  std::string manager =
      "<Manager><input_data_type Value=\"UINT8\"/><output_data_type Value=\"FP32\"/>"
      "<runtime Value=\"GPU\"/></Manager>";
  std::string inputs =
      "<InputInfo><input0 Value=\"images\"><min>-1.5</min><max>2.5</max><offset>128</offset>"
      "<scale>0.0078125</scale><shape>1,224,224,3</shape></input0></InputInfo>";
  std::string outputs =
      "<OutputInfo><output0 Value=\"feat\"><min>0</min><max>0</max><offset>3</offset>"
      "<scale>0.5</scale><shape>1,512</shape></output0></OutputInfo>";
  std::string rest =
      "<Mean>0.485,0.456,0.406</Mean><Std>0.229,0.224,0.225</Std>"
      "<windowStride>2</windowStride><windowSize>8</windowSize><ImgRange>255</ImgRange>"
      "<MaxBit>8</MaxBit><CatoThreshold>0.3</CatoThreshold><BMThreshold>0.7</BMThreshold>"
      "<DumpOn>1</DumpOn><LogOn>1</LogOn>";

  std::string Document() const {
    return "<ORVIK_ALGO_CONFIG><ModelInfo " + attributes + ">" + manager + inputs + outputs + rest +
           "</ModelInfo></ORVIK_ALGO_CONFIG>";
  }
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// An input tensor element named `element` with the given shape text.
std::string Input(const std::string& element, const std::string& name, const std::string& shape) {
  return "<" + element + " Value=\"" + name + "\"><min>0</min><max>1</max><offset>0</offset>" +
         "<scale>1</scale><shape>" + shape + "</shape></" + element + ">";
}

std::string Error(const std::string& message) {
  return configtest::LogLine('E', "OrvikAlgoBase", "GetXMLConfig", message);
}

const std::string kRootFail = Error("get config rootElement fail!");
const std::string kChar2Num = Error("Char2Num failed!");
const std::string kScanFail = Error("Line ###: sscanf_s failed!");
const std::string kCopyFail = Error("Line ###: memcpy_s failed!");

std::string ShapeRefused(const std::string& tensor, const std::string& shape) {
  return Error("tensor " + tensor + " shape " + shape +
               " refused: every dimension must be positive and the element count must fit 32 "
               "bits!");
}

std::vector<int32_t> Shape(const TensorInfo& info) {
  return std::vector<int32_t>(info.shape, info.shape + 4);
}

struct EngineCase {
  const char* label;
  std::string document;
  std::function<void(const OrvikAlgoBase&)> check;
  // Model and text-feature paths set before the read.
  bool earlierPaths = false;
};

void ExpectDefaults(const OrvikAlgoBase& e) {
  EXPECT_TRUE(e.mInputInfos.empty());
  EXPECT_TRUE(e.mOutputInfos.empty());
  EXPECT_TRUE(e.mOutputResultMap.empty());
  EXPECT_STREQ(e.mModelPath, "");
  EXPECT_STREQ(e.mModelName, "");
  EXPECT_STREQ(e.mTextFeatPath, "");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(e.mMean[i], 0.0f);
    EXPECT_EQ(e.mStd[i], 0.0f);
  }
  EXPECT_EQ(e.mInputNum, 0);
  EXPECT_EQ(e.mOutputNum, 0);
  EXPECT_EQ(e.mWindowStride, 3);
  EXPECT_EQ(e.mWindowSize, 1);
  EXPECT_EQ(e.mMaxBit, 0);
  EXPECT_EQ(e.mImgRange, 0.0f);
  EXPECT_EQ(e.mCatoThreshold, 0.0f);
  EXPECT_EQ(e.mBMThreshold, 0.0f);
  EXPECT_EQ(e.mDumpOn, 0);
  EXPECT_EQ(e.mLogOn, 0);
  EXPECT_EQ(e.mInputWidth, 0);
  EXPECT_EQ(e.mInputHeight, 0);
  EXPECT_EQ(e.mCropX, 0);
  EXPECT_EQ(e.mCropY, 0);
  EXPECT_EQ(e.mResizeWidth, 0);
  EXPECT_EQ(e.mResizeHeight, 0);
  EXPECT_EQ(e.mCropImage, nullptr);
  EXPECT_EQ(e.mResizedNV12Image, nullptr);
  EXPECT_EQ(e.mRGBImage, nullptr);
  EXPECT_EQ(e.mRotateImage, nullptr);
  EXPECT_EQ(e.mInputDataType, 4);
  EXPECT_EQ(e.mOutputDataType, 4);
  EXPECT_EQ(e.mRuntime, 8);
}

TEST(ConfigEngineReader, ConstructorDefaultsAndTables) {
  const OrvikAlgoBase engine;
  ExpectDefaults(engine);
  const std::map<std::string, int32_t> dataTypes = {{"FP32", 1}, {"UINT8", 4}, {"UINT16", 6}};
  const std::map<std::string, int32_t> runtimes = {{"NPU", 1}, {"GPU", 2}, {"CPU", 4}, {"DSP", 8}};
  EXPECT_EQ(engine.mDataTypeTable, dataTypes);
  EXPECT_EQ(engine.mRuntimeTable, runtimes);
  EXPECT_EQ(engine.mConfigPath, configtest::kEnginePath);
}

TEST(ConfigEngineReader, ReadsEveryMemberOfACompleteDocument) {
  tinyxml2::XMLDocument document;
  ASSERT_EQ(document.Parse(Parts().Document().c_str()), tinyxml2::XML_SUCCESS);
  OrvikAlgoBase e;
  configtest::LogCapture log;
  ASSERT_EQ(e.GetXMLConfig(document), 0);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_STREQ(e.mModelPath, "/odm/etc/model.qxnn");
  EXPECT_STREQ(e.mModelName, "action");
  EXPECT_STREQ(e.mTextFeatPath, "/odm/etc/feat.bin");
  EXPECT_EQ(e.mInputDataType, 4);
  EXPECT_EQ(e.mOutputDataType, 1);
  EXPECT_EQ(e.mRuntime, 2);
  ASSERT_EQ(e.mInputInfos.size(), 1u);
  const TensorInfo& in = e.mInputInfos[0];
  EXPECT_STREQ(in.name, "images");
  EXPECT_EQ(in.min, -1.5f);
  EXPECT_EQ(in.max, 2.5f);
  EXPECT_EQ(in.offset, 128.0f);
  EXPECT_EQ(in.scale, 0.0078125f);
  EXPECT_EQ(Shape(in), (std::vector<int32_t>{1, 224, 224, 3}));
  EXPECT_EQ(in.size, 150528);
  ASSERT_EQ(e.mOutputInfos.size(), 1u);
  const TensorInfo& out = e.mOutputInfos[0];
  EXPECT_STREQ(out.name, "feat");
  EXPECT_EQ(out.offset, 3.0f);
  EXPECT_EQ(out.scale, 0.5f);
  EXPECT_EQ(Shape(out), (std::vector<int32_t>{1, 1, 1, 512}));
  EXPECT_EQ(out.size, 512);
  EXPECT_EQ(e.mMean[0], 0.485f);
  EXPECT_EQ(e.mMean[1], 0.456f);
  EXPECT_EQ(e.mMean[2], 0.406f);
  EXPECT_EQ(e.mStd[0], 0.229f);
  EXPECT_EQ(e.mStd[1], 0.224f);
  EXPECT_EQ(e.mStd[2], 0.225f);
  EXPECT_EQ(e.mInputNum, 1);
  EXPECT_EQ(e.mOutputNum, 1);
  EXPECT_EQ(e.mWindowStride, 2);
  EXPECT_EQ(e.mWindowSize, 8);
  EXPECT_EQ(e.mImgRange, 255.0f);
  EXPECT_EQ(e.mMaxBit, 8);
  EXPECT_EQ(e.mCatoThreshold, 0.3f);
  EXPECT_EQ(e.mBMThreshold, 0.7f);
  EXPECT_EQ(e.mDumpOn, 1);
  EXPECT_EQ(e.mLogOn, 1);
}

TEST(ConfigEngineReader, SchemaEdgeCases) {
  const std::string path99(99, 'p');
  const std::string name51(51, 'n');
  Parts twoInputs;
  twoInputs.inputs = "<InputInfo>" + Input("a", "first", "1,2,3,4") + "<!-- c -->" +
                     Input("b", "second", "1,8,6,3") + "</InputInfo>";
  Parts unknownNames;
  unknownNames.manager =
      "<Manager><input_data_type Value=\"FP16\"/><output_data_type Value=\"UINT16\"/>"
      "<runtime Value=\"TPU\"/></Manager>";
  Parts emptyManager;
  emptyManager.manager = "<Manager/>";
  Parts lists;
  lists.rest =
      "<Mean>1,2</Mean><Std>1,2,3,4</Std><ImgRange> 0.5</ImgRange>"
      "<windowSize>3.7</windowSize>";
  Parts emptyPath;
  emptyPath.attributes = "path=\"\" name=\"n\" textFeatPath=\"\"";
  Parts longPath;
  longPath.attributes = "path=\"" + path99 + "\" name=\"n\" textFeatPath=\"t\"";
  Parts longName;
  longName.inputs = "<InputInfo>" + Input("in", name51, "1,224,224,3") + "</InputInfo>";
  Parts largestCount;
  largestCount.inputs = "<InputInfo>" + Input("in", "big", "46340,46340,1,1") + "</InputInfo>";
  Parts noTensors;
  noTensors.inputs = "<InputInfo/>";
  noTensors.outputs = "<OutputInfo></OutputInfo>";

  const EngineCase cases[] = {
      {"no ModelInfo keeps every default",
       "<ORVIK_ALGO_CONFIG><windowSize>9</windowSize></ORVIK_ALGO_CONFIG>", ExpectDefaults},
      {"tensor children of any name, in document order", twoInputs.Document(),
       [](const OrvikAlgoBase& e) {
         ASSERT_EQ(e.mInputInfos.size(), 2u);
         EXPECT_EQ(e.mInputNum, 2);
         EXPECT_STREQ(e.mInputInfos[0].name, "first");
         EXPECT_EQ(e.mInputInfos[0].size, 24);
         EXPECT_STREQ(e.mInputInfos[1].name, "second");
         EXPECT_EQ(Shape(e.mInputInfos[1]), (std::vector<int32_t>{1, 8, 6, 3}));
       }},
      {"unknown data type and runtime names keep the codes", unknownNames.Document(),
       [](const OrvikAlgoBase& e) {
         EXPECT_EQ(e.mInputDataType, 4);
         EXPECT_EQ(e.mOutputDataType, 6);
         EXPECT_EQ(e.mRuntime, 8);
       }},
      {"Manager without children keeps the codes", emptyManager.Document(),
       [](const OrvikAlgoBase& e) {
         EXPECT_EQ(e.mInputDataType, 4);
         EXPECT_EQ(e.mOutputDataType, 4);
         EXPECT_EQ(e.mRuntime, 8);
       }},
      {"short and long lists, blank and fraction", lists.Document(),
       [](const OrvikAlgoBase& e) {
         EXPECT_EQ(e.mMean[0], 1.0f);
         EXPECT_EQ(e.mMean[1], 2.0f);
         EXPECT_EQ(e.mMean[2], 0.0f);
         EXPECT_EQ(e.mStd[0], 1.0f);
         EXPECT_EQ(e.mStd[1], 2.0f);
         EXPECT_EQ(e.mStd[2], 3.0f);
         EXPECT_EQ(e.mImgRange, 0.5f);
         EXPECT_EQ(e.mWindowSize, 3);
       }},
      {"empty attributes leave the fields", emptyPath.Document(),
       [](const OrvikAlgoBase& e) {
         EXPECT_STREQ(e.mModelPath, "earlier");
         EXPECT_STREQ(e.mModelName, "n");
         EXPECT_STREQ(e.mTextFeatPath, "earlier");
       },
       true},
      {"path of 99 characters", longPath.Document(),
       [&](const OrvikAlgoBase& e) { EXPECT_EQ(std::string(e.mModelPath), path99); }},
      {"tensor name of 51 characters", longName.Document(),
       [&](const OrvikAlgoBase& e) {
         ASSERT_EQ(e.mInputInfos.size(), 1u);
         EXPECT_EQ(std::string(e.mInputInfos[0].name), name51);
       }},
      {"largest square count that fits 32 bits", largestCount.Document(),
       [](const OrvikAlgoBase& e) {
         ASSERT_EQ(e.mInputInfos.size(), 1u);
         EXPECT_EQ(e.mInputInfos[0].size, 46340 * 46340);
       }},
      {"sections without tensors", noTensors.Document(),
       [](const OrvikAlgoBase& e) {
         EXPECT_EQ(e.mInputNum, 0);
         EXPECT_EQ(e.mOutputNum, 0);
         EXPECT_EQ(e.mWindowSize, 8);
       }},
  };
  for (const EngineCase& c : cases) {
    SCOPED_TRACE(c.label);
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(c.document.c_str()), tinyxml2::XML_SUCCESS);
    OrvikAlgoBase engine;
    if (c.earlierPaths) {
      std::strcpy(engine.mModelPath, "earlier");
      std::strcpy(engine.mTextFeatPath, "earlier");
    }
    configtest::LogCapture log;
    EXPECT_EQ(engine.GetXMLConfig(document), 0);
    EXPECT_TRUE(log.Lines().empty());
    c.check(engine);
  }
}

struct FailureCase {
  const char* label;
  std::string document;
  std::string message;
  // Tensors stored before the failure.
  size_t inputs;
  size_t outputs;
};

FailureCase Failing(const char* label, const Parts& parts, const std::string& message,
                    size_t inputs = 0, size_t outputs = 0) {
  return {label, parts.Document(), message, inputs, outputs};
}

TEST(ConfigEngineReader, FailuresStopWithAMessage) {
  const Parts good;
  const auto with = [&](std::string Parts::*part, const std::string& from, const std::string& to) {
    Parts changed;
    changed.*part = Replace(changed.*part, from, to);
    return changed;
  };
  const auto without = [&](std::string Parts::*part) {
    Parts changed;
    changed.*part = "";
    return changed;
  };
  const std::string path100(100, 'p');
  const std::string name52(52, 'n');

  const FailureCase cases[] = {
      {"root name differs in letter case",
       Replace(Replace(good.Document(), "<ORVIK_ALGO_CONFIG>", "<Orvik_Algo_Config>"),
               "</ORVIK_ALGO_CONFIG>", "</Orvik_Algo_Config>"),
       kRootFail, 0, 0},
      {"first element has another name", "<Other/>" + good.Document(), kRootFail, 0, 0},
      {"no element at all", "<?xml version=\"1.0\"?>", kRootFail, 0, 0},
      Failing("path of 100 characters", with(&Parts::attributes, "/odm/etc/model.qxnn", path100),
              kCopyFail),
      Failing("missing path attribute", with(&Parts::attributes, "path=", "paths="),
              Error("attribute path of ModelInfo not found!")),
      Failing("missing name attribute", with(&Parts::attributes, "name=", "Name="),
              Error("attribute name of ModelInfo not found!")),
      Failing("missing textFeatPath attribute",
              with(&Parts::attributes, "textFeatPath=", "textfeatpath="),
              Error("attribute textFeatPath of ModelInfo not found!")),
      Failing("missing Manager", without(&Parts::manager),
              Error("element Manager of ModelInfo not found!")),
      Failing("data type without Value",
              with(&Parts::manager, "output_data_type Value=", "output_data_type value="),
              Error("attribute Value of output_data_type not found!")),
      Failing("runtime without Value", with(&Parts::manager, "runtime Value=", "runtime V="),
              Error("attribute Value of runtime not found!")),
      Failing("missing InputInfo", without(&Parts::inputs),
              Error("element InputInfo of ModelInfo not found!")),
      Failing("missing OutputInfo", without(&Parts::outputs),
              Error("element OutputInfo of ModelInfo not found!"), 1, 0),
      Failing("tensor without Value", with(&Parts::inputs, "Value=", "Name="),
              Error("attribute Value of input0 not found!")),
      Failing("tensor name of 52 characters", with(&Parts::inputs, "images", name52), kCopyFail),
      Failing("missing min", with(&Parts::inputs, "<min>-1.5</min>", ""),
              Error("element min of input0 not found!")),
      Failing("missing scale of an output", with(&Parts::outputs, "<scale>0.5</scale>", ""),
              Error("element scale of output0 not found!"), 1, 0),
      Failing("missing shape", with(&Parts::inputs, "<shape>1,224,224,3</shape>", ""),
              Error("element shape of input0 not found!")),
      Failing("offset without text", with(&Parts::inputs, "<offset>128</offset>", "<offset/>"),
              Error("element offset has no text!")),
      Failing("shape without text", with(&Parts::outputs, "<shape>1,512</shape>", "<shape/>"),
              Error("element shape has no text!"), 1, 0),
      Failing("max abc", with(&Parts::inputs, "<max>2.5</max>", "<max>abc</max>"), kScanFail),
      Failing("input shape of three", with(&Parts::inputs, "1,224,224,3", "1,224,224"), kChar2Num),
      Failing("input shape of five", with(&Parts::inputs, "1,224,224,3", "1,224,224,3,1"),
              kChar2Num),
      Failing("output shape of three", with(&Parts::outputs, "1,512", "1,512,1"), kChar2Num, 1, 0),
      Failing("zero dimension", with(&Parts::inputs, "1,224,224,3", "1,0,224,3"),
              ShapeRefused("images", "1,0,224,3")),
      Failing("negative dimension", with(&Parts::outputs, "1,512", "-1,512"),
              ShapeRefused("feat", "-1,512"), 1, 0),
      Failing("count beyond 32 bits", with(&Parts::inputs, "1,224,224,3", "46341,46341,1,1"),
              ShapeRefused("images", "46341,46341,1,1")),
      Failing("count beyond 64 bits",
              with(&Parts::inputs, "1,224,224,3", "2147483647,2147483647,2147483647,2147483647"),
              ShapeRefused("images", "2147483647,2147483647,2147483647,2147483647")),
      Failing("Mean without text", with(&Parts::rest, "<Mean>0.485,0.456,0.406</Mean>", "<Mean/>"),
              Error("element Mean has no text!"), 1, 1),
      Failing("windowSize without text",
              with(&Parts::rest, "<windowSize>8</windowSize>", "<windowSize></windowSize>"),
              Error("element windowSize has no text!"), 1, 1),
      Failing("LogOn abc", with(&Parts::rest, "<LogOn>1</LogOn>", "<LogOn>abc</LogOn>"), kScanFail,
              1, 1),
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(c.document.c_str()), tinyxml2::XML_SUCCESS);
    OrvikAlgoBase engine;
    configtest::LogCapture log;
    EXPECT_EQ(engine.GetXMLConfig(document), -1);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.message});
    EXPECT_EQ(engine.mInputInfos.size(), c.inputs);
    EXPECT_EQ(engine.mOutputInfos.size(), c.outputs);
    // The counts are set by a complete read only.
    EXPECT_EQ(engine.mInputNum, 0);
    EXPECT_EQ(engine.mOutputNum, 0);
  }
}

TEST(ConfigEngineReader, FailedReadKeepsWhatItStored) {
  // windowStride is stored before LogOn fails; the earlier scalars stay.
  Parts parts;
  parts.rest = Replace(parts.rest, "<LogOn>1</LogOn>", "<LogOn>x</LogOn>");
  tinyxml2::XMLDocument document;
  ASSERT_EQ(document.Parse(parts.Document().c_str()), tinyxml2::XML_SUCCESS);
  OrvikAlgoBase engine;
  EXPECT_EQ(engine.GetXMLConfig(document), -1);
  EXPECT_STREQ(engine.mModelPath, "/odm/etc/model.qxnn");
  EXPECT_EQ(engine.mOutputDataType, 1);
  EXPECT_EQ(engine.mMean[2], 0.406f);
  EXPECT_EQ(engine.mWindowStride, 2);
  EXPECT_EQ(engine.mDumpOn, 1);
  EXPECT_EQ(engine.mLogOn, 0);
}

TEST(ConfigEngineReader, AReadAfterAFailedOneStartsFromEmptyLists) {
  Parts failing;
  failing.inputs =
      "<InputInfo>" + Input("a", "x", "1,2,3,4") + Input("b", "y", "1,2") + "</InputInfo>";
  Parts complete;
  tinyxml2::XMLDocument first;
  tinyxml2::XMLDocument second;
  ASSERT_EQ(first.Parse(failing.Document().c_str()), tinyxml2::XML_SUCCESS);
  ASSERT_EQ(second.Parse(complete.Document().c_str()), tinyxml2::XML_SUCCESS);
  OrvikAlgoBase engine;
  EXPECT_EQ(engine.GetXMLConfig(first), -1);
  EXPECT_EQ(engine.mInputInfos.size(), 1u);
  ASSERT_EQ(engine.GetXMLConfig(second), 0);
  ASSERT_EQ(engine.mInputInfos.size(), 1u);
  EXPECT_STREQ(engine.mInputInfos[0].name, "images");
  EXPECT_EQ(engine.mOutputInfos.size(), 1u);
  EXPECT_EQ(engine.mInputNum, 1);
  EXPECT_EQ(engine.mOutputNum, 1);
}

}  // namespace
