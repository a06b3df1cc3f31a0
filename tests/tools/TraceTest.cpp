// qxaa-replay --trace end to end: on random scripted sequences the trace
// agrees with what the library published (--jsonl) and is the same with
// the library's info logs on and off; a crafted sequence shows each reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Replay.h"
#include "ReplayTool.h"
#include "TracePass.h"
#include "common/TestSupport.h"
#include "common/ToolRunner.h"

namespace {

using nlohmann::json;
using tooltest::ToolRun;

constexpr const char* kInfoOff = "vendor.camera.pxm.actionassess.logi.disable=1";

// ReplayMainWith takes the tracer as a function pointer. Binding TraceDecisions here leaves a
// function with a main-like signature, which is the form RunTool starts as qxaa-replay.
int TracingReplay(int argc, const char* const* argv) {
  return replay::ReplayMainWith(argc, argv, &replay::TraceDecisions);
}

// Each line must be a whole JSON value: json::parse throws on a cut-off or blank line, so a
// half-written output ends the test instead of being skipped. An empty file gives an empty vector.
std::vector<json> ReadLines(const std::string& path) {
  std::vector<json> lines;
  std::istringstream text(testsupport::ReadTextFile(path));
  for (std::string line; std::getline(text, line);) lines.push_back(json::parse(line));
  return lines;
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mTmp = mDir.path() + "/tmp";
    testsupport::MakeDirectories(mTmp);
  }

  std::string WriteSysroot(const std::string& name, const replay::DemoSettings& settings) {
    const std::string root = mDir.path() + "/" + name;
    std::string error;
    EXPECT_TRUE(replay::WriteDemoSysroot(root, settings, &error)) << error;
    return root;
  }

  // Replays `script` in `sysroot`; the trace and the JSON Lines read back.
  ToolRun Replay(const std::string& script, const std::string& sysroot, const std::string& tag,
                 const std::vector<std::string>& extra, std::vector<json>* trace,
                 std::vector<json>* jsonl) {
    // The tag names the script, the trace and the JSON Lines file, all in the one mDir. Runs
    // within a test need different tags, such as s0on and s0off, or the later run would replace
    // the earlier one's files.
    const std::string scriptPath = mDir.File(tag + ".txt");
    testsupport::WriteTextFile(scriptPath, script);
    std::vector<std::string> args = {"--script",  scriptPath,
                                     "--size",    "64x64",
                                     "--sysroot", sysroot,
                                     "--trace",   mDir.File(tag + ".trace"),
                                     "--jsonl",   mDir.File(tag + ".jsonl")};
    args.insert(args.end(), extra.begin(), extra.end());
    const ToolRun run = tooltest::RunTool(TracingReplay, "qxaa-replay", args, {"TMPDIR=" + mTmp});
    *trace = ReadLines(mDir.File(tag + ".trace"));
    *jsonl = ReadLines(mDir.File(tag + ".jsonl"));
    return run;
  }

  testsupport::TempDir mDir;
  std::string mTmp;
};

// The trace's publications, engine runs and confidences are the library's:
// a frame whose record shows a best moment new to the caller is the frame
// the trace says published it.
void ExpectTraceMatchesRecords(const std::vector<json>& trace, const std::vector<json>& jsonl) {
  // The loop indexes jsonl by the trace's length, so unequal lengths must stop it here. The ASSERT
  // leaves only this helper; the calling test goes on.
  ASSERT_EQ(trace.size(), jsonl.size());
  int64_t heldBmID = 0;  // the zero-filled record's
  for (size_t i = 0; i < trace.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const json& t = trace[i];
    const json& r = jsonl[i];
    EXPECT_EQ(t["frame"], r["frame"]);
    EXPECT_EQ(t["ts"], r["ts"]);
    EXPECT_EQ(t["engineRan"], r["engineRan"]);
    EXPECT_EQ(t["conf"], r["conf"]);
    const int64_t bmID = r["bmID"].get<int64_t>();
    // A publication must show its ID in the record of the same frame. Without one, the record may
    // hold -1 or repeat the previous record's ID. If the previous record showed 4, another 4
    // passes here and a 9 fails.
    if (!t["published"].is_null()) {
      EXPECT_EQ(t["published"].get<int64_t>(), bmID);
      EXPECT_EQ(r["actionCount"], 1);
    } else if (bmID != -1 && bmID != heldBmID) {
      ADD_FAILURE() << "the record shows bmID " << bmID << " the trace does not publish";
    }
    // A weighted score belongs to candidates, and a candidate needs an engine run on its frame.
    // The reason check below is one-way: a frame without an engine run may carry a reason too, as
    // when it ends a run.
    if (t["candidate"].get<bool>()) {
      EXPECT_TRUE(t["engineRan"].get<bool>());
      EXPECT_FALSE(t["weightedScore"].is_null());
    } else {
      EXPECT_TRUE(t["weightedScore"].is_null());
    }
    if (t["engineRan"].get<bool>() && !t["candidate"].get<bool>()) {
      EXPECT_FALSE(t["reason"].is_null());
    }
    // Updated with -1 as well, so an ID that returns after -1 counts as new: records 4, -1, 4 need
    // the trace to publish at the third frame.
    heldBmID = bmID;
  }
}

TEST_F(TraceTest, AgreesWithThePublishedRecordsOnRandomSequencesWithLogsOnAndOff) {
  // The seed is fixed and values are taken with % instead of a standard distribution, so the same
  // scripts come out with every standard library.
  std::mt19937 random(20261225);
  int published = 0;
  int breaks = 0;
  for (int sequence = 0; sequence < 4; ++sequence) {
    SCOPED_TRACE("sequence " + std::to_string(sequence));
    replay::DemoSettings settings;
    settings.detection.windowStride = 1 + static_cast<int>(random() % 3);
    settings.detection.gaussConfThresh = 0.5f + 0.1f * static_cast<float>(random() % 5);
    for (float& weight : settings.detection.gaussWeightMap) {
      weight = random() % 5 == 0 ? 0.0f : 0.6f + 0.1f * static_cast<float>(random() % 8);
    }
    settings.engineWindowSize = 1 + static_cast<int>(random() % 2);
    const std::string sysroot = WriteSysroot("sysroot" + std::to_string(sequence), settings);

    std::string script;
    uint64_t ts = random() % 4;
    for (int frame = 0; frame < 90; ++frame) {
      if (random() % 40 == 0) script += "reset\n";
      // Scores run from 0.5 to 0.9455 (0.5 + 0.45 * 99 / 100), which spans the thresholds drawn
      // above. LumaForScore gives the grey level for a score under these settings.
      const double score = 0.5 + 0.45 * static_cast<double>(random() % 100) / 100.0;
      script += std::to_string(ts) + " " + std::to_string(replay::LumaForScore(settings, score)) +
                " 9.8 0 0";
      if (random() % 8 != 0) script += " 0,0,64,64";
      script += "\n";
      // Most frames follow one tick apart; about one in six jumps 2 to 4 ticks, which is a gap
      // that can break a run. Time stamps keep growing over a reset.
      ts += random() % 6 == 0 ? 2 + random() % 3 : 1;
    }
    std::vector<json> traceOn, jsonlOn, traceOff, jsonlOff;
    const std::string tag = "s" + std::to_string(sequence);
    const ToolRun on = Replay(script, sysroot, tag + "on", {}, &traceOn, &jsonlOn);
    EXPECT_EQ(on.exitStatus, 0) << on.err;
    const ToolRun off =
        Replay(script, sysroot, tag + "off", {"--prop", kInfoOff}, &traceOff, &jsonlOff);
    EXPECT_EQ(off.exitStatus, 0) << off.err;
    // Script and sysroot are the same in both runs, so a difference can only come from the log
    // switch. Once the two agree, checking the first run against its records covers both.
    EXPECT_EQ(traceOn, traceOff);
    EXPECT_EQ(jsonlOn, jsonlOff);
    ExpectTraceMatchesRecords(traceOn, jsonlOn);
    for (const json& frame : traceOn) {
      published += frame["published"].is_null() ? 0 : 1;
      breaks += frame["runBreak"].get<bool>() ? 1 : 0;
    }
  }
  // The sequences exercise both ways of publishing.
  EXPECT_GT(published, 4);
  EXPECT_GT(breaks, 4);
}

// With the info messages off the library logs no confidences; the report,
// drawn from the trace, still has its timeline, and a missed label its
// picture.
TEST_F(TraceTest, ReportWithInfoLogsOffIsDrawnFromTheTrace) {
  replay::DemoSettings settings;
  settings.detection.windowStride = 1;
  const std::string sysroot = WriteSysroot("sysroot", settings);
  std::string script;
  for (int ts = 0; ts < 12; ++ts) {
    // Frames 3 to 6 score 0.92, 0.91, 0.90 and 0.89, so frame 3 is the best and its label is hit.
    // Frame 9 scores 0.5 and no pick comes within the tolerance of 1, which leaves that label
    // missed.
    const double score = ts >= 3 && ts <= 6 ? 0.95 - 0.01 * ts : 0.5;
    script += std::to_string(ts) + " " + std::to_string(replay::LumaForScore(settings, score)) +
              " 9.8 0 0 0,0,64,64\n";
  }
  testsupport::WriteTextFile(mDir.File("clip.txt"), script);
  testsupport::WriteTextFile(mDir.File("labels.json"), "{\"labels\": [3, 9], \"tolerance\": 1}");
  const std::string report = mDir.File("out/report.html");
  const ToolRun run = tooltest::RunTool(
      TracingReplay, "qxaa-replay",
      {"--script", mDir.File("clip.txt"), "--size", "64x64", "--sysroot", sysroot, "--report",
       report, "--labels", mDir.File("labels.json"), "--prop", kInfoOff},
      {"TMPDIR=" + mTmp});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // The text is matched as the library spells it. With any other spelling the search would find
  // nothing and this check would pass without showing that the log lacks the confidences.
  EXPECT_EQ(testsupport::ReadTextFile(mDir.File("out/report.log")).find("Catogery Confidence"),
            std::string::npos);
  const std::string html = testsupport::ReadTextFile(report);
  EXPECT_NE(html.find("class=\"category\""), std::string::npos);
  EXPECT_NE(html.find("class=\"weighted-score\""), std::string::npos);
  EXPECT_NE(html.find("class=\"run-break\""), std::string::npos);
  EXPECT_NE(html.find("class=\"label hit\" data-frame=\"3\""), std::string::npos);
  EXPECT_NE(html.find("class=\"label miss\" data-frame=\"9\""), std::string::npos);
  const size_t missed = html.find("id=\"missed-9\"");
  ASSERT_NE(missed, std::string::npos);
  EXPECT_NE(html.find("src=\"data:image/png;base64,", missed), std::string::npos);
  EXPECT_NE(html.find("below BMThreshold", missed), std::string::npos);
  EXPECT_EQ(html.find("id=\"no-trace\""), std::string::npos);
}

TEST(TraceCheck, NamesEveryOutputThatDiffers) {
  replay::FrameResult library;
  replay::FrameResult pass = library;
  EXPECT_EQ(replay::ResultDifference(library, pass), "");
  pass.bmID = 7;
  pass.clsConf[1] = 0.5f;
  EXPECT_EQ(replay::ResultDifference(library, pass),
            "bmID -1 from the library but 7 in the trace pass, clsConf[1] 0.0 from the library "
            "but 0.5 in the trace pass");
}

// One crafted run per reason, stride 1, a run of three publishing at its
// third candidate, gaussConfThresh 0.9.
TEST_F(TraceTest, SaysWhyNothingWasPublished) {
  replay::DemoSettings settings;
  settings.detection.windowStride = 1;
  settings.detection.gaussConfThresh = 0.9f;
  for (float& weight : settings.detection.gaussWeightMap) weight = 1.0f;
  // With slot 1 weighing nothing, the run at 4, 5, 6 has weighted scores 0.95, 0 and 0.85. Its
  // best is frame 4, which reaches 0.9 and is published once frame 6 fills the run.
  settings.detection.gaussWeightMap[1] = 0.0f;
  const std::string sysroot = WriteSysroot("sysroot", settings);
  auto line = [&settings](int ts, double score, bool subject = true) {
    return std::to_string(ts) + " " + std::to_string(replay::LumaForScore(settings, score)) +
           " 9.8 0 0" + (subject ? " 0,0,64,64" : "") + "\n";
  };
  std::string script = line(0, 0.5) +                   // below BMThreshold
                       line(1, 0.95) + line(3, 0.5) +   // a run of one breaks off
                       line(4, 0.95) + line(5, 0.95) +  // slot 1 weighs 0
                       line(6, 0.85) +                  // the full run publishes frame 4
                       line(7, 0.85) + line(8, 0.85) + line(9, 0.85) +  // open, open, full
                       line(11, 0.5, false);                   // breaks off below the threshold
  for (int ts = 12; ts <= 22; ++ts) script += line(ts, 0.85);  // a run past the ten slots
  std::vector<json> trace, jsonl;
  const ToolRun run = Replay(script, sysroot, "reasons", {}, &trace, &jsonl);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // The index counts script lines, not time stamps, and the script skips 2 and 10: index 5 is time
  // stamp 6, index 9 is 11 and index 20 is 22. runFirstFrame and published hold time stamps.
  ASSERT_EQ(trace.size(), 21u);
  auto reason = [&trace](size_t frame) {
    return trace[frame]["reason"].is_null() ? std::string("null")
                                            : trace[frame]["reason"].get<std::string>();
  };
  auto says = [&reason](size_t frame, const std::string& text) {
    return reason(frame).find(text) != std::string::npos;
  };
  EXPECT_TRUE(says(0, "below BMThreshold")) << reason(0);
  EXPECT_FALSE(trace[0]["candidate"].get<bool>());
  EXPECT_TRUE(says(1, "run still open (1 of 3 entries)")) << reason(1);
  EXPECT_TRUE(trace[2]["runBreak"].get<bool>());
  EXPECT_TRUE(says(2, "run of 1 broke off: fewer than 2 entries")) << reason(2);
  EXPECT_EQ(trace[3]["runFirstFrame"], 4);
  EXPECT_EQ(trace[4]["weight"], 0.0);
  EXPECT_TRUE(says(4, "weight 0 at slot 1")) << reason(4);
  EXPECT_EQ(trace[5]["published"], 4);
  EXPECT_TRUE(says(5, "frame 4 had the run's best weighted score")) << reason(5);
  EXPECT_EQ(trace[5]["history"], 0);
  EXPECT_TRUE(says(7, "run still open (2 of 3 entries)")) << reason(7);
  EXPECT_TRUE(says(8, "below gaussConfThresh 0.9")) << reason(8);
  EXPECT_TRUE(trace[8]["published"].is_null());
  // Time stamp 11 has no subject, so the engine does not run, yet the frame still ends the run and
  // has to give the reason. runFirstFrame is null because no run is left.
  EXPECT_TRUE(trace[9]["runBreak"].get<bool>());
  EXPECT_FALSE(trace[9]["engineRan"].get<bool>());
  EXPECT_TRUE(trace[9]["runFirstFrame"].is_null());
  EXPECT_TRUE(says(9, "run of 2 broke off: best weighted score")) << reason(9);
  EXPECT_TRUE(says(9, "below gaussConfThresh 0.9")) << reason(9);
  // 0.85 stays below 0.9, so nothing is published and the run keeps its start at 12. At 22 it is
  // 10 strides old, past the last slot, 9. rfind with position 0 tests that the reason begins with
  // this text.
  EXPECT_EQ(reason(20).rfind("weight 0 because the run started 10 strides ago", 0), 0u)
      << reason(20);
  ExpectTraceMatchesRecords(trace, jsonl);
}

}  // namespace
