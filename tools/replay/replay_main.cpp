// qxaa-replay: replays NV12 frames through the five entry points of
// libQxActionAssessment.so as a camera vendor layer drives them (see
// ReplayOptions.cpp for the command line).
#include "ReplayTool.h"
#ifdef QXAA_REPLAY_HAVE_TRACE
#include "TracePass.h"
#endif

int main(int argc, char** argv) {
#ifdef QXAA_REPLAY_HAVE_TRACE
  return replay::ReplayMainWith(argc, argv, &replay::TraceDecisions);
#else
  return replay::ReplayMainWith(argc, argv, nullptr);
#endif
}
