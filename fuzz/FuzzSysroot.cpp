/*
 * Gives a fuzz target a throwaway directory holding the demo files and drives the library's public
 * calls against it. SetUp must run first, because the other path functions build on the root it
 * stores. For each input, Replace swaps a file and keeps the earlier bytes in a shared map,
 * RunShortSession exercises the library, and Restore writes the kept bytes back so that the next
 * input starts from the same files.
 */
#include "FuzzSysroot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "Replay.h"

namespace fuzzsysroot {

namespace {
std::string gRoot;
// Keyed by host path; holds entries only between a Replace and the next Restore.
std::map<std::string, std::string> gOriginals;

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
}  // namespace

void SetUp() {
  // A writable array, since mkdtemp puts the chosen name over the X characters in place.
  char root[] = "/tmp/qxaa-fuzz-XXXXXX";
  if (mkdtemp(root) == nullptr) std::abort();
  gRoot = root;
  replay::DemoSettings settings;
  settings.detection.windowStride = 1;
  settings.detection.marginRatio = 0.0f;
  std::string error;
  if (!replay::WriteDemoSysroot(gRoot, settings, &error)) {
    std::fprintf(stderr, "fuzz: %s\n", error.c_str());
    std::abort();
  }
  // libFuzzer ends a timed run with exit(), so the sysroot goes with it.
  std::atexit([] {
    // The error_code overload reports a failed removal without throwing; an exception leaving an
    // exit handler would end the process through std::terminate.
    std::error_code ignored;
    std::filesystem::remove_all(gRoot, ignored);
  });
  setenv("QXAA_SYSROOT", root, 1);
  setenv("QXAA_LOG_FILE", "/dev/null", 1);
  // Drops a value inherited from the caller's environment, so it cannot change the runs.
  unsetenv("QXAA_PROPERTIES");
}

std::string HostPath(const std::string& devicePath) { return gRoot + devicePath; }

void Replace(const std::string& devicePath, const std::string& bytes) {
  const std::string path = HostPath(devicePath);
  // Only the first replacement saves: after writing A and then B to one path, the map still holds
  // the bytes from before A.
  if (gOriginals.count(path) == 0) gOriginals[path] = ReadFile(path);
  WriteFile(path, bytes);
}

void Restore() {
  for (const auto& [path, bytes] : gOriginals) WriteFile(path, bytes);
  gOriginals.clear();
}

void RunShortSession() {
  void* handle = nullptr;
  ActionAssessInitParams init;
  std::memset(&init, 0, sizeof(init));
  if (ActionAssessAlgoInit(&handle, &init, sizeof(init)) != 0) return;
  std::vector<uint8_t> nv12;
  replay::FillGreyNv12(200, 128, 128, &nv12);
  ActionAssessImage image{};
  image.data = nv12.data();
  image.imgWidth = 128;
  image.imgHeight = 128;
  float gravity[3] = {0.0f, 9.8f, 0.0f};
  ActionAssessProcessParams params{};
  params.bmID = -1;
  params.cls = -1;
  params.img = &image;
  params.gSensor = gravity;
  params.objectNum = 1;
  params.objectInfo[0] = ActionAssessObjectInfo{};
  // Left and top stay 0 from the value initialization, so the box covers the whole 128 x 128
  // image.
  params.objectInfo[0].right = 128;
  params.objectInfo[0].bottom = 128;
  params.objectInfo[0].type = 2;
  for (uint64_t frame = 1; frame <= 4; ++frame) {
    params.timeStamp = frame;
    ActionAssessAlgoProcess(handle, &params, sizeof(params));
    // The reset falls between frames 2 and 3, so frames 3 and 4 run on a handle that has been
    // reset. Frame results are ignored, and a failing frame does not end the session.
    if (frame == 2) ActionAssessAlgoReset(handle);
  }
  ActionAssessAlgoDeinit(&handle);
}

}  // namespace fuzzsysroot
