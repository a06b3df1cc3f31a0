/*
 * Puts a recording or a replaying container behind the engine API that the stages call. Recording
 * wraps a real AlgoContainer and keeps each call's frame number, return code and output; replaying
 * answers from such a list and runs at most the classifier, with settings of the caller's choice.
 * RecordEngineCallsInto or ReplayEngineCalls must come before the stages' init, because
 * RecordedInit builds its container from what they left in gNext. Containers keep pointers to the
 * caller's calls, model and memo, which must outlive their use.
 */
#include "RecordedEngine.h"

#include <memory>
#include <new>

#include "engine/ActionAssessAPI.h"
#include "engine/AlgoContainer.h"

namespace resim {

namespace {

using QXActAssessAlgo::ActionResult;
using QXActAssessAlgo::AlgoContainer;
using QXActAssessAlgo::ClassifierSettings;
using QXActAssessAlgo::WindowClassifier;

struct NextEngine {
  bool record = true;
  std::vector<EngineCall>* recordCalls = nullptr;
  EngineModel* recordModel = nullptr;
  const std::vector<EngineCall>* replayCalls = nullptr;
  const EngineModel* replayModel = nullptr;
  ClassifierSettings settings;
  ClassifiedCalls* memo = nullptr;
};
// Init reads this without clearing it, so a further init gets the same lists until one of the two
// setup functions runs again.
NextEngine gNext;

// Copies the settings and text features out of the live classifier, so a replay can rebuild it
// without loading the engine.
void KeepModel(const WindowClassifier& classifier, EngineModel* model) {
  model->classifier = classifier.Settings();
  model->textFeatures.assign(classifier.TextFeatures(),
                             classifier.TextFeatures() + WindowClassifier::kTextFeatureCount);
}

// Decides whether a memo may be reused, by exact comparison. A new setting that affects
// classification must be added here, or results of other settings would be returned.
bool SameSettings(const ClassifierSettings& a, const ClassifierSettings& b) {
  return a.windowSize == b.windowSize && a.catoThreshold == b.catoThreshold &&
         a.bmThreshold == b.bmThreshold && a.epsilon == b.epsilon;
}
// Set by a replaying Process and cleared only by ReplayEngineCalls, so it can still be read after
// the container is deleted.
bool gDiverged = false;

// What the stages hold as the engine handle.
class EngineContainer {
 public:
  // RecordedDeInit deletes through this base. Handles travel as void pointers made from
  // EngineContainer pointers and must be cast back to exactly that type.
  virtual ~EngineContainer() = default;
  virtual int32_t Process(const QXActAssessAlgo::EngineFrame& frame, ActionResult* result) = 0;
  virtual int32_t Reset() = 0;
};

class RecordingContainer : public EngineContainer {
 public:
  RecordingContainer(std::vector<EngineCall>* calls, EngineModel* model)
      : mCalls(calls), mModel(model) {}
  // Also runs when ContainerInit failed, since the container is already held by then.
  ~RecordingContainer() override {
    if (mContainer != nullptr) mContainer->ContainerDeInit();
  }

  int32_t Init() {
    mContainer.reset(new (std::nothrow) AlgoContainer());
    if (mContainer == nullptr) return -1;
    const int32_t ret = mContainer->ContainerInit();
    if (ret != 0) return ret;
    KeepModel(mContainer->Engine()->Classifier(), mModel);
    return 0;
  }

  int32_t Process(const QXActAssessAlgo::EngineFrame& frame, ActionResult* result) override {
    EngineCall call;
    call.frameNum = frame.number;
    call.ret = mContainer->ContainerProcess(frame, result);
    // A failed call keeps an empty output, so a previous frame's output is not recorded under it.
    if (call.ret == 0) {
      const std::vector<float>* output = mContainer->Engine()->LastOutput();
      if (output != nullptr) call.output = *output;
    }
    // Failures are recorded too, because a replay must meet the same sequence of calls. The call
    // is moved from here, hence the return code is read back from the list.
    mCalls->push_back(std::move(call));
    return mCalls->back().ret;
  }

  int32_t Reset() override { return mContainer->ContainerReset(); }

 private:
  std::unique_ptr<AlgoContainer> mContainer;
  std::vector<EngineCall>* mCalls;
  EngineModel* mModel;
};

class ReplayingContainer : public EngineContainer {
 public:
  ReplayingContainer(const std::vector<EngineCall>* calls, const EngineModel* model,
                     const ClassifierSettings& settings, ClassifiedCalls* memo)
      : mCalls(calls), mClassifier(settings), mMemo(memo) {
    // Only the settings are compared, so a memo must stay with the list of calls it was filled
    // from. When it matches, the classifier is never fed and needs no text features.
    mFromMemo = memo != nullptr && memo->complete && SameSettings(memo->settings, settings);
    if (mFromMemo) return;
    // Limits the copy to what both the recorded model and the classifier's fixed-size table hold.
    const size_t count = std::min(model->textFeatures.size(), WindowClassifier::kTextFeatureCount);
    std::copy(model->textFeatures.begin(), model->textFeatures.begin() + count,
              mClassifier.TextFeatures());
    if (mMemo != nullptr) {
      mMemo->settings = settings;
      mMemo->entries.assign(calls->size(), QXActAssessAlgo::ActionResultEntry());
      // The memo is unusable until every call has been replayed. An empty list is complete at
      // once, as Process would never reach the line that marks it.
      mMemo->complete = calls->empty();
    }
  }

  int32_t Process(const QXActAssessAlgo::EngineFrame& frame, ActionResult* result) override {
    // The stages must ask for the recorded frames in order. With 10, 11, 12 recorded, asking for
    // 12 after 10 returns -1 and flags the divergence; mNext stays at 11, so later frames are
    // still compared with 11.
    if (mNext >= mCalls->size() || (*mCalls)[mNext].frameNum != frame.number) {
      gDiverged = true;
      return -1;
    }
    const size_t index = mNext++;
    const EngineCall& call = (*mCalls)[index];
    if (call.ret == 0) {
      if (mFromMemo) {
        result->entries[0] = mMemo->entries[index];
      } else {
        mClassifier.AddFrame(call.output, frame.number, *result);
        // Stored at the call's own index; failed calls keep the default entry, which is not read
        // as their return code is nonzero.
        if (mMemo != nullptr) mMemo->entries[index] = result->entries[0];
      }
    }
    // Outside the success branch so that a failing last call completes the memo too. A replay that
    // stops early leaves it incomplete, and the next one starts it afresh.
    if (!mFromMemo && mMemo != nullptr && mNext == mCalls->size()) mMemo->complete = true;
    return call.ret;
  }

  // The engine's reset clears its image buffers only; the window goes on.
  int32_t Reset() override { return 0; }

  // Null when answering from the memo, because the classifier then holds no window or decision for
  // these frames.
  const WindowClassifier* Classifier() const { return mFromMemo ? nullptr : &mClassifier; }

 private:
  const std::vector<EngineCall>* mCalls;
  size_t mNext = 0;
  WindowClassifier mClassifier;
  ClassifiedCalls* mMemo;
  bool mFromMemo = false;
};

}  // namespace

int32_t LoadEngineModel(EngineModel* model) {
  std::unique_ptr<AlgoContainer> container(new (std::nothrow) AlgoContainer());
  if (container == nullptr) return -1;
  const int32_t ret = container->ContainerInit();
  if (ret == 0) KeepModel(container->Engine()->Classifier(), model);
  // Runs after a failed init as well; the model is filled only on success.
  container->ContainerDeInit();
  return ret;
}

void RecordEngineCallsInto(std::vector<EngineCall>* calls, EngineModel* model) {
  // Starting from defaults drops the other mode's pointers. The calls list is not cleared, so new
  // calls are appended to it.
  gNext = NextEngine();
  gNext.record = true;
  gNext.recordCalls = calls;
  gNext.recordModel = model;
}

void ReplayEngineCalls(const std::vector<EngineCall>* calls, const EngineModel* model,
                       const ClassifierSettings& settings, ClassifiedCalls* memo) {
  gNext = NextEngine();
  gNext.record = false;
  gNext.replayCalls = calls;
  gNext.replayModel = model;
  gNext.settings = settings;
  gNext.memo = memo;
  gDiverged = false;
}

bool ReplayDiverged() { return gDiverged; }

const WindowClassifier* ReplayingClassifier(const void* engineHandle) {
  // Gives null for a null handle or a recording container; any other handle must come from
  // RecordedInit.
  const auto* replaying =
      dynamic_cast<const ReplayingContainer*>(static_cast<const EngineContainer*>(engineHandle));
  return replaying != nullptr ? replaying->Classifier() : nullptr;
}

namespace {

// The engine API's four functions as the stages call them.
int32_t RecordedInit(void** out) {
  // The caller's handle is written only on success, and ownership then passes to it until
  // RecordedDeInit.
  if (out == nullptr) return -1;
  if (gNext.record) {
    if (gNext.recordCalls == nullptr || gNext.recordModel == nullptr) return -1;
    std::unique_ptr<RecordingContainer> container(
        new (std::nothrow) RecordingContainer(gNext.recordCalls, gNext.recordModel));
    if (container == nullptr) return -1;
    const int32_t ret = container->Init();
    if (ret != 0) return ret;
    *out = static_cast<EngineContainer*>(container.release());
    return 0;
  }
  if (gNext.replayCalls == nullptr || gNext.replayModel == nullptr) return -1;
  EngineContainer* container = new (std::nothrow)
      ReplayingContainer(gNext.replayCalls, gNext.replayModel, gNext.settings, gNext.memo);
  if (container == nullptr) return -1;
  *out = container;
  return 0;
}

int32_t RecordedProcess(void* container, const uint8_t* imageData, int32_t width, int32_t height,
                        int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t angle,
                        int32_t frameNum, ActionResult* result) {
  if (container == nullptr || result == nullptr) return -1;
  const QXActAssessAlgo::EngineFrame frame{imageData, width,   height, {left, top, right, bottom},
                                           angle,     frameNum};
  return static_cast<EngineContainer*>(container)->Process(frame, result);
}

int32_t RecordedReset(void* container) {
  if (container == nullptr) return -1;
  return static_cast<EngineContainer*>(container)->Reset() == 0 ? 0 : -1;
}

int32_t RecordedDeInit(void* container) {
  if (container == nullptr) return -1;
  delete static_cast<EngineContainer*>(container);
  return 0;
}

}  // namespace

QXActAssessAlgo::EngineApi RecordedEngineApi() {
  return {RecordedInit, RecordedProcess, RecordedReset, RecordedDeInit};
}

}  // namespace resim
