#pragma once
// The pipeline driver's detection configuration: sampling stride and window,
// crop margin, temporal weights and threshold, read into ActionMetaData.
#include <tinyxml2.h>

#include "interface/ResultCode.h"
#include "pipeline/ActionRecords.h"

namespace QXActAssessAlgo {

constexpr const char* kDetectionConfigPath =
    "/odm/etc/camera/semanticEngine/qxactionassessment/default_config.xml";

// Reads the detection values of a parsed document into `meta`, key by key,
// so that a read failing part-way keeps the keys stored before the failure.
// Missing keys keep their values. Returns 0, RC_NullPointer (no root of the
// configuration's name) or RC_Error (a value that does not convert).
ResultCode ReadDetectionConfig(const tinyxml2::XMLDocument& document, ActionMetaData& meta);

// The driver's whole load of `path` (decrypted text first, then the plain
// file) inside the "LoadDetectionConfig" trace section and Timer, with the
// driver's messages (tag "ActionAlgo", function "Init"). Returns 0 or RC_Error.
ResultCode LoadDetectionConfig(const char* path, ActionMetaData& meta);

}  // namespace QXActAssessAlgo
