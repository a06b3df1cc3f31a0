#pragma once
// The detection configuration: sampling stride and window, crop margin,
// temporal weights and threshold.
#include <tinyxml2.h>

#include <cstdint>

#include "records/ResultCode.h"

namespace QXActAssessAlgo {

constexpr const char* kDetectionConfigPath =
    "/odm/etc/camera/semanticEngine/qxactionassessment/default_config.xml";

constexpr int kGaussWeightNum = 10;

// The values a detection configuration can set, at their defaults. The
// field names are the file's key names.
struct DetectionSettings {
  int32_t windowStride = 3;
  int32_t windowSize = 1;
  float MarginRatio = 0.0f;
  int32_t gaussWeightLen = 0;
  float gaussWeightMap[kGaussWeightNum] = {};
  float gaussConfThresh = 0.0f;
};

// Reads the detection values of a parsed document into `settings`, key by
// key, so that a read failing part-way keeps the keys stored before the
// failure. Missing keys keep their values. Returns 0, RC_NullPointer (no
// root of the configuration's name) or RC_Error (a value that does not
// convert).
ResultCode GetXMLConfig(const tinyxml2::XMLDocument& document, DetectionSettings& settings);

// The whole load of `path` (decrypted text first, then the plain file)
// inside the "LoadDetectionConfig" trace section and Timer, with the
// driver's messages (tag "ActionAlgo", function "Init"). The values found
// land in `settings` over what it held. Returns 0 or RC_Error.
ResultCode LoadDetectionConfig(const char* path, DetectionSettings& settings);

}  // namespace QXActAssessAlgo
