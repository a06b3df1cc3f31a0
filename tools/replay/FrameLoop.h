#pragma once
// The replay's frames through the loaded library: Init, each frame with
// its metadata (and the resets it asks for), timed, with what the library
// logged for it, Deinit; each frame's lines streamed to the per-frame
// outputs as it is done.
#include "ReplayDevice.h"
#include "ReplayFinish.h"
#include "ReplayInput.h"
#include "ReplayOptions.h"

namespace replay {

// Replays the input of `setup` on the prepared device (whose per-frame
// outputs it writes and publishes); a failure is said as it happens and
// kept in the result's status and stop reason.
ReplayFrames RunFrameLoop(const ReplayOptions& options, const ReplaySetup& setup,
                          ReplayDevice* device);

}  // namespace replay
