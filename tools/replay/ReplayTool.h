#pragma once
// The qxaa-replay command line (see ReplayUsage()). Returns the exit status:
// 0 every frame returned 0; 1 a frame, Init, Reset or Deinit failed, or the
// expected best moments were not published; 2 bad usage or unreadable input.
// A stop signal ends the replay between frames, removes the temporary
// directory and ends the process by that signal.
#include "CaptureReplay.h"
#include "DecisionTrace.h"

namespace replay {

// The passes that link the library's subsystems into the tool, which only
// host builds have; each may be null.
struct ReplayPasses {
  // The decision trace (--trace, and the engine runs and confidences of
  // --jsonl and the report).
  DecisionTracer tracer = nullptr;
  CaptureReplayer captureReplayer = nullptr;  // --capture
};

int ReplayMain(int argc, const char* const* argv);
// The same with the decision trace's pass; `tracer` may be null.
int ReplayMainWith(int argc, const char* const* argv, DecisionTracer tracer);
int ReplayMainWith(int argc, const char* const* argv, const ReplayPasses& passes);

}  // namespace replay
