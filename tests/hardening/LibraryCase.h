#pragma once
// What the hardening tests share: a demo sysroot in a temporary directory
// with the built library run against it in a forked child, and a caller's
// record for one frame.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QxActionAssessment.h"
#include "QxnnWriter.h"
#include "Replay.h"
#include "common/LibraryChild.h"
#include "common/TestSupport.h"

namespace hardening {

using librarychild::Child;

constexpr int32_t kError = static_cast<int32_t>(0x80000000u);
constexpr int32_t kNullPointer = static_cast<int32_t>(0x80000002u);
constexpr int32_t kInitFailed = static_cast<int32_t>(0x8000000Eu);

// The dump directory's device path.
constexpr const char* kDumpDirectory = "/data/vendor/camera/img/actionassess/";

// A demo sysroot: every frame is a stride frame and boxes get no margin, so
// a box reaches the engine as the caller gave it.
class LibrarySysroot {
 public:
  LibrarySysroot();
  // Writes the demo's configuration, model and text features.
  bool Write(std::string* error);
  // Rewrites the engine configuration below the root.
  bool WriteEngineConfig(const qxnn::EngineConfig& config);
  // The demo's own engine configuration.
  qxnn::EngineConfig EngineConfig() const;
  // The host directory that stands for the device's root.
  const std::string& Root() const { return mRoot; }
  // The host path of a device path below the root.
  std::string HostPath(const std::string& devicePath) const;
  // A file of the temporary directory outside the root.
  std::string OutsideFile(const std::string& name) const { return mDir.File(name); }
  void Run(const std::string& properties, const std::function<void(Child&)>& body);

 private:
  testsupport::TempDir mDir;
  std::string mRoot;
  replay::DemoSettings mSettings;
};

int32_t InitLibrary(Child& c, void** handle);

// The caller's record for one frame with one subject, its in/out fields
// holding values the engine would never produce.
struct CallerFrame {
  CallerFrame(uint8_t* pixels, int32_t width, int32_t height, const replay::Box& box,
              uint64_t timeStamp);
  ActionAssessImage image;
  float gravity[3] = {0.0f, 9.8f, 0.0f};
  ActionAssessProcessParams params;
};

// True when the record's outputs equal those of `before` (the sample flag,
// which the first stage sets, aside).
bool OutputsUnchanged(const ActionAssessProcessParams& before,
                      const ActionAssessProcessParams& after);

// Leaves the host stand-ins of the system log and the property store (the
// host platform library the library and the NN adapter stand-in share) out
// of the heap counter's requests (HeapCounter.h); false when they cannot be
// found.
bool ExcludeLogAndPropertyStandIns(const Child& c);

// Takes from the process the capabilities that let root read and write
// past file permissions, so that a file of mode 000 or a directory of mode
// 555 refuses it as it refuses anyone else. False when that fails.
bool DropFileAccessOverride();

bool HasLine(const std::vector<std::string>& lines, const std::string& part);
// The error lines among `lines`, joined for a failure message.
std::string ErrorLines(const std::vector<std::string>& lines);

}  // namespace hardening
