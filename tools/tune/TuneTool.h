#pragma once
// qxaa-tune: learns the decision settings from labelled clips.
#include <string>
#include <vector>

namespace tune {

// The tool's main function: 0 done, 1 the tuning failed, 2 a usage or set
// file error.
int TuneToolMain(int argc, const char* const* argv);

// Every option TuneToolMain knows.
std::vector<std::string> TuneOptionNames();

}  // namespace tune
