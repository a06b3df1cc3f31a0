// The tuner: its set file checks, the configuration rewrite, the scoring,
// and the re-simulation held against full replays through the library.
#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "CaptureSet.h"
#include "ConfigWriter.h"
#include "PickScore.h"
#include "Replay.h"
#include "ReplayTool.h"
#include "Search.h"
#include "TuneDemo.h"
#include "TuneSet.h"
#include "TuneTool.h"
#include "Tuning.h"
#include "common/TestSupport.h"
#include "common/ToolRunner.h"
#include "config/DetectionConfig.h"
#include "config/EngineConfig.h"

namespace {

using tune::DecisionSettings;

// The bmIDs a replay's JSON Lines publish, in order.
std::vector<int64_t> PublishedBmIDs(const std::string& jsonl) {
  std::ifstream in(jsonl);
  std::string line;
  // The watch compares each record with those before it, so all lines go through it in file order;
  // a bmID repeated in the records that follow is counted once.
  replay::PublicationWatch watch;
  std::vector<int64_t> published;
  while (std::getline(in, line)) {
    const nlohmann::json record = nlohmann::json::parse(line);
    const int64_t bmID = record.at("bmID").get<int64_t>();
    if (watch.Published(record.at("rc").get<int32_t>(), bmID, record.at("bmScore").get<float>())) {
      published.push_back(bmID);
    }
  }
  return published;
}

// ---------------------------------------------------------------- set file

struct SetCase {
  // Becomes part of the gtest name, so it takes letters and digits only and must differ from the
  // other names.
  const char* name;
  const char* clip;    // the clip object (JSON)
  const char* search;  // the search object (JSON)
  const char* error;   // expected in the message; empty: accepted
};

// In the refused cases one thing is wrong and the rest is valid, so the message can only come from
// that field. The odd spelling of the key in UnknownParameter is the input under test.
const SetCase kSetCases[] = {
    {"Accepted", R"({"nv12": "a.nv12", "size": "64x64", "meta": "a.jsonl", "labels": [9, 3]})",
     R"({"BMThreshold": [0.3, 0.95], "gaussWeightMap": [0, 2], "windowSize": [1, 4]})", ""},
    {"StrideRefused", R"({"nv12": "a.nv12", "size": "64x64", "meta": "a.jsonl", "labels": [3]})",
     R"({"windowStride": [1, 5]})",
     "search.windowStride: cannot be searched: it chooses which frames run the model"},
    {"MarginRefused", R"({"nv12": "a.nv12", "size": "64x64", "meta": "a.jsonl", "labels": [3]})",
     R"({"MarginRatio": [0, 0.2]})", "search.MarginRatio: cannot be searched: it widens the box"},
    {"UnknownParameter", R"({"nv12": "a.nv12", "size": "64x64", "meta": "a.jsonl", "labels": [3]})",
     R"({"BMThreshhold": [0, 1]})", "search.BMThreshhold: not a searchable parameter"},
    {"RangeReversed", R"({"nv12": "a.nv12", "size": "64x64", "meta": "a.jsonl", "labels": [3]})",
     R"({"BMThreshold": [0.9, 0.3]})", "search.BMThreshold: a range is two finite numbers"},
    {"WindowSizeNotInteger",
     R"({"nv12": "a.nv12", "size": "64x64", "meta": "a.jsonl", "labels": [3]})",
     R"({"windowSize": [1, 2.5]})", "search.windowSize: a window size range is two integers"},
    {"SizeMissing", R"({"nv12": "a.nv12", "meta": "a.jsonl", "labels": [3]})",
     R"({"BMThreshold": [0, 1]})", "clips[0] (a.nv12).size: missing"},
    {"OddSize", R"({"nv12": "a.nv12", "size": "63x64", "meta": "a.jsonl", "labels": [3]})",
     R"({"BMThreshold": [0, 1]})", "clips[0] (a.nv12).size:"},
    {"TwoInputs",
     R"({"nv12": "a.nv12", "y4m": "a.y4m", "size": "64x64", "meta": "a.jsonl", "labels": [3]})",
     R"({"BMThreshold": [0, 1]})", "clips[0]: give exactly one of nv12, y4m, video and capture"},
    {"MetaMissing", R"({"y4m": "b.y4m", "labels": [3]})", R"({"BMThreshold": [0, 1]})",
     "clips[0] (b.y4m).meta: missing"},
    {"NegativeLabel", R"({"y4m": "b.y4m", "meta": "b.jsonl", "labels": [3, -1]})",
     R"({"BMThreshold": [0, 1]})", "clips[0] (b.y4m).labels: frame indices are integers from 0"},
    {"LabelTwice", R"({"y4m": "b.y4m", "meta": "b.jsonl", "labels": [3, 3]})",
     R"({"BMThreshold": [0, 1]})", "clips[0] (b.y4m).labels: a frame is labelled twice"},
    {"ToleranceNegative", R"({"y4m": "b.y4m", "meta": "b.jsonl", "labels": [3], "tolerance": -2})",
     R"({"BMThreshold": [0, 1]})", "clips[0] (b.y4m).tolerance:"},
    {"UnknownClipKey", R"({"y4m": "b.y4m", "meta": "b.jsonl", "labels": [3], "label": [4]})",
     R"({"BMThreshold": [0, 1]})", "clips[0] (b.y4m).label: unknown key"},
    {"CaptureTakesNoMeta", R"({"capture": "c.qxcap", "meta": "c.jsonl", "labels": [3]})",
     R"({"BMThreshold": [0, 1]})", "clips[0] (c.qxcap).meta: unknown key"},
    {"CaptureLabelsTwoWays", R"({"capture": "c.qxcap", "labels": [3], "labelsByTs": [5003]})",
     R"({"BMThreshold": [0, 1]})", "clips[0] (c.qxcap): give exactly one of labels"},
    {"CaptureTimeStampNegative", R"({"capture": "c.qxcap", "labelsByTs": [-1]})",
     R"({"BMThreshold": [0, 1]})", "clips[0] (c.qxcap).labelsByTs: time stamps are integers"},
    {"VideoTakesNoTimeStamps", R"({"y4m": "b.y4m", "meta": "b.jsonl", "labelsByTs": [3]})",
     R"({"BMThreshold": [0, 1]})", "clips[0] (b.y4m).labelsByTs: unknown key"},
};

class SetFile : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetFile, IsCheckedFieldByField) {
  const SetCase& c = GetParam();
  // The parser gets the text, the name to put in messages and the folder that relative paths are
  // joined to. That is why root comes back as /data/root and no file has to exist.
  const std::string text = std::string(R"({"sysroot": "root", "clips": [)") + c.clip +
                           R"(], "search": )" + c.search + "}";
  tune::TuneSet set;
  std::string error;
  const bool ok = tune::ParseTuneSet(text, "set.json", "/data", &set, &error);
  // An empty error marks the accepted case. The expectations below are those of the first row of
  // the table, so another accepted row would need the same paths, labels and ranges.
  if (c.error[0] == '\0') {
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(set.sysroot, "/data/root");
    ASSERT_EQ(set.clips.size(), 1u);
    EXPECT_EQ(set.clips[0].input, "/data/a.nv12");
    EXPECT_EQ(set.clips[0].labels, (std::vector<int64_t>{3, 9}));
    // BMThreshold, windowSize, then the ten weights.
    ASSERT_EQ(set.search.size(), 12u);
    // The ranges are expanded in an order of their own: windowSize comes before the weights
    // although the text gives it last. One gaussWeightMap range becomes ten parameters, so 1 + 1 +
    // 10 = 12.
    EXPECT_EQ(tune::ParameterName(set.search[1]), "windowSize");
    EXPECT_EQ(tune::ParameterName(set.search[11]), "gaussWeightMap[9]");
    return;
  }
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find(std::string("set.json: ") + c.error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Tune, SetFile, ::testing::ValuesIn(kSetCases),
                         [](const ::testing::TestParamInfo<SetCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(SetFile, CaptureLabelsByTimeStampReachTheUnsignedRange) {
  const std::string text =
      R"({"sysroot": "root", "clips": [{"capture": "c.qxcap", "labelsByTs": )"
      R"([18446744073709551615, 7], "tolerance": 1}], "search": {"BMThreshold": [0, 1]}})";
  tune::TuneSet set;
  std::string error;
  ASSERT_TRUE(tune::ParseTuneSet(text, "set.json", "/data", &set, &error)) << error;
  ASSERT_EQ(set.clips.size(), 1u);
  EXPECT_EQ(set.clips[0].form, tune::ClipForm::kCapture);
  EXPECT_TRUE(set.clips[0].labels.empty());
  // 18446744073709551615 is the largest uint64_t and does not fit an int64_t, so time stamps are
  // kept apart from labels in an unsigned list. They are sorted like labels; the labels list stays
  // empty at this stage.
  EXPECT_EQ(set.clips[0].labelTimeStamps, (std::vector<uint64_t>{7, UINT64_MAX}));
}

TEST(SetFile, NotJsonNamesTheFile) {
  tune::TuneSet set;
  std::string error;
  EXPECT_FALSE(tune::ParseTuneSet("{\"clips\": [", "my.json", ".", &set, &error));
  // Only the beginning is fixed, by rfind at position 0; what follows is left open, as it may be
  // the JSON parser's own text.
  EXPECT_EQ(error.rfind("my.json: not JSON", 0), 0u) << error;
}

TEST(TuneTool, RefusesBadUsageAndBadSetFilesWithStatusTwo) {
  testsupport::TempDir dir;
  testsupport::WriteTextFile(dir.File("bad.json"),
                             R"({"sysroot": "s", "clips": [{"y4m": "a.y4m", "meta": "a.jsonl",)"
                             R"( "labels": "7"}], "search": {"BMThreshold": [0, 1]}})");
  // A link to /dev/zero has no end and is no regular file. The tool must refuse it by its type,
  // under the 1 GiB address space limit set in the child, before a read could use the memory up.
  ASSERT_EQ(symlink("/dev/zero", dir.File("zero.json").c_str()), 0);
  // Status 2 stands for bad usage or a bad set file and puts the message in standard error; --help
  // ends with 0 and prints to standard output.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // in standard error, or standard output for --help
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: qxaa-tune --set SET.json --out DIR"},
      {{"--set", dir.File("bad.json")}, 2, "--set and --out are both needed"},
      {{"--set", dir.File("bad.json"), "--out", dir.File("out"), "--fold", "3"},
       2,
       "unknown option --fold"},
      {{"--set", dir.File("bad.json"), "--out", dir.File("out"), "--folds", "1"},
       2,
       "--folds takes a whole number from 2"},
      {{"--set", dir.File("bad.json"), "--out", dir.File("out")},
       2,
       "bad.json: clips[0] (a.y4m).labels: missing: a non-empty array of frame indices"},
      {{"--set", dir.File("none.json"), "--out", dir.File("out")},
       2,
       "cannot read " + dir.File("none.json") + ": No such file"},
      {{"--set", dir.File("zero.json"), "--out", dir.File("out")},
       2,
       dir.File("zero.json") + ": not a regular file"},
  };
  for (const Case& c : cases) {
    // A set file without end must not be read whole.
    const tooltest::ToolRun run = tooltest::RunTool(tune::TuneToolMain, "qxaa-tune", c.args, {},
                                                    [] { tooltest::LimitAddressSpace(1u << 30); });
    EXPECT_EQ(run.exitStatus, c.status) << c.args.back();
    EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.message), std::string::npos)
        << run.out << run.err;
  }
}

// ---------------------------------------------------------------- scoring

TEST(Scoring, F1TiesGoToTheCloserHits) {
  auto totals = [](std::vector<int64_t> picks) {
    replay::PickTotals result;
    result.Add(replay::ScorePicks({10, 20}, 2, picks));
    return result;
  };
  // Both sets of picks hit both labels, so F1 is 1.0 for each. The distances are 0 and 1 here
  // against 2 and 1 below, a mean of 0.5 against 1.5, and the smaller one wins.
  const replay::PickTotals near = totals({10, 21});
  const replay::PickTotals far = totals({12, 21});
  EXPECT_EQ(near.F1(), far.F1());
  EXPECT_TRUE(tune::Better(near, far));
  EXPECT_FALSE(tune::Better(far, near));
  EXPECT_TRUE(tune::Better(totals({10, 20}), near));
}

TEST(Folds, EveryClipIsHeldOutOnceAndFewClipsGiveLeaveOneOut) {
  // Each entry is the number of clips, the folds asked for and the folds expected. Folds cannot
  // outnumber clips, since none may be empty: 3 clips with 5 folds asked give 3, each holding out
  // one clip.
  for (const auto& [clips, folds, expected] :
       std::vector<std::tuple<size_t, int, size_t>>{{14, 5, 5}, {3, 5, 3}, {1, 5, 1}, {10, 2, 2}}) {
    const auto result = tune::FoldsOf(clips, folds);
    ASSERT_EQ(result.size(), expected);
    std::vector<int> seen(clips, 0);
    for (const auto& fold : result) {
      EXPECT_FALSE(fold.empty());
      for (size_t i : fold) ++seen[i];
    }
    EXPECT_EQ(seen, std::vector<int>(clips, 1));
  }
}

// ---------------------------------------------------------------- sweeps

// A sweep's F1 given as hits out of ten labels with no false picks:
// 10 -> 1.000, 9 -> 0.947, 8 -> 0.889, 7 -> 0.824, 5 -> 0.667.
struct SweepCase {
  const char* name;
  std::vector<int> hits;
  size_t index;
  tune::SweepChoice choice;
};

TEST(SweepChoice, FlatKeepsSpikesGiveWayToPlateausNearTheirScore) {
  using tune::SweepChoice;
  // Best runs are taken at their middle: 7, 7, 7 at 1 to 3 gives 2. A lone 10 next to a 9 is kept,
  // as 0.947 is close to 1.000. Between 5s it is a spike, so the plateau 9, 9, 9 at 5 to 7 wins
  // and gives 6; the two 9s at 3 and 4 give the lower one. With only 5s around there is nothing
  // near enough, and the spike stays.
  const SweepCase cases[] = {
      {"flat: the value as given", {5, 5, 5, 5}, 0, SweepChoice::kFlat},
      {"the middle of the widest best run", {5, 7, 7, 7, 5}, 2, SweepChoice::kBest},
      {"a neighbour close below: no spike", {5, 10, 9, 5}, 1, SweepChoice::kBest},
      {"a spike gives way to the plateau near it",
       {5, 5, 5, 10, 5, 9, 9, 9, 5},
       6,
       SweepChoice::kSpikeReplaced},
      {"a spike at the edge", {10, 5, 5, 9, 9}, 3, SweepChoice::kSpikeReplaced},
      {"no plateau near the spike: kept", {5, 5, 10, 5, 5}, 2, SweepChoice::kSpikeKept},
      {"a single grid point", {7}, 0, SweepChoice::kBest},
  };
  for (const SweepCase& c : cases) {
    std::vector<replay::PickTotals> scores;
    for (const int hits : c.hits) {
      replay::PickTotals totals;
      totals.hits = hits;
      // False picks stay at 0, so F1 is 2 * hits / (2 * hits + misses); 9 hits give 18 / 19 =
      // 0.947.
      totals.misses = 10 - hits;
      scores.push_back(totals);
    }
    const tune::SweepPick pick = tune::ChooseOnSweep(scores);
    EXPECT_EQ(pick.choice, c.choice) << c.name;
    EXPECT_EQ(pick.index, c.index) << c.name;
  }
}

// ---------------------------------------------------------------- rewrite

constexpr const char* kDetectionXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- tuned by hand, 2026 -->
<ORVIK_ALGO_CONFIG>
  <ModelInfo>
    <windowStride>3</windowStride>   <!-- every third frame -->
    <!-- <gaussConfThresh>0.1</gaussConfThresh> an old value -->
    <gaussWeightMap>1,1,1,1,1,1,1,1,1,1</gaussWeightMap>
    <gaussConfThresh>0.6</gaussConfThresh>
  </ModelInfo>
  <Notes owner="camera">keep</Notes>
</ORVIK_ALGO_CONFIG>
)";

TEST(ConfigRewrite, ChangesOnlyTheTunedTextsAndReadsBack) {
  DecisionSettings settings;
  settings.gaussConfThresh = 0.65f;
  for (int i = 0; i < tune::kWeightCount; ++i) settings.gaussWeightMap[i] = i < 3 ? 1.0f : 0.5f;
  std::string tuned, error;
  ASSERT_TRUE(tune::WriteTunedDetectionConfig(kDetectionXml, settings, &tuned, &error)) << error;
  std::string expected = kDetectionXml;
  expected.replace(expected.find("1,1,1,1,1,1,1,1,1,1"), 19, "1,1,1,0.5,0.5,0.5,0.5,0.5,0.5,0.5");
  // 17 characters skip the opening tag and 3 cover 0.6. The search includes the value, so it
  // passes over the commented-out element holding 0.1, which has to survive the rewrite.
  expected.replace(expected.find("<gaussConfThresh>0.6<") + 17, 3, "0.65");
  // The whole text is compared, so the declaration, comments, spacing and the Notes element must
  // come through byte for byte. Loading and printing the document again would not ensure that.
  EXPECT_EQ(tuned, expected);
}

TEST(ConfigRewrite, AddsAMissingElementInsideModelInfo) {
  const std::string original =
      "<ORVIK_ALGO_CONFIG>\n  <ModelInfo>\n    <windowStride>3</windowStride>\n"
      "  </ModelInfo>\n</ORVIK_ALGO_CONFIG>\n";
  std::string xml = original, error;
  // The element is missing, so it is added as the last child of ModelInfo, indented like its
  // sibling. The string is edited in place.
  ASSERT_TRUE(tune::SetModelInfoValue(&xml, "gaussConfThresh", "0.7", &error)) << error;
  EXPECT_EQ(xml,
            "<ORVIK_ALGO_CONFIG>\n  <ModelInfo>\n    <windowStride>3</windowStride>\n"
            "    <gaussConfThresh>0.7</gaussConfThresh>\n  </ModelInfo>\n</ORVIK_ALGO_CONFIG>\n");
  tinyxml2::XMLDocument document;
  ASSERT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
  QXActAssessAlgo::DetectionSettings read;
  // Reads the result with the library's own parser, which must find the added element where it
  // looks for it.
  ASSERT_EQ(QXActAssessAlgo::GetXMLConfig(document, read), RC_Success);
  EXPECT_EQ(read.gaussConfThresh, 0.7f);
}

TEST(ConfigRewrite, RefusesWhatIsNotPlainXml) {
  std::string xml = "QXE1\x01\x02 not xml", error;
  EXPECT_FALSE(tune::SetModelInfoValue(&xml, "BMThreshold", "0.5", &error));
  EXPECT_NE(error.find("not plain XML"), std::string::npos) << error;
}

TEST(ConfigRewrite, FloatsAreShortestAndExact) {
  for (const float value : {0.6f, 0.65f, 1.0f, 0.123456789f, 1e-7f, 0.0f}) {
    const std::string text = tune::ShortestFloat(value);
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
  }
  // 0.6f is really about 0.60000002384; the shortest text that still reads back as the same float
  // is 0.6, which keeps the configuration files readable and exact.
  EXPECT_EQ(tune::ShortestFloat(0.6f), "0.6");
}

// ---------------------------------------------------------------- re-simulation

constexpr int32_t kSide = 64;
constexpr int kClipFrames = 90;

// Grey clips whose engine frames (every third) score along random runs of
// candidates, on the grey-recipe sysroot.
class Resimulation : public ::testing::Test {
 protected:
  // Runs once for the whole suite, because its tests share the recorded clips. The steps depend on
  // one another: sysroot, clips, set file, library environment, base configuration, and last the
  // recordings, which also fill sModel.
  static void SetUpTestSuite() {
    sDir = new testsupport::TempDir();
    sSysroot = sDir->path() + "/sysroot";
    std::string error;
    ASSERT_TRUE(replay::WriteDemoSysroot(sSysroot, sSettings, &error)) << error;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    nlohmann::json clips = nlohmann::json::array();
    for (int c = 0; c < 3; ++c) {
      std::string raw, meta;
      std::vector<uint8_t> frame;
      double score = 0.35;
      int run = 0;
      for (int i = 0; i < kClipFrames; ++i) {
        // The score changes only on every third frame and the two after it repeat the same grey
        // level, so the engine frames alone decide the outcome.
        if (i % 3 == 0) {
          // Outside a run, each engine frame starts one with a chance of 0.3, 1 to 6 engine frames
          // long. Scores in a run lie between 0.55 and 0.97 and the others between 0.3 and 0.45,
          // so the two kinds never overlap.
          if (run == 0 && unit(random) < 0.3) run = 1 + static_cast<int>(unit(random) * 6);
          score = run > 0 ? 0.55 + 0.42 * unit(random) : 0.3 + 0.15 * unit(random);
          if (run > 0) --run;
        }
        replay::FillGreyNv12(replay::LumaForScore(sSettings, score), kSide, kSide, &frame);
        raw.append(reinterpret_cast<const char*>(frame.data()), frame.size());
        // A few frames without the subject run no engine.
        meta += i % 17 == 5 ? "{\"objects\": []}\n"
                            : "{\"objects\": [{\"box\": [0, 0, 64, 64], \"type\": 2}]}\n";
      }
      const std::string name = "clip" + std::to_string(c);
      testsupport::WriteTextFile(sDir->File(name + ".nv12"), raw);
      testsupport::WriteTextFile(sDir->File(name + ".jsonl"), meta);
      // One label per clip, at 30, 33 and 36. Only the search uses them; the comparison with full
      // replays looks at picks alone.
      clips.push_back({{"nv12", name + ".nv12"},
                       {"size", "64x64"},
                       {"meta", name + ".jsonl"},
                       {"labels", {30 + 3 * c}},
                       {"tolerance", 2}});
    }
    // Paths are relative to the set file, which lies in the same folder. The ranges make 14
    // parameters: four single ones and the ten weights.
    nlohmann::json set = {{"sysroot", "sysroot"},
                          {"clips", clips},
                          {"search",
                           {{"CatoThreshold", {0.3, 0.95}},
                            {"BMThreshold", {0.3, 0.95}},
                            {"windowSize", {1, 3}},
                            {"gaussConfThresh", {0.1, 0.95}},
                            {"gaussWeightMap", {0.0, 2.0}}}}};
    testsupport::WriteTextFile(sDir->File("set.json"), set.dump(1));
    ASSERT_TRUE(tune::ReadTuneSet(sDir->File("set.json"), &sSet, &error)) << error;
    ASSERT_TRUE(
        tune::PrepareLibraryEnvironment(sSysroot, sDir->File("library.log"), sDir->path(), &error))
        << error;
    ASSERT_TRUE(tune::ReadBaseConfiguration(&sBase, &error)) << error;
    for (const tune::ClipSpec& spec : sSet.clips) {
      tune::RecordedClip clip;
      ASSERT_TRUE(tune::RecordClip(spec, &clip, &sModel, &error)) << error;
      sClips.push_back(clip);
    }
  }
  static void TearDownTestSuite() {
    // The directory is held by pointer so that it is removed here, after the suite's last test,
    // and not when the process ends.
    delete sDir;
    sDir = nullptr;
  }

  // The clip replayed by qxaa-replay through the built library with the
  // settings written into a copy of the sysroot: its published moments.
  static std::vector<int64_t> FullReplayPicks(size_t clip, const DecisionSettings& settings,
                                              const std::string& tag) {
    // The root is named after the tag and written anew, so settings of an earlier trial cannot
    // leak into this one.
    const std::string root = sDir->path() + "/root-" + tag;
    std::string error;
    replay::DemoSettings copy = sSettings;
    EXPECT_TRUE(replay::WriteDemoSysroot(root, copy, &error)) << error;
    for (const char* devicePath :
         {QXActAssessAlgo::kDetectionConfigPath, QXActAssessAlgo::kEngineConfigPath}) {
      const std::string path = root + devicePath;
      std::string tuned;
      // Pointers are compared, not texts; that is enough because the loop variable takes its
      // values from these same two constants. The settings are spread over both files, so both
      // have to be rewritten.
      const bool detection = devicePath == QXActAssessAlgo::kDetectionConfigPath;
      const std::string original = testsupport::ReadTextFile(path);
      EXPECT_TRUE(detection ? tune::WriteTunedDetectionConfig(original, settings, &tuned, &error)
                            : tune::WriteTunedEngineConfig(original, settings, &tuned, &error))
          << error;
      testsupport::WriteTextFile(path, tuned);
    }
    const std::string jsonl = sDir->path() + "/" + tag + ".jsonl";
    const tooltest::ToolRun run =
        tooltest::RunTool(replay::ReplayMain, "qxaa-replay",
                          {"--lib", QXAA_TEST_LIBRARY, "--nv12", sSet.clips[clip].input, "--size",
                           "64x64", "--meta", sSet.clips[clip].meta, "--sysroot", root, "--jsonl",
                           jsonl, "--no-progress", "--log", sDir->path() + "/" + tag + ".log"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::vector<int64_t> picks;
    // The library names a moment by bmID, the simulation by frame index. The recorded frames
    // translate one into the other, so the two lists can be compared.
    for (const int64_t bmID : PublishedBmIDs(jsonl)) {
      picks.push_back(tune::FrameIndexOfBmID(sClips[clip].frames, bmID));
    }
    return picks;
  }

  static testsupport::TempDir* sDir;
  static std::string sSysroot;
  static replay::DemoSettings sSettings;
  static tune::TuneSet sSet;
  static tune::BaseConfiguration sBase;
  static tune::EngineModel sModel;
  static std::vector<tune::RecordedClip> sClips;
};

testsupport::TempDir* Resimulation::sDir = nullptr;
std::string Resimulation::sSysroot;
replay::DemoSettings Resimulation::sSettings;
tune::TuneSet Resimulation::sSet;
tune::BaseConfiguration Resimulation::sBase;
tune::EngineModel Resimulation::sModel;
std::vector<tune::RecordedClip> Resimulation::sClips;

TEST_F(Resimulation, PicksEqualFullReplaysThroughTheLibraryForRandomSettings) {
  std::mt19937 random(5);
  // mt19937 gives 32-bit values, so dividing by 2^32 lands in 0 up to but not including 1. A value
  // of 2^31 drawn from 0.5 to 0.9 gives 0.7.
  auto draw = [&](double low, double high) {
    return static_cast<float>(low + (high - low) * (random() / 4294967296.0));
  };
  // Trials 1-5 draw every value; 6 and 7 keep trial 5's engine values and
  // draw the assessor's, so they take the classification from the memo.
  std::vector<tune::ClassifiedCalls> memos(sClips.size());
  int publishedSomething = 0;
  // Has to outlive a single trial: trial 0 uses the base settings, and trials 6 and 7 need the
  // engine values trial 5 left here.
  DecisionSettings settings = sBase.decisions;
  for (int trial = 0; trial < 8; ++trial) {
    if (trial > 0 && trial < 6) {
      settings.catoThreshold = draw(0.3, 0.95);
      settings.bmThreshold = draw(0.5, 0.9);
      settings.windowSize = 1 + static_cast<int32_t>(random() % 3);
    }
    if (trial > 0) {
      settings.gaussConfThresh = draw(0.1, 0.9);
      for (float& weight : settings.gaussWeightMap) weight = draw(0.0, 2.0);
    }
    for (size_t clip = 0; clip < sClips.size(); ++clip) {
      // The memo is first passed in trial 5, which fills it, so it is complete from trial 6 on. It
      // holds the classification under trial 5's engine values, and drawing new ones afterwards
      // would make it wrong for the settings.
      EXPECT_EQ(memos[clip].complete, trial >= 6);
      std::vector<int64_t> simulated;
      std::string error;
      ASSERT_TRUE(tune::SimulatePicks(sClips[clip], sModel, sBase, settings, &simulated, &error,
                                      trial >= 5 ? &memos[clip] : nullptr))
          << error;
      const std::string tag = "t" + std::to_string(trial) + "c" + std::to_string(clip);
      EXPECT_EQ(simulated, FullReplayPicks(clip, settings, tag)) << "trial " << trial;
      if (trial == 0) {
        // With the base settings there is a third source, the picks noted while recording, and all
        // three must agree.
        EXPECT_EQ(simulated, sClips[clip].recordedPicks);
      }
      // Counts the runs that publish, out of 8 trials on 3 clips, 24 in all. Two empty lists are
      // equal too, so the comparison above cannot notice a run in which nothing happens.
      publishedSomething += simulated.empty() ? 0 : 1;
    }
  }
  // The random settings must exercise publication, not only silence.
  EXPECT_GE(publishedSomething, 8);
}

TEST_F(Resimulation, TheSearchNeverScoresBelowItsStart) {
  std::vector<size_t> all = {0, 1, 2};
  tune::LocalEvaluator evaluator(sClips, all, sModel, sBase);
  replay::PickTotals start;
  std::string error;
  // The start is scored first with the same evaluator, so its one evaluation is the extra 1
  // allowed beside the search budget below.
  ASSERT_TRUE(evaluator.Evaluate(sBase.decisions, &start, nullptr, &error)) << error;
  tune::SearchResult result;
  ASSERT_TRUE(
      tune::SearchSettings(evaluator, sSet.search, sBase.decisions, nullptr, &result, &error))
      << error;
  // Only giving up a spike for its plateau may cost in-sample F1.
  const bool spikeReplaced = std::any_of(
      result.sweeps.begin(), result.sweeps.end(),
      [](const tune::Sweep& sweep) { return sweep.choice == tune::SweepChoice::kSpikeReplaced; });
  if (!spikeReplaced) {
    // Better is strict, so an equal score passes: the search may return its start but nothing
    // below it.
    EXPECT_FALSE(tune::Better(start, result.counts));
  }
  EXPECT_EQ(result.sweeps.size(), sSet.search.size());
  EXPECT_LE(evaluator.Evaluations(), tune::SearchBudget(sSet.search) + 1);
}

// ---------------------------------------------------------------- captures

// A generated set of the library's own captures (with frames the engine
// fails on, frames the entry point refuses and a reset) and two raw clips,
// labelled with the picks of a hidden setting.
class CaptureTuning : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sDir = new testsupport::TempDir();
    // The tool writes six captures beside two raw clips. The tests below count on the order in
    // set.json: the raw clips come first, at 0 and 1, and the captures are clip2 to clip7.
    const tooltest::ToolRun run = tooltest::RunTool(tune::CaptureSetMain, "qxaa-capture-set",
                                                    {sDir->path(), "6", "--pictures", "2"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
  }
  static void TearDownTestSuite() {
    delete sDir;
    sDir = nullptr;
  }
  // Runs made here differ in the job count and output folder only, so what they write can be
  // compared.
  static tooltest::ToolRun Tune(const std::string& out, const std::string& jobs) {
    return tooltest::RunTool(tune::TuneToolMain, "qxaa-tune",
                             {"--set", sDir->File("set.json"), "--out", sDir->File(out), "--folds",
                              "4", "--jobs", jobs, "--no-progress"});
  }
  static testsupport::TempDir* sDir;
};
testsupport::TempDir* CaptureTuning::sDir = nullptr;

// Without the lines that give how long it took, or where the results went.
std::string WithoutTimings(const std::string& text) {
  std::istringstream in(text);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    // A matching line is dropped whole. The last pattern is tied to the line's start, as it names
    // the output folder, which differs between the runs compared.
    if (line.find("seconds") == std::string::npos && line.find(" ms") == std::string::npos &&
        line.rfind("results in ", 0) != 0) {
      kept += line + "\n";
    }
  }
  return kept;
}

TEST_F(CaptureTuning, OneJobAndThreeGiveTheSameFilesAndTheHiddenSettingIsFound) {
  // How the work is shared among jobs must not show in the results. The configuration files are
  // compared as they stand, while tune.json, the report and the printed text first lose their
  // timing lines.
  const tooltest::ToolRun one = Tune("one", "1");
  ASSERT_EQ(one.exitStatus, 0) << one.err;
  const tooltest::ToolRun three = Tune("three", "3");
  ASSERT_EQ(three.exitStatus, 0) << three.err;
  EXPECT_EQ(WithoutTimings(one.out), WithoutTimings(three.out));
  for (const char* name : {"/default_config.xml", "/action_assessment_config.xml"}) {
    EXPECT_EQ(testsupport::ReadTextFile(sDir->File("one") + name),
              testsupport::ReadTextFile(sDir->File("three") + name))
        << name;
  }
  for (const char* name : {"/tune.json", "/report.html"}) {
    const std::string text = testsupport::ReadTextFile(sDir->File("one") + name);
    EXPECT_EQ(WithoutTimings(text),
              WithoutTimings(testsupport::ReadTextFile(sDir->File("three") + name)))
        << name;
  }
  const nlohmann::json result =
      nlohmann::json::parse(testsupport::ReadTextFile(sDir->File("one") + "/tune.json"));
  EXPECT_LE(result.at("before").at("f1").get<double>(), 0.7);
  EXPECT_GE(result.at("heldOut").at("f1").get<double>(), 0.9);
  // Labels given by time stamp come back as frame indices.
  EXPECT_FALSE(result.at("clips")[3].at("labels").empty());
}

// Each capture the library wrote, re-simulated under the settings it was
// written with, publishes exactly what the library published; the frames the
// engine failed on fail again, and the refused frames never reach the driver.
TEST_F(CaptureTuning, ALibraryCaptureResimulatesToWhatTheLibraryPublished) {
  // The tool itself does nothing here. The work is in the last argument, which RunTool calls in
  // the child process, so the library environment set up for it leaves this process alone. Each
  // path through it ends in _Exit, whose status tells what failed: 10 setup, 11 reading a capture,
  // 12 different picks, 13 a case not met.
  const tooltest::ToolRun run = tooltest::RunTool(
      [](int, const char* const*) { return 0; }, "check", {}, {},
      [] {
        std::string error;
        tune::BaseConfiguration base;
        tune::EngineModel model;
        // The || chain runs the steps in order and stops at the first that fails. LoadEngineModel
        // returns 0 for success, unlike the two before it.
        if (!tune::PrepareLibraryEnvironment(sDir->File("sysroot"), sDir->File("check.log"),
                                             sDir->path(), &error) ||
            !tune::ReadBaseConfiguration(&base, &error) || tune::LoadEngineModel(&model) != 0) {
          std::fprintf(stderr, "setup: %s\n", error.c_str());
          std::_Exit(10);
        }
        int failedCalls = 0;
        int refused = 0;
        int picks = 0;
        for (int c = 2; c < 8; ++c) {
          tune::ClipSpec spec;
          spec.name = "clip" + std::to_string(c);
          spec.form = tune::ClipForm::kCapture;
          spec.input = sDir->File(spec.name + ".qxcap");
          tune::RecordedClip clip;
          if (!tune::RecordCapture(spec, base, model, &clip, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::_Exit(11);
          }
          std::vector<int64_t> simulated;
          // base.decisions are the settings the captures were written with, so the simulation must
          // repeat the recorded picks exactly.
          if (!tune::SimulatePicks(clip, model, base, base.decisions, &simulated, &error) ||
              simulated != clip.recordedPicks) {
            std::fprintf(stderr, "%s: not what the library published %s\n", spec.name.c_str(),
                         error.c_str());
            std::_Exit(12);
          }
          for (const tune::EngineCall& call : clip.calls) failedCalls += call.ret != 0 ? 1 : 0;
          for (const tune::CapturedFrame& frame : clip.captured) refused += frame.refused ? 1 : 0;
          picks += static_cast<int>(clip.recordedPicks.size());
        }
        // Equal picks alone prove little if the captures hold no failed call, no refused frame or
        // no pick. All three counts must be above zero, or the status is 13.
        std::_Exit(failedCalls > 0 && refused > 0 && picks > 0 ? 0 : 13);
      });
  EXPECT_EQ(run.exitStatus, 0) << run.err;
}

// A capture whose crop differs from the sysroot's is refused with the
// reason: its model outputs are not what the sysroot would produce.
TEST_F(CaptureTuning, ACaptureOfAnotherMarginIsRefused) {
  const std::string root = sDir->File("wide-root");
  const std::string config = root + QXActAssessAlgo::kDetectionConfigPath;
  replay::DemoSettings wide;
  // The captures were written with a ratio of 0.0. The margin changes the crop given to the model,
  // so recorded outputs cannot be reused under 0.25.
  wide.detection.marginRatio = 0.25f;
  std::string error;
  ASSERT_TRUE(replay::WriteDemoSysroot(root, wide, &error)) << error;
  nlohmann::json set = nlohmann::json::parse(testsupport::ReadTextFile(sDir->File("set.json")));
  set["sysroot"] = "wide-root";
  set["clips"] = nlohmann::json::array({set["clips"][2]});
  testsupport::WriteTextFile(sDir->File("wide.json"), set.dump());
  const tooltest::ToolRun run =
      tooltest::RunTool(tune::TuneToolMain, "qxaa-tune",
                        {"--set", sDir->File("wide.json"), "--out", sDir->File("wide"), "--jobs",
                         "2", "--no-progress"});
  // Status 1, not 2: the set file itself is valid, and the run fails only once the capture is
  // read.
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find(
                "clip2.qxcap: its recorded model outputs are not what the sysroot's configuration "
                "produces: MarginRatio is 0.0 in the capture but 0.25 in the sysroot"),
            std::string::npos)
      << run.err;
}

// A worker's failure reaches the user as it would with one job: a capture
// that cannot be read, in the second worker's share.
TEST_F(CaptureTuning, AWorkersErrorIsReportedAsWithOneJob) {
  nlohmann::json set = nlohmann::json::parse(testsupport::ReadTextFile(sDir->File("set.json")));
  nlohmann::json gone = set["clips"][2];
  gone["capture"] = "gone.qxcap";
  // The readable capture comes first and the missing one second, so with two jobs each worker has
  // one clip and the first succeeds.
  set["clips"] = nlohmann::json::array({set["clips"][2], gone});
  testsupport::WriteTextFile(sDir->File("gone.json"), set.dump());
  std::vector<tooltest::ToolRun> runs;
  for (const char* jobs : {"1", "2"}) {
    runs.push_back(tooltest::RunTool(
        tune::TuneToolMain, "qxaa-tune",
        {"--set", sDir->File("gone.json"), "--out", sDir->File(std::string("gone") + jobs),
         "--jobs", jobs, "--no-progress"}));
  }
  EXPECT_EQ(runs[0].exitStatus, 1);
  EXPECT_EQ(runs[1].exitStatus, 1);
  EXPECT_NE(runs[0].err.find("gone.qxcap: cannot open"), std::string::npos) << runs[0].err;
  // Compared in full, though the output folders are gone1 and gone2: the message may name neither
  // the folder nor the worker.
  EXPECT_EQ(runs[0].err, runs[1].err);
}

// ---------------------------------------------------------------- the demo

// On a full disk the tuner's files are each whole or absent, no temporary
// stays beside them, and the run fails with the reason. Two of the demo's
// clips are enough to get that far.
TEST(TuneTool, FullDiskLeavesNoPartialOutput) {
  testsupport::TempDir dir;
  replay::TuneDemoFiles files;
  std::string error;
  ASSERT_TRUE(replay::WriteTuneDemoSet(dir.path() + "/set", &files, &error)) << error;
  nlohmann::json set = nlohmann::json::parse(testsupport::ReadTextFile(files.set));
  // Cuts the list to the first two clips; small.json goes into the set's own folder, where the
  // relative paths still lead to them.
  set["clips"].erase(set["clips"].begin() + 2, set["clips"].end());
  const std::string smallSet = dir.path() + "/set/small.json";
  testsupport::WriteTextFile(smallSet, set.dump());
  const std::string disk = dir.File("disk/");
  testsupport::MakeDirectories(disk);
  // The checks run inside the callback, as they need the small disk. Its return value comes back
  // as the status, with one number per check: 12 to 15 for a broken or unexpected file, 10 for the
  // exit status and 11 for the message.
  const int status = tooltest::RunOnSmallDisk(disk, 16384, [&]() {
    const tooltest::ToolRun run = tooltest::RunTool(
        tune::TuneToolMain, "qxaa-tune", {"--set", smallSet, "--out", disk, "--no-progress"});
    std::fprintf(stderr, "%s", run.err.c_str());
    for (const std::string& name : testsupport::ListDirectory(disk)) {
      const std::string text = testsupport::ReadTextFile(disk + name);
      std::fprintf(stderr, "left on the disk: %s, %zu bytes\n", name.c_str(), text.size());
      if (name == "library.log") continue;  // the library's, appended line by line
      if (name == "tune.json") {
        if (!nlohmann::json::accept(text)) return 12;
      } else if (name == "report.html") {
        if (text.find("</html>") == std::string::npos) return 13;
      } else if (name == "default_config.xml" || name == "action_assessment_config.xml") {
        tinyxml2::XMLDocument document;
        if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) return 14;
      } else {
        return 15;  // a temporary
      }
    }
    // The files are checked first, so a partial one is reported by its own number even if the exit
    // status is wrong too.
    if (run.exitStatus != 1) return 10;
    if (run.err.find("No space left on device") == std::string::npos) return 11;
    return 0;
  });
  // -2 means the disk could not be set up, which says nothing about the tuner, so the test is
  // skipped.
  if (status == -2) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(status, 0);
}

// The workbench's labelled demo set, tuned by the tool: the shipped
// configuration scores well below 0.9, the clips left out of each fold's
// tuning score at least 0.9, and the configuration files the tool wrote
// make the built library publish what the tuner reported.
TEST(TuneDemo, HeldOutF1ReachesPointNineWhereTheShippedConfigurationIsFarBelow) {
  testsupport::TempDir dir;
  replay::TuneDemoFiles files;
  std::string error;
  ASSERT_TRUE(replay::WriteTuneDemoSet(dir.path() + "/set", &files, &error)) << error;
  ASSERT_GE(files.clips.size(), 12u);
  const std::string out = dir.path() + "/out";
  // No --folds is given, so the 5 checked below is the tool's default.
  const tooltest::ToolRun run = tooltest::RunTool(
      tune::TuneToolMain, "qxaa-tune", {"--set", files.set, "--out", out, "--no-progress"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const nlohmann::json result =
      nlohmann::json::parse(testsupport::ReadTextFile(out + "/tune.json"));
  const double before = result.at("before").at("f1").get<double>();
  const double heldOut = result.at("heldOut").at("f1").get<double>();
  const double after = result.at("after").at("f1").get<double>();
  EXPECT_LE(before, 0.7);
  EXPECT_GE(heldOut, 0.9);
  // The first figure covers clips the settings were tuned on, the second clips they were not, so
  // the first may not be the lower one.
  EXPECT_GE(after, heldOut);
  EXPECT_EQ(result.at("folds").get<int>(), 5);
  EXPECT_NE(testsupport::ReadTextFile(out + "/report.html").find("<svg"), std::string::npos);

  // The tuned files in a copy of the sysroot, replayed by qxaa-replay.
  const std::string root = dir.path() + "/tuned-root";
  for (const char* devicePath :
       {QXActAssessAlgo::kDetectionConfigPath, QXActAssessAlgo::kEngineConfigPath}) {
    const std::string name = std::strrchr(devicePath, '/') + 1;
    testsupport::WriteTextFile(dir.File("tuned-root" + std::string(devicePath)),
                               testsupport::ReadTextFile(out + "/" + name));
  }
  for (const char* file : {"/action_assessment.qxnn", "/text_features.bin"}) {
    // Takes the file name off kEngineConfigPath to get its folder, which also holds the model and
    // text features. The tuner does not write these two, so they come from the demo's sysroot. The
    // path has to end in this very name for the lengths to fit.
    const std::string folder = std::string(QXActAssessAlgo::kEngineConfigPath)
                                   .substr(0, std::strlen(QXActAssessAlgo::kEngineConfigPath) -
                                                  std::strlen("/action_assessment_config.xml"));
    testsupport::WriteTextFile(dir.File("tuned-root" + folder + file),
                               testsupport::ReadTextFile(files.sysroot + folder + file));
  }
  const nlohmann::json set = nlohmann::json::parse(testsupport::ReadTextFile(files.set));
  const nlohmann::json& clips = result.at("clips");
  ASSERT_EQ(clips.size(), set.at("clips").size());
  for (size_t i = 0; i < clips.size(); ++i) {
    const nlohmann::json& clip = set.at("clips")[i];
    const std::string base = files.set.substr(0, files.set.rfind('/') + 1);
    const std::string jsonl = dir.path() + "/replay" + std::to_string(i) + ".jsonl";
    const tooltest::ToolRun replayed = tooltest::RunTool(
        replay::ReplayMain, "qxaa-replay",
        {"--lib", QXAA_TEST_LIBRARY, "--nv12", base + clip.at("nv12").get<std::string>(), "--size",
         clip.at("size").get<std::string>(), "--meta", base + clip.at("meta").get<std::string>(),
         "--sysroot", root, "--jsonl", jsonl, "--no-progress", "--log", jsonl + ".log"});
    ASSERT_EQ(replayed.exitStatus, 0) << replayed.err;
    // The demo's time stamps are the frame indices.
    const std::vector<int64_t> picks = PublishedBmIDs(jsonl);
    // The reported picks come from the simulation and these from the library with the written
    // files, so equality also shows that no setting was lost in writing.
    EXPECT_EQ(picks, clips[i].at("after").at("picks").get<std::vector<int64_t>>()) << i;
  }
}

// Tuning that would do worse than the configuration as given writes no
// configuration: four copies of one demo clip, two labelled with what the
// shipped configuration picks (its peaks and their run-break tails) and two
// with the peaks alone. Each fold learns the labels of the majority it is
// tuned on and misses those of the clip it holds out.
TEST(TuneTool, WritesNoConfigurationWhenHeldOutF1FallsBelowTheGivenOne) {
  testsupport::TempDir dir;
  replay::TuneDemoFiles files;
  std::string error;
  ASSERT_TRUE(replay::WriteTuneDemoSet(dir.path() + "/set", &files, &error)) << error;
  nlohmann::json set = nlohmann::json::parse(testsupport::ReadTextFile(files.set));
  const nlohmann::json longClip = set.at("clips")[1];  // odd clips hold the long actions
  // The out argument names both the set file and the output folder, so each call needs its own.
  // The set file is written beside the original to keep its relative paths valid.
  const auto runTool = [&](const nlohmann::json& clips, const std::string& out,
                           std::vector<std::string> extra) {
    nlohmann::json copy = set;
    copy["clips"] = clips;
    const std::string path = dir.path() + "/set/" + out + ".json";
    testsupport::WriteTextFile(path, copy.dump(2));
    std::vector<std::string> args = {"--set", path, "--out", dir.path() + "/" + out,
                                     "--no-progress"};
    args.insert(args.end(), extra.begin(), extra.end());
    return tooltest::RunTool(tune::TuneToolMain, "qxaa-tune", args);
  };
  // What the shipped configuration picks on the clip.
  const tooltest::ToolRun probe = runTool(nlohmann::json::array({longClip}), "probe", {});
  ASSERT_EQ(probe.exitStatus, 0) << probe.err;
  const nlohmann::json picks =
      nlohmann::json::parse(testsupport::ReadTextFile(dir.path() + "/probe/tune.json"))
          .at("clips")[0]
          .at("before")
          .at("picks");
  ASSERT_GT(picks.size(), longClip.at("labels").size()) << "the shipped picks include tails";

  nlohmann::json shippedLabels = longClip;
  shippedLabels["labels"] = picks;
  // Four folds over four clips hold out one at a time. With one label and two shipped picks per
  // clip, the shipped settings give 6 hits and 2 false picks, F1 12 / 14 = 0.857. Held out, a clip
  // with tails misses one and a clip without gains a false pick: 4 hits, 2 misses, 2 false picks,
  // 8 / 12 = 0.667.
  const nlohmann::json clips = {shippedLabels, shippedLabels, longClip, longClip};
  const tooltest::ToolRun refused = runTool(clips, "refused", {"--folds", "4"});
  EXPECT_EQ(refused.exitStatus, 1) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("no configuration file written"), std::string::npos) << refused.err;
  const std::string out = dir.path() + "/refused";
  const nlohmann::json result =
      nlohmann::json::parse(testsupport::ReadTextFile(out + "/tune.json"));
  EXPECT_LT(result.at("heldOut").at("f1").get<double>(),
            result.at("before").at("f1").get<double>());
  // The run still writes tune.json and the report although it fails, so the user can see why: the
  // flag, the warnings, the results per fold and the spread of the tuned values.
  EXPECT_FALSE(result.at("configurationWritten").get<bool>());
  EXPECT_FALSE(result.at("warnings").empty());
  EXPECT_EQ(result.at("foldResults").size(), 4u);
  EXPECT_TRUE(result.at("spread").contains("gaussConfThresh"));
  for (const char* name : {"/default_config.xml", "/action_assessment_config.xml"}) {
    EXPECT_NE(access((out + name).c_str(), F_OK), 0) << name;
  }
  const std::string report = testsupport::ReadTextFile(out + "/report.html");
  EXPECT_NE(report.find("id=\"not-written\""), std::string::npos);
  EXPECT_NE(report.find("id=\"fold-table\""), std::string::npos);

  // The same clips and folds again: --accept-worse alone turns the refusal into status 0 with both
  // files written.
  const tooltest::ToolRun accepted = runTool(clips, "accepted", {"--folds", "4", "--accept-worse"});
  EXPECT_EQ(accepted.exitStatus, 0) << accepted.err;
  for (const char* name : {"/default_config.xml", "/action_assessment_config.xml"}) {
    EXPECT_EQ(access((dir.path() + "/accepted" + name).c_str(), F_OK), 0) << name;
  }
}

}  // namespace
