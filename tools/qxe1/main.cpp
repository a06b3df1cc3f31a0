/*
 * Runs the qxe1 command line with its messages sent to stderr.
 */
#include <cstdio>

#include "Qxe1Tool.h"

int main(int argc, char** argv) { return Qxe1ToolMain(argc, argv, stderr); }
