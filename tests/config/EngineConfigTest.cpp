// The engine model reader: members and their defaults, the schema, and every
// document that must fail with a message instead of crashing the reader.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/EngineConfig.h"

namespace {

using QXActAssessAlgo::EngineModelSettings;
using QXActAssessAlgo::TensorInfo;

// The parts of a complete engine model configuration; each case changes one.
struct Parts {
  // Each attribute name followed by "=" must be findable by Replace on its own. "path=" matches
  // the first attribute and not textFeatPath=, because that one has a capital P.
  std::string attributes =
      "path=\"/odm/etc/model.qxnn\" name=\"action\" textFeatPath=\"/odm/etc/feat.bin\"";
  // The output type and the runtime differ from the defaults 4 and 8, so a read that skipped them
  // would show. UINT8 is the default input type, so that one would not.
  std::string manager =
      "<Manager><input_data_type Value=\"UINT8\"/><output_data_type Value=\"FP32\"/>"
      "<runtime Value=\"GPU\"/></Manager>";
  // The numbers are exact in binary floating point, 0.0078125 being 1/128, and the shape holds 1 *
  // 224 * 224 * 3 = 150528 values.
  std::string inputs =
      "<InputInfo><input0 Value=\"images\"><min>-1.5</min><max>2.5</max><offset>128</offset>"
      "<scale>0.0078125</scale><shape>1,224,224,3</shape></input0></InputInfo>";
  // An output may give two dimensions where an input needs four; see the shape checks in the
  // complete read.
  std::string outputs =
      "<OutputInfo><output0 Value=\"feat\"><min>0</min><max>0</max><offset>3</offset>"
      "<scale>0.5</scale><shape>1,512</shape></output0></OutputInfo>";
  // Every scalar here differs from its default, so a member that the reader skipped would fail the
  // test of the complete document.
  std::string rest =
      "<Mean>0.485,0.456,0.406</Mean><Std>0.229,0.224,0.225</Std>"
      "<windowStride>2</windowStride><windowSize>8</windowSize><ImgRange>255</ImgRange>"
      "<MaxBit>8</MaxBit><CatoThreshold>0.3</CatoThreshold><BMThreshold>0.7</BMThreshold>"
      "<DumpOn>1</DumpOn><LogOn>1</LogOn>";

  // The sections stand in the order in which the failure cases expect them to be read, so a fault
  // in one of them leaves the earlier ones stored.
  std::string Document() const {
    return "<ORVIK_ALGO_CONFIG><ModelInfo " + attributes + ">" + manager + inputs + outputs + rest +
           "</ModelInfo></ORVIK_ALGO_CONFIG>";
  }
};

// Changes the first match only. When the text is not found the calling test fails, so a case whose
// pattern no longer fits the parts cannot pass by running the unchanged document.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// An input tensor element named `element` with the given shape text.
std::string Input(const std::string& element, const std::string& name, const std::string& shape) {
  // The four numbers are valid fillers; the cases that use this helper are about the element name,
  // the tensor name or the shape.
  return "<" + element + " Value=\"" + name + "\"><min>0</min><max>1</max><offset>0</offset>" +
         "<scale>1</scale><shape>" + shape + "</shape></" + element + ">";
}

// This reader logs under another tag than the detection reader, though both report the function
// name GetXMLConfig.
std::string Error(const std::string& message) {
  return configtest::LogLine('E', "OrvikAlgoBase", "GetXMLConfig", message);
}

const std::string kRootFail = Error("get config rootElement fail!");
const std::string kChar2Num = Error("Char2Num failed!");
// The two messages with a "Line" number hold ### because the captured lines are masked before the
// comparison.
const std::string kScanFail = Error("Line ###: sscanf_s failed!");
const std::string kCopyFail = Error("Line ###: memcpy_s failed!");

// The shape is expected as the document wrote it, without the leading ones added to a short output
// shape: "-1,512", not "1,1,-1,512". The bound of 1048576 is 1024 * 1024.
std::string ShapeRefused(const std::string& tensor, const std::string& shape) {
  return Error("tensor " + tensor + " shape " + shape +
               " refused: every dimension must be positive and the tensor may hold at most 1048576 "
               "values!");
}

// Copies the four dimensions into a vector, which gtest can compare and print as a whole. A tensor
// has four of them even when its text gave two.
std::vector<int32_t> Shape(const TensorInfo& info) {
  return std::vector<int32_t>(info.shape, info.shape + 4);
}

// The check is a std::function and not a plain function pointer, because some of the lambdas
// capture the long strings they compare with.
struct EngineCase {
  const char* label;
  std::string document;
  std::function<void(const EngineModelSettings&)> check;
  // Model and text-feature paths set before the read.
  bool earlierPaths = false;
};

// Shared by the constructor test and the case without ModelInfo, so a document that sets nothing
// must leave exactly what the constructor set.
void ExpectDefaults(const EngineModelSettings& e) {
  EXPECT_TRUE(e.inputInfos.empty());
  EXPECT_TRUE(e.outputInfos.empty());
  EXPECT_STREQ(e.modelPath, "");
  EXPECT_STREQ(e.modelName, "");
  EXPECT_STREQ(e.textFeatPath, "");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(e.mean[i], 0.0f);
    EXPECT_EQ(e.std[i], 0.0f);
  }
  EXPECT_EQ(e.inputNum, 0);
  EXPECT_EQ(e.outputNum, 0);
  EXPECT_EQ(e.windowStride, 3);
  EXPECT_EQ(e.windowSize, 1);
  EXPECT_EQ(e.maxBit, 0);
  EXPECT_EQ(e.imgRange, 0.0f);
  EXPECT_EQ(e.catoThreshold, 0.0f);
  EXPECT_EQ(e.bmThreshold, 0.0f);
  EXPECT_EQ(e.dumpOn, 0);
  EXPECT_EQ(e.logOn, 0);
  // Both data types default to 4, the code of UINT8, and the runtime below to 8, the code of DSP.
  EXPECT_EQ(e.inputDataType, 4);
  EXPECT_EQ(e.outputDataType, 4);
  EXPECT_EQ(e.runtime, 8);
}

TEST(ConfigEngineReader, ConstructorDefaultsAndTables) {
  const EngineModelSettings engine;
  ExpectDefaults(engine);
  // Comparing as maps makes the order of the rows irrelevant, while a missing, added or renumbered
  // name still fails.
  const std::map<std::string, int32_t> dataTypes = {{"FP32", 1}, {"UINT8", 4}, {"UINT16", 6}};
  const std::map<std::string, int32_t> runtimes = {{"NPU", 1}, {"GPU", 2}, {"CPU", 4}, {"DSP", 8}};
  std::map<std::string, int32_t> dataTypeTable;
  for (const auto& entry : QXActAssessAlgo::kDataTypeTable) dataTypeTable[entry.name] = entry.code;
  std::map<std::string, int32_t> runtimeTable;
  for (const auto& entry : QXActAssessAlgo::kRuntimeTable) runtimeTable[entry.name] = entry.code;
  EXPECT_EQ(dataTypeTable, dataTypes);
  EXPECT_EQ(runtimeTable, runtimes);
  EXPECT_STREQ(QXActAssessAlgo::kEngineConfigPath, configtest::kEnginePath);
}

// Checks each member against the text in Parts, so a change to one of its defaults needs the
// matching change here.
TEST(ConfigEngineReader, ReadsEveryMemberOfACompleteDocument) {
  tinyxml2::XMLDocument document;
  ASSERT_EQ(document.Parse(Parts().Document().c_str()), tinyxml2::XML_SUCCESS);
  EngineModelSettings e;
  testsupport::LogCapture log;
  ASSERT_EQ(QXActAssessAlgo::GetXMLConfig(document, e), 0);
  // A successful read must log nothing at all.
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_STREQ(e.modelPath, "/odm/etc/model.qxnn");
  EXPECT_STREQ(e.modelName, "action");
  EXPECT_STREQ(e.textFeatPath, "/odm/etc/feat.bin");
  EXPECT_EQ(e.inputDataType, 4);
  EXPECT_EQ(e.outputDataType, 1);
  EXPECT_EQ(e.runtime, 2);
  // ASSERT, because the reference taken next needs an element to refer to.
  ASSERT_EQ(e.inputInfos.size(), 1u);
  const TensorInfo& in = e.inputInfos[0];
  EXPECT_STREQ(in.name, "images");
  EXPECT_EQ(in.min, -1.5f);
  EXPECT_EQ(in.max, 2.5f);
  EXPECT_EQ(in.offset, 128.0f);
  EXPECT_EQ(in.scale, 0.0078125f);
  EXPECT_EQ(Shape(in), (std::vector<int32_t>{1, 224, 224, 3}));
  EXPECT_EQ(in.size, 150528);
  ASSERT_EQ(e.outputInfos.size(), 1u);
  const TensorInfo& out = e.outputInfos[0];
  EXPECT_STREQ(out.name, "feat");
  EXPECT_EQ(out.offset, 3.0f);
  EXPECT_EQ(out.scale, 0.5f);
  // A two-part output shape fills the last places and gets ones in front: "1,512" becomes 1, 1, 1,
  // 512, which leaves the count at 512.
  EXPECT_EQ(Shape(out), (std::vector<int32_t>{1, 1, 1, 512}));
  EXPECT_EQ(out.size, 512);
  // The decimal texts have no exact float, so these comparisons demand the same rounding as the
  // compiler's for 0.485f and the others.
  EXPECT_EQ(e.mean[0], 0.485f);
  EXPECT_EQ(e.mean[1], 0.456f);
  EXPECT_EQ(e.mean[2], 0.406f);
  EXPECT_EQ(e.std[0], 0.229f);
  EXPECT_EQ(e.std[1], 0.224f);
  EXPECT_EQ(e.std[2], 0.225f);
  EXPECT_EQ(e.inputNum, 1);
  EXPECT_EQ(e.outputNum, 1);
  EXPECT_EQ(e.windowStride, 2);
  EXPECT_EQ(e.windowSize, 8);
  EXPECT_EQ(e.imgRange, 255.0f);
  EXPECT_EQ(e.maxBit, 8);
  EXPECT_EQ(e.catoThreshold, 0.3f);
  EXPECT_EQ(e.bmThreshold, 0.7f);
  EXPECT_EQ(e.dumpOn, 1);
  EXPECT_EQ(e.logOn, 1);
}

TEST(ConfigEngineReader, SchemaEdgeCases) {
  // The longest path and tensor name that are accepted. The failure test uses one character more
  // of each, 100 and 52, so the two tests pin the limits together.
  const std::string path99(99, 'p');
  const std::string name51(51, 'n');
  Parts twoInputs;
  // The two tensors have unrelated element names and an XML comment between them, which must not
  // count as a tensor or end the list.
  twoInputs.inputs = "<InputInfo>" + Input("a", "first", "1,2,3,4") + "<!-- c -->" +
                     Input("b", "second", "1,8,6,3") + "</InputInfo>";
  Parts unknownNames;
  // Only UINT16 is in the name tables. The unknown FP16 and TPU must leave the defaults 4 and 8
  // without failing the read, while the output type becomes 6.
  unknownNames.manager =
      "<Manager><input_data_type Value=\"FP16\"/><output_data_type Value=\"UINT16\"/>"
      "<runtime Value=\"TPU\"/></Manager>";
  Parts emptyManager;
  // An empty Manager is accepted, whereas the failure test shows that a document without the
  // element is refused.
  emptyManager.manager = "<Manager/>";
  Parts lists;
  // Lists are not tied to three values: the missing third Mean stays 0 and the fourth Std is
  // dropped. A leading blank is skipped, and "3.7" is cut to 3 for the integer windowSize.
  lists.rest =
      "<Mean>1,2</Mean><Std>1,2,3,4</Std><ImgRange> 0.5</ImgRange>"
      "<windowSize>3.7</windowSize>";
  Parts emptyPath;
  // An attribute that is present but empty is no error, unlike a missing one.
  emptyPath.attributes = "path=\"\" name=\"n\" textFeatPath=\"\"";
  Parts longPath;
  longPath.attributes = "path=\"" + path99 + "\" name=\"n\" textFeatPath=\"t\"";
  Parts longName;
  longName.inputs = "<InputInfo>" + Input("in", name51, "1,224,224,3") + "</InputInfo>";
  Parts largestCount;
  // 1024 * 1024 is exactly the largest count allowed; the failure test tries 1024 * 1025 =
  // 1049600.
  largestCount.inputs = "<InputInfo>" + Input("in", "big", "1024,1024,1,1") + "</InputInfo>";
  Parts noTensors;
  // Both sections are present but hold no tensor, which must succeed. The windowSize of 8 checked
  // for this case shows that the read goes on to the elements after them.
  noTensors.inputs = "<InputInfo/>";
  noTensors.outputs = "<OutputInfo></OutputInfo>";

  // The lambdas that capture by reference rely on path99 and name51 living to the end of this
  // test, where the loop below runs them.
  const EngineCase cases[] = {
      {"no ModelInfo keeps every default",
       "<ORVIK_ALGO_CONFIG><windowSize>9</windowSize></ORVIK_ALGO_CONFIG>", ExpectDefaults},
      {"tensor children of any name, in document order", twoInputs.Document(),
       [](const EngineModelSettings& e) {
         ASSERT_EQ(e.inputInfos.size(), 2u);
         EXPECT_EQ(e.inputNum, 2);
         EXPECT_STREQ(e.inputInfos[0].name, "first");
         // 1 * 2 * 3 * 4 = 24; four different dimensions, given in the order of the document.
         EXPECT_EQ(e.inputInfos[0].size, 24);
         EXPECT_STREQ(e.inputInfos[1].name, "second");
         EXPECT_EQ(Shape(e.inputInfos[1]), (std::vector<int32_t>{1, 8, 6, 3}));
       }},
      {"unknown data type and runtime names keep the codes", unknownNames.Document(),
       [](const EngineModelSettings& e) {
         EXPECT_EQ(e.inputDataType, 4);
         EXPECT_EQ(e.outputDataType, 6);
         EXPECT_EQ(e.runtime, 8);
       }},
      {"Manager without children keeps the codes", emptyManager.Document(),
       [](const EngineModelSettings& e) {
         EXPECT_EQ(e.inputDataType, 4);
         EXPECT_EQ(e.outputDataType, 4);
         EXPECT_EQ(e.runtime, 8);
       }},
      {"short and long lists, blank and fraction", lists.Document(),
       [](const EngineModelSettings& e) {
         EXPECT_EQ(e.mean[0], 1.0f);
         EXPECT_EQ(e.mean[1], 2.0f);
         EXPECT_EQ(e.mean[2], 0.0f);
         EXPECT_EQ(e.std[0], 1.0f);
         EXPECT_EQ(e.std[1], 2.0f);
         EXPECT_EQ(e.std[2], 3.0f);
         EXPECT_EQ(e.imgRange, 0.5f);
         EXPECT_EQ(e.windowSize, 3);
       }},
      {"empty attributes leave the fields", emptyPath.Document(),
       [](const EngineModelSettings& e) {
         // The field keeps its old text, so an empty attribute is not copied over it; the name
         // beside it is replaced as usual.
         EXPECT_STREQ(e.modelPath, "earlier");
         EXPECT_STREQ(e.modelName, "n");
         EXPECT_STREQ(e.textFeatPath, "earlier");
       },
       true},
      {"path of 99 characters", longPath.Document(),
       [&](const EngineModelSettings& e) { EXPECT_EQ(std::string(e.modelPath), path99); }},
      {"tensor name of 51 characters", longName.Document(),
       [&](const EngineModelSettings& e) {
         ASSERT_EQ(e.inputInfos.size(), 1u);
         EXPECT_EQ(std::string(e.inputInfos[0].name), name51);
       }},
      {"largest count the bound allows", largestCount.Document(),
       [](const EngineModelSettings& e) {
         ASSERT_EQ(e.inputInfos.size(), 1u);
         EXPECT_EQ(e.inputInfos[0].size, QXActAssessAlgo::kMaxTensorElements);
       }},
      {"sections without tensors", noTensors.Document(),
       [](const EngineModelSettings& e) {
         EXPECT_EQ(e.inputNum, 0);
         EXPECT_EQ(e.outputNum, 0);
         EXPECT_EQ(e.windowSize, 8);
       }},
  };
  for (const EngineCase& c : cases) {
    SCOPED_TRACE(c.label);
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(c.document.c_str()), tinyxml2::XML_SUCCESS);
    EngineModelSettings engine;
    // Text that is already there tells a field left alone from one overwritten with an empty
    // string, which the empty defaults could not.
    if (c.earlierPaths) {
      std::strcpy(engine.modelPath, "earlier");
      std::strcpy(engine.textFeatPath, "earlier");
    }
    testsupport::LogCapture log;
    EXPECT_EQ(QXActAssessAlgo::GetXMLConfig(document, engine), 0);
    // Unknown names, short lists and empty sections pass silently; a warning added for one of them
    // would fail here.
    EXPECT_TRUE(log.Lines().empty());
    c.check(engine);
  }
}

// The two counts tell how far the read got, so they fix the order of the steps as well as the
// message.
struct FailureCase {
  const char* label;
  std::string document;
  std::string message;
  // Tensors stored before the failure.
  size_t inputs;
  size_t outputs;
};

// Builds the document text at once, so the parts may be a temporary. The counts default to 0 for
// failures before the first tensor is stored.
FailureCase Failing(const char* label, const Parts& parts, const std::string& message,
                    size_t inputs = 0, size_t outputs = 0) {
  return {label, parts.Document(), message, inputs, outputs};
}

TEST(ConfigEngineReader, FailuresStopWithAMessage) {
  const Parts good;
  // Each call starts from fresh Parts, so a case has just its own change and cannot pick up that
  // of another. The member pointer selects which section to edit.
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

  // Failures up to and inside input0 leave no tensor, so a tensor is stored only once its shape is
  // accepted. Those in the outputs leave one input, and those in the trailing elements one of
  // each. The shape cases cover several ways to pass the bound: 46341 * 46341 = 2147488281 is just
  // above the 32-bit maximum 2147483647, the output of 2147483647 values still fits 32 bits, and
  // the product of four such dimensions exceeds 64 bits. All must be refused by the same message,
  // not accepted through a wrapped count.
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
              kScanFail),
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
      Failing("count one above the bound", with(&Parts::inputs, "1,224,224,3", "1024,1025,1,1"),
              ShapeRefused("images", "1024,1025,1,1")),
      Failing("count beyond 32 bits", with(&Parts::inputs, "1,224,224,3", "46341,46341,1,1"),
              ShapeRefused("images", "46341,46341,1,1")),
      // Refused before anything is allocated for them.
      Failing("output of 100 million values", with(&Parts::outputs, "1,512", "1,100000000"),
              ShapeRefused("feat", "1,100000000"), 1, 0),
      Failing("output of 2^31 - 1 values", with(&Parts::outputs, "1,512", "1,2147483647"),
              ShapeRefused("feat", "1,2147483647"), 1, 0),
      Failing("count beyond 64 bits",
              with(&Parts::inputs, "1,224,224,3", "2147483647,2147483647,2147483647,2147483647"),
              ShapeRefused("images", "2147483647,2147483647,2147483647,2147483647")),
      Failing("Mean without text", with(&Parts::rest, "<Mean>0.485,0.456,0.406</Mean>", "<Mean/>"),
              Error("element Mean has no text!"), 1, 1),
      Failing("windowSize without text",
              with(&Parts::rest, "<windowSize>8</windowSize>", "<windowSize></windowSize>"),
              kScanFail, 1, 1),
      Failing("LogOn abc", with(&Parts::rest, "<LogOn>1</LogOn>", "<LogOn>abc</LogOn>"), kScanFail,
              1, 1),
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(c.document.c_str()), tinyxml2::XML_SUCCESS);
    EngineModelSettings engine;
    testsupport::LogCapture log;
    EXPECT_EQ(QXActAssessAlgo::GetXMLConfig(document, engine), -1);
    // Exactly one line is expected, so the reader must stop at the first fault and not report it a
    // second time on the way out.
    EXPECT_EQ(configtest::MaskLines(log.Lines()), std::vector<std::string>{c.message});
    // The lists may hold tensors while the counts below are still 0, so after a failed read
    // inputNum does not describe inputInfos.
    EXPECT_EQ(engine.inputInfos.size(), c.inputs);
    EXPECT_EQ(engine.outputInfos.size(), c.outputs);
    // The counts are set by a complete read only.
    EXPECT_EQ(engine.inputNum, 0);
    EXPECT_EQ(engine.outputNum, 0);
  }
}

// One value is checked from the attributes, the Manager, the lists and the scalars, to show that a
// late failure rolls nothing back.
TEST(ConfigEngineReader, FailedReadKeepsWhatItStored) {
  // windowStride is stored before LogOn fails; the earlier scalars stay.
  Parts parts;
  // LogOn is the last element of the document, so all the others have been read by the time it
  // fails.
  parts.rest = Replace(parts.rest, "<LogOn>1</LogOn>", "<LogOn>x</LogOn>");
  tinyxml2::XMLDocument document;
  ASSERT_EQ(document.Parse(parts.Document().c_str()), tinyxml2::XML_SUCCESS);
  EngineModelSettings engine;
  EXPECT_EQ(QXActAssessAlgo::GetXMLConfig(document, engine), -1);
  EXPECT_STREQ(engine.modelPath, "/odm/etc/model.qxnn");
  EXPECT_EQ(engine.outputDataType, 1);
  EXPECT_EQ(engine.mean[2], 0.406f);
  EXPECT_EQ(engine.windowStride, 2);
  EXPECT_EQ(engine.dumpOn, 1);
  // The unreadable text leaves the default 0 in place.
  EXPECT_EQ(engine.logOn, 0);
}

TEST(ConfigEngineReader, AReadAfterAFailedOneStartsFromEmptyLists) {
  Parts failing;
  // The first tensor is complete and gets stored; the second has two dimensions where an input
  // needs four, so the read stops with one entry in the list.
  failing.inputs =
      "<InputInfo>" + Input("a", "x", "1,2,3,4") + Input("b", "y", "1,2") + "</InputInfo>";
  Parts complete;
  tinyxml2::XMLDocument first;
  tinyxml2::XMLDocument second;
  ASSERT_EQ(first.Parse(failing.Document().c_str()), tinyxml2::XML_SUCCESS);
  ASSERT_EQ(second.Parse(complete.Document().c_str()), tinyxml2::XML_SUCCESS);
  // The same object takes both reads, which is the point of the test: a fresh one would hide
  // tensors left over from the first.
  EngineModelSettings engine;
  EXPECT_EQ(QXActAssessAlgo::GetXMLConfig(first, engine), -1);
  EXPECT_EQ(engine.inputInfos.size(), 1u);
  ASSERT_EQ(QXActAssessAlgo::GetXMLConfig(second, engine), 0);
  // One entry and not two: the "x" left by the failed read must be gone before "images" is added.
  ASSERT_EQ(engine.inputInfos.size(), 1u);
  EXPECT_STREQ(engine.inputInfos[0].name, "images");
  EXPECT_EQ(engine.outputInfos.size(), 1u);
  EXPECT_EQ(engine.inputNum, 1);
  EXPECT_EQ(engine.outputNum, 1);
}

}  // namespace
