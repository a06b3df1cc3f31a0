/*
 * Drives the library through its loaded entry points one frame at a time, and builds a scripted
 * demo with known answers. A Session needs Init before Process or Reset, and reuses one parameter
 * record for all its frames. WriteDemoSysroot writes the model and settings, DemoFrames makes the
 * input, and CheckDemo compares the results with DemoExpectations. The frame script, its candidate
 * table and the expectations depend on one another and have to be changed together.
 */
#include "Replay.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "rules/AssessorRules.h"

namespace replay {

namespace {
// Nine significant digits are enough for a float32 to read back unchanged; 0.1f becomes
// 0.100000001.
std::string FormatFloat(float value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
  return text;
}

// Grey levels of the demo: the background scores below the candidate
// threshold, and each candidate frame has a score of its own.
constexpr double kBackgroundScore = 0.6;
// Maps a frame number to the score its grey level aims for; frames not listed get the background
// score.
const std::map<uint64_t, double> kDemoCandidates = {
    {30, 0.85}, {33, 0.95}, {36, 0.90},  // published at 36: frame 33
    {45, 0.88}, {48, 0.92},              // the run breaks at 52: frame 48
    {57, 0.83}, {60, 0.97}, {63, 0.81},  // a reset before 60; published at 63: frame 60
};
constexpr uint64_t kDemoLastFrame = 66;
constexpr uint64_t kDemoResetBefore = 60;
const Box kDemoSubject = {896, 476, 1024, 604, 2};
// At 600 x 600 far larger than the 128 x 128 subject and of another type, so picking by size alone
// would choose the wrong box.
const Box kDemoBystander = {100, 100, 700, 700, 1};

void Fail(std::vector<std::string>* failures, uint64_t frame, const std::string& what) {
  failures->push_back("frame " + std::to_string(frame) + ": " + what);
}
}  // namespace

std::string FormatResult(const FrameResult& r) {
  char line[256];
  std::snprintf(line, sizeof(line),
                "frame %6" PRIu64 "  rc %d  sample %u  bmID %3" PRId64
                "  bmScore %.6f  cls %2d  clsConf [%.6f %.6f]  actionCount %d",
                r.timeStamp, r.rc, r.isSampleFrame, r.bmID, static_cast<double>(r.bmScore), r.cls,
                static_cast<double>(r.clsConf[0]), static_cast<double>(r.clsConf[1]),
                r.actionCount);
  return line;
}

// The record starts zero-filled, which makes bmID 0, itself a possible frame number. kNoBestMoment
// starts bmID and cls at -1 instead, the value the demo's expectations use for no moment.
Session::Session(const LibraryApi& api, RecordStart start)
    : mApi(api), mParams{}, mImage{}, mGravity{} {
  if (start == RecordStart::kNoBestMoment) {
    mParams.bmID = -1;
    mParams.cls = -1;
  }
}

Session::~Session() {
  // Skipped while the handle is null, as when Init was never called. Deinit passes the handle's
  // address, so the library is able to clear it.
  if (mHandle != nullptr) Deinit();
}

int32_t Session::Init() {
  ActionAssessInitParams init;
  std::memset(&init, 0, sizeof(init));
  return mApi.init(&mHandle, &init, sizeof(init));
}

int32_t Session::Reset() { return mApi.reset(mHandle); }

int32_t Session::Deinit() { return mApi.deinit(&mHandle); }

// Fills the array in box order and drops boxes beyond its capacity. FrameSubject relies on that
// order: an index into objects is also an index into frame.boxes.
int32_t FrameObjects(const FrameSpec& frame,
                     ActionAssessObjectInfo (&objects)[QXAA_MAX_OBJECT_NUM]) {
  std::memset(objects, 0, sizeof(objects));
  int32_t count = 0;
  for (const Box& box : frame.boxes) {
    if (count == QXAA_MAX_OBJECT_NUM) break;
    ActionAssessObjectInfo& object = objects[count++];
    object.left = box.left;
    object.top = box.top;
    object.right = box.right;
    object.bottom = box.bottom;
    object.type = box.type;
  }
  return count;
}

// Asks the same rule code for the subject, on the same object array that Process would pass.
// *subject is left as it was when there is none.
bool FrameSubject(const FrameSpec& frame, Box* subject) {
  ActionAssessObjectInfo objects[QXAA_MAX_OBJECT_NUM];
  const int32_t subjectIndex = rules::ChooseSubject(objects, FrameObjects(frame, objects));
  if (subjectIndex < 0) return false;
  *subject = frame.boxes[static_cast<size_t>(subjectIndex)];
  return true;
}

// Both conditions must hold: the frame number falls on the stride and the frame has a subject. The
// cheaper stride test comes first.
bool EngineRuleFrame(const FrameSpec& frame, int32_t stride) {
  Box subject{};
  return rules::IsStrideFrame(rules::FrameNumber(frame.timeStamp), stride) &&
         FrameSubject(frame, &subject);
}

int32_t FrameRotation(const FrameSpec& frame) {
  return rules::RotationFromGravity(frame.gravity[0], frame.gravity[1], frame.gravity[2]);
}

// Rewrites just the input fields; the result fields keep what the previous call left, so a value
// the library does not touch shows up again in the next result. The image and gravity pointers
// refer to members of this Session, while nv12 belongs to the caller and must last through the
// call.
FrameResult Session::Process(const FrameSpec& frame, uint8_t* nv12, int32_t width, int32_t height) {
  mImage.data = nv12;
  mImage.imgWidth = width;
  mImage.imgHeight = height;
  std::memcpy(mGravity, frame.gravity, sizeof(mGravity));
  mParams.timeStamp = frame.timeStamp;
  mParams.img = &mImage;
  mParams.gSensor = mGravity;
  mParams.objectNum = FrameObjects(frame, mParams.objectInfo);

  const int32_t rc = mApi.process(mHandle, &mParams, sizeof(mParams));
  return ResultOfFrame(frame.timeStamp, rc, mParams);
}

FrameResult ResultOfFrame(uint64_t timeStamp, int32_t rc, const ActionAssessProcessParams& params) {
  FrameResult result;
  result.timeStamp = timeStamp;
  result.rc = rc;
  result.isSampleFrame = params.isSampleFrame;
  result.bmID = params.bmID;
  result.bmScore = params.bmScore;
  result.cls = params.cls;
  result.clsConf[0] = params.clsConf[0];
  result.clsConf[1] = params.clsConf[1];
  result.actionCount = params.actionCount;
  return result;
}

void FillGreyNv12(int luma, int32_t width, int32_t height, std::vector<uint8_t>* nv12) {
  const size_t lumaSize = static_cast<size_t>(width) * static_cast<size_t>(height);
  nv12->resize(lumaSize * 3 / 2);
  std::memset(nv12->data(), luma, lumaSize);
  // 128 is neutral chroma, so the picture is pure grey. A 4 x 2 frame takes 8 luma bytes and 4
  // chroma bytes.
  std::memset(nv12->data() + lumaSize, 128, nv12->size() - lumaSize);
}

std::string DetectionConfigXml(const DetectionSettings& s) {
  std::string weights;
  // The count of ten is repeated in gaussWeightLen below; the two must agree.
  for (int i = 0; i < 10; ++i) weights += (i ? "," : "") + FormatFloat(s.gaussWeightMap[i]);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<ORVIK_ALGO_CONFIG>\n"
         "  <ModelInfo>\n"
         "    <windowStride>" +
         std::to_string(s.windowStride) +
         "</windowStride>\n"
         "    <windowSize>" +
         std::to_string(s.windowSize) +
         "</windowSize>\n"
         "    <MarginRatio>" +
         FormatFloat(s.marginRatio) +
         "</MarginRatio>\n"
         "    <gaussWeightLen>10</gaussWeightLen>\n"
         "    <gaussWeightMap>" +
         weights +
         "</gaussWeightMap>\n"
         "    <gaussConfThresh>" +
         FormatFloat(s.gaussConfThresh) +
         "</gaussConfThresh>\n"
         "  </ModelInfo>\n"
         "</ORVIK_ALGO_CONFIG>\n";
}

bool WriteDemoSysroot(const std::string& root, const DemoSettings& settings, std::string* error) {
  qxnn::EngineConfig engine = qxnn::GreyRecipeConfig(settings.inputSize, settings.inputSize);
  // The recipe's defaults are overridden by the demo's own thresholds and window, before anything
  // is written.
  engine.catoThreshold = settings.catoThreshold;
  engine.bmThreshold = settings.bmThreshold;
  engine.windowSize = settings.engineWindowSize;
  const qxnn::Model model =
      qxnn::GreyRecipeModel(settings.recipe, static_cast<uint32_t>(settings.inputSize),
                            static_cast<uint32_t>(settings.inputSize));
  if (!qxnn::WriteEngineSysroot(root, engine, model,
                                qxnn::GreyRecipeTextFeatures(settings.recipe))) {
    *error = "cannot write the engine configuration below " + root;
    return false;
  }
  const std::string xml = DetectionConfigXml(settings.detection);
  // The root is put in front of the path here. If this write fails, the engine files written above
  // stay in place.
  if (!qxnn::WriteBytes(qxnn::PathBelowRoot(root, kDetectionConfigPath),
                        std::vector<uint8_t>(xml.begin(), xml.end()))) {
    *error = "cannot write the detection configuration below " + root;
    return false;
  }
  return true;
}

double ExpectedScore(const DemoSettings& settings, int luma) {
  return qxnn::GreyRecipeScore(settings.recipe, qxnn::GreyFrameGreen(luma) / 255.0);
}

// Goes the other way from ExpectedScore, but to a whole grey level, so the score actually reached
// can differ slightly from the one asked for.
int LumaForScore(const DemoSettings& settings, double score) {
  return qxnn::GreyLumaForScore(settings.recipe, score);
}

std::vector<FrameSpec> DemoFrames(const DemoSettings& settings) {
  const int background = LumaForScore(settings, kBackgroundScore);
  std::vector<FrameSpec> frames;
  for (uint64_t t = 0; t <= kDemoLastFrame; ++t) {
    FrameSpec frame;
    frame.timeStamp = t;
    const auto candidate = kDemoCandidates.find(t);
    frame.luma =
        candidate == kDemoCandidates.end() ? background : LumaForScore(settings, candidate->second);
    // Portrait, landscape, upside down, the other landscape: rotations
    // 90, 0, 270 and 180, which the grey frames score alike.
    const float g = 9.8f;
    const float gravity[4][3] = {{0, g, 0}, {g, 0, 0}, {0, -g, 0}, {-g, 0, 0}};
    // The direction changes every 20 frames: frame 45 gives 45 / 20 = 2, the upside-down vector.
    std::memcpy(frame.gravity, gravity[(t / 20) % 4], sizeof(frame.gravity));
    // Frames 40 to 42 show only a bystander, so frame 42 runs no engine.
    if (t < 40 || t > 42) frame.boxes.push_back(kDemoSubject);
    frame.boxes.push_back(kDemoBystander);
    // Just a mark on the frame: Session::Process does not look at it, so whoever replays the
    // frames has to call Reset first.
    frame.resetBefore = t == kDemoResetBefore;
    frames.push_back(frame);
  }
  return frames;
}

// Each entry holds from its frame until the next one: bmID is 33 on frames 36 to 38 and -1 again
// from 39. Entries must be in ascending frame order, as CheckDemo walks them once.
std::vector<Expectation> DemoExpectations() {
  return {{0, -1}, {36, 33}, {39, -1}, {52, 48}, {54, -1}, {63, 60}, {66, -1}};
}

std::vector<std::string> CheckDemo(const DemoSettings& settings,
                                   const std::vector<FrameSpec>& frames,
                                   const std::vector<FrameResult>& results) {
  std::vector<std::string> failures;
  // With a frame missing, the comparisons below would mean little, so the count is the one failure
  // reported.
  if (results.size() != frames.size()) {
    failures.push_back("replayed " + std::to_string(results.size()) + " of " +
                       std::to_string(frames.size()) + " frames");
    return failures;
  }
  std::map<uint64_t, int> lumaOf;
  // Keyed by timestamp, which in the demo equals the frame number, so an expected bmID finds its
  // frame's grey level directly.
  for (const FrameSpec& frame : frames) lumaOf[frame.timeStamp] = frame.luma;
  const std::vector<Expectation> expectations = DemoExpectations();
  size_t next = 0;
  int64_t bmID = -1;
  for (const FrameResult& r : results) {
    // Moves on to the last expectation that has started by this frame, even if several have.
    while (next < expectations.size() && expectations[next].frame <= r.timeStamp) {
      bmID = expectations[next++].bmID;
    }
    if (r.rc != 0) Fail(&failures, r.timeStamp, "rc " + std::to_string(r.rc));
    const uint8_t sample = rules::SampleFlag(r.timeStamp, settings.detection.windowStride,
                                             settings.detection.windowSize);
    if (r.isSampleFrame != sample) Fail(&failures, r.timeStamp, "isSampleFrame");
    if (r.bmID != bmID) {
      Fail(&failures, r.timeStamp,
           "bmID " + std::to_string(r.bmID) + ", expected " + std::to_string(bmID));
      // Score, class and count are all derived from the expected bmID, so after a mismatch they
      // would only repeat the same failure.
      continue;
    }
    if (r.actionCount != (bmID != -1 ? 1 : 0)) Fail(&failures, r.timeStamp, "actionCount");
    // Computed from the grey level actually sent, not from the candidate table, whose scores were
    // rounded to whole levels.
    const double score = bmID == -1 ? 0.0 : ExpectedScore(settings, lumaOf[bmID]);
    // The engine's score goes through 16-bit quantised outputs.
    if (std::fabs(r.bmScore - score) > 2e-3) {
      Fail(&failures, r.timeStamp,
           "bmScore " + FormatFloat(r.bmScore) + ", expected about " + std::to_string(score));
    }
    const int32_t cls = bmID == -1 ? -1 : 0;
    if (r.cls != cls) Fail(&failures, r.timeStamp, "cls " + std::to_string(r.cls));
    // An exact comparison: both confidences have to be the same float as bmScore, with no
    // tolerance.
    if (r.clsConf[0] != r.bmScore || r.clsConf[1] != r.bmScore) {
      Fail(&failures, r.timeStamp, "clsConf differs from bmScore");
    }
  }
  return failures;
}

}  // namespace replay
