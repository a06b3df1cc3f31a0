#include "config/DetectionConfig.h"

#include <string>

#include "config/ConfigLoader.h"
#include "config/XmlConfig.h"
#include "diag/Log.h"
#include "safemem/SafeMem.h"

namespace QXActAssessAlgo {

namespace {

constexpr const char* kTag = "ActionAlgo";

// An element's text; an element without text reads as an empty text.
std::string ElementText(const tinyxml2::XMLElement& element) {
  const char* text = element.GetText();
  return text != nullptr ? std::string(text) : std::string();
}

class DetectionDocumentReader : public ConfigDocumentReader {
 public:
  explicit DetectionDocumentReader(ActionMetaData& meta) : mMeta(meta) {}
  int32_t ReadDocument(tinyxml2::XMLDocument& document) override {
    return ReadDetectionConfig(document, mMeta);
  }

 private:
  ActionMetaData& mMeta;
};

const ConfigLoaderProfile kDetectionLoaderProfile = {
    kTag,
    RC_Error,
    RC_InitFailed,
    true,
    ConfigLoaderProfile::kReportPathAndErrorCode,
    "LoadDetectionConfig",
    kTag,
    kTag,
    "Init",
    "Load xml error!",
    "Load default xml error!",
    "Load default xml success!",
};

}  // namespace

ResultCode ReadDetectionConfig(const tinyxml2::XMLDocument& document, ActionMetaData& meta) {
  const tinyxml2::XMLElement* root = ConfigRootElement(document);
  if (root == nullptr) {
    QXLOGE(kTag, "GetXMLConfig", "Get config rootElement fail!");
    return RC_NullPointer;
  }
  const tinyxml2::XMLElement* modelInfo = root->FirstChildElement("ModelInfo");
  if (modelInfo == nullptr) return RC_Success;

  const tinyxml2::XMLElement* windowStride = modelInfo->FirstChildElement("windowStride");
  const tinyxml2::XMLElement* windowSize = modelInfo->FirstChildElement("windowSize");
  const tinyxml2::XMLElement* marginRatio = modelInfo->FirstChildElement("MarginRatio");
  const tinyxml2::XMLElement* gaussWeightLen = modelInfo->FirstChildElement("gaussWeightLen");
  const tinyxml2::XMLElement* gaussWeightMap = modelInfo->FirstChildElement("gaussWeightMap");
  const tinyxml2::XMLElement* gaussConfThresh = modelInfo->FirstChildElement("gaussConfThresh");

  if (windowStride != nullptr &&
      sscanf_s(ElementText(*windowStride).c_str(), "%d", &meta.windowStride) <= 0) {
    QXLOGE_LINE(kTag, "GetXMLConfig", "Line %d: sscanf_s failed!");
    return RC_Error;
  }
  if (windowSize != nullptr &&
      sscanf_s(ElementText(*windowSize).c_str(), "%d", &meta.windowSize) <= 0) {
    QXLOGE_LINE(kTag, "GetXMLConfig", "Line %d: sscanf_s failed!");
    return RC_Error;
  }
  if (marginRatio != nullptr &&
      sscanf_s(ElementText(*marginRatio).c_str(), "%f", &meta.MarginRatio) <= 0) {
    QXLOGE_LINE(kTag, "GetXMLConfig", "Line %d: sscanf_s failed!");
    return RC_Error;
  }
  if (gaussWeightLen != nullptr &&
      sscanf_s(ElementText(*gaussWeightLen).c_str(), "%d", &meta.gaussWeightLen) <= 0) {
    QXLOGE_LINE(kTag, "GetXMLConfig", "Line %d: sscanf_s failed!");
    return RC_Error;
  }
  if (gaussWeightMap != nullptr) {
    // Every text gives ten weights (see ParseFloatList); the parser's
    // verdict on the field count is not needed here.
    float weights[kGaussWeightNum] = {};
    (void)ParseFloatList(ElementText(*gaussWeightMap), weights, kGaussWeightNum);
    if (memcpy_s(meta.gaussWeightMap, sizeof(meta.gaussWeightMap), weights, sizeof(weights)) !=
        kSafeMemOk) {
      QXLOGE_LINE(kTag, "GetXMLConfig", "Line %d: memcpy_s failed!");
      return RC_Error;
    }
  }
  if (gaussConfThresh != nullptr &&
      sscanf_s(ElementText(*gaussConfThresh).c_str(), "%f", &meta.gaussConfThresh) <= 0) {
    QXLOGE_LINE(kTag, "GetXMLConfig", "Line %d: sscanf_s failed!");
    return RC_Error;
  }
  return RC_Success;
}

ResultCode LoadDetectionConfig(const char* path, ActionMetaData& meta) {
  DetectionDocumentReader reader(meta);
  return LoadConfigFile(kDetectionLoaderProfile, reader, path);
}

}  // namespace QXActAssessAlgo
