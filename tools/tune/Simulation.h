#pragma once
// A clip's model outputs recorded once through the library, and the best
// moments the library publishes for them under other decision settings,
// re-simulated by the library's own driver, stages and classifier.
#include <cstdint>
#include <string>
#include <vector>

#include "RecordedEngine.h"
#include "Replay.h"
#include "TuneSet.h"
#include "capturereader/CaptureReader.h"
#include "config/DetectionConfig.h"
#include "config/EngineConfig.h"

namespace tune {

// The recorded engine's records, as the tuner's clips hold them.
using resim::ClassifiedCalls;
using resim::EngineCall;
using resim::EngineModel;
using resim::LoadEngineModel;

constexpr int kWeightCount = QXActAssessAlgo::kGaussWeightNum;

// The values the tuner may change; everything else stays as configured.
struct DecisionSettings {
  float catoThreshold = 0.0f;
  float bmThreshold = 0.0f;
  int32_t windowSize = 1;
  float gaussConfThresh = 0.0f;
  float gaussWeightMap[kWeightCount] = {};
};
bool operator==(const DecisionSettings& a, const DecisionSettings& b);

// The configuration the tuning starts from, read from the sysroot by the
// library's configuration readers (QXAA_SYSROOT must name it).
struct BaseConfiguration {
  QXActAssessAlgo::DetectionSettings detection;
  QXActAssessAlgo::EngineModelSettings engine;
  DecisionSettings decisions;
};
bool ReadBaseConfiguration(BaseConfiguration* base, std::string* error);

// A frame of a capture as its caller handed it in, beyond what its
// FrameSpec holds; the re-simulation hands the driver exactly this.
struct CapturedFrame {
  int32_t imgWidth = 0;
  int32_t imgHeight = 0;
  int32_t objectNum = 0;  // as given; the FrameSpec holds the first 0..15 boxes
  capture::CaptureOutcome received;
  // The entry point refused the frame (RC_InvalidArgument): the driver never
  // saw it, so the re-simulation does not hand it in either.
  bool refused = false;
};

struct RecordedClip {
  ClipSpec spec;  // a capture's labels given by time stamp turned into frame indices
  int32_t width = 0;
  int32_t height = 0;
  std::vector<replay::FrameSpec> frames;
  std::vector<CapturedFrame> captured;  // a capture's frames; empty for a clip of pictures
  std::vector<EngineCall> calls;
  // The best moments of the recording run, as frame indices in publication
  // order: under the configuration as given for a clip of pictures, those
  // the device published for a capture.
  std::vector<int64_t> recordedPicks;
  double recordSeconds = 0.0;
};

// The library's five entry points, linked into the tuner.
replay::LibraryApi LinkedLibraryApi();

// Replays the clip through the library's five entry points (linked into the
// tuner), with the library's engine behind them, and keeps every engine
// call. `model` receives the classifier the engine built.
bool RecordClip(const ClipSpec& spec, RecordedClip* clip, EngineModel* model, std::string* error);

// Reads a device capture into a recorded clip: its frames as handed in and
// the engine calls from the recorded model outputs, without running the
// model. Refused with the reason when the capture was recorded with other
// settings of what the model sees than `base` (the recorded outputs would
// not be the ones that configuration produces), when an engine output was
// left out of it, or when, re-simulated under its own recorded settings,
// it does not publish what the device published. `model` is the sysroot's
// classifier (LoadEngineModel).
bool RecordCapture(const ClipSpec& spec, const BaseConfiguration& base, const EngineModel& model,
                   RecordedClip* clip, std::string* error);

// The clip's published best moments, as frame indices in publication
// order, with `settings` in place of the configured decision values. False
// when the re-simulation left the recorded engine calls (it must not).
// `memo` (may be null) keeps the clip's classification from one run to the
// next with the same engine values.
bool SimulatePicks(const RecordedClip& clip, const EngineModel& model,
                   const BaseConfiguration& base, const DecisionSettings& settings,
                   std::vector<int64_t>* picks, std::string* error,
                   ClassifiedCalls* memo = nullptr);

// The frame index a published bmID names: the first frame whose time stamp
// has those low 32 bits; -1 when none has.
int64_t FrameIndexOfBmID(const std::vector<replay::FrameSpec>& frames, int64_t bmID);

}  // namespace tune
