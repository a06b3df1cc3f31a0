#pragma once
// qxaa-features: writes the six category features (the text-features file)
// for a model without a text encoder.
#include <string>
#include <vector>

namespace features {

// The tool's main function: 0 done, 1 the features could not be made, 2 a
// usage error.
int FeaturesToolMain(int argc, const char* const* argv);

// Every option FeaturesToolMain knows.
std::vector<std::string> FeaturesOptionNames();

}  // namespace features
