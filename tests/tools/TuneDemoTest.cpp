// The tuner's demo set, replayed clip by clip through the library with the
// tool: the configuration as shipped misses the faint actions and adds a
// second best moment to each long one, and the configuration the set is
// built for picks exactly the labels.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FrameSource.h"
#include "PickScore.h"
#include "Replay.h"
#include "ReplayTool.h"
#include "common/ToolRunner.h"
#include "common/TestSupport.h"

namespace {

using nlohmann::json;
using tooltest::ToolRun;

// Every clip's size is 64x64, and a raw NV12 file has no header, so the frame count depends on
// this side: one frame is 64 * 64 * 3 / 2 = 6144 bytes.
constexpr int32_t kClipSide = 64;

struct ClipOutcome {
  std::string name;
  std::vector<int64_t> labels;
  std::vector<int64_t> picks;
  replay::PickScore score;
};

class TuneDemoTest : public ::testing::Test {
 protected:
  // The order counts: Replay hands mTmp to the tool as TMPDIR, so the folder is made first, and
  // mSet is read from what the run wrote. A failed ASSERT here keeps gtest from running the test
  // body.
  void SetUp() override {
    mTmp = mDir.path() + "/tmp";
    testsupport::MakeDirectories(mTmp);
    mSetDir = mDir.path() + "/set";
    const ToolRun run = Replay({"--write-tune-demo", mSetDir});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ASSERT_EQ(run.out, mSetDir + "/set.json\n");
    mSet = json::parse(testsupport::ReadTextFile(mSetDir + "/set.json"));
  }

  ToolRun Replay(const std::vector<std::string>& args) const {
    return tooltest::RunTool(replay::ReplayMain, "qxaa-replay", args, {"TMPDIR=" + mTmp});
  }

  // Every clip replayed with `sysroot`; the picks are the frames the
  // caller's bmID names when it changes to a best moment.
  std::vector<ClipOutcome> ReplayAll(const std::string& sysroot) const {
    std::vector<ClipOutcome> outcomes;
    for (const json& clip : mSet.at("clips")) {
      ClipOutcome outcome;
      outcome.name = clip.at("nv12").get<std::string>();
      outcome.labels = clip.at("labels").get<std::vector<int64_t>>();
      // Each clip gets its own frames file, read back below, while replay.log is shared by all the
      // runs.
      const std::string jsonl = mDir.path() + "/" + outcome.name + ".frames.jsonl";
      const ToolRun run = Replay(
          {"--nv12", mSetDir + "/" + outcome.name, "--size", clip.at("size").get<std::string>(),
           "--meta", mSetDir + "/" + clip.at("meta").get<std::string>(), "--sysroot", sysroot,
           "--jsonl", jsonl, "--log", mDir.path() + "/replay.log", "--no-progress"});
      EXPECT_EQ(run.exitStatus, 0) << outcome.name << ": " << run.err;
      // A new watch for each clip, as it remembers the last bmID: one kept over clips could take a
      // clip's first pick for a repeat of the previous clip's last.
      replay::PublicationWatch watch;
      for (const std::string& line : testsupport::ReadLines(jsonl)) {
        const json frame = json::parse(line);
        const int64_t bmID = frame.at("bmID").get<int64_t>();
        if (watch.Published(frame.at("rc").get<int32_t>(), bmID,
                            frame.at("bmScore").get<float>())) {
          outcome.picks.push_back(bmID);
        }
      }
      outcome.score =
          replay::ScorePicks(outcome.labels, clip.at("tolerance").get<int64_t>(), outcome.picks);
      outcomes.push_back(outcome);
    }
    return outcomes;
  }

  // Counts are added up before F1 is taken, so the figure is that of all picks together and not a
  // mean of the clips' own F1 values.
  static replay::PickTotals Totals(const std::vector<ClipOutcome>& outcomes) {
    replay::PickTotals totals;
    for (const ClipOutcome& outcome : outcomes) totals.Add(outcome.score);
    return totals;
  }

  // Streamed after an EXPECT, this text is built only when that check fails, so it can afford to
  // list every clip.
  static std::string Describe(const std::vector<ClipOutcome>& outcomes) {
    std::string text;
    for (const ClipOutcome& o : outcomes) {
      text += o.name + ": labels";
      for (const int64_t label : o.labels) text += " " + std::to_string(label);
      text += ", picks";
      for (const int64_t pick : o.picks) text += " " + std::to_string(pick);
      text += "\n";
    }
    return text;
  }

  testsupport::TempDir mDir;
  std::string mTmp;
  std::string mSetDir;
  json mSet;
};

TEST_F(TuneDemoTest, SetFileNamesClipsOfWholeFramesWithLabelsOnEngineFrames) {
  EXPECT_EQ(mSet.at("sysroot"), "sysroot");
  const json& clips = mSet.at("clips");
  ASSERT_GE(clips.size(), 14u);
  for (const char* parameter : {"CatoThreshold", "BMThreshold", "gaussConfThresh"}) {
    const json& range = mSet.at("search").at(parameter);
    ASSERT_EQ(range.size(), 2u) << parameter;
    EXPECT_LT(range[0].get<double>(), range[1].get<double>()) << parameter;
  }
  EXPECT_EQ(mSet.at("search").at("gaussWeightMap"), json::parse("[0.0, 2.0]"));
  for (const json& clip : clips) {
    const std::string name = clip.at("nv12");
    SCOPED_TRACE(name);
    EXPECT_EQ(clip.at("size"), "64x64");
    EXPECT_EQ(clip.at("tolerance"), 2);
    std::string error;
    auto source = replay::OpenNv12File(mSetDir + "/" + name, kClipSide, kClipSide, &error);
    ASSERT_NE(source, nullptr) << error;
    const int64_t frames = source->FrameCount();
    EXPECT_GE(frames, 60);
    EXPECT_LE(frames, 90);
    EXPECT_EQ(
        static_cast<int64_t>(
            testsupport::ReadLines(mSetDir + "/" + clip.at("meta").get<std::string>()).size()),
        frames);
    const std::vector<int64_t> labels = clip.at("labels");
    ASSERT_GE(labels.size(), 1u);
    ASSERT_LE(labels.size(), 3u);
    for (size_t i = 0; i < labels.size(); ++i) {
      // A best moment can only be a frame the engine ran on, here every third one. A label on 34
      // could be met within the tolerance but never exactly, and the tuned test asks for a
      // distance of 0.
      EXPECT_EQ(labels[i] % 3, 0) << "label " << labels[i] << " is not an engine frame";
      EXPECT_LT(labels[i], frames);
      if (i > 0) {
        EXPECT_GT(labels[i], labels[i - 1]);
      }
    }
  }
}

TEST_F(TuneDemoTest, SameSetEveryTime) {
  const std::string again = mDir.path() + "/again";
  const ToolRun run = Replay({"--write-tune-demo", again});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(testsupport::ReadTextFile(again + "/set.json"),
            testsupport::ReadTextFile(mSetDir + "/set.json"));
  for (const json& clip : mSet.at("clips")) {
    for (const char* key : {"nv12", "meta"}) {
      const std::string name = clip.at(key);
      // Compared with == inside EXPECT_TRUE, so a mismatch prints the file name and not the
      // contents of a whole clip.
      EXPECT_TRUE(testsupport::ReadBinaryFile(again + "/" + name) ==
                  testsupport::ReadBinaryFile(mSetDir + "/" + name))
          << name;
    }
  }
}

TEST_F(TuneDemoTest, ShippedConfigurationMissesFaintActionsAndAddsToLongOnes) {
  const std::vector<ClipOutcome> outcomes = ReplayAll(mSetDir + "/sysroot");
  const replay::PickTotals totals = Totals(outcomes);
  EXPECT_LT(totals.F1(), 0.7) << Describe(outcomes);
  // Too strict for some clips, too loose for others.
  EXPECT_GT(totals.misses, 0) << Describe(outcomes);
  EXPECT_GT(totals.falsePicks, 0) << Describe(outcomes);
  EXPECT_GT(totals.hits, 0) << Describe(outcomes);
  for (const ClipOutcome& o : outcomes) {
    SCOPED_TRACE(o.name);
    // Each clip is wrong one way: all labels missed with no pick, or all hit
    // with one false pick each.
    if (o.picks.empty()) {
      EXPECT_EQ(o.score.misses, static_cast<int32_t>(o.labels.size()));
    } else {
      // A clip with 2 labels has to give 2 hits and 2 false picks, four picks in all. Its own F1
      // is 2 * 2 / (2 * 2 + 2) = 0.667, under the 0.7 limit even before the clips without a pick
      // add their misses.
      EXPECT_EQ(o.score.hits, static_cast<int32_t>(o.labels.size()));
      EXPECT_EQ(o.score.falsePicks, static_cast<int32_t>(o.labels.size()));
    }
  }
  // The casts match %lld whatever integer type the totals use.
  std::printf("shipped configuration: F1 %.3f (%lld hits, %lld false picks, %lld misses)\n",
              totals.F1(), static_cast<long long>(totals.hits),
              static_cast<long long>(totals.falsePicks), static_cast<long long>(totals.misses));
}

TEST_F(TuneDemoTest, TunedConfigurationPicksExactlyTheLabels) {
  replay::DemoSettings tuned;
  tuned.bmThreshold = 0.58f;
  tuned.detection.gaussConfThresh = 0.66f;
  // Slots 0 to 2 keep their default weights. In a later slot a score of 0.95 weighs 0.475, below
  // the 0.66 threshold, so the tail of a long action cannot publish a second moment.
  for (int slot = 3; slot < 10; ++slot) tuned.detection.gaussWeightMap[slot] = 0.5f;
  const std::string sysroot = mDir.path() + "/tuned-sysroot";
  std::string error;
  ASSERT_TRUE(replay::WriteDemoSysroot(sysroot, tuned, &error)) << error;
  const std::vector<ClipOutcome> outcomes = ReplayAll(sysroot);
  const replay::PickTotals totals = Totals(outcomes);
  EXPECT_EQ(totals.F1(), 1.0) << Describe(outcomes);
  // F1 of 1.0 still allows picks up to 2 frames off, the clips' tolerance; a mean distance of 0
  // puts each pick on its label.
  EXPECT_EQ(totals.MeanHitDistance(), 0.0) << Describe(outcomes);
}

}  // namespace
