/*
 * Turns the records of a run into its outputs and exit status. FinishReplay takes its inputs by
 * value and completes the summary in that copy: first the figures drawn from the records, then the
 * comparison with the expected best moments. The report is written next, then the summary file and
 * the text on standard error, so the last two already reflect a report that failed. Checks can
 * only raise the status, while an output that cannot be written sets it to kExitUsage.
 */
#include "ReplayFinish.h"

#include <algorithm>
#include <cstdio>

#include "PickScore.h"
#include "ReplayStatus.h"
#include "rules/AssessorRules.h"
#include "toolcommon/FileIO.h"

namespace replay {

namespace {

// The labels within the replayed frames (a warning for each past the last
// one), and the picture of each that no best moment matched.
void AddLabels(const ReplayFinishInputs& inputs, ReportData* data) {
  const std::vector<FrameRecord>& records = inputs.frames.records;
  data->haveLabels = true;
  data->labelTolerance = inputs.labels.tolerance;
  for (const int64_t label : inputs.labels.labels) {
    // Labels are indices from 0: with 10 records, 9 is kept and 10 is left out. The lookup in
    // `records` below relies on this bound.
    if (label < static_cast<int64_t>(records.size())) {
      data->labels.push_back(label);
    } else {
      const std::string past =
          records.empty() ? " names a frame, but no frame was replayed"
                          : " is past the last frame " + std::to_string(records.size() - 1);
      Say("warning: --labels: frame " + std::to_string(label) + past + "; left out");
    }
  }
  // Scoring follows the filter, so labelHit and data->labels share their indices.
  const PickScore score = ScorePicks(data->labels, data->labelTolerance, PickedFrames(*data));
  for (size_t l = 0; l < data->labels.size(); ++l) {
    if (score.labelHit[l]) continue;
    const FrameRecord& r = records[static_cast<size_t>(data->labels[l])];
    BestMoment frame;
    // A label counts records, but a best moment is named by the number taken from its time stamp.
    // Both are filled in, as they differ when the stamps do not count from 0.
    frame.bmID = rules::FrameNumber(r.result.timeStamp);
    frame.publishedAtFrame = r.index;
    data->missedLabels.push_back(inputs.frames.labelledFrames.Moment(frame));
  }
}

// The report's page; false when it could not be written.
bool WriteReport(const ReplayFinishInputs& inputs, const ReplaySummary& summary) {
  ReportData data;
  data.summary = summary;
  data.records = inputs.frames.records;
  data.config = inputs.config;
  data.properties = inputs.properties;
  data.sysroot = inputs.sysrootName;
  data.moments = inputs.frames.moments;
  data.noImages = inputs.noImages;
  // Decisions belong to records by position, so a trace of another length is left out of the
  // report.
  if (inputs.haveDecisions && inputs.decisions.size() == inputs.frames.records.size()) {
    data.decisions = inputs.decisions;
  }
  if (inputs.haveLabels) AddLabels(inputs, &data);
  std::string error;
  if (toolcommon::WriteFileAtomic(inputs.reportPath, ReportHtml(data), &error)) return true;
  Say("--report: " + error);
  return false;
}

}  // namespace

int FinishReplay(ReplayFinishInputs inputs) {
  ReplaySummary& summary = inputs.frames.summary;
  int status = inputs.frames.status;
  // This comes before the checks, which read the failure counts and best moments it fills in.
  SummariseFrames(inputs.frames.records, &summary);
  // A trace that disagrees with the library fails the replay; one that
  // could not be made fails it when it was asked for.
  if (!summary.traceProblem.empty() && (inputs.haveDecisions || inputs.traceRequested)) {
    status = std::max(status, kExitFailed);
  }
  if (summary.failedFrames > 0 || summary.failedResets > 0) status = std::max(status, 1);

  if (inputs.haveExpected) {
    summary.checked = true;
    summary.expected = inputs.expected;
    summary.expectSlack = inputs.expectSlack;
    summary.mismatches =
        CompareBestMoments(summary.bestMoments, inputs.expected, inputs.expectSlack);
    if (!summary.mismatches.empty()) status = std::max(status, kExitFailed);
  }

  if (!inputs.reportPath.empty()) {
    // The path is set before the page is made, since the page carries a copy of the summary, and
    // cleared again if writing fails.
    summary.reportPath = inputs.reportPath;
    if (!WriteReport(inputs, summary)) {
      summary.reportPath.clear();
      status = kExitUsage;
    }
  }
  std::string error;
  if (!inputs.summaryPath.empty() &&
      !toolcommon::WriteFileAtomic(inputs.summaryPath, SummaryJson(summary).dump(2) + "\n",
                                   &error)) {
    Say(error);
    status = kExitUsage;
  }
  std::fputs(SummaryText(summary).c_str(), stderr);
  return status;
}

}  // namespace replay
