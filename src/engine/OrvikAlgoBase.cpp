#include "engine/OrvikAlgoBase.h"

#include <cstring>

#include "config/ConfigLoader.h"
#include "config/XmlConfig.h"
#include "diag/Log.h"
#include "safemem/SafeMem.h"

namespace QXActAssessAlgo {

namespace {

constexpr const char* kTag = "OrvikAlgoBase";
constexpr const char* kFunction = "GetXMLConfig";

const ConfigLoaderProfile kEngineLoaderProfile = {
    kTag,
    -1,
    -1,
    false,
    ConfigLoaderProfile::kReportPath,
    "LoadConfig",
    "ActionAssessment",
    "ActionAssessment",
    "AlgoInit",
    "Load xml error!",
    "Load xml error!",
    "Load xml success!",
};

class EngineDocumentReader : public ConfigDocumentReader {
 public:
  explicit EngineDocumentReader(OrvikAlgoBase& engine) : mEngine(engine) {}
  int32_t ReadDocument(tinyxml2::XMLDocument& document) override {
    return mEngine.GetXMLConfig(document);
  }

 private:
  OrvikAlgoBase& mEngine;
};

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

// The product of `count` dimensions, each at least 1, when it fits a signed
// 32-bit count; false otherwise.
bool ElementCount(const int32_t* dims, int count, int32_t& size) {
  int64_t product = 1;
  for (int i = 0; i < count; ++i) {
    if (dims[i] <= 0) return false;
    product *= dims[i];
    if (product > INT32_MAX) return false;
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
  struct NumberField {
    const char* element;
    float* target;
  };
  const NumberField numbers[] = {
      {"min", &info.min}, {"max", &info.max}, {"offset", &info.offset}, {"scale", &info.scale}};
  for (const NumberField& number : numbers) {
    const tinyxml2::XMLElement* element = RequiredChild(tensor, number.element);
    if (element == nullptr) return -1;
    const char* text = RequiredText(*element);
    if (text == nullptr) return -1;
    if (sscanf_s(text, "%f", number.target) <= 0) {
      QXLOGE_LINE(kTag, kFunction, "Line %d: sscanf_s failed!");
      return -1;
    }
  }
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
           "tensor %s shape %s refused: every dimension must be positive and "
           "the element count must fit 32 bits!",
           info.name, shapeText);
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
    TensorInfo info;
    const int32_t result = ReadTensor(*tensor, dimCount, info);
    if (result != 0) return result;
    infos.push_back(info);
  }
  return 0;
}

// Looks up a Manager child's Value in `table`; a known name stores its code,
// an unknown one leaves `code` unchanged. Fails only on a missing Value.
bool ReadTableCode(const tinyxml2::XMLElement* element, const std::map<std::string, int32_t>& table,
                   int32_t& code) {
  if (element == nullptr) return true;
  const char* name = RequiredAttribute(*element, "Value");
  if (name == nullptr) return false;
  const auto entry = table.find(name);
  if (entry != table.end()) code = entry->second;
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

OrvikAlgoBase::OrvikAlgoBase()
    : mModelPath{},
      mModelName{},
      mTextFeatPath{},
      mMean{},
      mStd{},
      mInputNum(0),
      mOutputNum(0),
      mWindowStride(3),
      mWindowSize(1),
      mMaxBit(0),
      mImgRange(0.0f),
      mCatoThreshold(0.0f),
      mBMThreshold(0.0f),
      mDumpOn(0),
      mLogOn(0),
      mInputWidth(0),
      mInputHeight(0),
      mCropX(0),
      mCropY(0),
      mResizeWidth(0),
      mResizeHeight(0),
      mCropImage(nullptr),
      mResizedNV12Image(nullptr),
      mRGBImage(nullptr),
      mRotateImage(nullptr),
      mInputDataType(4),
      mOutputDataType(4),
      mRuntime(8),
      mDataTypeTable{{"FP32", 1}, {"UINT8", 4}, {"UINT16", 6}},
      mRuntimeTable{{"NPU", 1}, {"GPU", 2}, {"CPU", 4}, {"DSP", 8}},
      mConfigPath(kEngineConfigPath) {}

OrvikAlgoBase::~OrvikAlgoBase() = default;

int32_t OrvikAlgoBase::AlgoInit(AlgoHandle** /*handle*/) { return 0; }
int32_t OrvikAlgoBase::AlgoReset(AlgoHandle* /*handle*/) { return 0; }
int32_t OrvikAlgoBase::AlgoDeInit(AlgoHandle* /*handle*/) { return 0; }

int32_t OrvikAlgoBase::GetXMLConfig(tinyxml2::XMLDocument& document) {
  // Each read starts from empty tensor lists, so a read that follows a failed
  // one never mixes the two.
  mInputInfos.clear();
  mOutputInfos.clear();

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
  const PathField paths[] = {
      {"path", mModelPath}, {"name", mModelName}, {"textFeatPath", mTextFeatPath}};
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
  if (!ReadTableCode(manager->FirstChildElement("input_data_type"), mDataTypeTable,
                     mInputDataType) ||
      !ReadTableCode(manager->FirstChildElement("output_data_type"), mDataTypeTable,
                     mOutputDataType) ||
      !ReadTableCode(manager->FirstChildElement("runtime"), mRuntimeTable, mRuntime)) {
    return -1;
  }

  const tinyxml2::XMLElement* inputInfo = RequiredChild(*modelInfo, "InputInfo");
  if (inputInfo == nullptr) return -1;
  int32_t result = ReadTensors(*inputInfo, kTensorShapeNum, mInputInfos);
  if (result != 0) return result;
  const tinyxml2::XMLElement* outputInfo = RequiredChild(*modelInfo, "OutputInfo");
  if (outputInfo == nullptr) return -1;
  result = ReadTensors(*outputInfo, 2, mOutputInfos);
  if (result != 0) return result;

  bool copyFailed = false;
  if (!ReadTriple(modelInfo->FirstChildElement("Mean"), mMean, copyFailed) ||
      !ReadTriple(modelInfo->FirstChildElement("Std"), mStd, copyFailed)) {
    if (copyFailed) QXLOGE_LINE(kTag, kFunction, "Line %d: memcpy_s failed!");
    return -1;
  }

  // Each present scalar, in this order, straight into its member; an integer
  // field has a null float target and the other way round.
  struct ScalarField {
    const char* element;
    int32_t* integer;
    float* real;
  };
  const ScalarField scalars[] = {
      {"windowStride", &mWindowStride, nullptr},
      {"windowSize", &mWindowSize, nullptr},
      {"ImgRange", nullptr, &mImgRange},
      {"MaxBit", &mMaxBit, nullptr},
      {"CatoThreshold", nullptr, &mCatoThreshold},
      {"BMThreshold", nullptr, &mBMThreshold},
      {"DumpOn", &mDumpOn, nullptr},
      {"LogOn", &mLogOn, nullptr},
  };
  for (const ScalarField& scalar : scalars) {
    const tinyxml2::XMLElement* element = modelInfo->FirstChildElement(scalar.element);
    if (element == nullptr) continue;
    const char* text = RequiredText(*element);
    if (text == nullptr) return -1;
    const int converted = scalar.integer != nullptr ? sscanf_s(text, "%d", scalar.integer)
                                                    : sscanf_s(text, "%f", scalar.real);
    if (converted <= 0) {
      QXLOGE_LINE(kTag, kFunction, "Line %d: sscanf_s failed!");
      return -1;
    }
  }

  mInputNum = static_cast<int32_t>(mInputInfos.size());
  mOutputNum = static_cast<int32_t>(mOutputInfos.size());
  return 0;
}

int32_t OrvikAlgoBase::LoadConfig() {
  EngineDocumentReader reader(*this);
  return LoadConfigFile(kEngineLoaderProfile, reader, mConfigPath.c_str());
}

}  // namespace QXActAssessAlgo
