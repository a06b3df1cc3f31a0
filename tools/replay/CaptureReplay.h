#pragma once
// Replaying a device capture: the recorded frames through the library's
// driver, production stages and classifier linked into the tool, with the
// engine fed from the recorded model outputs (tools/resim). This is what
// the replay gives; capture/CaptureReplayPass.h does it. With the
// capture's own configuration every frame must give back what the device
// returned; with a sysroot's decision settings the replay shows what they
// would have decided (what-if), provided the model would have seen what it
// saw on the device.
#include <cstdint>
#include <string>
#include <vector>

#include "DecisionTrace.h"
#include "DeviceCheck.h"
#include "ReplaySummary.h"

namespace replay {

struct CaptureReplay {
  std::string libraryVersion;  // the device library's, from the header
  std::string replayVersion;   // of the library code that replays it
  uint32_t formatVersion = 0;
  devicecheck::DeviceFiles config;  // the configuration replayed
  bool whatIf = false;              // the sysroot's decision settings
  int32_t width = 0;                // of the first frame with an image
  int32_t height = 0;
  std::vector<FrameRecord> records;
  std::vector<FrameDecision> decisions;  // one per record
  uint64_t resets = 0;
  uint64_t failedResets = 0;
  int32_t initRc = 0;
  int32_t deinitRc = 0;
  // Where the replay gave back something else than the device did, one
  // line each ("frame 12: bmID: recorded 9, replayed 6"); checked only
  // with the capture's own configuration.
  std::vector<std::string> differences;
  // A capture cut short: where, and what was expected there.
  std::string cutShort;
};

// Reads the capture at `path` and replays it. With `useSysroot` the
// decision settings and text features come from the device files below
// QXAA_SYSROOT, read with the library's configuration readers (their
// messages appended to `readerLog`). False with `error` when the file is
// refused, the configuration cannot be had or changes what the model saw,
// or the driver does not come up. The replay itself links the library's
// subsystems (capture/CaptureReplayPass.h), which only host builds have.
using CaptureReplayer = bool (*)(const std::string& path, bool useSysroot,
                                 const std::string& readerLog, CaptureReplay* replay,
                                 std::string* error);

}  // namespace replay
