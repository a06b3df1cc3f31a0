/*
 * Runs a clip through the library's driver and collects the frame indices of the best moments it
 * publishes. RecordClip feeds pictures to the library's engine and keeps the engine calls, while
 * RecordCapture rebuilds those calls from a device's recording; SimulatePicks then replays the
 * calls under trial settings. All three reach RunFrames, which drives one session from Init to
 * Deinit and turns publications into picks. Detection settings travel to DriverInit through
 * gDriverDetection and the engine's mode through the resim calls, so both must be set before
 * RunFrames starts, and two runs must not overlap.
 */
#include "Simulation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "CaptureReplayPass.h"
#include "FrameMeta.h"
#include "FrameSource.h"
#include "LibraryApi.h"
#include "PickScore.h"
#include "ProductionStages.h"
#include "QxActionAssessment.h"
#include "ReplaySummary.h"
#include "capture/CaptureFormat.h"
#include "config/EngineConfig.h"
#include "pipeline/ActionAlgo.h"
#include "rules/AssessorRules.h"

namespace tune {

namespace {

using QXActAssessAlgo::ActionAlgo;
using QXActAssessAlgo::DetectionSettings;

// Returns null with the reason in `error` when there is no source to read. The caller puts the
// clip's name in front of the reason, so the texts here leave it out.
std::unique_ptr<replay::FrameSource> OpenClip(const ClipSpec& spec, std::string* error) {
  switch (spec.form) {
    case ClipForm::kNv12:
      return replay::OpenNv12File(spec.input, spec.width, spec.height, error);
    case ClipForm::kY4m:
      return replay::OpenY4mFile(spec.input, error);
    case ClipForm::kVideo:
      return replay::OpenVideoFile(spec.input, error);
    case ClipForm::kCapture:
      *error = "a capture holds no pictures to replay (RecordCapture reads it)";
      break;
  }
  return nullptr;
}

// The parameter types are taken from the table's own fields, so a function with another signature
// fails to compile. GetVersion is the same for both tables, because the driver has no version of
// its own.
replay::LibraryApi Api(decltype(replay::LibraryApi::init) init,
                       decltype(replay::LibraryApi::process) process,
                       decltype(replay::LibraryApi::reset) reset,
                       decltype(replay::LibraryApi::deinit) deinit) {
  replay::LibraryApi api;
  api.init = init;
  api.process = process;
  api.reset = reset;
  api.deinit = deinit;
  api.getVersion = &GetVersion;
  return api;
}

// Entry points over the library's driver with the production stages and
// the tuner's engine (resim::RecordedEngineApi). A recording has the driver read the
// detection configuration, as the library's Init does; a re-simulation
// gives it the values under trial. The library's entry points add their
// own checks and brackets, which change no decision, so they are left out.
struct DriverDetection {
  // True makes DriverInit call the Init without arguments, and `settings` is then ignored.
  bool fromConfiguration = true;
  DetectionSettings settings;
};
// The entry points are plain functions without a context argument, so the settings for the next
// Init are handed over here. RecordClip and SimulatePicks each set it before their run; a value
// left by an earlier run would otherwise decide how this one starts.
DriverDetection gDriverDetection;

int32_t DriverInit(void** handle, const ActionAssessInitParams* /*param*/,
                   uint64_t /*sizeofParam*/) {
  // The unique_ptr frees the driver on the failing return below. Ownership passes to the caller's
  // handle only after Init succeeded, so a failed call leaves `*handle` as it was.
  std::unique_ptr<ActionAlgo> algo(new (std::nothrow)
                                       ActionAlgo(ProductionStages(resim::RecordedEngineApi())));
  if (algo == nullptr) return RC_InitFailed;
  const ResultCode rc =
      gDriverDetection.fromConfiguration ? algo->Init() : algo->Init(gDriverDetection.settings);
  if (rc != RC_Success) return RC_InitFailed;
  *handle = algo.release();
  return 0;
}

int32_t DriverProcess(void* handle, ActionAssessProcessParams* params, uint64_t /*sizeofParam*/) {
  // Every failure of the driver becomes RC_Error, so the driver's own code is not visible to the
  // session.
  return static_cast<ActionAlgo*>(handle)->Process(params) == RC_Success ? 0 : RC_Error;
}

int32_t DriverReset(void* handle) {
  return static_cast<ActionAlgo*>(handle)->Reset() == RC_Success ? 0 : RC_Error;
}

int32_t DriverDeinit(void** handle) {
  // Takes ownership back from the handle, which is cleared before Deinit runs so that the caller
  // keeps no pointer to a freed driver. A null handle is accepted and still gives 0.
  std::unique_ptr<ActionAlgo> algo(static_cast<ActionAlgo*>(*handle));
  *handle = nullptr;
  if (algo != nullptr) algo->Deinit();
  return 0;
}

replay::LibraryApi DriverApi() {
  return Api(&DriverInit, &DriverProcess, &DriverReset, &DriverDeinit);
}

// The frame index of a published best moment, when frame `rc`, `bmID`,
// `bmScore` published one.
void NotePublication(replay::PublicationWatch& publications,
                     const std::vector<replay::FrameSpec>& frames, int32_t rc, int64_t bmID,
                     float bmScore, std::vector<int64_t>* picks) {
  // A bmID that matches no frame is kept as -1 rather than dropped, so the picks still hold one
  // entry per publication and two pick lists can be compared entry by entry.
  if (publications.Published(rc, bmID, bmScore)) picks->push_back(FrameIndexOfBmID(frames, bmID));
}

// A capture's publications count from the record its caller first handed
// in; a clip of pictures starts from the zero-filled record the session
// keeps.
replay::PublicationWatch StartingWatch(const RecordedClip& clip) {
  // The watch needs the record as it stood before the first frame; otherwise a bmID that the
  // caller already held could be counted as published by this clip.
  if (clip.captured.empty()) return replay::PublicationWatch();
  return replay::PublicationWatch(clip.captured.front().received.bmID,
                                  clip.captured.front().received.bmScore);
}

// Runs the frames through `api`: `process(session, index, &result)` hands
// frame `index` in and gives the caller's record after it.
template <typename ProcessFrame>
bool RunFrames(const replay::LibraryApi& api, const RecordedClip& clip, ProcessFrame process,
               std::vector<int64_t>* picks, std::string* error) {
  // Zero-filled matches the default watch that StartingWatch gives a clip of pictures. A capture's
  // frames bring their own records, so there this start has no effect on them.
  replay::Session session(api, replay::RecordStart::kZeroFilled);
  const int32_t initRc = session.Init();
  if (initRc != 0) {
    *error = "Init failed: " + replay::ResultName(initRc);
    return false;
  }
  replay::PublicationWatch publications = StartingWatch(clip);
  // Cleared only after Init succeeded, so a failed Init leaves the caller's earlier picks in
  // place.
  picks->clear();
  for (size_t i = 0; i < clip.frames.size(); ++i) {
    // The reset has to come before the frame is handed in, since it belongs to the gap in front of
    // that frame. Its result is dropped and the run goes on.
    if (clip.frames[i].resetBefore) (void)session.Reset();
    replay::FrameResult result;
    // A false here means that `process` could not supply the frame; it reports the reason itself,
    // as `error` is written only for a failed Init. A frame the driver fails is no reason to stop:
    // its code goes to the watch in `result.rc`.
    if (!process(session, i, &result)) return false;
    NotePublication(publications, clip.frames, result.rc, result.bmID, result.bmScore, picks);
  }
  session.Deinit();
  return true;
}

// Hands a captured frame to the driver with the caller's record as the
// device received it; a frame the entry point refused never reaches it.
replay::FrameResult ProcessCapturedFrame(const replay::LibraryApi& api, void* handle,
                                         const replay::FrameSpec& frame,
                                         const CapturedFrame& captured) {
  // The result is made up here with the entry point's code, so the driver's state stays untouched
  // by this frame, as it did on the device.
  if (captured.refused) {
    replay::FrameResult result;
    result.timeStamp = frame.timeStamp;
    result.rc = RC_InvalidArgument;
    return result;
  }
  // The image gets a non-null pointer to one byte along with the recorded width and height. This
  // holds only while the replaying engine is in place; an engine that read the picture would run
  // past that byte.
  uint8_t noPixels = 0;  // the recorded engine reads none
  ActionAssessImage image{};
  image.data = &noPixels;
  image.imgWidth = captured.imgWidth;
  image.imgHeight = captured.imgHeight;
  float gravity[3];
  // `params` only points at `image` and `gravity`, so both locals must live until the process call
  // below has returned.
  std::memcpy(gravity, frame.gravity, sizeof(gravity));
  ActionAssessProcessParams params{};
  params.timeStamp = frame.timeStamp;
  params.img = &image;
  params.gSensor = gravity;
  (void)replay::FrameObjects(frame, params.objectInfo);
  // The recorded count is used instead of the one FrameObjects returns, because the caller may
  // have given a number that differs from the boxes kept in the FrameSpec, and the driver has to
  // see what was given.
  params.objectNum = captured.objectNum;
  // The record fields are input as well as output: the driver starts from what the caller passed
  // in. They come from the capture for each frame, not from the previous frame's result, so a
  // caller that changed its record between frames is followed.
  params.bmScore = captured.received.bmScore;
  params.cls = captured.received.cls;
  params.clsConf[0] = captured.received.clsConf[0];
  params.clsConf[1] = captured.received.clsConf[1];
  params.bmID = captured.received.bmID;
  return replay::ResultOfFrame(frame.timeStamp, api.process(handle, &params, sizeof(params)),
                               params);
}

// The decision values a capture was recorded with, on its own detection
// settings.
BaseConfiguration RecordedConfiguration(const capture::CaptureHeader& header,
                                        const BaseConfiguration& base) {
  // Starts from `base` so that its engine settings stay, then takes the detection settings and all
  // five decision values from the capture's header: three from its engine part and two from its
  // detection part.
  BaseConfiguration recorded = base;
  recorded.detection = header.detection;
  DecisionSettings& d = recorded.decisions;
  d.catoThreshold = header.engine.catoThreshold;
  d.bmThreshold = header.engine.bmThreshold;
  d.windowSize = header.engine.windowSize;
  d.gaussConfThresh = header.detection.gaussConfThresh;
  std::memcpy(d.gaussWeightMap, header.detection.gaussWeightMap, sizeof(d.gaussWeightMap));
  return recorded;
}

// The frame index of each labelled time stamp (the first frame with it).
bool LabelsFromTimeStamps(const std::vector<replay::FrameSpec>& frames, ClipSpec* spec,
                          std::string* error) {
  // The labels are appended to `spec->labels`, so that later checks see frame indices whichever
  // way the clip was labelled.
  for (const uint64_t timeStamp : spec->labelTimeStamps) {
    const auto frame = std::find_if(frames.begin(), frames.end(), [&](const replay::FrameSpec& f) {
      return f.timeStamp == timeStamp;
    });
    if (frame == frames.end()) {
      *error = spec->name + ": labelled time stamp " + std::to_string(timeStamp) +
               " is not a frame of the capture";
      return false;
    }
    spec->labels.push_back(frame - frames.begin());
  }
  // Time stamps in ascending order need not give ascending indices. With frames stamped 90, 40 and
  // labels 40, 90 the search yields 1, 0, which sorts to 0, 1. Sorting also puts equal indices
  // next to each other, which the duplicate check depends on.
  std::sort(spec->labels.begin(), spec->labels.end());
  if (std::adjacent_find(spec->labels.begin(), spec->labels.end()) != spec->labels.end()) {
    *error = spec->name + ": two labelled time stamps name the same frame";
    return false;
  }
  return true;
}

// Only the upper bound is tested, since the set reader refuses negative labels and
// LabelsFromTimeStamps cannot make any. With 120 frames label 119 passes and 120 is refused.
bool CheckLabelsInClip(const ClipSpec& spec, size_t frameCount, std::string* error) {
  for (const int64_t label : spec.labels) {
    if (label >= static_cast<int64_t>(frameCount)) {
      *error = spec.name + ": label " + std::to_string(label) + " is past the clip's last frame " +
               std::to_string(static_cast<int64_t>(frameCount) - 1);
      return false;
    }
  }
  return true;
}

// The frame's inputs, its caller's record and, when the engine ran on it,
// the engine call it made, appended to the clip.
bool AddCapturedFrame(capture::CaptureFrame& recorded, size_t index, int32_t stride,
                      RecordedClip* clip, std::string* error) {
  // Each successful call appends exactly one entry to both `frames` and `captured`, and at most
  // one to `calls`. SimulatePicks relies on the first two having the same length and order, since
  // it reads both with one index.
  replay::FrameSpec frame;
  frame.timeStamp = recorded.timeStamp;
  std::memcpy(frame.gravity, recorded.gravity, sizeof(frame.gravity));
  for (const capture::CaptureBox& box : recorded.boxes) {
    frame.boxes.push_back({box.left, box.top, box.right, box.bottom, box.type});
  }
  CapturedFrame captured;
  captured.imgWidth = recorded.imgWidth;
  captured.imgHeight = recorded.imgHeight;
  captured.objectNum = recorded.objectNum;
  captured.received = recorded.received;
  // Decides three things later on: the driver is not given the frame, its result is made up as
  // RC_InvalidArgument, and no failed engine call is recorded for it below.
  captured.refused = recorded.resultCode == RC_InvalidArgument;
  const std::string where = clip->spec.name + ": frame " + std::to_string(index) + " (offset " +
                            std::to_string(recorded.offset) + ")";
  // One such frame refuses the whole capture, as the classification of later frames depends on the
  // outputs before them.
  if ((recorded.flags & capture::kFrameModelOutputLeftOut) != 0) {
    *error = where +
             ": the engine's output was longer than the capture holds and was left out, "
             "so the classifier's window cannot be rebuilt";
    return false;
  }
  // The classifier saw the model output of a frame whose engine run
  // finished. A frame that failed on an engine frame without an output was
  // failed by its engine run, and the re-simulation's engine fails it too.
  const int32_t frameNum = rules::FrameNumber(frame.timeStamp);
  // A call is its frame number, the engine's result and the output: 0 with the output for a
  // finished run, -1 with an empty output for a failed one. The output is moved out of the record,
  // which is why `recorded` is not const; its result code and returned record stay readable for
  // RecordCapture.
  if ((recorded.flags & capture::kFrameHasModelOutput) != 0) {
    clip->calls.push_back({frameNum, 0, std::move(recorded.modelOutput)});
  } else if (!captured.refused && recorded.resultCode != RC_Success &&
             replay::EngineRuleFrame(frame, stride)) {
    clip->calls.push_back({frameNum, -1, {}});
  }
  clip->frames.push_back(std::move(frame));
  clip->captured.push_back(captured);
  return true;
}

}  // namespace

// These are the public entry points with their own argument checks, unlike DriverApi, which the
// recording and the re-simulation use.
replay::LibraryApi LinkedLibraryApi() {
  return Api(&ActionAssessAlgoInit, &ActionAssessAlgoProcess, &ActionAssessAlgoReset,
             &ActionAssessAlgoDeinit);
}

bool operator==(const DecisionSettings& a, const DecisionSettings& b) {
  // The weights are compared byte by byte, so 0.0 and -0.0 count as different there, while the
  // single values compare as numbers.
  return a.catoThreshold == b.catoThreshold && a.bmThreshold == b.bmThreshold &&
         a.windowSize == b.windowSize && a.gaussConfThresh == b.gaussConfThresh &&
         std::memcmp(a.gaussWeightMap, b.gaussWeightMap, sizeof(a.gaussWeightMap)) == 0;
}

bool ReadBaseConfiguration(BaseConfiguration* base, std::string* error) {
  *base = BaseConfiguration();
  // The detection file is read before the engine file, and a failure returns at once, so `base`
  // may be partly filled when this gives false.
  if (QXActAssessAlgo::LoadDetectionConfig(QXActAssessAlgo::kDetectionConfigPath,
                                           base->detection) != RC_Success) {
    *error = std::string("the detection configuration ") + QXActAssessAlgo::kDetectionConfigPath +
             " of the sysroot does not load";
    return false;
  }
  QXActAssessAlgo::EngineModelSettings& engine = base->engine;
  if (QXActAssessAlgo::LoadEngineConfig(QXActAssessAlgo::kEngineConfigPath, engine) != 0) {
    *error = std::string("the engine configuration ") + QXActAssessAlgo::kEngineConfigPath +
             " of the sysroot does not load";
    return false;
  }
  // Copies the five tunable values out of the two configurations, so that SimulatePicks with these
  // decisions runs the configuration as it stands.
  DecisionSettings& d = base->decisions;
  d.catoThreshold = engine.catoThreshold;
  d.bmThreshold = engine.bmThreshold;
  d.windowSize = engine.windowSize;
  d.gaussConfThresh = base->detection.gaussConfThresh;
  std::memcpy(d.gaussWeightMap, base->detection.gaussWeightMap, sizeof(d.gaussWeightMap));
  return true;
}

int64_t FrameIndexOfBmID(const std::vector<replay::FrameSpec>& frames, int64_t bmID) {
  for (size_t i = 0; i < frames.size(); ++i) {
    // Compared in 64 bits, so a bmID outside the frame number's range matches nothing. Time stamps
    // 5 and 4294967301 share the low 32 bits 5, and bmID 5 then names whichever frame comes first.
    if (int64_t{rules::FrameNumber(frames[i].timeStamp)} == bmID) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

bool RecordClip(const ClipSpec& spec, RecordedClip* clip, EngineModel* model, std::string* error) {
  *clip = RecordedClip();
  clip->spec = spec;
  // Must start empty: after the run an empty `error` is what tells a failed Init from a frame that
  // could not be read.
  error->clear();
  std::string why;
  std::unique_ptr<replay::FrameSource> source = OpenClip(spec, &why);
  if (source == nullptr) {
    *error = spec.name + ": " + why;
    return false;
  }
  clip->width = source->Width();
  clip->height = source->Height();
  // The metadata decides how many frames are run, since RunFrames loops over `clip->frames` and
  // not over the source.
  if (!replay::ReadMetaFile(spec.meta, replay::MetaDefaults(), &clip->frames, &why)) {
    *error = spec.name + ": " + why;
    return false;
  }
  const int64_t count = source->FrameCount();
  // A negative count skips this comparison. A source that turns out shorter than its metadata is
  // then noticed when Next fails during the run.
  if (count >= 0 && count != static_cast<int64_t>(clip->frames.size())) {
    *error = spec.name + ": " + std::to_string(count) + " frames but " + spec.meta + " has " +
             std::to_string(clip->frames.size()) + " lines; give one line per frame";
    return false;
  }
  if (!CheckLabelsInClip(spec, clip->frames.size(), error)) return false;

  // Through the library's driver, stages and engine, linked in.
  std::vector<uint8_t> nv12;
  // Writes straight to `error` because it knows the frame's index; RunFrames itself gets `why`.
  auto process = [&](replay::Session& session, size_t index, replay::FrameResult* result) {
    if (!source->Next(&nv12)) {
      *error = spec.name + ": frame " + std::to_string(index) + ": " +
               (source->Error().empty() ? "the input ends before its metadata" : source->Error());
      return false;
    }
    *result = session.Process(clip->frames[index], nv12.data(), clip->width, clip->height);
    return true;
  };
  // Has to be in place before RunFrames calls Init, because `model` is filled from the classifier
  // that the engine builds. The calls land in `clip->calls` while the clip is being run, so the
  // clip must stay where it is until then.
  resim::RecordEngineCallsInto(&clip->calls, model);
  // Back to the defaults, so that Init reads the configuration even after a SimulatePicks that
  // left trial values here.
  gDriverDetection = DriverDetection();
  const auto start = std::chrono::steady_clock::now();
  if (!RunFrames(DriverApi(), *clip, process, &clip->recordedPicks, &why)) {
    if (error->empty()) *error = spec.name + ": " + why + " (the library's log tells why)";
    return false;
  }
  clip->recordSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return true;
}

bool SimulatePicks(const RecordedClip& clip, const EngineModel& model,
                   const BaseConfiguration& base, const DecisionSettings& settings,
                   std::vector<int64_t>* picks, std::string* error, ClassifiedCalls* memo) {
  // The detection settings are taken whole from `base` and only the two tunable ones are replaced.
  // Init then reads no configuration file, so the files cannot override the trial values.
  gDriverDetection.fromConfiguration = false;
  gDriverDetection.settings = base.detection;
  gDriverDetection.settings.gaussConfThresh = settings.gaussConfThresh;
  std::memcpy(gDriverDetection.settings.gaussWeightMap, settings.gaussWeightMap,
              sizeof(settings.gaussWeightMap));
  // A copy, since `model` is shared between runs. Classifier fields other than the three set below
  // keep the values the engine was built with.
  QXActAssessAlgo::ClassifierSettings classifier = model.classifier;
  classifier.catoThreshold = settings.catoThreshold;
  classifier.bmThreshold = settings.bmThreshold;
  classifier.windowSize = settings.windowSize;
  // Switches the engine from recording to answering out of `clip.calls`. It must come after the
  // classifier's values are complete and before RunFrames.
  resim::ReplayEngineCalls(&clip.calls, &model, classifier, memo);

  // The engine behind the simulated API reads no pixels.
  uint8_t noPixels = 0;
  const replay::LibraryApi api = DriverApi();
  // A clip of pictures goes through the session, which carries the caller's record from frame to
  // frame. A captured frame bypasses that and calls the driver with its own record, needing the
  // session only for its handle.
  auto process = [&](replay::Session& session, size_t index, replay::FrameResult* result) {
    *result =
        clip.captured.empty()
            ? session.Process(clip.frames[index], &noPixels, clip.width, clip.height)
            : ProcessCapturedFrame(api, session.Handle(), clip.frames[index], clip.captured[index]);
    return true;
  };
  std::string why;
  if (!RunFrames(api, clip, process, picks, &why)) {
    *error = clip.spec.name + ": re-simulation: " + why;
    return false;
  }
  // Asked only after the run, once all engine requests have been made. The picks are already
  // written by then, but they rest on outputs that were never recorded, so the caller must not use
  // them when this returns false.
  if (resim::ReplayDiverged()) {
    *error = clip.spec.name + ": the re-simulation asked the engine for frames it did not run";
    return false;
  }
  return true;
}

bool RecordCapture(const ClipSpec& spec, const BaseConfiguration& base, const EngineModel& model,
                   RecordedClip* clip, std::string* error) {
  *clip = RecordedClip();
  clip->spec = spec;
  const auto start = std::chrono::steady_clock::now();
  capture::CaptureContents contents = capture::ReadCaptureFile(spec.input);
  // Only a refused file ends here; with any other status the frames that were read are used.
  if (contents.status == capture::CaptureReadStatus::kRefused) {
    *error = spec.name + ": " + contents.message;
    return false;
  }
  // Compared before any frame is taken over, because outputs made with other model inputs would be
  // useless for every later trial. All differences are listed in one message, separated by "; ".
  const std::vector<std::string> changes = replay::ModelInputChanges(
      contents.header.detection, contents.header.engine, base.detection, base.engine);
  if (!changes.empty()) {
    *error = spec.name +
             ": its recorded model outputs are not what the sysroot's configuration "
             "produces: ";
    for (size_t i = 0; i < changes.size(); ++i) *error += (i > 0 ? "; " : "") + changes[i];
    return false;
  }
  // Walks the resets alongside the frames, which works because an entry is the index of the frame
  // it precedes and the entries ascend. With resets 3, 3, 7 the inner loop takes both 3s at frame
  // 3, marking it once, and the 7 at frame 7.
  size_t nextReset = 0;
  for (size_t i = 0; i < contents.frames.size(); ++i) {
    if (!AddCapturedFrame(contents.frames[i], i, contents.header.detection.windowStride, clip,
                          error)) {
      return false;
    }
    // Two resets between the same frames reset once more what is reset.
    while (nextReset < contents.resets.size() && contents.resets[nextReset] == i) {
      clip->frames.back().resetBefore = true;
      ++nextReset;
    }
  }
  // Time stamps can be turned into indices only now that the frames are known, and this must
  // precede the range check, which looks at indices alone.
  if (!clip->spec.labelTimeStamps.empty() &&
      !LabelsFromTimeStamps(clip->frames, &clip->spec, error)) {
    return false;
  }
  if (!CheckLabelsInClip(clip->spec, clip->frames.size(), error)) return false;

  // What the device published, and the re-simulation under the settings
  // it was recorded with, which must be the same.
  replay::PublicationWatch publications = StartingWatch(*clip);
  // The same watch and the same index lookup as in RunFrames, fed with the device's returned
  // records, so the two pick lists can be compared directly.
  for (const capture::CaptureFrame& frame : contents.frames) {
    NotePublication(publications, clip->frames, frame.resultCode, frame.returned.bmID,
                    frame.returned.bmScore, &clip->recordedPicks);
  }
  const BaseConfiguration recorded = RecordedConfiguration(contents.header, base);
  std::vector<int64_t> picks;
  // Run with the capture's own detection settings and decisions, not those of `base`, and without
  // a memo. A difference would mean that trial results for this clip say nothing about the device.
  if (!SimulatePicks(*clip, model, recorded, recorded.decisions, &picks, error)) return false;
  if (picks != clip->recordedPicks) {
    *error = spec.name +
             ": re-simulated under its recorded settings it does not publish what the device "
             "published (were its text features or its library another?)";
    return false;
  }
  clip->recordSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return true;
}

}  // namespace tune
