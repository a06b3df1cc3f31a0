/*
 * Prepares a demo sysroot, runs the library against it and builds the call records the tests pass
 * in. A test constructs LibrarySysroot, calls Write to fill it, may then change files through
 * HostPath, and calls Run, whose body gets the library as a Child. The remaining functions serve
 * that body: they start the library, set up a record, compare it after a call, take rights away
 * from the process or search the log lines.
 */
#include "LibraryCase.h"

#include <dlfcn.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "HeapCounter.h"

namespace hardening {

LibrarySysroot::LibrarySysroot() : mRoot(mDir.path() + "/sysroot") {
  mSettings.detection.windowStride = 1;
  mSettings.detection.marginRatio = 0.0f;
}

bool LibrarySysroot::Write(std::string* error) {
  if (!replay::WriteDemoSysroot(mRoot, mSettings, error)) return false;
  testsupport::MakeDirectories(HostPath(kDumpDirectory));
  return true;
}

bool LibrarySysroot::WriteEngineConfig(const qxnn::EngineConfig& config) {
  const std::string xml = qxnn::EngineConfigXml(config);
  return qxnn::WriteBytes(HostPath(qxnn::kEngineConfigPath),
                          std::vector<uint8_t>(xml.begin(), xml.end()));
}

// Starts from the recipe and puts the demo's thresholds and window size on top, so a test can
// alter one field and hand the result to WriteEngineConfig.
qxnn::EngineConfig LibrarySysroot::EngineConfig() const {
  qxnn::EngineConfig config = qxnn::GreyRecipeConfig(mSettings.inputSize, mSettings.inputSize);
  config.catoThreshold = mSettings.catoThreshold;
  config.bmThreshold = mSettings.bmThreshold;
  config.windowSize = mSettings.engineWindowSize;
  return config;
}

std::string LibrarySysroot::HostPath(const std::string& devicePath) const {
  return qxnn::PathBelowRoot(mRoot, devicePath);
}

void LibrarySysroot::Run(const std::string& properties, const std::function<void(Child&)>& body) {
  librarychild::RunWithLibrary(QXAA_TEST_LIBRARY, mDir, mRoot, properties, body);
}

int32_t InitLibrary(Child& c, void** handle) {
  ActionAssessInitParams init;
  std::memset(&init, 0, sizeof(init));
  return c.api.init(handle, &init, sizeof(init));
}

CallerFrame::CallerFrame(uint8_t* pixels, int32_t width, int32_t height, const replay::Box& box,
                         uint64_t timeStamp) {
  // Clears padding as well, since OutputsUnchanged compares records byte by byte.
  std::memset(&params, 0, sizeof(params));
  std::memset(&image, 0, sizeof(image));
  image.data = pixels;
  image.imgWidth = width;
  image.imgHeight = height;
  params.timeStamp = timeStamp;
  // The record points into this object, at `image` and `gravity`, so a copied CallerFrame would
  // still refer to the first one; the pixels stay the caller's.
  params.img = &image;
  params.gSensor = gravity;
  params.objectNum = 1;
  params.objectInfo[0].left = box.left;
  params.objectInfo[0].top = box.top;
  params.objectInfo[0].right = box.right;
  params.objectInfo[0].bottom = box.bottom;
  params.objectInfo[0].type = box.type;
  params.bmScore = 0.5f;
  params.cls = 2;
  params.clsConf[0] = 0.25f;
  params.clsConf[1] = 0.75f;
  params.bmID = 7;
  params.actionCount = 9;
}

bool OutputsUnchanged(const ActionAssessProcessParams& before,
                      const ActionAssessProcessParams& after) {
  ActionAssessProcessParams masked = after;
  masked.isSampleFrame = before.isSampleFrame;
  return std::memcmp(&masked, &before, sizeof(masked)) == 0;
}

bool ExcludeLogAndPropertyStandIns(const Child& c) {
  // One host platform library serves the library and the NN adapter
  // stand-in; the library's handle finds it among its dependencies.
  const void* store = dlsym(c.api.library, "__system_property_get");
  return store != nullptr &&
         heapcount::ExcludeCallsInto(store, {"__android_log_vprint", "__system_property_get"});
}

bool DropFileAccessOverride() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  // Version 3 spreads the capability sets over two 32-bit words.
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    // Capability 2, for example, is bit 2 of word 0. The permitted set is left as it was; file
    // access is decided by the effective set.
    data[capability / 32].effective &= ~(1u << (capability % 32));
  }
  return syscall(SYS_capset, &header, data) == 0;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string ErrorLines(const std::vector<std::string>& lines) {
  std::string errors;
  for (const std::string& line : lines) {
    // rfind with position 0 can match at the start alone, so an E/ further along a line does not
    // count.
    if (line.rfind("E/", 0) == 0) errors += " | " + line;
  }
  return errors.empty() ? " (none)" : errors;
}

}  // namespace hardening
