/*
 * Builds one HTML page from a finished replay's records, decisions and summary, with an SVG
 * timeline at its centre. ReportHtml appends the sections in page order, and the helpers return
 * pieces of markup as strings and keep no state between calls. Timeline computes a single Scales
 * from the data and hands it to the drawing helpers, so their marks line up on the same frame and
 * value. Records and decisions are matched by position, so the decision marks are drawn only when
 * both lists have the same length; otherwise the page falls back on the confidences in the
 * records. In the SVG, the order of the appends is also the paint order.
 */
#include "Report.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>

#include "HtmlPage.h"
#include "ReportDetail.h"
#include "rules/AssessorRules.h"

namespace replay {

namespace {

// Timeline geometry (SVG user units).
constexpr double kWidth = 1200.0;
// The plot is 944 units wide and 260 high. The 200 units to the right of it hold the threshold
// labels and the legend, and the 34 above it hold the row of best-moment labels.
constexpr double kPlotLeft = 56.0;
constexpr double kPlotRight = 1000.0;
constexpr double kPlotTop = 34.0;
constexpr double kPlotBottom = 294.0;
// The strips hang from here at offsets 0, 18, 36, 54 and 72. The last one, the labels, ends at 308
// + 72 + 12 = 392, which leaves room for the frame numbers at 430. A further strip has to fit in
// between, or kHeight has to grow.
constexpr double kStripTop = 308.0;
constexpr double kHeight = 436.0;

// Indexed by category, and read for 0 to 5 by both CategoryLines and Legend. The red of category 0
// is also written out as a literal for the BMThreshold line and the engine dots, so a change here
// has to be made there too.
const char* const kCategoryColours[6] = {"#d62728", "#1f77b4", "#2ca02c",
                                         "#9467bd", "#ff7f0e", "#8c564b"};

std::string Escape(const std::string& text) { return HtmlEscape(text); }

std::string Num(double value, int decimals = 1) { return FixedNumber(value, decimals); }

// Six significant digits hide the noise of widening a float: 0.35f prints as 0.35, not
// 0.349999994. The longest result, such as -1.17549e-38, fits well within the 32 bytes.
std::string Float(float value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.6g", static_cast<double>(value));
  return text;
}

std::string Score(float value) { return Num(static_cast<double>(value), 6); }

// The name is escaped but the value goes in as it stands, because callers pass markup such as line
// breaks and code tags in it. A caller with free text has to escape it first.
std::string Row(const std::string& name, const std::string& value) {
  return "<tr><th>" + Escape(name) + "</th><td>" + value + "</td></tr>\n";
}

// Axis scales.
struct Scales {
  // At least 1, which TimelineScales sees to even for an empty replay; FrameWidth divides by it.
  double frames = 1.0;  // frame indices span 0 .. frames - 1
  double low = 0.0;     // the confidence at the bottom of the plot
  // Has to stay above low, since Y divides by their difference. TimelineScales gives a high of at
  // least 1.05 and a low of at most 0.
  double high = 1.05;
  // The first frame lies on the left edge and the last on the right: with 11 frames, index 5 gives
  // 56 + 944 * 0.5 = 528. A single frame has no span to divide by and is put in the middle, also
  // at 528.
  double X(double index) const {
    return kPlotLeft + (kPlotRight - kPlotLeft) * (frames > 1.0 ? index / (frames - 1.0) : 0.5);
  }
  // SVG's y grows downwards, so a higher value has to give a smaller y. With low 0 and high 1.05,
  // a value of 0 lies at 294 and a value of 1 at about 46.4. Nothing is clamped: a value outside
  // low to high lands outside the box.
  double Y(double value) const {
    return kPlotBottom - (kPlotBottom - kPlotTop) * (value - low) / (high - low);
  }
  // The plot's width shared among the frames, 9.44 units for 100 of them. X spreads the same width
  // over frames - 1 gaps, so neighbours lie slightly further apart than this, about 9.54 units.
  double FrameWidth() const { return (kPlotRight - kPlotLeft) / frames; }
};

// Rounds a tenth of the span up to 1, 2, 5 or 10 times a power of ten, which gives about ten
// labels or fewer. For 750 frames raw is 75 and the magnitude 10; 50 is too small, so the step is
// 100. The max with 1 keeps the step at a whole frame or more for short clips.
double NiceStep(double span) {
  const double raw = span / 10.0;
  const double magnitude = std::pow(10.0, std::floor(std::log10(std::max(raw, 1.0))));
  for (const double step : {1.0, 2.0, 5.0, 10.0}) {
    if (step * magnitude >= raw) return step * magnitude;
  }
  // The loop's last factor already reaches raw in exact arithmetic; this return covers rounding in
  // log10 and pow.
  return 10.0 * magnitude;
}

// Whether the engine made the frame a best-moment candidate: category 0
// highest and above the engine's BMThreshold.
bool Candidate(const FrameRecord& r, float bmThreshold) {
  // A record without exactly six confidences has no scores to judge, and the reads of indices 0 to
  // 5 below rely on this test.
  if (r.confidences.size() != 6) return false;
  for (size_t k = 1; k < 6; ++k) {
    // A tie does not rule the frame out: with categories 0 and 1 both at 0.5 and a threshold of
    // 0.4, the frame is a candidate. The threshold itself has to be exceeded, not just met.
    if (r.confidences[k] > r.confidences[0]) return false;
  }
  return r.confidences[0] > bmThreshold;
}

// The index of the frame whose time stamp the best moment names: the last
// one up to the frame that published it.
int64_t MomentIndex(const std::vector<FrameRecord>& records, const BestMoment& m) {
  for (int64_t i = static_cast<int64_t>(m.publishedAtFrame); i >= 0; --i) {
    const uint64_t ts = records[static_cast<size_t>(i)].result.timeStamp;
    if (int64_t{rules::FrameNumber(ts)} == m.bmID) return i;
  }
  return -1;
}

// Draws the dashed line across the plot and puts its label 6 units to the right of it, lowered by
// 4 so that the text looks centred on the line. The id and the colour go in unescaped, so they
// have to be plain literals as they are in Thresholds.
std::string ThresholdLine(const Scales& s, double value, const std::string& label,
                          const char* colour, const std::string& id) {
  const std::string y = Num(s.Y(value));
  return "<g class=\"threshold\" id=\"" + id + "\"><line x1=\"" + Num(kPlotLeft) + "\" y1=\"" + y +
         "\" x2=\"" + Num(kPlotRight) + "\" y2=\"" + y + "\" stroke=\"" + colour +
         "\" stroke-dasharray=\"6 4\" stroke-width=\"1.2\"/><text x=\"" + Num(kPlotRight + 6) +
         "\" y=\"" + Num(s.Y(value) + 4) + "\" fill=\"" + colour + "\">" + Escape(label) +
         "</text></g>\n";
}

// Run starts (a candidate that begins a run) and breaks (a frame that ended
// one), each with what became of it.
std::string RunStrip(const Scales& s, const std::vector<FrameDecision>& decisions) {
  const double top = kStripTop + 54.0;
  std::string svg = "<text x=\"" + Num(kPlotLeft - 6) + "\" y=\"" + Num(top + 8) +
                    "\" text-anchor=\"end\" class=\"axis\">runs</text>\n";
  // The runFirstFrame of the frame before, with -1 standing for no run ahead of the first frame.
  int64_t runFirst = -1;
  for (size_t i = 0; i < decisions.size(); ++i) {
    const FrameDecision& d = decisions[i];
    const std::string x = Num(s.X(static_cast<double>(i)));
    if (d.runBreak) {
      // When a frame that is not a candidate ends a run and publishes from it, the published frame
      // is the news. In the other cases the decision's own reason is shown, and an empty reason
      // adds nothing to the tooltip.
      const std::string what = d.published != -1 && !d.candidate
                                   ? "published frame " + std::to_string(d.published)
                                   : d.reason;
      svg += "<line class=\"run-break\" data-frame=\"" + std::to_string(i) + "\" x1=\"" + x +
             "\" y1=\"" + Num(top) + "\" x2=\"" + x + "\" y2=\"" + Num(top + 12) +
             "\" stroke=\"#c00\" stroke-width=\"2\"><title>" +
             Escape("frame " + std::to_string(i) + ": the run broke off" +
                    (what.empty() ? "" : "; " + what)) +
             "</title></line>\n";
    }
    // A start needs both a changed run and a run that names this very frame. If runFirstFrame
    // reads -1, 12, 12 and the second of these frames has number 12, that frame gets the mark and
    // the third does not, since its value is unchanged.
    if (d.candidate && d.runFirstFrame != runFirst &&
        d.runFirstFrame == int64_t{rules::FrameNumber(d.result.timeStamp)}) {
      svg += "<path class=\"run-start\" data-frame=\"" + std::to_string(i) + "\" d=\"M " + x + " " +
             Num(top) + " l 6 6 l -6 6 z\" fill=\"#2a7\"><title>" +
             Escape("frame " + std::to_string(i) + ": a run starts") + "</title></path>\n";
    }
    // Set on frames that are not candidates too, so the comparison above is with the directly
    // preceding frame and not with the last candidate.
    runFirst = d.runFirstFrame;
  }
  return svg;
}

// The labelled frames: hits, misses and the false picks between them.
std::string LabelStrip(const Scales& s, const ReportData& data) {
  const double top = kStripTop + 72.0;
  std::string svg = "<text x=\"" + Num(kPlotLeft - 6) + "\" y=\"" + Num(top + 8) +
                    "\" text-anchor=\"end\" class=\"axis\">labels</text>\n";
  const std::vector<int64_t> picks = PickedFrames(data);
  // labelHit runs parallel to the labels and pickLabel to the picks. A pick's entry is the index
  // of the label it matched, or -1 when it matched none.
  const PickScore score = ScorePicks(data.labels, data.labelTolerance, picks);
  auto mark = [&](int64_t frame, const char* kind, const char* colour, const std::string& title) {
    svg += "<rect class=\"label " + std::string(kind) + "\" data-frame=\"" + std::to_string(frame) +
           "\" x=\"" + Num(s.X(static_cast<double>(frame)) - 3) + "\" y=\"" + Num(top) +
           "\" width=\"6\" height=\"12\" fill=\"" + colour + "\"><title>" + Escape(title) +
           "</title></rect>\n";
  };
  for (size_t l = 0; l < data.labels.size(); ++l) {
    const int64_t label = data.labels[l];
    std::string title = "label frame " + std::to_string(label);
    if (score.labelHit[l]) {
      // The score records the match from the pick's side, so the pick that hit this label has to
      // be searched for.
      for (size_t p = 0; p < picks.size(); ++p) {
        if (score.pickLabel[p] == static_cast<int32_t>(l)) {
          title += ": hit by the best moment at frame " + std::to_string(picks[p]);
        }
      }
      mark(label, "hit", "#2a7", title);
    } else {
      // The cast turns a negative label into a huge number, so this one comparison rejects
      // negative labels, labels past the end and the case of no trace. They still get a mark, just
      // without a reason.
      if (static_cast<size_t>(label) < data.decisions.size()) {
        const FrameDecision& d = data.decisions[static_cast<size_t>(label)];
        title += ": missed" + (d.reason.empty() ? std::string() : "; on that frame: " + d.reason);
      } else {
        title += ": missed";
      }
      mark(label, "miss", "#c00", title);
    }
  }
  for (size_t p = 0; p < picks.size(); ++p) {
    // A pick of -1 is a best moment whose frame was not found in the records. It has no position
    // on the axis and so gets no mark.
    if (score.pickLabel[p] != -1 || picks[p] < 0) continue;
    mark(picks[p], "false-pick", "#f80",
         "false pick: the best moment at frame " + std::to_string(picks[p]) + " matches no label");
  }
  return svg;
}

// The plot's scales: every frame across, and from the lowest confidence (0
// or below) to the highest weighted score or threshold (1 or above).
Scales TimelineScales(const ReportData& data) {
  const std::vector<FrameRecord>& records = data.records;
  const devicecheck::DeviceFiles& config = data.config;
  Scales s;
  // An empty replay still counts as one frame, which keeps FrameWidth from dividing by zero.
  s.frames = static_cast<double>(std::max<size_t>(records.size(), 1));
  float lowest = 0.0f;
  for (const FrameRecord& r : records) {
    for (const float c : r.confidences) lowest = std::min(lowest, c);
  }
  // Rounds down to a tenth and leaves at least 0.05 of room below the lowest value: -0.03 gives
  // floor(-0.8) / 10 = -0.1, and -0.07 gives floor(-1.2) / 10 = -0.2. Without negative confidences
  // the plot starts at 0.
  s.low = lowest < 0.0f ? std::floor(static_cast<double>(lowest) * 10.0 - 0.5) / 10.0 : 0.0;
  // Tuned weights lift weighted scores above 1.
  const std::vector<FrameDecision>& decisions = data.decisions;
  // Starting from 1 keeps the usual scale of 0 to 1.05 for clips with low scores, so their reports
  // can be compared by eye.
  double highest = 1.0;
  for (const FrameDecision& d : decisions) {
    if (d.candidate) highest = std::max(highest, static_cast<double>(d.weightedScore));
  }
  // The threshold counts only when its file was read. Taking it in keeps its line inside the plot
  // even if no weighted score comes near it.
  if (config.detectionRead) {
    highest = std::max(highest, static_cast<double>(config.detection.gaussConfThresh));
  }
  // Five per cent of headroom keeps the highest mark off the top edge: a weighted score of 1.4
  // makes the plot end at 1.47.
  s.high = highest * 1.05;
  return s;
}

// The plot's box and its two axes.
std::string Axes(const Scales& s) {
  std::string svg;
  svg += "<rect x=\"" + Num(kPlotLeft) + "\" y=\"" + Num(kPlotTop) + "\" width=\"" +
         Num(kPlotRight - kPlotLeft) + "\" height=\"" + Num(kPlotBottom - kPlotTop) +
         "\" fill=\"#fbfbfb\" stroke=\"#bbb\"/>\n";
  // The confidence axis.
  for (double v = std::ceil(s.low * 4.0) / 4.0; v <= s.high - 0.02; v += 0.25) {
    // Grid lines fall on quarters from the first one at or above low: a low of -0.3 starts at
    // ceil(-1.2) / 4 = -0.25. Quarters are exact in binary, so the repeated addition does not
    // drift. The 0.02 in the loop's bound leaves out a line that would touch the top edge.
    const std::string y = Num(s.Y(v));
    svg += "<line class=\"grid\" x1=\"" + Num(kPlotLeft) + "\" y1=\"" + y + "\" x2=\"" +
           Num(kPlotRight) + "\" y2=\"" + y + "\" stroke=\"#e4e4e4\"/><text x=\"" +
           Num(kPlotLeft - 6) + "\" y=\"" + Num(s.Y(v) + 4) +
           "\" text-anchor=\"end\" class=\"axis\">" + Num(v, 2) + "</text>\n";
  }
  // The frame axis.
  const double step = NiceStep(s.frames);
  for (double f = 0.0; f < s.frames; f += step) {
    // The tick sits at the bottom of the plot but its number is written at kHeight - 6, beneath
    // the strips, so that one row of numbers serves both.
    const std::string x = Num(s.X(f));
    svg += "<line x1=\"" + x + "\" y1=\"" + Num(kPlotBottom) + "\" x2=\"" + x + "\" y2=\"" +
           Num(kPlotBottom + 4) + "\" stroke=\"#888\"/><text x=\"" + x + "\" y=\"" +
           Num(kHeight - 6) + "\" text-anchor=\"middle\" class=\"axis\">" + Num(f, 0) + "</text>\n";
  }
  return svg;
}

// The thresholds of the configuration.
std::string Thresholds(const Scales& s, const devicecheck::DeviceFiles& config) {
  std::string svg;
  // An engine configuration that was not read contributes no lines, as its fields then hold
  // nothing taken from a file. The detection configuration is tested on its own, so either may be
  // missing without the other.
  if (config.engineRead) {
    svg +=
        ThresholdLine(s, config.engine.bmThreshold,
                      "BMThreshold " + Float(config.engine.bmThreshold), "#d62728", "threshold-bm");
    svg += ThresholdLine(s, config.engine.catoThreshold,
                         "CatoThreshold " + Float(config.engine.catoThreshold), "#555",
                         "threshold-cato");
  }
  if (config.detectionRead) {
    // Compared with the weighted scores (the diamonds), not the confidences.
    svg +=
        ThresholdLine(s, config.detection.gaussConfThresh,
                      "gaussConfThresh " + Float(config.detection.gaussConfThresh) + " (weighted)",
                      "#8a6d00", "threshold-gauss");
  }
  return svg;
}

// The six categories, category 0 (the best moment) on top. A line breaks
// where a stride frame passed without the window being scored.
std::string CategoryLines(const Scales& s, const ReportData& data) {
  const std::vector<FrameRecord>& records = data.records;
  const devicecheck::DeviceFiles& config = data.config;
  std::string svg;
  // The distance in time stamps expected between two scored frames. Without a usable windowStride
  // it is 1, so the lines then break at each gap in the scored frames.
  const int64_t stride =
      config.detectionRead && config.detection.windowStride > 0 ? config.detection.windowStride : 1;
  for (int k = 5; k >= 0; --k) {
    std::string points;
    int64_t lastTs = 0;
    // Ends the polyline gathered so far and lets the next point begin a new one. It does nothing
    // when there are no points, so calling it after the loop is fine even if no frame was scored.
    auto flush = [&]() {
      if (points.empty()) return;
      svg += "<polyline class=\"category\" data-category=\"" + std::to_string(k) +
             "\" fill=\"none\" stroke=\"" + kCategoryColours[k] + "\" stroke-width=\"" +
             (k == 0 ? "2.4" : "1.2") + "\" stroke-opacity=\"" + (k == 0 ? "1" : "0.75") +
             "\" points=\"" + points + "\"/>\n";
      points.clear();
    };
    for (const FrameRecord& r : records) {
      if (r.confidences.size() != 6) continue;
      const int64_t ts = static_cast<int64_t>(r.result.timeStamp);
      // With a stride of 4, time stamps 8 and 12 are joined, while 12 and 20 are not, because 8 is
      // more than 4. A time stamp that runs backwards also breaks the line; joining across it
      // would suggest a continuity that the input does not have.
      if (!points.empty() && (ts - lastTs > stride || ts < lastTs)) flush();
      lastTs = ts;
      points += Num(s.X(static_cast<double>(r.index))) + "," +
                Num(s.Y(static_cast<double>(r.confidences[static_cast<size_t>(k)]))) + " ";
    }
    flush();
  }
  return svg;
}

// Engine frames on the category-0 line: filled when a candidate.
std::string EngineFrames(const Scales& s, const ReportData& data, bool traced) {
  const std::vector<FrameRecord>& records = data.records;
  const std::vector<FrameDecision>& decisions = data.decisions;
  const devicecheck::DeviceFiles& config = data.config;
  std::string svg;
  // Without the engine's configuration the threshold falls back to 0. This matters only to
  // Candidate, that is without a trace: a frame then counts when category 0 is highest and above
  // 0.
  const float bmThreshold = config.engineRead ? config.engine.bmThreshold : 0.0f;
  for (const FrameRecord& r : records) {
    if (r.confidences.size() != 6) continue;
    // The index is valid because traced means that there is one decision for each record. With a
    // trace its own verdict is used; the null pointer selects the estimate from the confidences,
    // and the trace's parts of the tooltip are left out.
    const FrameDecision* d = traced ? &decisions[r.index] : nullptr;
    const bool candidate = d != nullptr ? d->candidate : Candidate(r, bmThreshold);
    std::string title = "frame " + std::to_string(r.index) + " (ts " +
                        std::to_string(r.result.timeStamp) + ")" +
                        (candidate ? ", a candidate" : "") + ": confidences";
    for (const float c : r.confidences) title += " " + Num(static_cast<double>(c), 3);
    if (d != nullptr && d->candidate) {
      title += "; weight " + Float(d->weight) + ", weighted score " + Float(d->weightedScore);
    }
    if (d != nullptr && d->published != -1)
      title += "; published frame " + std::to_string(d->published);
    if (d != nullptr && !d->reason.empty()) title += "; " + d->reason;
    svg += "<circle class=\"engine-frame" + std::string(candidate ? " candidate" : "") +
           "\" cx=\"" + Num(s.X(static_cast<double>(r.index))) + "\" cy=\"" +
           Num(s.Y(static_cast<double>(r.confidences[0]))) + "\" r=\"" +
           (candidate ? "3.6" : "2.4") + "\" fill=\"" + (candidate ? "#d62728" : "#fff") +
           "\" stroke=\"#d62728\"><title>" + Escape(title) + "</title></circle>\n";
  }
  return svg;
}

// Each candidate's weighted score, the value gaussConfThresh is held to.
std::string WeightedScores(const Scales& s, const std::vector<FrameDecision>& decisions,
                           bool traced) {
  std::string svg;
  for (const FrameDecision& d : decisions) {
    if (!traced || !d.candidate) continue;
    // The frame index is worked out from the element's address, so d has to stay a reference into
    // the vector. Iterating over copies would make the subtraction meaningless.
    const size_t index = static_cast<size_t>(&d - decisions.data());
    const double x = s.X(static_cast<double>(index));
    const double y = s.Y(static_cast<double>(d.weightedScore));
    // Starts at the top corner, 4.5 units above the score, so the diamond is centred on it and 9
    // units across.
    svg += "<path class=\"weighted-score\" d=\"M " + Num(x) + " " + Num(y - 4.5) +
           " l 4.5 4.5 l -4.5 4.5 l -4.5 -4.5 z\" fill=\"#8a6d00\"><title>" +
           Escape("frame " + std::to_string(index) + ": weighted score " + Float(d.weightedScore) +
                  " (weight " + Float(d.weight) + ")" + (d.reason.empty() ? "" : "; " + d.reason)) +
           "</title></path>\n";
  }
  return svg;
}

// The published best moments; a label that would overlap the one before
// is left to the marker's tooltip.
std::string MomentMarkers(const Scales& s, const ReportData& data) {
  const std::vector<FrameRecord>& records = data.records;
  std::string svg;
  int number = 0;
  // Far enough to the left that the first moment gets its label wherever it lies.
  double lastLabelX = -1e9;
  for (const ReportMoment& moment : data.moments) {
    ++number;
    const BestMoment& m = moment.moment;
    const int64_t index = MomentIndex(records, m);
    // A moment whose frame is not found is drawn at the position of index 0. Its title still gives
    // the frame number and score that were published.
    const double x = s.X(static_cast<double>(index >= 0 ? index : 0));
    const double published = s.X(static_cast<double>(m.publishedAtFrame));
    const double y = s.Y(static_cast<double>(m.bmScore));
    const std::string label = std::to_string(m.bmID) + ": " + Num(m.bmScore, 3);
    // The number counts data.moments from 1, just as Moments does, so marker-3 on the timeline and
    // the figure moment-3 show the same best moment. A change of order or a filter in one of them
    // has to be made in the other.
    svg += "<g class=\"best-moment\" id=\"marker-" + std::to_string(number) + "\" data-frame=\"" +
           std::to_string(m.bmID) + "\"><title>" +
           Escape("best moment " + std::to_string(number) + ": frame " + std::to_string(m.bmID) +
                  ", score " + Score(m.bmScore) + ", published at frame " +
                  std::to_string(m.publishedAtFrame)) +
           "</title>";
    svg += "<line x1=\"" + Num(x) + "\" y1=\"" + Num(kPlotTop) + "\" x2=\"" + Num(x) + "\" y2=\"" +
           Num(kPlotBottom) + "\" stroke=\"#111\" stroke-width=\"1\" stroke-dasharray=\"2 2\"/>";
    svg += "<line x1=\"" + Num(x) + "\" y1=\"" + Num(kPlotTop + 3) + "\" x2=\"" + Num(published) +
           "\" y2=\"" + Num(kPlotTop + 3) + "\" stroke=\"#111\" stroke-width=\"2\"/>";
    svg += "<circle cx=\"" + Num(published) + "\" cy=\"" + Num(kPlotTop + 3) +
           "\" r=\"2.5\" fill=\"#111\"/>";
    // The triangle points down at the score, with its tip 9 units above it so that the dot beneath
    // stays visible.
    svg += "<path d=\"M " + Num(x) + " " + Num(y - 9) + " l 6 -10 l -12 0 z\" fill=\"#111\"/>";
    // One row above the plot, each label (about 70 units wide) at least 90
    // units from the one before.
    if (x - lastLabelX >= 90.0) {
      svg += "<text x=\"" + Num(x) + "\" y=\"" + Num(kPlotTop - 8) +
             "\" text-anchor=\"middle\" class=\"marker-label\">" + Escape(label) + "</text>";
      // Moves on only when a label was written, so the distance is measured between visible
      // labels. Moments at x 100, 150 and 200 give labels at 100 and 200: the second is 50 away,
      // the third 100.
      lastLabelX = x;
    }
    svg += "</g>\n";
  }
  return svg;
}

// The strips under the plot, named (sampled frames, the subject and its
// rotation, failed frames), the trace's runs and the labels, and the
// sampled and failed frames in frame order.
std::string FrameStrips(const Scales& s, const ReportData& data, bool traced) {
  const std::vector<FrameRecord>& records = data.records;
  const std::vector<FrameDecision>& decisions = data.decisions;
  std::string svg;
  const double frameWidth = s.FrameWidth();
  svg += "<text x=\"" + Num(kPlotLeft - 6) + "\" y=\"" + Num(kStripTop + 8) +
         "\" text-anchor=\"end\" class=\"axis\">sampled</text>\n";
  svg += "<text x=\"" + Num(kPlotLeft - 6) + "\" y=\"" + Num(kStripTop + 26) +
         "\" text-anchor=\"end\" class=\"axis\">subject</text>\n";
  svg += "<text x=\"" + Num(kPlotLeft - 6) + "\" y=\"" + Num(kStripTop + 44) +
         "\" text-anchor=\"end\" class=\"axis\">failed</text>\n";
  // The runs come from the trace alone, so without one their row is left out together with its
  // name. The rows below keep their fixed offsets and do not move up.
  if (traced) svg += RunStrip(s, decisions);
  if (data.haveLabels) svg += LabelStrip(s, data);
  // Sampled frames closer than three units merge into one bar, which keeps
  // a long clip's strip readable.
  const bool sampleBars = frameWidth < 3.0;
  // The first index not yet covered by a bar. It stops the sampled frames inside a merged bar from
  // starting bars of their own.
  size_t sampledUpTo = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const FrameRecord& r = records[i];
    const double x = s.X(static_cast<double>(r.index));
    if (r.result.isSampleFrame != 0 && !sampleBars) {
      svg += "<line class=\"sample-frame\" x1=\"" + Num(x) + "\" y1=\"" + Num(kStripTop) +
             "\" x2=\"" + Num(x) + "\" y2=\"" + Num(kStripTop + 10) +
             "\" stroke=\"#444\" stroke-width=\"1\"/>\n";
    }
    if (r.result.isSampleFrame != 0 && sampleBars && i >= sampledUpTo) {
      // The bar runs on while the next sampled frame is less than three
      // units on.
      size_t last = i;
      for (size_t next = i + 1; next < records.size(); ++next) {
        if (records[next].result.isSampleFrame == 0) continue;
        // The distance is taken from the last sampled frame merged, not from the bar's start, so a
        // bar can grow to any length. In a clip of 944 frames, which lie about one unit apart,
        // sampling every second frame gives one long bar, and sampling every fourth gives separate
        // ones.
        if (s.X(static_cast<double>(next)) - s.X(static_cast<double>(last)) >= 3.0) break;
        last = next;
      }
      sampledUpTo = last + 1;
      const double x1 = s.X(static_cast<double>(last));
      // Half a unit on either side gives a lone sampled frame a bar one unit wide; without it the
      // width would be 0 and nothing would show.
      svg += "<rect class=\"sample-run\" x=\"" + Num(x - 0.5) + "\" y=\"" + Num(kStripTop) +
             "\" width=\"" + Num(x1 - x + 1.0) +
             "\" height=\"10\" fill=\"#777\" fill-opacity=\"0.6\"><title>sampled frames from " +
             std::to_string(i) + " to " + std::to_string(last) + "</title></rect>\n";
    }
    if (r.result.rc != 0) {
      svg += "<line class=\"failed-frame\" x1=\"" + Num(x) + "\" y1=\"" + Num(kStripTop + 36) +
             "\" x2=\"" + Num(x) + "\" y2=\"" + Num(kStripTop + 46) +
             "\" stroke=\"#c00\" stroke-width=\"2\"><title>frame " + std::to_string(r.index) +
             ": " + ResultName(r.result.rc) + "</title></line>\n";
    }
  }
  return svg;
}

// Runs of frames with the same subject state and rotation.
std::string SubjectStrip(const Scales& s, const std::vector<FrameRecord>& records) {
  const double frameWidth = s.FrameWidth();
  std::string svg;
  size_t start = 0;
  while (start < records.size()) {
    size_t end = start;
    // Frames are compared with the run's first one on both fields, so a stretch without a subject
    // also splits where the stored rotation changes, although both parts get the same grey.
    while (end + 1 < records.size() && records[end + 1].hasSubject == records[start].hasSubject &&
           records[end + 1].rotation == records[start].rotation) {
      ++end;
    }
    const FrameRecord& r = records[start];
    // The subject is tested first because the rotation is shown only for frames that have one. The
    // last colour takes 270 and whatever else is neither 0, 90 nor 180.
    const char* fill = !r.hasSubject       ? "#e2e2e2"
                       : r.rotation == 0   ? "#cde8cd"
                       : r.rotation == 90  ? "#f7d9a8"
                       : r.rotation == 180 ? "#f3b9b9"
                                           : "#c8d5f2";
    // Reaching out half a frame on both sides gives a run of one frame a visible width. A clip of
    // a single frame gets 528 - 472 = 56 to 528 + 472 = 1000, the full width of the plot.
    const double x0 = s.X(static_cast<double>(start)) - frameWidth / 2.0;
    const double x1 = s.X(static_cast<double>(end)) + frameWidth / 2.0;
    const std::string text =
        r.hasSubject ? "rotation " + std::to_string(r.rotation) : std::string("no subject");
    svg += "<rect class=\"subject-run\" x=\"" + Num(x0) + "\" y=\"" + Num(kStripTop + 18) +
           "\" width=\"" + Num(x1 - x0) + "\" height=\"12\" fill=\"" + fill + "\"><title>frames " +
           std::to_string(start) + "-" + std::to_string(end) + ": " + text + "</title></rect>\n";
    // Narrower runs leave out the text, which would spill into their neighbours; the title still
    // gives it on hover.
    if (x1 - x0 > 70.0) {
      svg += "<text x=\"" + Num((x0 + x1) / 2.0) + "\" y=\"" + Num(kStripTop + 28) +
             "\" text-anchor=\"middle\" class=\"strip-label\">" + text + "</text>\n";
    }
    start = end + 1;
  }
  return svg;
}

// The legend: the categories' colours.
std::string Legend() {
  std::string svg;
  for (int k = 0; k < 6; ++k) {
    // The six rows lie at 184 to 264, in the margin to the right of the plot that the threshold
    // labels also use. A change of the offset can make the two collide.
    const double y = kPlotTop + 150.0 + 16.0 * k;
    svg += "<line x1=\"" + Num(kPlotRight + 8) + "\" y1=\"" + Num(y) + "\" x2=\"" +
           Num(kPlotRight + 30) + "\" y2=\"" + Num(y) + "\" stroke=\"" + kCategoryColours[k] +
           "\" stroke-width=\"" + (k == 0 ? "2.4" : "1.4") + "\"/><text x=\"" +
           Num(kPlotRight + 36) + "\" y=\"" + Num(y + 4) + "\">category " + std::to_string(k) +
           (k == 0 ? " (best moment)" : "") + "</text>\n";
  }
  return svg;
}

std::string Timeline(const ReportData& data) {
  const Scales s = TimelineScales(data);
  // Later code indexes decisions by a record's index on the strength of this test. A missing
  // trace, or one of another length, is treated as none at all.
  const bool traced = data.decisions.size() == data.records.size();
  std::string svg = "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                    Num(kWidth, 0) + " " + Num(kHeight, 0) +
                    "\" role=\"img\" aria-label=\"category confidences per engine frame\">\n";
  // The axes come first because they include the plot's filled background, which would cover
  // whatever was drawn before it.
  svg += Axes(s);
  svg += Thresholds(s, data.config);
  svg += CategoryLines(s, data);
  svg += EngineFrames(s, data, traced);
  svg += WeightedScores(s, data.decisions, traced);
  svg += MomentMarkers(s, data);
  svg += FrameStrips(s, data, traced);
  svg += SubjectStrip(s, data.records);
  // The detail view's window, placed by its script.
  if (traced) {
    // Starts with no width, so nothing shows until the script sets it. Ignoring pointer events
    // lets a click on the grey box reach the timeline, where it moves the window.
    svg += "<rect id=\"overview-window\" x=\"" + Num(kPlotLeft) + "\" y=\"" + Num(kPlotTop) +
           "\" width=\"0\" height=\"" + Num(kPlotBottom - kPlotTop) +
           "\" fill=\"#000\" fill-opacity=\"0.06\" stroke=\"#666\" pointer-events=\"none\"/>\n";
  }

  svg += Legend();
  svg += "</svg>\n";
  return svg;
}

std::string SummaryTable(const ReplaySummary& s) {
  std::string rows;
  rows += Row("library", Escape(s.library));
  // The size is added only when the width is known, that is above 0.
  rows += Row("input", Escape(s.input) + (s.width > 0 ? " (" + std::to_string(s.width) + " x " +
                                                            std::to_string(s.height) + ")"
                                                      : std::string()));
  rows += Row("Init", Escape(ResultName(s.initRc)));
  rows += Row("frames", std::to_string(s.frames));
  rows += Row("engine frames", std::to_string(s.engineFrames));
  std::string failed = std::to_string(s.failedFrames);
  for (const auto& entry : s.failedByCode) {
    // The counts, the first frames and the first messages are separate maps under the same key.
    // The at() calls throw for a missing key, so whoever fills failedByCode has to fill the other
    // two for the same keys, with an empty string when there is no message.
    failed += "<br>" + Escape(entry.first) + ": " + std::to_string(entry.second) +
              " (first at frame " + std::to_string(s.firstFailureOf.at(entry.first)) + ")";
    const std::string& why = s.firstErrorOf.at(entry.first);
    if (!why.empty()) failed += "<br><code>" + Escape(why) + "</code>";
  }
  rows += Row("failed frames", failed);
  if (s.resets > 0) {
    rows += Row("resets",
                std::to_string(s.resets) + " (" + std::to_string(s.failedResets) + " failed)");
  }
  std::string moments = std::to_string(s.bestMoments.size());
  for (const BestMoment& m : s.bestMoments) {
    moments += "<br>frame " + std::to_string(m.bmID) + ", score " + Score(m.bmScore) +
               ", published at frame " + std::to_string(m.publishedAtFrame);
  }
  rows += Row("best moments published", moments);
  rows += Row("library time per engine frame",
              "median " + Num(s.engineTime.medianMs, 3) + " ms, 99th percentile " +
                  Num(s.engineTime.p99Ms, 3) + " ms (" + std::to_string(s.engineTime.frames) +
                  " frames)");
  rows += Row("library time per other frame", "median " + Num(s.otherTime.medianMs, 3) +
                                                  " ms, 99th percentile " +
                                                  Num(s.otherTime.p99Ms, 3) + " ms (" +
                                                  std::to_string(s.otherTime.frames) + " frames)");
  if (!s.stopped.empty()) rows += Row("stopped early", Escape(s.stopped));
  rows += Row("log", "<code>" + Escape(s.logPath) + "</code>");
  return "<table class=\"facts\" id=\"summary-table\">\n" + rows + "</table>\n";
}

std::string Verdict(const ReplaySummary& s) {
  // A replay that was not checked against expected best moments shows no verdict at all, rather
  // than a pass.
  if (!s.checked) return "";
  std::string expected;
  for (const int64_t id : s.expected) {
    expected += (expected.empty() ? "" : ", ") + std::to_string(id);
  }
  // The outcome rests on the mismatch list alone; the expected frames are merely printed.
  if (s.mismatches.empty()) {
    return "<p class=\"verdict ok\" id=\"verdict\">OK: the published best moments are the "
           "expected ones (frames " +
           expected + ")</p>\n";
  }
  std::string text =
      "<p class=\"verdict failed\" id=\"verdict\">FAILED: the published best "
      "moments are not the expected ones (frames " +
      expected + ")";
  for (const std::string& mismatch : s.mismatches) text += "<br>" + Escape(mismatch);
  return text + "</p>\n";
}

std::string Moments(const ReportData& data) {
  if (data.moments.empty()) {
    return "<p id=\"no-moments\">No best moment was published.</p>\n";
  }
  // The same fallback as in EngineFrames, so without a trace the candidates listed here are the
  // filled dots of the timeline.
  const float bmThreshold = data.config.engineRead ? data.config.engine.bmThreshold : 0.0f;
  std::string html = "<div class=\"moments\">\n";
  int number = 0;
  for (const ReportMoment& moment : data.moments) {
    ++number;
    const BestMoment& m = moment.moment;
    html += "<figure class=\"moment\" id=\"moment-" + std::to_string(number) + "\">\n";
    if (moment.haveFrame) {
      // The image goes into the src attribute as it is, so it has to be ready for use there. Once
      // the browser has loaded it, the onload handler leaves a data-decoded mark on the element,
      // which shows from within the page that the image could be displayed.
      html += "<img class=\"thumbnail\" src=\"" + moment.thumbnail + "\" width=\"" +
              std::to_string(moment.thumbnailWidth) + "\" height=\"" +
              std::to_string(moment.thumbnailHeight) + "\" alt=\"frame " + std::to_string(m.bmID) +
              " with the chosen box\" onload=\"this.dataset.decoded='yes'\">\n";
      // The crop is tested apart from the thumbnail, since a moment may have its frame but no
      // crop.
      if (!moment.crop.empty()) {
        html += "<img class=\"crop\" src=\"" + moment.crop + "\" width=\"" +
                std::to_string(moment.cropWidth) + "\" height=\"" +
                std::to_string(moment.cropHeight) +
                "\" alt=\"the chosen box, upright as the engine sees it\" "
                "onload=\"this.dataset.decoded='yes'\">\n";
      }
    } else if (data.noImages) {
      html += "<p class=\"missing\">(no thumbnail: the capture holds no images)</p>\n";
    } else {
      html +=
          "<p class=\"missing\">(the frame was no longer in the tool's window of recent "
          "frames)</p>\n";
    }
    html += "<figcaption><b>frame " + std::to_string(m.bmID) + "</b>, score " + Score(m.bmScore) +
            ", cls " + std::to_string(m.cls) + "<br>published at frame " +
            std::to_string(m.publishedAtFrame) + " (ts " + std::to_string(m.publishedAtTs) + ")";
    if (moment.haveFrame) {
      html += "<br>box [" + std::to_string(moment.box.left) + ", " +
              std::to_string(moment.box.top) + ", " + std::to_string(moment.box.right) + ", " +
              std::to_string(moment.box.bottom) + "], rotation " + std::to_string(moment.rotation);
    }
    // The candidates around it: why this frame was the one.
    const int64_t index = MomentIndex(data.records, m);
    std::string candidates;
    // Without a known index there is no place to centre the list on, and the line of candidates is
    // left out.
    if (index >= 0) {
      for (int64_t i = std::max<int64_t>(0, index - 12);
           i <= static_cast<int64_t>(m.publishedAtFrame); ++i) {
        // The range runs from 12 frames before the moment to the frame that published it: a moment
        // at index 30 published at 36 lists candidates from 18 to 36, and one at index 5 starts at
        // 0. Candidates after the chosen one are thus included.
        const FrameRecord& r = data.records[static_cast<size_t>(i)];
        if (!Candidate(r, bmThreshold)) continue;
        // Candidates are named by time stamp, not by index, and the chosen one is set in bold.
        candidates += (candidates.empty() ? "" : ", ") + std::string(i == index ? "<b>" : "") +
                      std::to_string(r.result.timeStamp) + " (" +
                      Num(static_cast<double>(r.confidences[0]), 3) + ")" +
                      (i == index ? "</b>" : "");
      }
    }
    if (!candidates.empty()) {
      html += "<br>candidates (category 0 highest, above BMThreshold): " + candidates;
    }
    html += "</figcaption>\n</figure>\n";
  }
  return html + "</div>\n";
}

// A picture of every label no best moment matched, with what the library
// made of the frame.
std::string MissedLabels(const ReportData& data) {
  if (data.missedLabels.empty()) return "<p id=\"no-misses\">Every label was hit.</p>\n";
  std::string html = "<div class=\"moments\">\n";
  for (const ReportMoment& missed : data.missedLabels) {
    // For a missed label, publishedAtFrame carries the labelled frame itself; nothing was
    // published there.
    const int64_t frame = static_cast<int64_t>(missed.moment.publishedAtFrame);
    html += "<figure class=\"missed-label\" id=\"missed-" + std::to_string(frame) + "\">\n";
    if (missed.haveFrame) {
      html += "<img class=\"thumbnail\" src=\"" + missed.thumbnail + "\" width=\"" +
              std::to_string(missed.thumbnailWidth) + "\" height=\"" +
              std::to_string(missed.thumbnailHeight) + "\" alt=\"labelled frame " +
              std::to_string(frame) + "\" onload=\"this.dataset.decoded='yes'\">\n";
    }
    html += "<figcaption><b>label frame " + std::to_string(frame) + "</b>: missed";
    // Without a trace, or for a label beyond its end, the caption stops at "missed".
    if (static_cast<size_t>(frame) < data.decisions.size()) {
      const FrameDecision& d = data.decisions[static_cast<size_t>(frame)];
      html += d.engineRan ? "; the engine ran" : "; the engine did not run";
      // conf is read only when haveConf says that it was filled; a frame may have a decision but
      // no scores.
      if (d.haveConf) html += ", category 0 scored " + Float(d.conf[0]);
      if (!d.reason.empty()) html += "<br>" + Escape(d.reason);
    }
    html += "</figcaption>\n</figure>\n";
  }
  return html + "</div>\n";
}

std::string ConfigTables(const ReportData& data) {
  const devicecheck::DeviceFiles& c = data.config;
  std::string html;
  html += "<h3>Detection configuration</h3>\n";
  // A refused file is reported in words, as a table of values that were not read would mislead.
  if (!c.detectionRead) {
    html += "<p>Not read: the library's reader refused it (see the log).</p>\n";
  } else {
    const auto& d = c.detection;
    std::string weights;
    for (const float w : d.gaussWeightMap) weights += (weights.empty() ? "" : ", ") + Float(w);
    std::string rows;
    // The path is a literal in this table and is not taken from the configuration read, so it has
    // to be changed by hand if the location changes. The same goes for the engine's file below.
    rows += Row("file",
                "<code>/odm/etc/camera/semanticEngine/qxactionassessment/"
                "default_config.xml</code>" +
                    std::string(c.detectionEncrypted ? " (encrypted)" : " (plain)"));
    rows += Row("windowStride", std::to_string(d.windowStride));
    rows += Row("windowSize", std::to_string(d.windowSize));
    rows += Row("MarginRatio", Float(d.MarginRatio));
    rows += Row("gaussWeightLen", std::to_string(d.gaussWeightLen));
    rows += Row("gaussWeightMap", weights);
    rows += Row("gaussConfThresh", Float(d.gaussConfThresh));
    html += "<table class=\"facts\" id=\"detection-config\">\n" + rows + "</table>\n";
  }
  html += "<h3>Engine configuration</h3>\n";
  if (!c.engineRead) {
    html += "<p>Not read: the library's reader refused it (see the log).</p>\n";
  } else {
    const auto& e = c.engine;
    std::string rows;
    rows += Row("file",
                "<code>/odm/etc/camera/semanticEngine/qxactionassessment/"
                "action_assessment_config.xml</code>" +
                    std::string(c.engineEncrypted ? " (encrypted)" : " (plain)"));
    // Path and name are joined as they stand, with no separator added.
    rows += Row("model", "<code>" + Escape(std::string(e.modelPath) + e.modelName) + "</code>");
    rows += Row("text features", "<code>" + Escape(e.textFeatPath) + "</code>");
    // Writes one line per tensor and expects four shape entries in each. An empty list gives an
    // empty cell.
    auto tensors = [&](const std::vector<QXActAssessAlgo::TensorInfo>& infos) {
      std::string text;
      for (const auto& t : infos) {
        text += (text.empty() ? "" : "<br>") + Escape(t.name) + ": shape " +
                std::to_string(t.shape[0]) + "," + std::to_string(t.shape[1]) + "," +
                std::to_string(t.shape[2]) + "," + std::to_string(t.shape[3]) + ", min " +
                Float(t.min) + ", max " + Float(t.max) + ", offset " + Float(t.offset) +
                ", scale " + Float(t.scale);
      }
      return text;
    };
    rows += Row("input tensors", tensors(e.inputInfos));
    rows += Row("output tensors", tensors(e.outputInfos));
    rows += Row("data types (input, output), runtime", std::to_string(e.inputDataType) + ", " +
                                                           std::to_string(e.outputDataType) + ", " +
                                                           std::to_string(e.runtime));
    rows += Row("Mean", Float(e.mean[0]) + ", " + Float(e.mean[1]) + ", " + Float(e.mean[2]));
    rows += Row("Std", Float(e.std[0]) + ", " + Float(e.std[1]) + ", " + Float(e.std[2]));
    rows += Row("windowStride (kept only)", std::to_string(e.windowStride));
    rows += Row("windowSize", std::to_string(e.windowSize));
    rows += Row("MaxBit", std::to_string(e.maxBit));
    rows += Row("ImgRange", Float(e.imgRange));
    rows += Row("CatoThreshold", Float(e.catoThreshold));
    rows += Row("BMThreshold", Float(e.bmThreshold));
    rows += Row("DumpOn, LogOn", std::to_string(e.dumpOn) + ", " + std::to_string(e.logOn));
    html += "<table class=\"facts\" id=\"engine-config\">\n" + rows + "</table>\n";
  }
  html += "<h3>Device</h3>\n<table class=\"facts\">\n";
  html += Row("sysroot", "<code>" + Escape(data.sysroot) + "</code>");
  std::string properties;
  for (const std::string& p : data.properties) {
    // Row does not escape its value, so the properties are escaped one by one here, before the
    // tags and line breaks are added around them.
    properties +=
        (properties.empty() ? "" : "<br>") + std::string("<code>") + Escape(p) + "</code>";
  }
  html += Row("properties", properties.empty() ? "(none)" : properties);
  html += "</table>\n";
  return html;
}

// The timeline and the best-moment figures, on top of the shared page style.
const char kStyle[] =
    "#timeline{width:100%;height:auto;font-size:11px}#timeline .axis{fill:#555}"
    "#timeline .marker-label{font-weight:700;font-size:12px}#timeline .strip-label{fill:#333;"
    "font-size:10px}"
    ".moments{display:flex;flex-wrap:wrap;gap:18px}.moment{margin:0;border:1px solid #ddd;"
    "border-radius:4px;padding:8px;max-width:560px}.moment img{vertical-align:top;"
    "margin-right:6px;border:1px solid #ccc}.moment figcaption{font-size:13px;margin-top:6px}"
    "#detail{width:100%;height:auto;font-size:11px;cursor:grab;user-select:none}"
    "#detail .axis{fill:#555}#detail .marker-label{font-weight:700;font-size:12px}"
    "#detail-controls{margin:6px 0}#detail-start{width:40%;vertical-align:middle}"
    "#timeline{cursor:pointer}"
    ".missed-label{margin:0;border:1px solid #e0b4b4;border-radius:4px;padding:8px;"
    "max-width:400px}.missed-label figcaption{font-size:13px;margin-top:6px}";

}  // namespace

// Gives the picks in the order of the summary's best moments. A moment whose publishing frame lies
// outside the records is dropped, which also keeps MomentIndex within bounds. One whose own frame
// is not found stays in the list as -1, so a caller that draws or indexes has to test for it.
std::vector<int64_t> PickedFrames(const ReportData& data) {
  std::vector<int64_t> picks;
  for (const BestMoment& m : data.summary.bestMoments) {
    if (m.publishedAtFrame < data.records.size()) picks.push_back(MomentIndex(data.records, m));
  }
  return picks;
}

std::string ReportHtml(const ReportData& data) {
  const ReplaySummary& s = data.summary;
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<title>qxaa-replay report: " + Escape(s.input) + "</title>\n";
  // The report's own rules follow the shared ones, so they win where both set the same property
  // with equal specificity.
  html += "<style>" + std::string(HtmlPageStyle()) + kStyle + "</style>\n</head>\n<body>\n";
  html += "<h1>Replay report</h1>\n<p>" + Escape(s.input) + "<br>" + Escape(s.library) + "</p>\n";
  html += Verdict(s);
  html += "<section id=\"timeline-section\">\n<h2>Timeline</h2>\n";
  html +=
      "<p>The six category confidences on every engine frame (by the frame's index in the "
      "input; a line breaks where a stride frame passed without them), the configuration's "
      "thresholds, the sampled frames, the subject and the rotation of each frame, and every "
      "published best moment with its score. Filled dots are candidates; the diamonds are "
      "their weighted scores, which gaussConfThresh is held to; the black bar runs from a best "
      "moment to the frame that published it. The runs strip marks run starts (green) and "
      "breaks (red). Hover a dot, diamond or mark for the library's reason.</p>\n";
  // An empty replay has nothing to trace, so the notice appears only when there are records
  // without decisions.
  if (data.decisions.empty() && !data.records.empty()) {
    html +=
        "<p class=\"missing\" id=\"no-trace\">No decision trace: the confidences come "
        "from the library's info log lines and the runs are not shown.</p>\n";
  }
  html += Timeline(data);
  // The detail view decides for itself whether there is something to show. An empty string leaves
  // out the heading too, so the page does not explain controls that are not there.
  const std::string detail = DetailView(data);
  if (!detail.empty()) {
    html +=
        "<h3>Detail</h3>\n<p>A window of the clip: zoom with the buttons or the wheel, move "
        "with the slider, by dragging, or by a click on the timeline above (the grey box "
        "there is the window).</p>\n" +
        detail;
  }
  html += "</section>\n<section id=\"best-moments\">\n<h2>Best moments</h2>\n";
  if (data.noImages) {
    html +=
        "<p class=\"missing\" id=\"no-thumbnails\">No thumbnails: the input is a device "
        "capture, which holds each frame's records and model output but no images.</p>\n";
  }
  html += Moments(data);
  if (data.haveLabels) {
    // Scored with the same arguments as in LabelStrip, so the counts in the text agree with the
    // marks on the timeline.
    const PickScore score = ScorePicks(data.labels, data.labelTolerance, PickedFrames(data));
    // The section before is closed by the text that opens the next one. As the labels are
    // optional, both this piece and the summary's start with the closing tag, and the page stays
    // balanced whether or not there are labels.
    html += "</section>\n<section id=\"labels\">\n<h2>Labels</h2>\n<p>" +
            std::to_string(score.hits) + " hits, " + std::to_string(score.misses) + " misses, " +
            std::to_string(score.falsePicks) + " false picks (within " +
            std::to_string(data.labelTolerance) + " frames of a label).</p>\n";
    html += MissedLabels(data);
  }
  html += "</section>\n<section id=\"summary\">\n<h2>Summary</h2>\n";
  html += SummaryTable(s);
  html += "</section>\n<section id=\"configuration\">\n<h2>Configuration in effect</h2>\n";
  html += ConfigTables(data);
  html += "</section>\n</body>\n</html>\n";
  return html;
}

}  // namespace replay
