#pragma once
// Preparing the device a replay runs on: the sysroot (the given one, or the
// demo's written into the scratch directory), the properties file, the log,
// the host platform's environment, the decision trace's pass, the device
// files as the configuration readers see them, the per-frame outputs and the
// library, loaded.
#include <cstdint>
#include <string>
#include <vector>

#include "DecisionTrace.h"
#include "DeviceCheck.h"
#include "FrameLines.h"
#include "LibraryApi.h"
#include "ReplayInput.h"
#include "ReplayOptions.h"
#include "ReplaySummary.h"

namespace replay {

struct ReplayDevice {
  std::string sysroot;
  // How messages and the report name the sysroot: its path, or "the demo's
  // (temporary)".
  std::string sysrootName;
  std::vector<std::string> properties;  // name=value, as the library reads them
  std::string logPath;
  std::string readerLog;  // the configuration readers' log of the device-file check
  devicecheck::DeviceFiles deviceFiles;
  int32_t stride = 0;    // the configuration's window stride
  bool infoOff = false;  // the library's info lines are switched off
  // The decision trace's pass, one per frame, when it ran.
  std::vector<FrameDecision> decisions;
  bool haveDecisions = false;
  FrameLines lines;
  LibraryApi api;
  // What is known before the first frame: the library, the input, the
  // frame size, the outputs and a trace problem.
  ReplaySummary summary;
};

// The sysroot (for a capture without --sysroot, an empty one: it needs no
// device file), the properties file, the log and the environment that
// points the host platform at them; 0, or the exit status after saying why
// not.
int SetUpSysroot(const ReplayOptions& options, const std::string& scratchDir, ReplaySetup* setup,
                 ReplayDevice* device);

// Prepares `device` for the input of `setup` (whose demo files it writes
// when it needs the demo's sysroot); 0, or the exit status after saying
// why not.
int PrepareDevice(const ReplayOptions& options, DecisionTracer tracer,
                  const std::string& scratchDir, ReplaySetup* setup, ReplayDevice* device);

}  // namespace replay
