/*
 * Builds a temporary directory tree with a model, configuration and property file, points the
 * library at it through environment variables, then loads the library and feeds it frames. The
 * constructor stops at the first failed step and leaves a message in mError, which Ready() tests.
 * Handles are opened on first use, one for each pair of case and capture flag, and reused by later
 * calls. The destructor closes them before it deletes the tree.
 */
#include "FrameCases.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "QxnnWriter.h"

namespace framebench {

// Order matters: FrameBench.cpp takes entry 1 for its skipped and captured frames. Box sizes are
// edge differences, so the third is 1110 - 810 = 300 wide and 790 - 290 = 500 high.
const FrameCase kFrameCases[4] = {
    {"1280x720/box400x400", 1280, 720, 440, 160, 840, 560, 0},
    {"1920x1080/box640x480", 1920, 1080, 640, 300, 1280, 780, 0},
    {"1920x1080/box300x500/rot90", 1920, 1080, 810, 290, 1110, 790, 90},
    {"1920x1080/box480x640/rot270", 1920, 1080, 720, 220, 1200, 860, 270},
};

// Returns a pointer into kFrameCases, not to a copy, because StateFor tells cases apart by
// address. An unknown name gives null.
const FrameCase* FindCase(const std::string& name) {
  for (const FrameCase& c : kFrameCases) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

std::vector<uint8_t> RandomFrame(const FrameCase& c, uint32_t seed) {
  std::vector<uint8_t> bytes(static_cast<size_t>(c.width) * c.height * 3 / 2);
  // A fixed seed repeats the same bytes on every run, so the library and the libyuv chain, both
  // using seed 1, work on identical pixels.
  std::mt19937 random(seed);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

bool LogsOffFromEnvironment() {
  const char* logs = std::getenv("QXAA_BENCH_LOGS");
  // Just the first character counts; an unset or empty variable leaves the logs on.
  return logs != nullptr && logs[0] == '0';
}

// Reads a default-constructed configuration. The constructor below leaves these same fields at
// their defaults, so library and chain normalise alike.
Normalisation EngineNormalisation() {
  const qxnn::EngineConfig config;
  Normalisation n{};
  for (int ch = 0; ch < 3; ++ch) {
    n.mean[ch] = config.mean[ch];
    n.std[ch] = config.std[ch];
  }
  n.rangeMin = config.inputMin;
  n.rangeMax = config.inputMax;
  return n;
}

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// The gravity vector (m/s^2) that turns the frame by `angle`.
void GravityFor(int angle, float* gravity) {
  // Angles 0 and 180 put plus or minus 9.8 on x, 90 and 270 on y. Any other angle yields a zero
  // vector.
  const float g = 9.8f;
  const float x = angle == 0 ? g : (angle == 180 ? -g : 0.0f);
  const float y = angle == 90 ? g : (angle == 270 ? -g : 0.0f);
  gravity[0] = x;
  gravity[1] = y;
  gravity[2] = 0.0f;
}

// The device capture's directory, below the sysroot, and a bound that no
// benchmark run reaches (a capture past its bound would cost nothing).
constexpr const char* kCaptureDirectory = "/data/capture";
constexpr int kCaptureMaxMb = 8192;

}  // namespace

LibraryFrames::LibraryFrames(bool logsOff, const std::string& logPath) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/qxaa-framebench-XXXXXX";
  // mkdtemp fills in the X characters in place, so pattern then holds the real path. mRoot stays
  // empty on failure, which keeps the destructor from deleting anything.
  if (mkdtemp(&pattern[0]) == nullptr) {
    mError = "cannot create a temporary directory";
    return;
  }
  mRoot = pattern;
  qxnn::EngineConfig engine;  // 224 x 224, the engine's own normalisation
  engine.windowStride = kStride;
  const qxnn::Model model =
      qxnn::GreyRecipeModel(qxnn::GreyRecipe{0.25f, 0.25f}, kInputWidth, kInputHeight);
  replay::DetectionSettings detection;
  detection.windowStride = kStride;
  const std::string xml = replay::DetectionConfigXml(detection);
  if (!qxnn::WriteEngineSysroot(mRoot, engine, model,
                                qxnn::GreyRecipeTextFeatures(qxnn::GreyRecipe{0.25f, 0.25f})) ||
      !qxnn::WriteBytes(qxnn::PathBelowRoot(mRoot, replay::kDetectionConfigPath),
                        std::vector<uint8_t>(xml.begin(), xml.end()))) {
    mError = "cannot write the sysroot below " + mRoot;
    return;
  }
  mPropertiesPath = mRoot + "/properties.txt";
  mLogsOff = logsOff;
  mkdir(qxnn::PathBelowRoot(mRoot, "/data").c_str(), 0755);
  mkdir(qxnn::PathBelowRoot(mRoot, kCaptureDirectory).c_str(), 0755);
  WriteProperties(false);
  if (!Ready()) return;
  const std::string& properties = mPropertiesPath;
  // Not beside the property file: its directory is watched for changes.
  mLogPath = logPath.empty() ? mRoot + "/log/log.txt" : logPath;
  if (logPath.empty()) mkdir((mRoot + "/log").c_str(), 0755);
  // Set before the library is loaded, so none of its code can run without them. The final 1
  // replaces values already in the environment.
  setenv("QXAA_SYSROOT", mRoot.c_str(), 1);
  setenv("QXAA_PROPERTIES", properties.c_str(), 1);
  setenv("QXAA_LOG_FILE", mLogPath.c_str(), 1);
  if (!replay::LoadLibraryApi(QXAA_BENCH_LIBRARY, &mApi, &mError)) return;
}

LibraryFrames::~LibraryFrames() {
  for (auto& state : mStates) {
    if (state->session && state->session->Open()) state->session->Deinit();
  }
  mStates.clear();
  // FTW_DEPTH visits a directory after its contents, so remove() finds it empty; FTW_PHYS does not
  // follow symbolic links out of the tree.
  if (!mRoot.empty()) nftw(mRoot.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Rewrites the whole file, so passing false drops the capture lines while the log switch is kept
// either way.
void LibraryFrames::WriteProperties(bool capture) {
  FILE* out = std::fopen(mPropertiesPath.c_str(), "w");
  if (out == nullptr) {
    mError = "cannot write " + mPropertiesPath;
    return;
  }
  if (mLogsOff) std::fputs("vendor.camera.pxm.actionassess.logi.disable=1\n", out);
  if (capture) {
    std::fprintf(out,
                 "vendor.camera.pxm.actionassess.capture.enable=1\n"
                 "vendor.camera.pxm.actionassess.capture.dir=%s\n"
                 "vendor.camera.pxm.actionassess.capture.maxmb=%d\n",
                 kCaptureDirectory, kCaptureMaxMb);
  }
  std::fclose(out);
}

void LibraryFrames::ClearLog() const {
  if (mLogPath == "/dev/null") return;
  FILE* out = std::fopen(mLogPath.c_str(), "w");
  if (out != nullptr) std::fclose(out);
}

// The states are held by unique_ptr, so returned pointers stay valid when the vector grows. Each
// state keeps the address of its case, which must therefore outlive this object.
LibraryFrames::CaseState* LibraryFrames::StateFor(const FrameCase& c, bool capture) {
  for (auto& state : mStates) {
    if (state->frameCase == &c && state->capture == capture) return state.get();
  }
  auto state = std::make_unique<CaseState>();
  state->frameCase = &c;
  state->capture = capture;
  state->pixels = RandomFrame(c, 1);
  state->spec.boxes.push_back({c.left, c.top, c.right, c.bottom, 2});
  GravityFor(c.angle, state->spec.gravity);
  state->session = std::make_unique<replay::Session>(mApi);
  // The capture switch is read at Init: on for this handle alone.
  if (capture) WriteProperties(true);
  if (state->session->Init() != 0) mError = "ActionAssessAlgoInit failed";
  if (capture) WriteProperties(false);
  mStates.push_back(std::move(state));
  return mStates.back().get();
}

replay::Session* LibraryFrames::SessionFor(const FrameCase& c, bool capture) {
  return Ready() ? StateFor(c, capture)->session.get() : nullptr;
}

// A first call also generates pixels and runs Init, so the benchmarks call SessionFor before their
// timed loop. With kStride 3, stamps 3, 6 and 9 run the engine, while 1, 2 and 4 skip it.
int32_t LibraryFrames::Process(const FrameCase& c, uint64_t timeStamp, bool capture) {
  CaseState* state = StateFor(c, capture);
  if (!state->session->Open()) return -1;
  state->spec.timeStamp = timeStamp;
  return state->session->Process(state->spec, state->pixels.data(), c.width, c.height).rc;
}

long LibraryFrames::CaptureBytes() const {
  const std::string directory = qxnn::PathBelowRoot(mRoot, kCaptureDirectory);
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return 0;
  long bytes = 0;
  while (const struct dirent* entry = readdir(dir)) {
    struct stat info {};
    // Skips "." and ".." along with other dot names; subdirectories are not descended into.
    if (entry->d_name[0] != '.' && stat((directory + "/" + entry->d_name).c_str(), &info) == 0 &&
        S_ISREG(info.st_mode)) {
      bytes += static_cast<long>(info.st_size);
    }
  }
  closedir(dir);
  return bytes;
}

long ResidentKiB() {
  FILE* in = std::fopen("/proc/self/status", "r");
  if (in == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof(line), in) != nullptr) {
    // strtol skips the padding and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(in);
  return kib;
}

}  // namespace framebench
