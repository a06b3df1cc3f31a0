/*
 * Hands the frame's outcome back to the caller by copying the first shared result entry and the
 * action count into the process parameters. It reads what the shared result holds at that point,
 * so it has to run after the result is settled. Logging comes last and changes none of the
 * returned values.
 */
#include "stages/ActionPostProcess.h"

#include <cinttypes>
#include <cstdio>
#include <new>

#include "QxActionAssessment.h"
#include "diag/Log.h"
#include "diag/PropertySwitches.h"
#include "diag/Timer.h"

namespace QXActAssessAlgo {

namespace {
constexpr const char* kTag = "ActionPostProcess";
}

ActionPostProcess* ActionPostProcess::create(ActionMetaData* metaData) {
  ActionPostProcess* stage = new (std::nothrow) ActionPostProcess(metaData);
  if (stage == nullptr) QXLOGE(kTag, "create", "new matchingPtr failed!");
  return stage;
}

ResultCode ActionPostProcess::Process() {
  diag::TimedSection section(kTag, "ActionPostProcess_Process");
  ActionAssessProcessParams& params = *mActionMetaData->processParams;
  const ActionResult& result = *mActionMetaData->orvikActionResult;
  const ActionResultEntry& entry = result.entries[0];
  // Keeps the low 32 bits of cls; the caller's record, the capture test and the log text all use
  // this one value.
  const int32_t cls = static_cast<int32_t>(static_cast<uint32_t>(entry.cls));

  params.clsConf[0] = entry.clsConf[0];
  params.clsConf[1] = entry.clsConf[1];
  params.cls = cls;
  params.bmID = entry.bmID;
  params.bmScore = entry.bmScore;
  params.actionCount = result.actionCount;

  // The results text is only for the info lines: not built when they are off.
  if (!diag::GetPropertySwitches()->logiDisable) {
    // A local buffer avoids an allocation per frame, and snprintf is bounded by its size.
    char text[kResultTextSize];
    std::snprintf(text, sizeof(text),
                  "timeStamp:%" PRIu64 ", bmScore:%f, bmID:%" PRId64
                  ", cls:%d, clsConf: [ %f %f ], actionCount: %d",
                  static_cast<uint64_t>(params.timeStamp), static_cast<double>(entry.bmScore),
                  static_cast<int64_t>(entry.bmID), cls, static_cast<double>(entry.clsConf[0]),
                  static_cast<double>(entry.clsConf[1]), static_cast<int>(params.actionCount));
    // Category 0 is logged twice with the same text, first as a capture line and then as the
    // ordinary result line.
    if (cls == 0) QXLOGI(kTag, "Process", "AnimalAction Capture Results: %s", text);
    QXLOGI(kTag, "Process", "Action Assess Results: %s", text);
  }

  section.Succeed();
  return RC_Success;
}

}  // namespace QXActAssessAlgo
