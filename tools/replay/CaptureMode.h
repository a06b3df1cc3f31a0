#pragma once
// qxaa-replay --capture: a device capture replayed by the capture pass
// (CaptureReplay.h), its frames handed on for finishing like any replay's.
#include <string>
#include <vector>

#include "CaptureReplay.h"
#include "ReplayDevice.h"
#include "ReplayFinish.h"
#include "ReplayInput.h"
#include "ReplayOptions.h"

namespace replay {

// Sets up the device (the --sysroot of a what-if, else none), replays the
// capture with `replayer` (null: this build has none) and fills `frames`,
// `decisions` and the device's configuration for FinishReplay; 0, or the
// exit status after saying why not (a refused file, a refused sysroot).
int ReplayCaptureFrames(const ReplayOptions& options, CaptureReplayer replayer,
                        const std::string& scratchDir, ReplaySetup* setup, ReplayDevice* device,
                        ReplayFrames* frames, std::vector<FrameDecision>* decisions);

}  // namespace replay
