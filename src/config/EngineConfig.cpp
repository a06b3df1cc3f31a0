#include "config/EngineConfig.h"

#include <cstring>
#include <iterator>

#include "config/ConfigLoader.h"
#include "config/XmlConfig.h"
#include "diag/Log.h"
#include "safemem/SafeMem.h"

namespace QXActAssessAlgo {

namespace {

constexpr const char* kTag = "OrvikAlgoBase";
constexpr const char* kFunction = "GetXMLConfig";
constexpr ReaderReport kReport{kTag, kFunction, -1};

ConfigLoaderProfile EngineLoaderProfile() {
  ConfigLoaderProfile profile;
  profile.loaderTag = kTag;
  profile.failureValue = -1;
  profile.refusalValue = -1;
  profile.openFailureReport = ConfigLoaderProfile::kReportPath;
  profile.sectionName = "LoadConfig";
  profile.callerTag = "ActionAssessment";
  profile.callerFunction = "AlgoInit";
  profile.plainFailedAfterDecryptParse = "Load xml error!";
  profile.loadSucceeded = "Load xml success!";
  return profile;
}

// A required child element, or null after a message naming it.
const tinyxml2::XMLElement* RequiredChild(const tinyxml2::XMLElement& parent, const char* name) {
  const tinyxml2::XMLElement* child = parent.FirstChildElement(name);
  if (child == nullptr) {
    QXLOGE(kTag, kFunction, "element %s of %s not found!", name, parent.Name());
  }
  return child;
}

// A required attribute, or null after a message naming it.
const char* RequiredAttribute(const tinyxml2::XMLElement& element, const char* name) {
  const char* value = element.Attribute(name);
  if (value == nullptr) {
    QXLOGE(kTag, kFunction, "attribute %s of %s not found!", name, element.Name());
  }
  return value;
}

// The text of an element that is read, or null after a message naming it.
const char* RequiredText(const tinyxml2::XMLElement& element) {
  const char* text = element.GetText();
  if (text == nullptr) QXLOGE(kTag, kFunction, "element %s has no text!", element.Name());
  return text;
}

// Copies a NUL-terminated text into a field of `fieldSize` bytes; fails when
// the text and its NUL do not fit.
bool CopyText(char* field, size_t fieldSize, const char* text) {
  return memcpy_s(field, fieldSize, text, std::strlen(text) + 1) == kSafeMemOk;
}

// The product of `count` dimensions when each is at least 1 and the product
// is at most kMaxTensorElements; false otherwise.
bool ElementCount(const int32_t* dims, int count, int32_t& size) {
  int64_t product = 1;
  for (int i = 0; i < count; ++i) {
    if (dims[i] <= 0) return false;
    product *= dims[i];
    if (product > kMaxTensorElements) return false;
  }
  size = static_cast<int32_t>(product);
  return true;
}

// Reads one tensor child into `info`: name, the four numbers, and a shape of
// `dimCount` integers (4 for an input; 2 for an output, stored as d1, 1, 1,
// d2). Returns 0 or the failure value.
int32_t ReadTensor(const tinyxml2::XMLElement& tensor, int dimCount, TensorInfo& info) {
  if (memset_s(&info, sizeof(info), 0, sizeof(info)) != kSafeMemOk) {
    QXLOGE_LINE(kTag, kFunction, "Line %d: memset_s failed!");
    return -1;
  }
  const char* name = RequiredAttribute(tensor, "Value");
  if (name == nullptr) return -1;
  if (!CopyText(info.name, sizeof(info.name), name)) {
    QXLOGE_LINE(kTag, kFunction, "Line %d: memcpy_s failed!");
    return -1;
  }
  const ScalarKey numbers[] = {
      {"min", nullptr, &info.min, true},
      {"max", nullptr, &info.max, true},
      {"offset", nullptr, &info.offset, true},
      {"scale", nullptr, &info.scale, true},
  };
  if (ReadScalarKeys(tensor, numbers, std::size(numbers), kReport) != 0) return -1;

  const tinyxml2::XMLElement* shape = RequiredChild(tensor, "shape");
  if (shape == nullptr) return -1;
  const char* shapeText = RequiredText(*shape);
  if (shapeText == nullptr) return -1;
  int32_t dims[kTensorShapeNum] = {};
  const int32_t parsed = ParseIntList(shapeText, dims, dimCount);
  if (parsed != 0) {
    QXLOGE(kTag, kFunction, "Char2Num failed!");
    return parsed;
  }
  if (!ElementCount(dims, dimCount, info.size)) {
    QXLOGE(kTag, kFunction,
           "tensor %s shape %s refused: every dimension must be positive and the tensor may "
           "hold at most %d values!",
           info.name, shapeText, kMaxTensorElements);
    return -1;
  }
  if (dimCount == kTensorShapeNum) {
    for (int i = 0; i < kTensorShapeNum; ++i) info.shape[i] = dims[i];
  } else {
    info.shape[0] = dims[0];
    info.shape[1] = 1;
    info.shape[2] = 1;
    info.shape[3] = dims[1];
  }
  return 0;
}

// Reads every child element of `section` as one tensor, in document order.
int32_t ReadTensors(const tinyxml2::XMLElement& section, int dimCount,
                    std::vector<TensorInfo>& infos) {
  for (const tinyxml2::XMLElement* tensor = section.FirstChildElement(); tensor != nullptr;
       tensor = tensor->NextSiblingElement()) {
    TensorInfo info{};
    const int32_t result = ReadTensor(*tensor, dimCount, info);
    if (result != 0) return result;
    infos.push_back(info);
  }
  return 0;
}

// Looks up a Manager child's Value in `table`; a known name stores its code,
// an unknown one leaves `code` unchanged. Fails only on a missing Value.
template <size_t kSize>
bool ReadTableCode(const tinyxml2::XMLElement* element, const NamedCode (&table)[kSize],
                   int32_t& code) {
  if (element == nullptr) return true;
  const char* name = RequiredAttribute(*element, "Value");
  if (name == nullptr) return false;
  for (const NamedCode& entry : table) {
    if (std::strcmp(entry.name, name) == 0) code = entry.code;
  }
  return true;
}

// Three floats of a Mean or Std list into `target`.
bool ReadTriple(const tinyxml2::XMLElement* element, float (&target)[3], bool& copyFailed) {
  copyFailed = false;
  if (element == nullptr) return true;
  const char* text = RequiredText(*element);
  if (text == nullptr) return false;
  float values[3] = {};
  (void)ParseFloatList(text, values, 3);
  if (memcpy_s(target, sizeof(target), values, sizeof(values)) != kSafeMemOk) {
    copyFailed = true;
    return false;
  }
  return true;
}

}  // namespace

int32_t GetXMLConfig(const tinyxml2::XMLDocument& document, EngineModelSettings& settings) {
  // Each read starts from empty tensor lists, so a read that follows a failed
  // one never mixes the two.
  settings.inputInfos.clear();
  settings.outputInfos.clear();

  const tinyxml2::XMLElement* root = ConfigRootElement(document);
  if (root == nullptr) {
    QXLOGE(kTag, kFunction, "get config rootElement fail!");
    return -1;
  }
  const tinyxml2::XMLElement* modelInfo = root->FirstChildElement("ModelInfo");
  if (modelInfo == nullptr) return 0;

  struct PathField {
    const char* attribute;
    char* field;
  };
  const PathField paths[] = {{"path", settings.modelPath},
                             {"name", settings.modelName},
                             {"textFeatPath", settings.textFeatPath}};
  for (const PathField& path : paths) {
    const char* value = RequiredAttribute(*modelInfo, path.attribute);
    if (value == nullptr) return -1;
    if (value[0] != '\0' && !CopyText(path.field, kConfigPathSize, value)) {
      QXLOGE_LINE(kTag, kFunction, "Line %d: memcpy_s failed!");
      return -1;
    }
  }

  const tinyxml2::XMLElement* manager = RequiredChild(*modelInfo, "Manager");
  if (manager == nullptr) return -1;
  if (!ReadTableCode(manager->FirstChildElement("input_data_type"), kDataTypeTable,
                     settings.inputDataType) ||
      !ReadTableCode(manager->FirstChildElement("output_data_type"), kDataTypeTable,
                     settings.outputDataType) ||
      !ReadTableCode(manager->FirstChildElement("runtime"), kRuntimeTable, settings.runtime)) {
    return -1;
  }

  const tinyxml2::XMLElement* inputInfo = RequiredChild(*modelInfo, "InputInfo");
  if (inputInfo == nullptr) return -1;
  int32_t result = ReadTensors(*inputInfo, kTensorShapeNum, settings.inputInfos);
  if (result != 0) return result;
  const tinyxml2::XMLElement* outputInfo = RequiredChild(*modelInfo, "OutputInfo");
  if (outputInfo == nullptr) return -1;
  result = ReadTensors(*outputInfo, 2, settings.outputInfos);
  if (result != 0) return result;

  bool copyFailed = false;
  if (!ReadTriple(modelInfo->FirstChildElement("Mean"), settings.mean, copyFailed) ||
      !ReadTriple(modelInfo->FirstChildElement("Std"), settings.std, copyFailed)) {
    if (copyFailed) QXLOGE_LINE(kTag, kFunction, "Line %d: memcpy_s failed!");
    return -1;
  }

  const ScalarKey scalars[] = {
      {"windowStride", &settings.windowStride, nullptr, false},
      {"windowSize", &settings.windowSize, nullptr, false},
      {"ImgRange", nullptr, &settings.imgRange, false},
      {"MaxBit", &settings.maxBit, nullptr, false},
      {"CatoThreshold", nullptr, &settings.catoThreshold, false},
      {"BMThreshold", nullptr, &settings.bmThreshold, false},
      {"DumpOn", &settings.dumpOn, nullptr, false},
      {"LogOn", &settings.logOn, nullptr, false},
  };
  if (ReadScalarKeys(*modelInfo, scalars, std::size(scalars), kReport) != 0) return -1;

  settings.inputNum = static_cast<int32_t>(settings.inputInfos.size());
  settings.outputNum = static_cast<int32_t>(settings.outputInfos.size());
  return 0;
}

int32_t LoadEngineConfig(const char* path, EngineModelSettings& settings) {
  return LoadConfigFile(EngineLoaderProfile(), path,
                        [&settings](const tinyxml2::XMLDocument& document) {
                          return GetXMLConfig(document, settings);
                        });
}

}  // namespace QXActAssessAlgo
