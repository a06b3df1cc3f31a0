/*
 * Turns the per-frame records of a replay into a ReplaySummary and renders it as text and as JSON.
 * SummariseFrames walks the records once, sorting times, failures and published moments into the
 * summary, and hands the times to ComputeTimeStats. CompareBestMoments works apart from it and
 * returns the mismatch lines that the summary carries. SummaryText and SummaryJson only read a
 * filled summary, and the maps of failures that SummariseFrames fills share their keys, which
 * SummaryText relies on. FrameJsonLine needs no summary, just one record.
 */
#include "ReplaySummary.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "PickScore.h"
#include "records/ResultCode.h"

namespace replay {

namespace {

std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof(text), ms < 10.0 ? "%.3f ms" : "%.1f ms", ms);
  return text;
}

// Always six decimals, so that scores line up and close ones can be told apart: 0.5 gives
// "0.500000".
std::string Score(float score) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.6f", static_cast<double>(score));
  return text;
}

// The times are narrowed to float here, while the text summary formats the doubles. Without frames
// both times are 0, so a reader must look at "frames" to tell that from a measured 0.
OutputJson TimeJson(const TimeStats& stats) {
  OutputJson json = OutputJson::object();
  json["frames"] = stats.frames;
  json["medianMs"] = static_cast<float>(stats.medianMs);
  json["p99Ms"] = static_cast<float>(stats.p99Ms);
  return json;
}

}  // namespace

// Success is named here, so ResultCodeName is asked only about nonzero codes.
std::string ResultName(int32_t rc) { return rc == 0 ? "RC_Success" : ResultCodeName(rc); }

std::string FrameJsonLine(const FrameRecord& record) {
  const FrameResult& r = record.result;
  OutputJson line = OutputJson::object();
  line["frame"] = record.index;
  line["ts"] = r.timeStamp;
  line["rc"] = r.rc;
  line["rc_name"] = ResultName(r.rc);
  line["isSampleFrame"] = r.isSampleFrame;
  line["bmScore"] = r.bmScore;
  line["bmID"] = r.bmID;
  line["cls"] = r.cls;
  line["clsConf"] = {r.clsConf[0], r.clsConf[1]};
  line["actionCount"] = r.actionCount;
  line["engineRan"] = record.engineFrame;
  // The "conf" key is written either way, so readers can count on it. Any number of confidences
  // other than six gives null rather than a short list.
  if (record.confidences.size() == 6) {
    line["conf"] = record.confidences;
  } else {
    line["conf"] = nullptr;
  }
  return line.dump();
}

// Takes its own copy of the times because it sorts them; the caller's order stays as it was. An
// empty list returns early with zeros, which also keeps the index arithmetic below from running on
// n = 0.
TimeStats ComputeTimeStats(std::vector<double> times) {
  TimeStats stats;
  stats.frames = times.size();
  if (times.empty()) return stats;
  std::sort(times.begin(), times.end());
  const size_t n = times.size();
  // An odd count has one middle element; an even one takes the mean of the two around the middle.
  // For 1, 2, 3, 10 that is (2 + 3) / 2 = 2.5.
  stats.medianMs = n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2.0;
  // The nearest rank counts from 1: 200 times give rank 198, the element at index 197. Below 100
  // times the rank equals n, so the p99 is then simply the slowest frame. The lower bound of 1
  // keeps the subtraction from wrapping round.
  const size_t rank = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(n)));
  stats.p99Ms = times[std::max<size_t>(rank, 1) - 1];
  return stats;
}

// bmID names the best frame itself, while publishedAtFrame is the frame whose outputs announced
// it, so the two may differ. The comparison with the expected moments uses bmID.
BestMoment PublishedMoment(const FrameRecord& record) {
  BestMoment moment;
  moment.bmID = record.result.bmID;
  moment.bmScore = record.result.bmScore;
  moment.cls = record.result.cls;
  moment.publishedAtFrame = record.index;
  moment.publishedAtTs = record.result.timeStamp;
  return moment;
}

// The counts, failedByCode and bestMoments start afresh on each call. firstFailureOf and
// firstErrorOf are not cleared: an entry is overwritten when its code is first counted, and
// SummaryText looks up only names found in failedByCode. The resets, return codes and paths are
// left to the caller.
void SummariseFrames(const std::vector<FrameRecord>& records, ReplaySummary* s) {
  std::vector<double> engineTimes;
  std::vector<double> otherTimes;
  s->frames = records.size();
  s->engineFrames = 0;
  s->failedFrames = 0;
  s->failedByCode.clear();
  s->bestMoments.clear();
  for (const FrameRecord& record : records) {
    (record.engineFrame ? engineTimes : otherTimes).push_back(record.libraryMs);
    // Engine frames and the others are timed apart, so that one group does not blur the other's
    // median. Failed frames count in the times too.
    if (record.engineFrame) ++s->engineFrames;
    if (record.result.rc != 0) {
      ++s->failedFrames;
      const std::string name = ResultName(record.result.rc);
      // The map starts a new name at 0 and the increment comes after the test, so this holds just
      // for the first failure of each name. One code failing at frames 4, 7 and 9 gives a count of
      // 3 and a first failure of 4.
      if (s->failedByCode[name]++ == 0) {
        s->firstFailureOf[name] = record.index;
        s->firstErrorOf[name] = record.firstError;
      }
    }
    // Tested outside the failure branch: a record marked as published counts whatever its return
    // code.
    if (record.published) s->bestMoments.push_back(PublishedMoment(record));
  }
  s->engineTime = ComputeTimeStats(engineTimes);
  s->otherTime = ComputeTimeStats(otherTimes);
}

// An empty result means that both lists agree. With published 10 and 50, expected 11 and 90 and a
// slack of 2, frame 10 is paired with 11, 50 is reported as unexpected and 90 as never published.
std::vector<std::string> CompareBestMoments(const std::vector<BestMoment>& published,
                                            const std::vector<int64_t>& expected, int32_t slack) {
  // Each published moment takes the nearest expected one not matched yet,
  // so one early miss does not shift every later pair.
  std::vector<int64_t> picks;
  // Kept in the order of `published`, since pickLabel[i] below is read as the verdict on
  // published[i].
  for (const BestMoment& moment : published) picks.push_back(moment.bmID);
  const PickScore score = ScorePicks(expected, slack, picks);
  const std::string within = slack > 0 ? " within " + std::to_string(slack) + " frames" : "";
  std::vector<std::string> mismatches;
  for (size_t i = 0; i < published.size(); ++i) {
    if (score.pickLabel[i] != -1) continue;
    mismatches.push_back("an unexpected best moment: frame " + std::to_string(published[i].bmID) +
                         " (published at frame " + std::to_string(published[i].publishedAtFrame) +
                         ")");
  }
  // The other direction: expected moments that no pick was matched to.
  for (size_t i = 0; i < expected.size(); ++i) {
    if (score.labelHit[i]) continue;
    mismatches.push_back("best moment frame " + std::to_string(expected[i]) +
                         " was never published" + within);
  }
  return mismatches;
}

std::string SummaryText(const ReplaySummary& s) {
  std::string text = "qxaa-replay: " + s.library + "\n";
  text += "  input: " + s.input;
  // A width of 0 means that no size is known, so none is printed.
  if (s.width > 0) text += " (" + std::to_string(s.width) + "x" + std::to_string(s.height) + ")";
  text += "\n";
  if (!s.initDone) {
    text += "  Init returned " + ResultName(s.initRc) + ": no frame was replayed\n";
  }
  text += "  frames: " + std::to_string(s.frames) +
          ", engine frames: " + std::to_string(s.engineFrames) +
          ", failed frames: " + std::to_string(s.failedFrames) + "\n";
  for (const auto& failed : s.failedByCode) {
    text += "    " + failed.first + ": " + std::to_string(failed.second) + " (first at frame " +
            std::to_string(s.firstFailureOf.at(failed.first)) + ")";
    // at() throws when the name is missing, so whoever fills failedByCode must fill firstFailureOf
    // and firstErrorOf under the same names, as SummariseFrames does.
    const std::string& why = s.firstErrorOf.at(failed.first);
    if (!why.empty()) text += ": " + why;
    text += "\n";
  }
  if (s.resets > 0) {
    text += "  resets: " + std::to_string(s.resets) +
            ", failed: " + std::to_string(s.failedResets) + "\n";
  }
  // Only worth a line when Init succeeded and Deinit then failed.
  if (s.initDone && s.deinitRc != 0) text += "  Deinit returned " + ResultName(s.deinitRc) + "\n";
  text += "  best moments published: " + std::to_string(s.bestMoments.size()) + "\n";
  for (const BestMoment& m : s.bestMoments) {
    text += "    frame " + std::to_string(m.bmID) + "  score " + Score(m.bmScore) +
            "  (published at frame " + std::to_string(m.publishedAtFrame) + ", ts " +
            std::to_string(m.publishedAtTs) + ")\n";
  }
  text += "  library time per frame: engine frames median " + Ms(s.engineTime.medianMs) + ", p99 " +
          Ms(s.engineTime.p99Ms) + " (" + std::to_string(s.engineTime.frames) +
          "); other frames median " + Ms(s.otherTime.medianMs) + ", p99 " + Ms(s.otherTime.p99Ms) +
          " (" + std::to_string(s.otherTime.frames) + ")\n";
  if (!s.stopped.empty()) text += "  stopped early: " + s.stopped + "\n";
  if (!s.traceProblem.empty()) text += "  decision trace FAILED: " + s.traceProblem + "\n";
  // The verdict rests on the full count, not on the list, which may hold just the first
  // differences.
  if (s.captureChecked) {
    if (s.captureDifferenceCount == 0) {
      text += "  OK: every frame gave back what the device returned\n";
    } else {
      text += "  FAILED: " + std::to_string(s.captureDifferenceCount) +
              " fields differ from what the device returned\n";
      for (const std::string& difference : s.captureDifferences) {
        text += "    " + difference + "\n";
      }
    }
  }
  // `checked` tells "nothing was expected of this replay" from "no best moments are expected",
  // where the list is empty but the check still counts.
  if (s.checked) {
    std::string expected;
    // Expected frames 12 and 40 with a slack of 2 read "frames 12, 40, within 2" when the check
    // passes.
    for (int64_t id : s.expected) expected += (expected.empty() ? "" : ", ") + std::to_string(id);
    if (s.mismatches.empty()) {
      text += "  OK: the published best moments are the expected ones (frames " + expected +
              (s.expectSlack > 0 ? ", within " + std::to_string(s.expectSlack) : "") + ")\n";
    } else {
      text += "  FAILED: the published best moments are not the expected ones (frames " + expected +
              ")\n";
      for (const std::string& mismatch : s.mismatches) text += "    " + mismatch + "\n";
    }
  }
  text += "  log: " + s.logPath + "\n";
  // An empty path means that the output was not asked for, so its line is left out.
  if (!s.jsonlPath.empty()) text += "  frames (JSON Lines): " + s.jsonlPath + "\n";
  if (!s.tracePath.empty()) text += "  decision trace: " + s.tracePath + "\n";
  if (!s.reportPath.empty()) text += "  report: " + s.reportPath + "\n";
  if (!s.summaryPath.empty()) text += "  summary (JSON): " + s.summaryPath + "\n";
  return text;
}

// The counts, codes, moments and times are written every time; the keys for optional outputs,
// checks and problems appear only when they apply, so a reader must test for them. Unlike the
// text, it gives the Deinit code even when that is 0.
OutputJson SummaryJson(const ReplaySummary& s) {
  OutputJson json = OutputJson::object();
  json["library"] = s.library;
  json["input"] = s.input;
  json["width"] = s.width;
  json["height"] = s.height;
  json["init"] = {{"rc", s.initRc}, {"rc_name", ResultName(s.initRc)}};
  json["frames"] = s.frames;
  json["engineFrames"] = s.engineFrames;
  json["failedFrames"] = s.failedFrames;
  // Created as an object up front, so a replay without failures gives an empty object, not null.
  // The array of moments below is made the same way.
  OutputJson failed = OutputJson::object();
  for (const auto& entry : s.failedByCode) failed[entry.first] = entry.second;
  json["failedByCode"] = failed;
  json["resets"] = s.resets;
  json["failedResets"] = s.failedResets;
  json["deinit"] = {{"rc", s.deinitRc}, {"rc_name", ResultName(s.deinitRc)}};
  OutputJson moments = OutputJson::array();
  for (const BestMoment& m : s.bestMoments) {
    OutputJson moment = OutputJson::object();
    moment["bmID"] = m.bmID;
    moment["bmScore"] = m.bmScore;
    moment["cls"] = m.cls;
    moment["publishedAtFrame"] = m.publishedAtFrame;
    moment["publishedAtTs"] = m.publishedAtTs;
    moments.push_back(moment);
  }
  json["bestMoments"] = moments;
  json["timeMs"] = {{"engineFrames", TimeJson(s.engineTime)},
                    {"otherFrames", TimeJson(s.otherTime)}};
  if (!s.stopped.empty()) json["stopped"] = s.stopped;
  if (!s.traceProblem.empty()) json["traceProblem"] = s.traceProblem;
  // A missing "capture" or "expected" key means that the check did not run, which is not the same
  // as "ok" being true.
  if (s.captureChecked) {
    json["capture"] = {{"ok", s.captureDifferenceCount == 0},
                       {"differenceCount", s.captureDifferenceCount},
                       {"differences", s.captureDifferences}};
  }
  if (s.checked) {
    json["expected"] = {{"bestMoments", s.expected},
                        {"slack", s.expectSlack},
                        {"ok", s.mismatches.empty()},
                        {"mismatches", s.mismatches}};
  }
  json["log"] = s.logPath;
  if (!s.jsonlPath.empty()) json["jsonl"] = s.jsonlPath;
  if (!s.tracePath.empty()) json["trace"] = s.tracePath;
  if (!s.reportPath.empty()) json["report"] = s.reportPath;
  return json;
}

}  // namespace replay
