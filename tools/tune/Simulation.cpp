#include "Simulation.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "FrameMeta.h"
#include "FrameSource.h"
#include "LibraryApi.h"
#include "PickScore.h"
#include "ProductionStages.h"
#include "QxActionAssessment.h"
#include "ReplaySummary.h"
#include "config/EngineConfig.h"
#include "pipeline/ActionAlgo.h"
#include "rules/AssessorRules.h"

namespace tune {

namespace {

using QXActAssessAlgo::ActionAlgo;
using QXActAssessAlgo::DetectionSettings;

std::unique_ptr<replay::FrameSource> OpenClip(const ClipSpec& spec, std::string* error) {
  switch (spec.form) {
    case ClipForm::kNv12:
      return replay::OpenNv12File(spec.input, spec.width, spec.height, error);
    case ClipForm::kY4m:
      return replay::OpenY4mFile(spec.input, error);
    case ClipForm::kVideo:
      return replay::OpenVideoFile(spec.input, error);
  }
  return nullptr;
}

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
  bool fromConfiguration = true;
  DetectionSettings settings;
};
DriverDetection gDriverDetection;

int32_t DriverInit(void** handle, const ActionAssessInitParams* /*param*/,
                   uint64_t /*sizeofParam*/) {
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
  return static_cast<ActionAlgo*>(handle)->Process(params) == RC_Success ? 0 : RC_Error;
}

int32_t DriverReset(void* handle) {
  return static_cast<ActionAlgo*>(handle)->Reset() == RC_Success ? 0 : RC_Error;
}

int32_t DriverDeinit(void** handle) {
  std::unique_ptr<ActionAlgo> algo(static_cast<ActionAlgo*>(*handle));
  *handle = nullptr;
  if (algo != nullptr) algo->Deinit();
  return 0;
}

replay::LibraryApi DriverApi() {
  return Api(&DriverInit, &DriverProcess, &DriverReset, &DriverDeinit);
}

// Runs the frames through `api`; `nextFrame` supplies each frame's pixels
// (null: none are read, the engine behind the API needs none).
template <typename NextFrame>
bool RunFrames(const replay::LibraryApi& api, const std::vector<replay::FrameSpec>& frames,
               int32_t width, int32_t height, NextFrame nextFrame, std::vector<int64_t>* picks,
               std::string* error) {
  replay::Session session(api, replay::RecordStart::kZeroFilled);
  const int32_t initRc = session.Init();
  if (initRc != 0) {
    *error = "Init failed: " + replay::ResultName(initRc);
    return false;
  }
  replay::PublicationWatch publications;
  picks->clear();
  for (size_t i = 0; i < frames.size(); ++i) {
    uint8_t* pixels = nullptr;
    if (!nextFrame(i, &pixels)) return false;
    if (frames[i].resetBefore) (void)session.Reset();
    const replay::FrameResult result = session.Process(frames[i], pixels, width, height);
    if (publications.Published(result.rc, result.bmID, result.bmScore)) {
      picks->push_back(FrameIndexOfBmID(frames, result.bmID));
    }
  }
  session.Deinit();
  return true;
}

}  // namespace

bool operator==(const DecisionSettings& a, const DecisionSettings& b) {
  return a.catoThreshold == b.catoThreshold && a.bmThreshold == b.bmThreshold &&
         a.windowSize == b.windowSize && a.gaussConfThresh == b.gaussConfThresh &&
         std::memcmp(a.gaussWeightMap, b.gaussWeightMap, sizeof(a.gaussWeightMap)) == 0;
}

bool ReadBaseConfiguration(BaseConfiguration* base, std::string* error) {
  *base = BaseConfiguration();
  if (QXActAssessAlgo::LoadDetectionConfig(QXActAssessAlgo::kDetectionConfigPath,
                                           base->detection) != RC_Success) {
    *error = std::string("the detection configuration ") + QXActAssessAlgo::kDetectionConfigPath +
             " of the sysroot does not load";
    return false;
  }
  QXActAssessAlgo::EngineModelSettings engine;
  if (QXActAssessAlgo::LoadEngineConfig(QXActAssessAlgo::kEngineConfigPath, engine) != 0) {
    *error = std::string("the engine configuration ") + QXActAssessAlgo::kEngineConfigPath +
             " of the sysroot does not load";
    return false;
  }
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
    if (int64_t{rules::FrameNumber(frames[i].timeStamp)} == bmID) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

bool RecordClip(const ClipSpec& spec, RecordedClip* clip, EngineModel* model, std::string* error) {
  *clip = RecordedClip();
  clip->spec = spec;
  error->clear();
  std::string why;
  std::unique_ptr<replay::FrameSource> source = OpenClip(spec, &why);
  if (source == nullptr) {
    *error = spec.name + ": " + why;
    return false;
  }
  clip->width = source->Width();
  clip->height = source->Height();
  if (!replay::ReadMetaFile(spec.meta, replay::MetaDefaults(), &clip->frames, &why)) {
    *error = spec.name + ": " + why;
    return false;
  }
  const int64_t count = source->FrameCount();
  if (count >= 0 && count != static_cast<int64_t>(clip->frames.size())) {
    *error = spec.name + ": " + std::to_string(count) + " frames but " + spec.meta + " has " +
             std::to_string(clip->frames.size()) + " lines; give one line per frame";
    return false;
  }
  for (const int64_t label : spec.labels) {
    if (label >= static_cast<int64_t>(clip->frames.size())) {
      *error = spec.name + ": label " + std::to_string(label) + " is past the clip's last frame " +
               std::to_string(clip->frames.size() - 1);
      return false;
    }
  }

  // Through the library's driver, stages and engine, linked in.
  std::vector<uint8_t> nv12;
  auto nextFrame = [&](size_t index, uint8_t** pixels) {
    if (!source->Next(&nv12)) {
      *error = spec.name + ": frame " + std::to_string(index) + ": " +
               (source->Error().empty() ? "the input ends before its metadata" : source->Error());
      return false;
    }
    *pixels = nv12.data();
    return true;
  };
  resim::RecordEngineCallsInto(&clip->calls, model);
  gDriverDetection = DriverDetection();
  const auto start = std::chrono::steady_clock::now();
  if (!RunFrames(DriverApi(), clip->frames, clip->width, clip->height, nextFrame,
                 &clip->recordedPicks, &why)) {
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
  gDriverDetection.fromConfiguration = false;
  gDriverDetection.settings = base.detection;
  gDriverDetection.settings.gaussConfThresh = settings.gaussConfThresh;
  std::memcpy(gDriverDetection.settings.gaussWeightMap, settings.gaussWeightMap,
              sizeof(settings.gaussWeightMap));
  QXActAssessAlgo::ClassifierSettings classifier = model.classifier;
  classifier.catoThreshold = settings.catoThreshold;
  classifier.bmThreshold = settings.bmThreshold;
  classifier.windowSize = settings.windowSize;
  resim::ReplayEngineCalls(&clip.calls, &model, classifier, memo);

  // The engine behind the simulated API reads no pixels.
  uint8_t noPixels = 0;
  auto nextFrame = [&](size_t, uint8_t** pixels) {
    *pixels = &noPixels;
    return true;
  };
  std::string why;
  if (!RunFrames(DriverApi(), clip.frames, clip.width, clip.height, nextFrame, picks, &why)) {
    *error = clip.spec.name + ": re-simulation: " + why;
    return false;
  }
  if (resim::ReplayDiverged()) {
    *error = clip.spec.name + ": the re-simulation asked the engine for frames it did not run";
    return false;
  }
  return true;
}

}  // namespace tune
