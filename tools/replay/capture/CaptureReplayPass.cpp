#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "CaptureReplayPass.h"
#include "PickScore.h"
#include "ProductionStages.h"
#include "QxActionAssessment.h"
#include "RecordedEngine.h"
#include "TracePass.h"
#include "capture/CaptureFormat.h"
#include "capturereader/CaptureReader.h"
#include "engine/WindowClassifier.h"
#include "pipeline/ActionAlgo.h"
#include "records/ResultCode.h"
#include "rules/AssessorRules.h"
#include "stages/ActionAssessor.h"

namespace replay {

namespace {

using QXActAssessAlgo::ActionAlgo;
using QXActAssessAlgo::EngineModelSettings;
using QXActAssessAlgo::TensorInfo;
using QXActAssessAlgo::WindowClassifier;

// Values are compared and shown in their JSON form, so strings come out quoted.
template <typename Value>
std::string Text(Value value) {
  return OutputJson(value).dump();
}

// For fixed-size character fields, which may fill their array without a terminator; bytes after
// the first zero do not count.
std::string Text(const char* field, size_t size) {
  return Text(std::string(field, strnlen(field, size)));
}

std::string FloatsText(const float* values, size_t count) {
  OutputJson list = OutputJson::array();
  for (size_t i = 0; i < count; ++i) list.push_back(values[i]);
  return list.dump();
}

std::string TensorText(const TensorInfo& t) {
  OutputJson tensor = OutputJson::object();
  tensor["name"] = std::string(t.name, strnlen(t.name, sizeof t.name));
  tensor["min"] = t.min;
  tensor["max"] = t.max;
  tensor["offset"] = t.offset;
  tensor["scale"] = t.scale;
  tensor["shape"] = OutputJson::array({t.shape[0], t.shape[1], t.shape[2], t.shape[3]});
  tensor["size"] = t.size;
  return tensor.dump();
}

// An empty list gives "[]". The length test tells whether anything follows the opening bracket
// yet, and so whether a comma is due.
std::string TensorsText(const std::vector<TensorInfo>& tensors) {
  std::string text = "[";
  for (const TensorInfo& tensor : tensors)
    text += (text.size() > 1 ? "," : "") + TensorText(tensor);
  return text + "]";
}

// The configuration to replay with and the classifier's text features:
// the capture's own, or the sysroot's decision settings and features.
bool ChooseConfiguration(const capture::CaptureHeader& header, bool useSysroot,
                         const std::string& readerLog, CaptureReplay* replay,
                         resim::EngineModel* model, std::string* error) {
  // A reference into the result, so the caller sees the configuration that was used.
  devicecheck::DeviceFiles& config = replay->config;
  if (!useSysroot) {
    // A count that does not match would leave the classifier with the wrong table, so the two
    // cases, none stored and another shape, are refused with their own reasons.
    if (header.textFeatures.size() != WindowClassifier::kTextFeatureCount) {
      *error =
          header.textFeatures.empty()
              ? "the capture (format version " + std::to_string(header.formatVersion) +
                    ") holds no text features: give --sysroot DIR with the device's text "
                    "features file"
              : "the capture's text features are " + std::to_string(header.textFeatureCategories) +
                    " x " + std::to_string(header.textFeatureDimension) +
                    " values, the classifier's " + std::to_string(QXActAssessAlgo::kCategoryNum) +
                    " x " + std::to_string(QXActAssessAlgo::kFeatureDim);
      return false;
    }
    // Marked as read because the header supplies both parts, just as a successful sysroot read
    // would.
    config.detectionRead = true;
    config.detection = header.detection;
    config.engineRead = true;
    config.engine = header.engine;
    model->textFeatures = header.textFeatures;
  } else {
    config = devicecheck::ReadDeviceFiles(readerLog);
    if (!config.detectionRead || !config.engineRead) {
      *error = std::string("the sysroot's ") + (config.detectionRead ? "engine" : "detection") +
               " configuration does not load (qxaa-check tells why)";
      return false;
    }
    // The recorded model outputs are only valid for the model, input and stride they were made
    // with, so a sysroot that changes one of those is refused.
    const std::vector<std::string> changes =
        ModelInputChanges(header.detection, header.engine, config.detection, config.engine);
    if (!changes.empty()) {
      *error = "the sysroot cannot be replayed on this capture: ";
      for (size_t i = 0; i < changes.size(); ++i) *error += (i > 0 ? "; " : "") + changes[i];
      return false;
    }
    // Created only to load the features file the library's way; the values are copied out below
    // before it is destroyed.
    std::unique_ptr<WindowClassifier> features(new WindowClassifier());
    const int64_t read = features->LoadTextFeatures(config.engine.textFeatPath);
    // A negative result means the file did not open, a smaller one that it ended early.
    if (read != static_cast<int64_t>(WindowClassifier::kTextFeatureCount)) {
      *error = std::string("the sysroot's text features file ") + config.engine.textFeatPath +
               (read < 0 ? " does not open"
                         : " holds " + std::to_string(read) + " of " +
                               std::to_string(WindowClassifier::kTextFeatureCount) + " values");
      return false;
    }
    model->textFeatures.assign(features->TextFeatures(),
                               features->TextFeatures() + WindowClassifier::kTextFeatureCount);
    // Makes the frame loop skip the comparison, since other settings are expected to give other
    // results.
    replay->whatIf = true;
  }
  // The library's engine refuses such a window at Init: nothing would have
  // been decided.
  if (config.engine.windowSize < 1) {
    *error = std::string(useSysroot ? "the sysroot's" : "the capture's") + " windowSize " +
             std::to_string(config.engine.windowSize) +
             ": the library's engine refuses a window of fewer than 1 frame at Init";
    return false;
  }
  // The model carries the decision settings next to the features, taken from whichever
  // configuration was chosen above.
  model->classifier.windowSize = config.engine.windowSize;
  model->classifier.catoThreshold = config.engine.catoThreshold;
  model->classifier.bmThreshold = config.engine.bmThreshold;
  return true;
}

// Floats are compared as bytes: a NaN equals itself, and 0 differs from -0.
bool SameOutcome(const capture::CaptureOutcome& a, const capture::CaptureOutcome& b) {
  return std::memcmp(&a.bmScore, &b.bmScore, sizeof a.bmScore) == 0 && a.cls == b.cls &&
         std::memcmp(a.clsConf, b.clsConf, sizeof a.clsConf) == 0 && a.bmID == b.bmID;
}

bool HasFlag(const capture::CaptureFrame& frame, uint8_t flag) { return (frame.flags & flag) != 0; }

// The frames the entry point handed to the driver: with the caller's
// record, image and gravity vector, and not refused by its checks (which
// answer RC_InvalidArgument, as nothing after them does).
bool ReachedDriver(const capture::CaptureFrame& frame) {
  return HasFlag(frame, capture::kFrameHasParams) && HasFlag(frame, capture::kFrameHasImage) &&
         HasFlag(frame, capture::kFrameHasGravity) && frame.resultCode != RC_InvalidArgument;
}

// Puts a recorded frame into the form the shared frame rules take, so that EngineRuleFrame and
// FrameSubject can be asked about it.
FrameSpec SpecOf(const capture::CaptureFrame& frame) {
  FrameSpec spec;
  spec.timeStamp = frame.timeStamp;
  std::memcpy(spec.gravity, frame.gravity, sizeof spec.gravity);
  for (const capture::CaptureBox& box : frame.boxes) {
    spec.boxes.push_back(Box{box.left, box.top, box.right, box.bottom, box.type});
  }
  return spec;
}

// The engine's calls as the device made them: one per frame whose model
// output reached the classifier, and a failed one per engine frame that
// failed without an output.
std::vector<resim::EngineCall> EngineCalls(const std::vector<capture::CaptureFrame>& frames,
                                           int32_t stride) {
  std::vector<resim::EngineCall> calls;
  for (const capture::CaptureFrame& frame : frames) {
    resim::EngineCall call;
    call.frameNum = rules::FrameNumber(frame.timeStamp);
    // An output counts whatever the frame's result code was, because the engine did deliver it.
    if (HasFlag(frame, capture::kFrameHasModelOutput)) {
      call.output = frame.modelOutput;
    } else if (ReachedDriver(frame) && frame.resultCode == RC_Error &&
               EngineRuleFrame(SpecOf(frame), stride)) {
      // This frame was due for the engine and failed without an output, so the replayed call has
      // to fail as well.
      call.ret = -1;
    } else {
      // No call is listed for such a frame. If the replay asks for one there, it has left the
      // device's path.
      continue;
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

// What the caller held after the frame, as the device returned it.
FrameResult RecordedResult(const capture::CaptureFrame& frame) {
  FrameResult result;
  result.timeStamp = frame.timeStamp;
  result.rc = frame.resultCode;
  result.isSampleFrame = frame.isSampleFrame;
  // Taken from what the library returned, not from what the caller passed in, which is kept
  // separately as received.
  result.bmID = frame.returned.bmID;
  result.bmScore = frame.returned.bmScore;
  result.cls = frame.returned.cls;
  result.clsConf[0] = frame.returned.clsConf[0];
  result.clsConf[1] = frame.returned.clsConf[1];
  result.actionCount = frame.actionCount;
  return result;
}

// The fields of `replayed` that are not bit for bit the recorded ones.
void CompareFrame(uint64_t index, const FrameResult& recorded, const FrameResult& replayed,
                  int32_t recordedRotation, int32_t replayedRotation, bool recordedOutput,
                  bool replayedOutput, std::vector<std::string>* differences) {
  auto compare = [&](const char* field, const std::string& device, const std::string& tool) {
    // Equality is decided on the text, so callers must make sure that values which differ also
    // read differently.
    if (device == tool) return;
    differences->push_back("frame " + std::to_string(index) + ": " + field + ": recorded " +
                           device + ", replayed " + tool);
  };
  auto bits = [](float value) {
    uint32_t b = 0;
    std::memcpy(&b, &value, sizeof b);
    return b;
  };
  auto floatText = [&bits](float value) {
    // The pattern 0x80000000 has just the sign bit set, which is negative zero; the suffix makes
    // it visible.
    return Text(value) + (bits(value) == 0x80000000u ? " (-0)" : "");
  };
  compare("result code", ResultName(recorded.rc), ResultName(replayed.rc));
  compare("rotation", Text(recordedRotation), Text(replayedRotation));
  compare("model output", recordedOutput ? "yes" : "no", replayedOutput ? "yes" : "no");
  // The unary plus promotes the flag to an integer, so it is printed as a number.
  compare("isSampleFrame", Text(+recorded.isSampleFrame), Text(+replayed.isSampleFrame));
  compare("bmID", Text(recorded.bmID), Text(replayed.bmID));
  // Bit patterns: a NaN or a sign of zero counts too.
  const float recordedFloats[3] = {recorded.bmScore, recorded.clsConf[0], recorded.clsConf[1]};
  const float replayedFloats[3] = {replayed.bmScore, replayed.clsConf[0], replayed.clsConf[1]};
  const char* floatNames[3] = {"bmScore", "clsConf[0]", "clsConf[1]"};
  for (int i = 0; i < 3; ++i) {
    // Two NaNs with different payloads are unequal here but have the same text. The suffix keeps
    // compare from dropping them as equal.
    if (bits(recordedFloats[i]) != bits(replayedFloats[i])) {
      compare(floatNames[i], floatText(recordedFloats[i]),
              floatText(replayedFloats[i]) +
                  (floatText(recordedFloats[i]) == floatText(replayedFloats[i]) ? " (other bits)"
                                                                                : ""));
    }
  }
  compare("cls", Text(recorded.cls), Text(replayed.cls));
  compare("actionCount", Text(recorded.actionCount), Text(replayed.actionCount));
}

}  // namespace

// Lists the settings that would make the recorded model outputs invalid, each with its reason; an
// empty list means the sysroot can be used. The window size and the two classifier thresholds are
// left out on purpose: they act after the model, and changing them is what a what-if replay is
// for.
std::vector<std::string> ModelInputChanges(
    const QXActAssessAlgo::DetectionSettings& recordedDetection,
    const EngineModelSettings& recorded, const QXActAssessAlgo::DetectionSettings& sysrootDetection,
    const EngineModelSettings& sysroot) {
  std::vector<std::string> changes;
  auto compare = [&changes](const std::string& name, const std::string& capture,
                            const std::string& root, const char* why) {
    if (capture == root) return;
    changes.push_back(name + " is " + capture + " in the capture but " + root +
                      " in the sysroot: " + why);
  };
  const char* frames = "it changes the frames the model runs on";
  const char* input = "it changes what the model sees";
  const char* model = "it is another model";
  const char* output = "it changes the model output the classifier is given";
  // Another stride picks other frames for the model, and the capture holds no output for those.
  compare("windowStride", Text(recordedDetection.windowStride), Text(sysrootDetection.windowStride),
          frames);
  compare("MarginRatio", Text(recordedDetection.MarginRatio), Text(sysrootDetection.MarginRatio),
          input);
  // Only the path and name are compared, not the contents of the model files.
  compare("modelPath", Text(recorded.modelPath, sizeof recorded.modelPath),
          Text(sysroot.modelPath, sizeof sysroot.modelPath), model);
  compare("modelName", Text(recorded.modelName, sizeof recorded.modelName),
          Text(sysroot.modelName, sizeof sysroot.modelName), model);
  // Normalisation, range and data type shape the tensor the model is fed, so a change would call
  // for a new model run.
  compare("mean", FloatsText(recorded.mean, 3), FloatsText(sysroot.mean, 3), input);
  compare("std", FloatsText(recorded.std, 3), FloatsText(sysroot.std, 3), input);
  compare("imgRange", Text(recorded.imgRange), Text(sysroot.imgRange), input);
  compare("inputDataType", Text(recorded.inputDataType), Text(sysroot.inputDataType), input);
  compare("inputNum", Text(recorded.inputNum), Text(sysroot.inputNum), input);
  compare("the input description", TensorsText(recorded.inputInfos),
          TensorsText(sysroot.inputInfos), input);
  // From here on the fields describe how raw output becomes the values given to the classifier.
  compare("outputNum", Text(recorded.outputNum), Text(sysroot.outputNum), output);
  compare("the output description", TensorsText(recorded.outputInfos),
          TensorsText(sysroot.outputInfos), output);
  compare("outputDataType", Text(recorded.outputDataType), Text(sysroot.outputDataType), output);
  compare("MaxBit", Text(recorded.maxBit), Text(sysroot.maxBit), output);
  return changes;
}

// Returns true once the frames have been replayed, even when differences were found; those are in
// the result. False means that the replay could not be carried out, with the reason in the error
// text.
bool ReplayCaptureFile(const std::string& path, bool useSysroot, const std::string& readerLog,
                       CaptureReplay* replay, std::string* error) {
  *replay = CaptureReplay();
  const capture::CaptureContents contents = capture::ReadCaptureFile(path);
  if (contents.status == capture::CaptureReadStatus::kRefused) {
    *error = path + ": " + contents.message;
    return false;
  }
  // A capture that ends early is still replayed as far as it was read, and the reason is kept for
  // the caller.
  if (contents.status == capture::CaptureReadStatus::kStopped) replay->cutShort = contents.message;
  const capture::CaptureHeader& header = contents.header;
  replay->libraryVersion = header.libraryVersion;
  replay->replayVersion = GetVersion();
  replay->formatVersion = header.formatVersion;
  // Checked for the whole capture first: without that output the classifier's window would be
  // wrong from this frame on, and later decisions with it.
  for (size_t i = 0; i < contents.frames.size(); ++i) {
    if (HasFlag(contents.frames[i], capture::kFrameModelOutputLeftOut)) {
      *error = path + ": frame " + std::to_string(i) +
               ": its model output was longer than the capture's " +
               std::to_string(header.modelOutputValues) + " values and is not in it";
      return false;
    }
  }
  resim::EngineModel model;
  if (!ChooseConfiguration(header, useSysroot, readerLog, replay, &model, error)) return false;

  const QXActAssessAlgo::DetectionSettings& detection = replay->config.detection;
  // The stride is the recorded one in both modes, as a sysroot with another was refused above.
  const std::vector<resim::EngineCall> calls = EngineCalls(contents.frames, detection.windowStride);
  // Installed before Init, so that calls and model are in place for whatever the driver asks of
  // the engine. Both are declared before the driver and therefore outlive it.
  resim::ReplayEngineCalls(&calls, &model, model.classifier, nullptr);
  ActionAlgo algo(ProductionStages(resim::RecordedEngineApi()));
  replay->initRc = algo.Init(detection);
  if (replay->initRc != RC_Success) {
    *error = "the library's driver did not come up on the capture's configuration: " +
             ResultName(replay->initRc);
    return false;
  }
  // Either lookup may give null. The replay then goes on without classifier decisions, and the
  // uses below test for it.
  const QXActAssessAlgo::ActionAssessor* assessor = ProductionAssessor(algo);
  const WindowClassifier* classifier =
      assessor != nullptr ? resim::ReplayingClassifier(assessor->EngineHandle()) : nullptr;

  // One record kept from frame to frame, as the camera layer keeps it: each
  // frame's inputs as recorded, and its in/out fields as recorded where the
  // caller wrote them (they differ from what it got back the frame before);
  // else, like the sample flag and the action count, they hold what the
  // replay gave back, so that other settings carry their own outputs on.
  ActionAssessProcessParams params;
  std::memset(&params, 0, sizeof params);
  ActionAssessImage image{};
  static uint8_t noPixels = 0;  // the recorded engine reads no pixels
  image.data = &noPixels;
  float gravity[3] = {};
  PublicationWatch publications;
  size_t nextReset = 0;
  for (size_t index = 0; index < contents.frames.size(); ++index) {
    const capture::CaptureFrame& frame = contents.frames[index];
    // A reset holds the index of the frame it came before, and the list has to be ascending. With
    // resets 0, 5 and 5 there is one before frame 0 and two before frame 5.
    for (; nextReset < contents.resets.size() && contents.resets[nextReset] == index; ++nextReset) {
      ++replay->resets;
      if (algo.Reset() != RC_Success) ++replay->failedResets;
    }
    params.timeStamp = frame.timeStamp;
    image.imgWidth = frame.imgWidth;
    image.imgHeight = frame.imgHeight;
    std::memcpy(gravity, frame.gravity, sizeof gravity);
    // A missing image or gravity vector is passed as null, the way the device's caller left it
    // out.
    params.img = HasFlag(frame, capture::kFrameHasImage) ? &image : nullptr;
    params.gSensor = HasFlag(frame, capture::kFrameHasGravity) ? gravity : nullptr;
    params.objectNum = frame.objectNum;
    // Cleared so that no box of an earlier frame survives in the slots this one does not fill.
    std::memset(params.objectInfo, 0, sizeof params.objectInfo);
    for (size_t b = 0; b < frame.boxes.size(); ++b) {
      ActionAssessObjectInfo& object = params.objectInfo[b];
      object.left = frame.boxes[b].left;
      object.top = frame.boxes[b].top;
      object.right = frame.boxes[b].right;
      object.bottom = frame.boxes[b].bottom;
      object.type = frame.boxes[b].type;
    }
    // The first frame has no predecessor, so it takes the recorded values. Later, if the device
    // returned bmID 12 and was then given 12, the caller had left it alone: a replay that produced
    // 15 keeps 15. Had the caller passed 0, then 0 is set here.
    if (index == 0 || !SameOutcome(frame.received, contents.frames[index - 1].returned)) {
      params.bmScore = frame.received.bmScore;
      params.cls = frame.received.cls;
      params.clsConf[0] = frame.received.clsConf[0];
      params.clsConf[1] = frame.received.clsConf[1];
      params.bmID = frame.received.bmID;
    }
    // The size comes from the first frame with an image whose width is not zero.
    if (replay->width == 0 && HasFlag(frame, capture::kFrameHasImage)) {
      replay->width = frame.imgWidth;
      replay->height = frame.imgHeight;
    }

    FrameRecord record;
    record.index = index;
    const FrameSpec spec = SpecOf(frame);
    Box subject{};
    record.hasSubject = FrameSubject(spec, &subject);
    // The count of frames added to the classifier is read before and after the call; a change
    // shows that this frame reached it.
    const uint64_t classifiedBefore =
        classifier != nullptr ? classifier->LastDecision().addedFrames : 0;
    // Stands for frames the entry point turned away. They are not driven, but still get a record,
    // so indexes stay aligned with the capture.
    int32_t rc = RC_InvalidArgument;
    const bool driven = ReachedDriver(frame);
    if (driven) {
      // Only the driver call is timed, without the comparison and bookkeeping around it.
      const auto start = std::chrono::steady_clock::now();
      // Driver failures of whatever kind become RC_Error, the code EngineCalls looks for in
      // recorded frames.
      rc = algo.Process(&params) == RC_Success ? RC_Success : RC_Error;
      record.libraryMs =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      record.rotation = algo.MetaData().rotationAngle;
    }
    // Read after Process, because the outcome fields of the record are both input and output.
    record.result = ResultOfFrame(frame.timeStamp, rc, params);
    const bool classified =
        classifier != nullptr && classifier->LastDecision().addedFrames != classifiedBefore;
    FrameDecision decision = DecisionOfFrame(driven ? &algo : nullptr, classifier, record.result,
                                             rules::FrameNumber(frame.timeStamp), classifiedBefore);
    record.engineFrame = decision.engineRan;
    // Six values when the decision has confidences, otherwise an empty list.
    record.confidences.assign(decision.conf, decision.conf + (decision.haveConf ? 6 : 0));
    // The watch lives across the loop and has to see the frames in order, including those that
    // were not driven.
    record.published =
        publications.Published(record.result.rc, record.result.bmID, record.result.bmScore);
    // Noted only while the list is empty, and ahead of this frame's own comparison, so the cause
    // stands before its consequences. It is reported in a what-if replay as well.
    if (resim::ReplayDiverged() && replay->differences.empty()) {
      replay->differences.push_back("frame " + std::to_string(index) +
                                    ": the replay ran the engine on a frame the device did not");
    }
    if (!replay->whatIf) {
      CompareFrame(index, RecordedResult(frame), record.result, frame.rotation, record.rotation,
                   HasFlag(frame, capture::kFrameHasModelOutput), classified, &replay->differences);
    }
    // Moved last, since the comparison above still reads the record. Records and decisions grow
    // together and share one index.
    replay->records.push_back(std::move(record));
    replay->decisions.push_back(std::move(decision));
  }
  // Resets recorded after the last frame, such as index 10 in a capture of 10 frames, are carried
  // out here so that the counts are complete.
  for (; nextReset < contents.resets.size(); ++nextReset) {
    ++replay->resets;
    if (algo.Reset() != RC_Success) ++replay->failedResets;
  }
  // Kept for the caller to judge; a failing Deinit does not make the replay itself fail.
  replay->deinitRc = algo.Deinit();
  return true;
}

}  // namespace replay
