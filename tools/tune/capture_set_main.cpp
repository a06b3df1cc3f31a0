/*
 * Hands the command line to CaptureSetMain and returns its result.
 */
#include "CaptureSet.h"

int main(int argc, char** argv) { return tune::CaptureSetMain(argc, argv); }
