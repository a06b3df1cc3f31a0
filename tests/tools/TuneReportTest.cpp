// The tuner's HTML report from a small hand-written tune document: a
// timeline per clip with a mark per label and per pick, classified as the
// tuner scores them; a chart per sweep; the changed settings marked; every
// text from the document escaped; and a missing or mistyped value named
// rather than crashing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "TuneReport.h"
#include "common/TestSupport.h"

namespace {

using nlohmann::json;

// The second clip's name as Document() holds it, with characters that need escaping in HTML. The
// two must stay the same: the escaping test looks for this text's absence, which any other name
// would satisfy.
const char kName[] = "jump <&\"> 2";

// Parsed anew on each call, so a test may break its copy without touching the others. The second
// clip has no heldOut and the search leaves out CatoThreshold; tests below rely on both gaps.
json Document() {
  return json::parse(R"({
    "set": "/data/sets/set.json", "folds": 5, "settingsTried": 1234,
    "secondsPerSetting": 0.0012, "secondsPerFullReplay": 0.8,
    "search": {"BMThreshold": [0.3, 0.95], "gaussConfThresh": [0.1, 0.95],
               "gaussWeightMap": [0.0, 2.0]},
    "before": {"settings": {"CatoThreshold": 0.5, "BMThreshold": 0.8, "windowSize": 1,
                            "gaussConfThresh": 0.6,
                            "gaussWeightMap": [1, 1, 1, 1, 1, 1, 1, 1, 1, 1]},
               "f1": 0.5, "precision": 0.5, "recall": 0.5, "hits": 1, "falsePicks": 1,
               "misses": 2, "meanHitDistance": 0.0},
    "after": {"settings": {"CatoThreshold": 0.5, "BMThreshold": 0.58, "windowSize": 1,
                           "gaussConfThresh": 0.66,
                           "gaussWeightMap": [1, 1, 1, 0.5, 0.5, 1, 1, 1, 1, 1]},
              "f1": 1.0, "precision": 1.0, "recall": 1.0, "hits": 3, "falsePicks": 0,
              "misses": 0, "meanHitDistance": 0.33},
    "heldOut": {"f1": 0.8, "precision": 1.0, "recall": 0.67, "hits": 2, "falsePicks": 0,
                "misses": 1, "meanHitDistance": 0.0},
    "clips": [
      {"name": "clip01", "input": "clip01.nv12", "frames": 75, "labels": [33, 48],
       "tolerance": 2,
       "before": {"picks": [33, 36], "hits": 1, "falsePicks": 1, "misses": 1},
       "after": {"picks": [34, 48], "hits": 2, "falsePicks": 0, "misses": 0},
       "heldOut": {"picks": [48], "hits": 1, "falsePicks": 0, "misses": 1}},
      {"name": "jump <&\"> 2", "input": "a<b>.nv12", "frames": 60, "labels": [12],
       "tolerance": 3,
       "before": {"picks": [], "hits": 0, "falsePicks": 0, "misses": 1},
       "after": {"picks": [12], "hits": 1, "falsePicks": 0, "misses": 0}}],
    "sweeps": [
      {"parameter": "BMThreshold", "values": [0.3, 0.5, 0.7, 0.9], "f1": [0.2, 1.0, 0.6, 0.5],
       "before": 0.8, "after": 0.58},
      {"parameter": "gaussWeightMap[3]", "values": [0.0, 1.0, 2.0], "f1": [1.0, 0.5, 0.5],
       "before": 1.0, "after": 0.5}]
  })");
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The pieces of `html` from each `open` to the next `close`.
std::vector<std::string> Pieces(const std::string& html, const std::string& open,
                                const std::string& close) {
  std::vector<std::string> pieces;
  for (size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
    // A piece ends before the closing text. If that is missing, the piece runs to the end of the
    // page instead of being dropped.
    const size_t end = html.find(close, at);
    pieces.push_back(html.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return pieces;
}

// EXPECT rather than ASSERT, because an ASSERT cannot leave a function that returns a value. After
// a failure the caller checks whatever html holds.
std::string Report(const json& document) {
  std::string html;
  std::string error;
  EXPECT_TRUE(tune::TuneReportHtml(document, &html, &error)) << error;
  return html;
}

struct TimelineMarks {
  size_t labels;
  // Per row (before, after, held out): hits, false picks, misses.
  size_t marks[3][3];
};

TEST(TuneReport, TimelinePerClipWithItsLabelsAndClassifiedPicks) {
  const std::string html = Report(Document());
  const std::vector<std::string> timelines = Pieces(html, "<svg class=\"clip-timeline\"", "</svg>");
  ASSERT_EQ(timelines.size(), 2u);
  // With a tolerance of 2, pick 36 is 3 frames from label 33 and counts as false, while 34 is 1
  // away and hits it. In the held-out row 48 hits and nothing lies near 33.
  const TimelineMarks expected[2] = {
      // 33 hit, 36 false, 48 missed; 34 and 48 hit; 48 hit, 33 missed.
      {2, {{1, 1, 1}, {2, 0, 0}, {1, 0, 1}}},
      // 12 missed; 12 hit; no held-out row.
      {1, {{0, 0, 1}, {1, 0, 0}, {0, 0, 0}}},
  };
  const char* rows[3] = {"before", "after", "heldOut"};
  for (size_t c = 0; c < 2; ++c) {
    const std::string& svg = timelines[c];
    SCOPED_TRACE("clip " + std::to_string(c + 1));
    EXPECT_EQ(Count(svg, "class=\"label-mark\""), expected[c].labels);
    EXPECT_EQ(Count(svg, "class=\"tolerance-band\""), expected[c].labels);
    for (size_t r = 0; r < 3; ++r) {
      // The row attribute has to follow the class directly, as the two are searched as one string.
      // Legend marks carry the row name legend, so they stay out of these counts.
      const std::string row = std::string("data-row=\"") + rows[r] + "\"";
      EXPECT_EQ(Count(svg, "class=\"pick hit\" " + row), expected[c].marks[r][0]) << rows[r];
      EXPECT_EQ(Count(svg, "class=\"pick false-pick\" " + row), expected[c].marks[r][1]) << rows[r];
      EXPECT_EQ(Count(svg, "class=\"miss\" " + row), expected[c].marks[r][2]) << rows[r];
    }
    // The legend shows each kind of mark once.
    EXPECT_EQ(Count(svg, "data-row=\"legend\""), 3u);
  }
  EXPECT_EQ(timelines[1].find(">held out<"), std::string::npos);
  EXPECT_NE(timelines[0].find(">held out<"), std::string::npos);
}

TEST(TuneReport, ChartPerSweepWithBeforeAndAfter) {
  const std::string html = Report(Document());
  const std::vector<std::string> charts = Pieces(html, "<figure class=\"sweep\"", "</figure>");
  ASSERT_EQ(charts.size(), 2u);
  // One point for each entry of the sweep's values: four for BMThreshold, three for
  // gaussWeightMap[3].
  const size_t points[2] = {4, 3};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("sweep " + std::to_string(i + 1));
    EXPECT_EQ(Count(charts[i], "class=\"sweep-line\""), 1u);
    EXPECT_EQ(Count(charts[i], "class=\"sweep-point\""), points[i]);
    EXPECT_EQ(Count(charts[i], "class=\"sweep-before\""), 1u);
    EXPECT_EQ(Count(charts[i], "class=\"sweep-after\""), 1u);
  }
  // The closing < ends the number, so 0.85 or 0.580 would not pass for 0.8 or 0.58.
  EXPECT_NE(charts[0].find("before 0.8<"), std::string::npos);
  EXPECT_NE(charts[0].find("after 0.58<"), std::string::npos);
}

TEST(TuneReport, SummaryMarksTheChangedSettings) {
  const std::string html = Report(Document());
  // BMThreshold, gaussConfThresh and two of the weights changed.
  EXPECT_EQ(Count(html, "<tr class=\"setting changed\">"), 4u);
  // There are 14 settings, four plain ones and ten weights. BMThreshold, gaussConfThresh and
  // weights 3 and 4 change, which leaves 2 plain settings and 8 weights.
  EXPECT_EQ(Count(html, "<tr class=\"setting\">"), 2u + 8u);
  EXPECT_NE(
      html.find("<tr class=\"setting changed\"><th>BMThreshold</th><td>0.8</td><td>0.58</td>"),
      std::string::npos);
  EXPECT_NE(html.find("<th>gaussWeightMap[3]</th><td>1</td><td>0.5</td>"), std::string::npos);
  // Settings the search left alone are marked as kept.
  EXPECT_NE(html.find("<th>CatoThreshold <span class=\"fixed\">(kept)</span>"), std::string::npos);
  EXPECT_NE(html.find("1234"), std::string::npos);
  // 0.8 seconds for a full replay over 0.0012 for a setting is 666.7, shown rounded.
  EXPECT_NE(html.find("667 times as fast"), std::string::npos);
  for (const char* figure : {"0.500", "1.000", "0.800"}) {
    EXPECT_NE(html.find(std::string("<b>") + figure + "</b>"), std::string::npos) << figure;
  }
}

TEST(TuneReport, TextFromTheDocumentIsEscaped) {
  const std::string html = Report(Document());
  // Absence alone would also hold if the report dropped the text, so the escaped forms are looked
  // for as well.
  EXPECT_EQ(html.find(kName), std::string::npos);
  EXPECT_EQ(html.find("a<b>"), std::string::npos);
  EXPECT_NE(html.find("jump &lt;&amp;&quot;&gt; 2"), std::string::npos);
  EXPECT_NE(html.find("a&lt;b&gt;.nv12"), std::string::npos);
}

// One way to damage Document() and the part of the message that must name the place. The pointer
// field is a JSON pointer, and an empty one is the whole document.
struct BrokenCase {
  const char* name;
  const char* pointer;  // the value removed, or replaced by `replacement`
  const char* replacement;
  const char* errorPart;
};
// gtest finds this when it prints a parameter. Without it the struct's bytes would be shown, which
// hold only pointers.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class TuneReportBrokenTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(TuneReportBrokenTest, NamesThePlace) {
  const BrokenCase& c = GetParam();
  json document = Document();
  const json::json_pointer pointer(c.pointer);
  if (c.replacement == nullptr) {
    // A value is removed through its parent, with the last pointer part as a key. This works for
    // object members only; erasing by key from an array throws, so no removal case may end in an
    // index.
    document[pointer.parent_pointer()].erase(pointer.back());
  } else {
    document[pointer] = json::parse(c.replacement);
  }
  std::string html;
  std::string error;
  EXPECT_FALSE(tune::TuneReportHtml(document, &html, &error));
  EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;

  testsupport::TempDir dir;
  EXPECT_FALSE(tune::WriteTuneReport(document, dir.File("report.html"), &error));
  EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
}

// Messages write a place as clips[1].after where the pointer has /clips/1/after. In
// SettingOnlyBefore the setting is still present in the before part, so the error has to name the
// side that lacks it. In SweepOfUnequalLengths the first sweep keeps its 4 values against a single
// F1.
INSTANTIATE_TEST_SUITE_P(
    Table, TuneReportBrokenTest,
    ::testing::Values(
        BrokenCase{"TopLevelKey", "/settingsTried", nullptr, "top level: no \"settingsTried\""},
        BrokenCase{"FigureOfBefore", "/before/f1", nullptr, "before: no \"f1\""},
        BrokenCase{"HeldOutFigure", "/heldOut/recall", nullptr, "heldOut: no \"recall\""},
        BrokenCase{"SettingsOfAfter", "/after/settings", nullptr, "after: no \"settings\""},
        BrokenCase{"SettingOnlyBefore", "/after/settings/windowSize", nullptr,
                   "after.settings: no \"windowSize\""},
        BrokenCase{"ClipFrames", "/clips/1/frames", nullptr, "clips[1]: no \"frames\""},
        BrokenCase{"ClipPicks", "/clips/1/after/picks", nullptr, "clips[1].after: no \"picks\""},
        BrokenCase{"ClipAfter", "/clips/0/after", nullptr, "clips[0]: no \"after\""},
        BrokenCase{"SweepValues", "/sweeps/1/values", nullptr, "sweeps[1]: no \"values\""},
        BrokenCase{"LabelsNotAList", "/clips/0/labels", "\"33\"", "clips[0].labels: not an array"},
        BrokenCase{"PickNotAFrame", "/clips/0/before/picks/1", "3.5",
                   "clips[0].before.picks[1]: not a frame number"},
        BrokenCase{"FigureNotANumber", "/after/f1", "\"high\"", "after.f1: not a number"},
        BrokenCase{"SweepOfUnequalLengths", "/sweeps/0/f1", "[1.0]",
                   "sweeps[0]: 4 values but 1 F1 figures"},
        BrokenCase{"ClipsNotAList", "/clips", "{}", "clips: not an array"},
        BrokenCase{"DocumentNotAnObject", "", "[1, 2]", "top level: not an object"}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return info.param.name; });

TEST(TuneReport, WritesTheFileOrSaysWhyNot) {
  testsupport::TempDir dir;
  std::string error;
  ASSERT_TRUE(tune::WriteTuneReport(Document(), dir.File("report.html"), &error)) << error;
  // Two builds from equal documents must be the same text, so the report may hold nothing that
  // changes between calls, such as the time.
  EXPECT_EQ(testsupport::ReadTextFile(dir.File("report.html")), Report(Document()));
  // The writer has to fail on a folder that does not exist rather than make it, and to name the
  // path.
  EXPECT_FALSE(tune::WriteTuneReport(Document(), dir.path() + "/missing/report.html", &error));
  EXPECT_NE(error.find("cannot write " + dir.path() + "/missing/report.html"), std::string::npos)
      << error;
}

}  // namespace
