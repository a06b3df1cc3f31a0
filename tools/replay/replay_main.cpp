// qxaa-replay: replays NV12 frames through the five entry points of
// libQxActionAssessment.so as a camera vendor layer drives them (see
// ReplayOptions.cpp for the command line).
#include "ReplayTool.h"
#ifdef QXAA_REPLAY_HAVE_TRACE
#include "TracePass.h"
#endif
#ifdef QXAA_REPLAY_HAVE_CAPTURE
#include "CaptureReplayPass.h"
#endif

int main(int argc, char** argv) {
  replay::ReplayPasses passes;
#ifdef QXAA_REPLAY_HAVE_TRACE
  passes.tracer = &replay::TraceDecisions;
#endif
#ifdef QXAA_REPLAY_HAVE_CAPTURE
  passes.captureReplayer = &replay::ReplayCaptureFile;
#endif
  return replay::ReplayMainWith(argc, argv, passes);
}
