#pragma once
// Replaying frames through the five entry points: a caller's session over a
// loaded library, synthetic grey NV12 frames, the demo sysroot (detection
// configuration plus an engine whose score is a known function of the
// frame's grey level) and the scripted demo sequence with its expected
// best moments.
#include <cstdint>
#include <string>
#include <vector>

#include "LibraryApi.h"
#include "QxActionAssessment.h"
#include "QxnnWriter.h"
#include "config/DetectionConfig.h"

namespace replay {

constexpr const char* kDetectionConfigPath =
    "/odm/etc/camera/semanticEngine/qxactionassessment/default_config.xml";
// The library's dump directory, its captures' too by default.
constexpr const char* kDeviceDumpDirectory = "/data/vendor/camera/img/actionassess/";

struct Box {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
  int32_t type;
};

// One frame of a sequence: its time stamp, the grey level of a synthetic
// frame (ignored for frames read from a file), the gravity vector and the
// detected objects. resetBefore calls ActionAssessAlgoReset first.
struct FrameSpec {
  uint64_t timeStamp = 0;
  int luma = 128;
  float gravity[3] = {0.0f, 9.8f, 0.0f};
  std::vector<Box> boxes;
  bool resetBefore = false;
};

// The frame's boxes as the caller's objects: the first QXAA_MAX_OBJECT_NUM,
// in order, the rest of each entry zero; returns their number.
int32_t FrameObjects(const FrameSpec& frame,
                     ActionAssessObjectInfo (&objects)[QXAA_MAX_OBJECT_NUM]);

// The frame's subject as the library chooses it; false when there is none.
bool FrameSubject(const FrameSpec& frame, Box* subject);

// Whether the library runs its engine on the frame: a stride frame with a
// subject.
bool EngineRuleFrame(const FrameSpec& frame, int32_t stride);

// The rotation the library derives from the frame's gravity vector.
int32_t FrameRotation(const FrameSpec& frame);

// The caller's record after a frame.
struct FrameResult {
  uint64_t timeStamp = 0;
  int32_t rc = 0;
  uint8_t isSampleFrame = 0;
  int64_t bmID = -1;
  float bmScore = 0.0f;
  int32_t cls = -1;
  float clsConf[2] = {0.0f, 0.0f};
  int32_t actionCount = 0;
};
std::string FormatResult(const FrameResult& result);
// The frame's result: its time stamp, the code the library returned and the
// outputs it left in the caller's record.
FrameResult ResultOfFrame(uint64_t timeStamp, int32_t rc, const ActionAssessProcessParams& params);

// How the caller's record starts: with the outputs at "none" (bmID and cls
// -1), or zero-filled as a vendor layer that clears the record once leaves
// it (bmID 0, cls 0 until the library writes them).
enum class RecordStart { kNoBestMoment, kZeroFilled };

// A caller: one handle and one parameter record kept from frame to frame,
// as the camera layer keeps it. Each frame writes only its inputs into the
// record, so an output the library does not write keeps its earlier value.
class Session {
 public:
  explicit Session(const LibraryApi& api, RecordStart start = RecordStart::kNoBestMoment);
  ~Session();
  int32_t Init();
  int32_t Reset();
  int32_t Deinit();
  FrameResult Process(const FrameSpec& frame, uint8_t* nv12, int32_t width, int32_t height);
  bool Open() const { return mHandle != nullptr; }
  // The library's handle, for a tool that links the library and inspects it.
  void* Handle() const { return mHandle; }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  LibraryApi mApi;
  void* mHandle = nullptr;
  ActionAssessProcessParams mParams;
  ActionAssessImage mImage;
  float mGravity[3];
};

// A uniform grey NV12 frame: luma everywhere, both chroma values 128.
void FillGreyNv12(int luma, int32_t width, int32_t height, std::vector<uint8_t>* nv12);

// The detection configuration a sysroot is written with: the library's
// stride and window, with every weight 1 and a threshold of 0.6.
struct DetectionSettings {
  int windowStride = QXActAssessAlgo::DetectionSettings{}.windowStride;
  int windowSize = QXActAssessAlgo::DetectionSettings{}.windowSize;
  float marginRatio = 0.0f;
  float gaussWeightMap[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  float gaussConfThresh = 0.6f;
};
std::string DetectionConfigXml(const DetectionSettings& settings);

// The demo's configuration: the engine follows the grey recipe, so a grey
// frame's category-0 score is ExpectedScore(luma); a frame whose score is
// above bmThreshold is a best-moment candidate.
struct DemoSettings {
  DetectionSettings detection;
  qxnn::GreyRecipe recipe{0.25f, 0.25f};
  int inputSize = 64;
  float catoThreshold = 0.5f;
  float bmThreshold = 0.8f;
  int engineWindowSize = 1;
};
bool WriteDemoSysroot(const std::string& root, const DemoSettings& settings, std::string* error);
double ExpectedScore(const DemoSettings& settings, int luma);
// The grey level whose frame scores at least `score`.
int LumaForScore(const DemoSettings& settings, double score);

// The scripted demo: 1920 x 1080 grey frames with one 128 x 128 subject
// (scaled exactly onto the 64 x 64 model input), the gravity turning the
// phone through all four rotations, runs of candidates that publish at a
// third candidate and at a run break, and a reset in the middle of a run.
constexpr int32_t kDemoWidth = 1920;
constexpr int32_t kDemoHeight = 1080;
std::vector<FrameSpec> DemoFrames(const DemoSettings& settings);

// What the caller must hold after each demo frame: from `frame` on, until
// the next entry, bmID (and actionCount 1 when it is not -1), with bmScore
// the expected score of frame bmID.
struct Expectation {
  uint64_t frame;
  int64_t bmID;
};
std::vector<Expectation> DemoExpectations();
// Compares the results with the expectations; the mismatches, one a line.
std::vector<std::string> CheckDemo(const DemoSettings& settings,
                                   const std::vector<FrameSpec>& frames,
                                   const std::vector<FrameResult>& results);

}  // namespace replay
