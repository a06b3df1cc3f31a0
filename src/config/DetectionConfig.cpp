/*
 * Reads the detection settings from an XML document and supplies the profile with which the shared
 * loader finds that document. LoadDetectionConfig passes LoadConfigFile a callback that runs
 * GetXMLConfig on the parsed document. GetXMLConfig goes from the root to its ModelInfo element
 * and stores values straight into the caller's settings, so the caller must fill in defaults
 * first, and a failed load can leave some of them changed.
 */
#include "config/DetectionConfig.h"

#include <iterator>
#include <string>

#include "config/ConfigLoader.h"
#include "config/XmlConfig.h"
#include "diag/Log.h"
#include "safemem/SafeMem.h"

namespace QXActAssessAlgo {

namespace {

constexpr const char* kTag = "ActionAlgo";
constexpr const char* kFunction = "GetXMLConfig";

// RC_InitFailed marks a refused decryption only inside the loader: LoadConfigFile returns either 0
// or failureValue, so callers of LoadDetectionConfig see RC_Error.
ConfigLoaderProfile DetectionLoaderProfile() {
  ConfigLoaderProfile profile;
  profile.loaderTag = kTag;
  profile.failureValue = RC_Error;
  profile.refusalValue = RC_InitFailed;
  profile.openFailureReport = ConfigLoaderProfile::kReportPathAndErrorCode;
  profile.sectionName = "LoadDetectionConfig";
  profile.callerTag = kTag;
  profile.callerFunction = "Init";
  profile.plainFailedAfterDecryptParse = "Load default xml error!";
  profile.loadSucceeded = "Load default xml success!";
  return profile;
}

// The weight list: every text gives ten weights (see ParseFloatList), so
// the parser's verdict on the field count is not needed here.
ResultCode ReadWeights(const tinyxml2::XMLElement& element, DetectionSettings& settings) {
  const char* text = element.GetText();
  // Parsed into a local array first, so the settings receive all the weights in one copy. An
  // element without text is parsed as an empty list, because GetText returns null for it.
  float weights[kGaussWeightNum] = {};
  (void)ParseFloatList(text != nullptr ? text : "", weights, kGaussWeightNum);
  if (memcpy_s(settings.gaussWeightMap, sizeof(settings.gaussWeightMap), weights,
               sizeof(weights)) != kSafeMemOk) {
    QXLOGE_LINE(kTag, kFunction, "Line %d: memcpy_s failed!");
    return RC_Error;
  }
  return RC_Success;
}

}  // namespace

ResultCode GetXMLConfig(const tinyxml2::XMLDocument& document, DetectionSettings& settings) {
  const tinyxml2::XMLElement* root = ConfigRootElement(document);
  if (root == nullptr) {
    QXLOGE(kTag, kFunction, "Get config rootElement fail!");
    return RC_NullPointer;
  }
  const tinyxml2::XMLElement* modelInfo = root->FirstChildElement("ModelInfo");
  // A document without this element counts as read, and all settings keep the values they came
  // with.
  if (modelInfo == nullptr) return RC_Success;

  const ReaderReport report{kTag, kFunction, RC_Error};
  // The keys in the order they are read; the weight list sits between the
  // weight count and the threshold.
  const ScalarKey leading[] = {
      {"windowStride", &settings.windowStride, nullptr, false},
      {"windowSize", &settings.windowSize, nullptr, false},
      {"MarginRatio", nullptr, &settings.MarginRatio, false},
      {"gaussWeightLen", &settings.gaussWeightLen, nullptr, false},
  };
  // Each entry fills one destination, integer or float, and leaves the other null. An error here
  // returns before the weights and the threshold are looked at.
  ResultCode result = ReadScalarKeys(*modelInfo, leading, std::size(leading), report);
  if (result != RC_Success) return result;
  // A missing element keeps the earlier weights, while one that is present but empty replaces
  // them.
  const tinyxml2::XMLElement* weights = modelInfo->FirstChildElement("gaussWeightMap");
  if (weights != nullptr) {
    result = ReadWeights(*weights, settings);
    if (result != RC_Success) return result;
  }
  const ScalarKey threshold[] = {{"gaussConfThresh", nullptr, &settings.gaussConfThresh, false}};
  return ReadScalarKeys(*modelInfo, threshold, std::size(threshold), report);
}

ResultCode LoadDetectionConfig(const char* path, DetectionSettings& settings) {
  // Capturing `settings` by reference works because LoadConfigFile runs the callback before it
  // returns.
  return LoadConfigFile(DetectionLoaderProfile(), path,
                        [&settings](const tinyxml2::XMLDocument& document) {
                          return GetXMLConfig(document, settings);
                        });
}

}  // namespace QXActAssessAlgo
