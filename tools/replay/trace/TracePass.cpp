/*
 * Plays the source's frames through the entry points linked into the tool and turns what the
 * driver, assessor and classifier recorded for each frame into a FrameDecision with a readable
 * reason. TraceDecisions prepares a quiet property file and the environment, opens a session, then
 * for each frame does any reset, notes the classifier's frame count, processes, and calls
 * DecisionOfFrame. The decision records describe the latest frame only, so they must be read
 * before the next Process. The earlier count tells a fresh classifier record from one left by a
 * previous frame.
 */
#include "TracePass.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "LibraryApi.h"
#include "ProductionStages.h"
#include "QxActionAssessment.h"
#include "ReplaySummary.h"
#include "diag/PropertySwitches.h"
#include "engine/ActionAssessAPI.h"
#include "engine/AlgoContainer.h"
#include "pipeline/ActionAlgo.h"
#include "rules/AssessorRules.h"
#include "stages/ActionAssessor.h"

namespace replay {

namespace {

using QXActAssessAlgo::ActionAlgo;
using QXActAssessAlgo::ActionAssessor;
using QXActAssessAlgo::AlgoContainer;
using QXActAssessAlgo::AssessorDecision;
using QXActAssessAlgo::ClassifierDecision;
using QXActAssessAlgo::WindowClassifier;

// Goes through OutputJson so that a score in a reason text is written the way that helper writes
// numbers.
std::string Number(float value) { return OutputJson(value).dump(); }

// The driver behind the session's handle; null when there is no handle
// (the bypass switch).
const ActionAlgo* AlgoOf(const Session& session) {
  return static_cast<const ActionAlgo*>(session.Handle());
}

// The assessor's engine is the library's own container when the stage
// drives the production table (the entry points linked here hand it in);
// only then is the handle an AlgoContainer.
const WindowClassifier* ClassifierOf(const ActionAssessor& assessor) {
  // The handle is an untyped pointer, so the table's init function is what identifies its real
  // type; the cast below is valid only after this match.
  if (assessor.Engine().init != QXActAssessAlgo::ProductionEngineApi().init) return nullptr;
  const auto* container = static_cast<const AlgoContainer*>(assessor.EngineHandle());
  if (container == nullptr || container->Engine() == nullptr) return nullptr;
  return &container->Engine()->Classifier();
}

// Joins reasons with "; ". An empty text added to a non-empty reason would leave a dangling
// separator, so callers that may have nothing to say check first.
void AddReason(std::string* reason, const std::string& text) {
  if (!reason->empty()) *reason += "; ";
  *reason += text;
}

// Words the classifier's outcome for a frame that gave no candidate, with the numbers that decided
// it: 5 frames held with a windowSize of 16 gives "window filling (5 of 16 frames)". Outcomes that
// need no explanation give an empty string.
std::string NoCandidateReason(const ClassifierDecision& classifier,
                              const WindowClassifier& settingsOf) {
  using Outcome = ClassifierDecision::Outcome;
  const auto& settings = settingsOf.Settings();
  std::string text;
  switch (classifier.outcome) {
    case Outcome::kWindowFilling:
      return "window filling (" + std::to_string(settingsOf.Window().size()) + " of " +
             std::to_string(settings.windowSize) + " frames)";
    case Outcome::kNotClassified:
      return "model output too short to classify";
    case Outcome::kNotCategoryZero:
      return "not category 0 (category " + std::to_string(classifier.winner) + " scored " +
             Number(classifier.conf[classifier.winner]) + ")";
    case Outcome::kBelowBmThreshold:
      text = "below BMThreshold (category 0 scored " + Number(classifier.conf[0]) +
             ", BMThreshold " + Number(settings.bmThreshold) + ")";
      // Missing the second threshold is an addition to the BMThreshold reason, not an outcome of
      // its own.
      if (classifier.belowCatoThreshold) {
        text += ", below CatoThreshold " + Number(settings.catoThreshold) + " too";
      }
      return text;
    case Outcome::kNone:
    case Outcome::kCandidate:
      break;
  }
  return text;
}

// Explains a run that ended without publishing. A run that broke off and was published returns an
// empty string, although DecisionOfFrame still sets runBreak for it.
std::string BreakReason(const AssessorDecision& d, float gaussConfThresh) {
  using RunBreak = AssessorDecision::RunBreak;
  const std::string run = "run of " + std::to_string(d.brokenRunEntries) + " broke off";
  switch (d.runBreak) {
    case RunBreak::kTooShort:
      return run + ": fewer than " + std::to_string(ActionAssessor::kMinFlushNum) +
             " entries, nothing published";
    case RunBreak::kBelowThreshold:
      return run + ": best weighted score " + Number(d.bestWeightedScore) +
             " below gaussConfThresh " + Number(gaussConfThresh);
    case RunBreak::kNone:
    case RunBreak::kPublished:
      break;
  }
  return std::string();
}

std::string CandidateReason(const AssessorDecision& d, int32_t frameNum, float gaussConfThresh) {
  using Candidate = AssessorDecision::Candidate;
  std::string text;
  // A zero weight is reported ahead of the run's outcome, so both can appear: "weight 0 at slot 2;
  // run still open (...)". From kWeightSlotNum on, the slot lies past the weight slots, so the
  // text gives the run's age in strides instead.
  if (d.weight == 0.0f) {
    text = d.strideSlot >= ActionAssessor::kWeightSlotNum
               ? "weight 0 because the run started " + std::to_string(d.strideSlot) + " strides ago"
               : "weight 0 at slot " + std::to_string(d.strideSlot);
  }
  switch (d.candidateOutcome) {
    case Candidate::kRunOpen:
      AddReason(&text, "run still open (" + std::to_string(d.historySize) + " of " +
                           std::to_string(ActionAssessor::kHistoryLen) + " entries)");
      break;
    case Candidate::kBelowThreshold:
      AddReason(&text, "best weighted score " + Number(d.bestWeightedScore) +
                           " below gaussConfThresh " + Number(gaussConfThresh));
      break;
    case Candidate::kPublished:
      // The published frame can be another one of the run: for candidate 120 with 117 published,
      // the reason names frame 117. When the candidate itself was published, nothing is added
      // here.
      if (d.published != frameNum) {
        AddReason(&text,
                  "frame " + std::to_string(d.published) + " had the run's best weighted score");
      }
      break;
    case Candidate::kNone:
      break;
  }
  return text;
}

}  // namespace

FrameDecision DecisionOfFrame(const ActionAlgo* algo, const WindowClassifier* classifier,
                              const FrameResult& result, int32_t frameNum,
                              uint64_t classifiedBefore) {
  FrameDecision out;
  out.result = result;
  const ActionAssessor* assessor = algo != nullptr ? ProductionAssessor(*algo) : nullptr;
  // Without a production assessor there are no records to read, so only the result is filled in.
  if (assessor == nullptr) return out;
  const AssessorDecision& d = assessor->LastDecision();
  const float gaussConfThresh = algo->MetaData().detection.gaussConfThresh;
  out.engineRan = d.engineRan;
  out.candidate = d.candidate;
  out.runFirstFrame = d.runFirstFrame;
  out.weight = d.weight;
  out.weightedScore = d.weightedScore;
  out.history = d.historySize;
  out.runBreak = d.runBreak != AssessorDecision::RunBreak::kNone;
  out.published = d.published;
  // Comes before this frame's own reason because one frame can both break off an old run and be a
  // candidate. The reason is still empty here, so an empty text adds no separator.
  AddReason(&out.reason, BreakReason(d, gaussConfThresh));

  // LastDecision keeps its old content when the classifier was not fed. If the count was 7 before
  // the frame and is still 7, the record belongs to an earlier frame and must not be reported for
  // this one.
  const bool classifierRan = d.engineRan && classifier != nullptr &&
                             classifier->LastDecision().addedFrames != classifiedBefore;
  if (classifierRan) {
    const ClassifierDecision& c = classifier->LastDecision();
    using Outcome = ClassifierDecision::Outcome;
    // Scores are copied only for outcomes reached by comparing them; for the others haveConf stays
    // false and conf is left alone.
    out.haveConf = c.outcome == Outcome::kNotCategoryZero ||
                   c.outcome == Outcome::kBelowBmThreshold || c.outcome == Outcome::kCandidate;
    for (int k = 0; k < kCategoryCount && out.haveConf; ++k) out.conf[k] = c.conf[k];
    if (!d.candidate) AddReason(&out.reason, NoCandidateReason(c, *classifier));
  } else if (d.engineRan && !d.candidate) {
    AddReason(&out.reason, "the engine failed on this frame");
  }
  if (d.candidate) {
    const std::string reason = CandidateReason(d, frameNum, gaussConfThresh);
    if (!reason.empty()) AddReason(&out.reason, reason);
  }
  return out;
}

namespace {

// The classifier of the library's engine behind the session's handle.
const WindowClassifier* ClassifierOf(const Session& session) {
  const ActionAlgo* algo = AlgoOf(session);
  const ActionAssessor* assessor = algo != nullptr ? ProductionAssessor(*algo) : nullptr;
  return assessor != nullptr ? ClassifierOf(*assessor) : nullptr;
}

// The 0 returned without a classifier is never compared, since DecisionOfFrame tests the
// classifier pointer first.
uint64_t ClassifiedSoFar(const Session& session) {
  const WindowClassifier* classifier = ClassifierOf(session);
  return classifier != nullptr ? classifier->LastDecision().addedFrames : 0;
}

// The replay's properties with every log, timing, trace and dump switch
// off: the pass writes nothing beside the replay's own outputs.
std::string QuietProperties(const std::vector<std::string>& properties) {
  const char* const switches[] = {diag::kPropTimeEnable, diag::kPropSystraceEnable,
                                  diag::kPropDebugLogEnable, diag::kPropLogiDisable,
                                  diag::kPropDumpFileEnable};
  std::string text;
  for (const std::string& property : properties) {
    bool aSwitch = false;
    for (const char* name : switches) {
      // Comparing through the "=" keeps a longer property name that merely starts with a switch's
      // name from being dropped.
      aSwitch = aSwitch || property.compare(0, std::strlen(name) + 1, std::string(name) + "=") == 0;
    }
    if (!aSwitch) text += property + "\n";
  }
  // The loop has removed any caller's value for this property, so it appears exactly once in the
  // file.
  return text + diag::kPropLogiDisable + "=1\n";
}

// Sets an environment variable for the pass and puts it back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : mName(name) {
    // The old value is copied into mOld before setenv, which may invalidate the pointer getenv
    // returned. mHad separates a variable that was unset from one set to an empty string, so the
    // destructor can restore either state.
    const char* old = std::getenv(name);
    mHad = old != nullptr;
    if (mHad) mOld = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (mHad) {
      setenv(mName, mOld.c_str(), 1);
    } else {
      unsetenv(mName);
    }
  }
  // A copy would restore the variable a second time, possibly over a newer value.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the pass uses string literals.
  const char* mName;
  bool mHad = false;
  std::string mOld;
};

}  // namespace

bool TraceDecisions(const TraceInput& input, std::vector<FrameDecision>* decisions,
                    std::string* error) {
  decisions->clear();
  const std::string propertiesPath = input.scratchDir + "/trace-pass.properties";
  std::ofstream propertiesFile(propertiesPath);
  propertiesFile << QuietProperties(input.properties);
  propertiesFile.close();
  // Checked after close, so a failed open, write or final flush is caught by this one test.
  if (!propertiesFile) {
    *error = "the trace pass cannot write " + propertiesPath;
    return false;
  }
  // Both variables are declared before the session. Locals are destroyed in reverse order, so the
  // old values return only after the session is gone.
  const ScopedEnv properties("QXAA_PROPERTIES", propertiesPath);
  const ScopedEnv log("QXAA_LOG_FILE", "/dev/null");
  // The table points at functions linked into the tool, which is what lets AlgoOf treat the
  // session's handle as a C++ object of the same build.
  LibraryApi api;
  api.init = &ActionAssessAlgoInit;
  api.process = &ActionAssessAlgoProcess;
  api.reset = &ActionAssessAlgoReset;
  api.deinit = &ActionAssessAlgoDeinit;
  api.getVersion = &GetVersion;
  Session session(api, RecordStart::kZeroFilled);
  const int32_t initRc = session.Init();
  if (initRc != 0) {
    *error = "the trace pass's Init failed: " + ResultName(initRc);
    return false;
  }
  std::vector<uint8_t> nv12;
  FrameSource& source = *input.source;
  // The index advances once per source frame, which keeps frameAt's specification paired with the
  // pixels just read. A false return from the pass leaves the decisions gathered so far in the
  // vector.
  for (uint64_t index = 0;; ++index) {
    if (input.stop && input.stop()) {
      *error = "the trace pass was stopped";
      return false;
    }
    // Next returns false both at the end and on failure; a non-empty Error tells them apart.
    if (!source.Next(&nv12)) {
      if (!source.Error().empty()) {
        *error = "the trace pass: " + source.Error();
        return false;
      }
      break;
    }
    FrameSpec frame;
    // Having no specification for this index ends the pass normally, even if the source still has
    // frames.
    if (!input.frameAt(index, &frame)) break;
    if (frame.resetBefore) (void)session.Reset();
    // Taken after any reset and right before Process, so a changed count can only come from this
    // frame.
    const uint64_t classifiedBefore = ClassifiedSoFar(session);
    const FrameResult result = session.Process(frame, nv12.data(), source.Width(), source.Height());
    // Derived from the time stamp because the assessor's published value is compared with a frame
    // number, not with the loop index.
    const int32_t frameNum = rules::FrameNumber(frame.timeStamp);
    decisions->push_back(DecisionOfFrame(AlgoOf(session), ClassifierOf(session), result, frameNum,
                                         classifiedBefore));
  }
  session.Deinit();
  return true;
}

}  // namespace replay
