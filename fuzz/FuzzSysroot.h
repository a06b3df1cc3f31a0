#pragma once
// The demo sysroot the library fuzz targets run in, set up once per process:
// the host stand-ins read QXAA_SYSROOT, the log goes to /dev/null.
#include <string>
#include <vector>

#include "QxActionAssessment.h"

namespace fuzzsysroot {

// Writes the demo sysroot (every frame a stride frame, no margin) and points
// the environment at it; aborts when it cannot.
void SetUp();
// The host path of a device path below the sysroot.
std::string HostPath(const std::string& devicePath);
// Replaces a file below the sysroot; Restore() puts the demo's files back.
void Replace(const std::string& devicePath, const std::string& bytes);
void Restore();

// Init, a few frames of 128 x 128 with the subject in them, a Reset and
// Deinit: what a configuration or a model that was accepted is run through.
void RunShortSession();

}  // namespace fuzzsysroot
