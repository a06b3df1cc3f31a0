#pragma once
// A generated labelled set of device captures, for the tuner's tests and its
// scaling figures. Grey clips on the demo sysroot run through the library's
// entry points (linked into the tuner) with capture on, so every capture is
// the library's own: runs of candidates, frames without a subject, frames
// the engine fails on, frames the entry point refuses and a reset. Each clip
// is labelled with the picks a hidden setting re-simulates, so a tuning
// from the configuration as given has a setting to find.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Simulation.h"

namespace tune {

struct CaptureSetOptions {
  size_t captures = 8;
  size_t pictureClips = 0;  // raw NV12 clips besides, first in the set
  uint32_t seed = 1;
};

// The setting whose picks are the labels.
DecisionSettings HiddenSettings();

// Writes DIR/sysroot, the clips and DIR/set.json. Points the library's
// host platform at DIR (as PrepareLibraryEnvironment does): run it in a
// process of its own.
bool WriteCaptureSet(const std::string& dir, const CaptureSetOptions& options, std::string* error);

// qxaa-capture-set DIR CAPTURES [--pictures K] [--seed S]
int CaptureSetMain(int argc, const char* const* argv);
// Its options, for the documentation check.
std::vector<std::string> CaptureSetOptionNames();

}  // namespace tune
