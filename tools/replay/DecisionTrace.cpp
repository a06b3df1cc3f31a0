/*
 * Renders one frame's decision as a JSON trace line, and describes in words where two results for
 * the same frame disagree. The two functions share no state; both lean on OutputJson, one for the
 * line and the other to turn numbers into comparable text.
 */
#include "DecisionTrace.h"

#include "ReplaySummary.h"

namespace replay {

namespace {
OutputJson OrNull(bool present, const OutputJson& value) {
  return present ? value : OutputJson(nullptr);
}
}  // namespace

OutputJson TraceJson(uint64_t index, const FrameDecision& d) {
  OutputJson line = OutputJson::object();
  line["frame"] = index;
  line["ts"] = d.result.timeStamp;
  line["engineRan"] = d.engineRan;
  OutputJson conf = OutputJson::array();
  for (const float value : d.conf) conf.push_back(value);
  line["conf"] = OrNull(d.haveConf, conf);
  line["candidate"] = d.candidate;
  // The marker -1 becomes null, so a reader cannot take it for a frame number; a run that began at
  // frame 0 is still written as 0.
  line["runFirstFrame"] = OrNull(d.runFirstFrame != -1, d.runFirstFrame);
  line["weight"] = OrNull(d.candidate, d.weight);
  line["weightedScore"] = OrNull(d.candidate, d.weightedScore);
  line["history"] = d.history;
  line["runBreak"] = d.runBreak;
  line["published"] = OrNull(d.published != -1, d.published);
  line["reason"] = OrNull(!d.reason.empty(), d.reason);
  return line;
}

std::string ResultDifference(const FrameResult& library, const FrameResult& pass) {
  std::string difference;
  // Appends to difference only on a mismatch, for example "bmID 9 from the library but 6 in the
  // trace pass"; equal values add nothing.
  auto compare = [&difference](const char* name, const std::string& a, const std::string& b) {
    if (a == b) return;
    difference += std::string(difference.empty() ? "" : ", ") + name + " " + a +
                  " from the library but " + b + " in the trace pass";
  };
  auto text = [](auto value) { return OutputJson(value).dump(); };
  compare("rc", ResultName(library.rc), ResultName(pass.rc));
  compare("bmID", text(library.bmID), text(pass.bmID));
  compare("bmScore", text(library.bmScore), text(pass.bmScore));
  compare("cls", text(library.cls), text(pass.cls));
  compare("clsConf[0]", text(library.clsConf[0]), text(pass.clsConf[0]));
  compare("clsConf[1]", text(library.clsConf[1]), text(pass.clsConf[1]));
  compare("actionCount", text(library.actionCount), text(pass.actionCount));
  compare("isSampleFrame", text(+library.isSampleFrame), text(+pass.isSampleFrame));
  return difference;
}

}  // namespace replay
