// qxaa-replay: replays NV12 frames through the five entry points of
// libQxActionAssessment.so as a camera vendor layer drives them (see
// ReplayOptions.cpp for the command line).
#include "ReplayTool.h"

int main(int argc, char** argv) { return replay::ReplayMain(argc, argv); }
