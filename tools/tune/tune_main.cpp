/*
 * Passes the command line unchanged to TuneToolMain, whose result becomes the exit status.
 */
#include "TuneTool.h"

int main(int argc, char** argv) { return tune::TuneToolMain(argc, argv); }
