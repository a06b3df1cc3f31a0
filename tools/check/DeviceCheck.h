#pragma once
// Checking the device files of libQxActionAssessment.so as the library reads
// them: both configurations (plain or encrypted) through the library's own
// loaders and readers, then the model and text-features files they name.
// Each problem is reported with its file, the line of the XML element at
// fault and the element itself. The sysroot and the properties are taken
// from the environment (QXAA_SYSROOT, QXAA_PROPERTIES), as for the library.
#include <string>
#include <vector>

#include "config/DetectionConfig.h"
#include "config/EngineConfig.h"

namespace devicecheck {

enum class Severity {
  kError,    // the library would not initialise, or would fail frames
  kWarning,  // accepted, but something is silently lost (a best moment, a value)
};

struct Finding {
  Severity severity = Severity::kError;
  std::string file;     // the path opened on the host (below the sysroot)
  int line = 0;         // 0: the file as a whole
  std::string element;  // "<windowStride>", "<input Value=\"input\">", or empty
  std::string message;
};

// "<file>:<line>: error: <element>: <message>".
std::string FormatFinding(const Finding& finding);

// The values the library's readers returned.
struct DeviceFiles {
  bool detectionRead = false;
  bool detectionEncrypted = false;
  QXActAssessAlgo::DetectionSettings detection;
  bool engineRead = false;
  bool engineEncrypted = false;
  QXActAssessAlgo::EngineModelSettings engine;
};

struct CheckResult {
  DeviceFiles files;
  std::vector<Finding> findings;
  int Errors() const;
  int Warnings() const;
};

// Reads both configurations with the library's loaders. The readers'
// messages are appended to `readerLog` (an empty path drops them).
DeviceFiles ReadDeviceFiles(const std::string& readerLog);

// Reads and checks every device file.
CheckResult CheckDeviceFiles(const std::string& readerLog);

// The qxaa-check command line; returns the exit status (0: the library
// would initialise and run; 1: it would not, or --strict and a warning; 2:
// bad usage).
int CheckToolMain(int argc, const char* const* argv);
// Every option CheckToolMain knows.
std::vector<std::string> CheckOptionNames();

}  // namespace devicecheck
