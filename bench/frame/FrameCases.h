#pragma once
// The cases of the frame benchmark and what both of its programs (the
// Google Benchmark one and the instruction-count driver) share: the library
// loaded by path with one handle per case in a sysroot of its own (224 x 224
// model input, stride 3, no margin), random NV12 frames, and the libyuv
// chain's settings.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LibraryApi.h"
#include "Replay.h"

namespace framebench {

constexpr int kInputWidth = 224;
constexpr int kInputHeight = 224;
constexpr int kStride = 3;  // the engine runs on frames whose number is a multiple

struct FrameCase {
  const char* name;
  int width;
  int height;
  int left;
  int top;
  int right;
  int bottom;
  int angle;  // 0, 90, 180 or 270: the turn the gravity vector gives
};

extern const FrameCase kFrameCases[4];
const FrameCase* FindCase(const std::string& name);

// A random NV12 frame of the case's size.
std::vector<uint8_t> RandomFrame(const FrameCase& c, uint32_t seed);

// The model input's normalisation, as the engine configuration gives it.
struct Normalisation {
  float mean[3];
  float std[3];
  float rangeMin;
  float rangeMax;
};
Normalisation EngineNormalisation();

// QXAA_BENCH_LOGS=0 in the environment: the benchmarks run with info logs
// off (they are on, as shipped, otherwise).
bool LogsOffFromEnvironment();

// The library in a temporary sysroot (removed at destruction). Info logs are
// on unless logsOff; the log goes to `logPath` (a file in the sysroot when
// empty).
class LibraryFrames {
 public:
  LibraryFrames(bool logsOff, const std::string& logPath);
  ~LibraryFrames();
  bool Ready() const { return mError.empty(); }
  const std::string& Error() const { return mError; }
  const std::string& LogPath() const { return mLogPath; }
  // Truncates the log file (between benchmarks; the library appends).
  void ClearLog() const;

  // A handle for the case, opened on first use; with `capture`, a handle
  // of its own opened with the device capture on (into the sysroot, with a
  // bound no benchmark reaches).
  replay::Session* SessionFor(const FrameCase& c, bool capture = false);
  // One ActionAssessAlgoProcess call on the case's frame with the given
  // time stamp; the call's result code.
  int32_t Process(const FrameCase& c, uint64_t timeStamp, bool capture = false);
  // The bytes of the capture files in the sysroot's capture directory: what
  // the handles with capture on have flushed so far.
  long CaptureBytes() const;

  LibraryFrames(const LibraryFrames&) = delete;
  LibraryFrames& operator=(const LibraryFrames&) = delete;

 private:
  struct CaseState {
    const FrameCase* frameCase;
    bool capture;
    std::unique_ptr<replay::Session> session;
    std::vector<uint8_t> pixels;
    replay::FrameSpec spec;
  };
  CaseState* StateFor(const FrameCase& c, bool capture);
  void WriteProperties(bool capture);

  std::string mRoot;
  std::string mPropertiesPath;
  bool mLogsOff = false;
  std::string mLogPath;
  std::string mError;
  replay::LibraryApi mApi;
  std::vector<std::unique_ptr<CaseState>> mStates;
};

// The library's resident memory (VmRSS) in KiB, or -1.
long ResidentKiB();

}  // namespace framebench
