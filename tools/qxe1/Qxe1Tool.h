#pragma once
// The qxe1 command line: qxe1 <key: 64 hex digits> <identifier> <plain file> <output file>
// Returns the process exit status; messages go to `err`.
#include <cstdio>

int Qxe1ToolMain(int argc, const char* const* argv, FILE* err);
