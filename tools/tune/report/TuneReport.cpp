/*
 * Turns the JSON document of a tuning run into one HTML page with inline SVG charts. Values are
 * read through small checked accessors that carry the path of the value along and throw
 * DocumentError naming the place that is missing or of the wrong kind. Page reads the figures,
 * settings, search ranges and clips before it writes any markup, while folds and sweeps are
 * checked as they are drawn. TuneReportHtml is where exceptions stop and become an error text, and
 * WriteTuneReport writes a file only once the whole page has been built.
 */
#include "TuneReport.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "HtmlPage.h"
#include "PickScore.h"
#include "toolcommon/FileIO.h"

namespace tune {

namespace {

using nlohmann::json;

// A place in the document that is missing or of the wrong kind.
class DocumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reading the document with the path of each value, so that an error says
// where: "clips[2].after: no \"picks\"".
const json& At(const json& parent, const char* key, const std::string& where) {
  // An empty path stands for the document root, which has no name of its own, so the error says
  // "top level" instead of starting with a bare colon.
  const std::string place = where.empty() ? std::string("top level") : where;
  if (!parent.is_object()) throw DocumentError(place + ": not an object");
  const auto it = parent.find(key);
  if (it == parent.end()) throw DocumentError(place + ": no \"" + key + "\"");
  return *it;
}

// Gives null alike for a missing key, a JSON null and a parent that is no object, so a caller
// can't tell these apart. The pointer leads into the parent and is good only while the document
// lives unchanged.
const json* Optional(const json& parent, const char* key) {
  if (!parent.is_object()) return nullptr;
  const auto it = parent.find(key);
  return it == parent.end() || it->is_null() ? nullptr : &*it;
}

// Joins without a leading dot at the root: "" and "set" give "set", while "clips[2]" and "after"
// give "clips[2].after".
std::string Path(const std::string& where, const std::string& key) {
  return where.empty() ? key : where + "." + key;
}

// Counts from 0 as the document's arrays do, while the page numbers its folds, clips and sweeps
// from 1: an error at clips[2] concerns the figure with the id clip-3.
std::string Index(const std::string& where, size_t i) {
  return where + "[" + std::to_string(i) + "]";
}

// Takes whole numbers as well as fractions. Here `where` is the path of the value itself, not of
// its parent as in the helpers ending in At.
double Number(const json& value, const std::string& where) {
  if (!value.is_number()) throw DocumentError(where + ": not a number");
  return value.get<double>();
}

// Each step gets the path it reports on: At names the parent that lacks the key, Number the value
// of the wrong kind.
double NumberAt(const json& parent, const char* key, const std::string& where) {
  return Number(At(parent, key, where), Path(where, key));
}

// Goes by how the number is stored, not by its value: 3 passes, but 3.0 is a floating-point number
// in JSON and is refused.
int64_t IntegerAt(const json& parent, const char* key, const std::string& where) {
  const json& value = At(parent, key, where);
  if (!value.is_number_integer()) throw DocumentError(Path(where, key) + ": not an integer");
  return value.get<int64_t>();
}

// Returns the raw text. It still has to pass through Escape before it goes into the page.
std::string TextAt(const json& parent, const char* key, const std::string& where) {
  const json& value = At(parent, key, where);
  if (!value.is_string()) throw DocumentError(Path(where, key) + ": not a string");
  return value.get<std::string>();
}

// The reference leads into the document, so nothing is copied and the document must outlive its
// use.
const json& ArrayAt(const json& parent, const char* key, const std::string& where) {
  const json& value = At(parent, key, where);
  if (!value.is_array()) throw DocumentError(Path(where, key) + ": not an array");
  return value;
}

// Keeps the order of the list, because ClipTimeline later matches picks and labels to their scores
// by position. One bad element fails the whole list, and the error carries its index, as in
// "clips[0].labels[2]".
std::vector<int64_t> FramesAt(const json& parent, const char* key, const std::string& where) {
  const json& list = ArrayAt(parent, key, where);
  std::vector<int64_t> frames;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_number_integer()) {
      throw DocumentError(Index(Path(where, key), i) + ": not a frame number");
    }
    frames.push_back(list[i].get<int64_t>());
  }
  return frames;
}

// Number does the type check, so the path of every element is built beforehand, even when it turns
// out fine.
std::vector<double> NumbersAt(const json& parent, const char* key, const std::string& where) {
  const json& list = ArrayAt(parent, key, where);
  std::vector<double> numbers;
  for (size_t i = 0; i < list.size(); ++i) {
    numbers.push_back(Number(list[i], Index(Path(where, key), i)));
  }
  return numbers;
}

// Any text from the document has to go through this once on its way into markup, and only once, or
// an ampersand would show as its entity.
std::string Escape(const std::string& text) { return replay::HtmlEscape(text); }
std::string Num(double value, int decimals = 1) { return replay::FixedNumber(value, decimals); }

// A setting's value as the configuration files write it.
std::string Setting(double value) {
  // Six significant digits, a sign, a point and an exponent stay far below 32 characters.
  // 0.1234567 comes out as 0.123457 and 5.0 as 5.
  char text[32];
  std::snprintf(text, sizeof(text), "%.6g", value);
  return text;
}

// Escapes the name but puts the value in as markup, so the caller must have escaped any document
// text in it, as SearchText does with its keys.
std::string Row(const std::string& name, const std::string& value) {
  return "<tr><th>" + Escape(name) + "</th><td>" + value + "</td></tr>\n";
}

// ---- the summary ----------------------------------------------------------

// The figures of one scoring: before, after or held out.
struct Figures {
  // Stays false in a default-made Figures, which is how Page passes on a run without held-out
  // figures. The other fields mean nothing then.
  bool present = false;
  double f1 = 0.0;
  double precision = 0.0;
  double recall = 0.0;
  int64_t hits = 0;
  int64_t falsePicks = 0;
  int64_t misses = 0;
  double meanHitDistance = 0.0;
};

// Every figure is required, so one that is missing throws, and a Figures marked present is
// complete.
Figures ReadFigures(const json& figures, const std::string& where) {
  Figures f;
  f.present = true;
  f.f1 = NumberAt(figures, "f1", where);
  f.precision = NumberAt(figures, "precision", where);
  f.recall = NumberAt(figures, "recall", where);
  f.hits = IntegerAt(figures, "hits", where);
  f.falsePicks = IntegerAt(figures, "falsePicks", where);
  f.misses = IntegerAt(figures, "misses", where);
  f.meanHitDistance = NumberAt(figures, "meanHitDistance", where);
  return f;
}

// The columns are fixed: a run without held-out figures still gets the third one, filled with
// dashes, so the header fits either way.
std::string FiguresTable(const Figures& before, const Figures& after, const Figures& heldOut) {
  const Figures* columns[3] = {&before, &after, &heldOut};
  std::string html =
      "<table class=\"figures\" id=\"figures\">\n<tr><th></th><th>as given</th><th>tuned, all "
      "clips</th><th>held out</th></tr>\n";
  // Builds one table row by applying the given formatter to each column. The formatter isn't
  // called for absent figures, so their zeros can't be taken for real scores.
  auto row = [&](const char* name, auto value) {
    html += "<tr><th>" + std::string(name) + "</th>";
    for (const Figures* f : columns)
      html += "<td>" + (f->present ? value(*f) : "&mdash;") + "</td>";
    html += "</tr>\n";
  };
  row("F1", [](const Figures& f) { return "<b>" + Num(f.f1, 3) + "</b>"; });
  row("precision", [](const Figures& f) { return Num(f.precision, 3); });
  row("recall", [](const Figures& f) { return Num(f.recall, 3); });
  row("hits", [](const Figures& f) { return std::to_string(f.hits); });
  row("false picks", [](const Figures& f) { return std::to_string(f.falsePicks); });
  row("misses", [](const Figures& f) { return std::to_string(f.misses); });
  row("mean hit distance", [](const Figures& f) { return Num(f.meanHitDistance, 2) + " frames"; });
  return html + "</table>\n";
}

// One row per scalar setting and per element of a list setting, in the
// order of the configuration files, then any others.
struct SettingRow {
  // The name is raw text that SettingsTable escapes, while before and after already hold markup
  // from SettingText. Escaping those two again would garble them.
  std::string name;
  std::string before;
  std::string after;
  // True when the search ranges name this setting; otherwise the table marks the row as kept.
  bool searched = false;
};

// Returns text ready for the page, which is why strings are escaped here. A null, an object or a
// nested list has no cell form and throws.
std::string SettingText(const json& value, const std::string& where) {
  if (value.is_number()) return Setting(value.get<double>());
  if (value.is_string()) return Escape(value.get<std::string>());
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  throw DocumentError(where + ": not a number");
}

// Pairs the settings before and after by key and gives one row per value. A key of these rows
// found on one side only is an error rather than a blank cell, since the comparison would then
// mislead.
std::vector<SettingRow> SettingRows(const json& before, const json& after, const json& search) {
  const std::string beforeWhere = "before.settings";
  const std::string afterWhere = "after.settings";
  if (!before.is_object()) throw DocumentError(beforeWhere + ": not an object");
  if (!after.is_object()) throw DocumentError(afterWhere + ": not an object");
  // These keys fix the order of the first rows. Further keys of `before` follow in the order the
  // JSON object yields them, and the search in `keys` stops a listed one from appearing twice.
  std::vector<std::string> keys = {"CatoThreshold", "BMThreshold", "windowSize", "gaussConfThresh",
                                   "gaussWeightMap"};
  for (const auto& item : before.items()) {
    if (std::find(keys.begin(), keys.end(), item.key()) == keys.end()) keys.push_back(item.key());
  }
  std::vector<SettingRow> rows;
  for (const std::string& key : keys) {
    const bool inBefore = before.contains(key);
    const bool inAfter = after.contains(key);
    // A listed key that neither side has is simply left out, so the fixed list above doesn't make
    // any setting compulsory.
    if (!inBefore && !inAfter) continue;
    if (!inBefore) throw DocumentError(beforeWhere + ": no \"" + key + "\"");
    if (!inAfter) throw DocumentError(afterWhere + ": no \"" + key + "\"");
    const json& b = before.at(key);
    const json& a = after.at(key);
    // Looked up by the key of the whole setting, so all elements of a list share the mark. A
    // search value that is no object counts as naming nothing here; SearchText, which Page calls
    // next, rejects it.
    const bool searched = search.is_object() && search.contains(key);
    // One list is enough to take this branch, so that a list on one side against a single number
    // on the other is reported and not compared.
    if (b.is_array() || a.is_array()) {
      if (!b.is_array()) throw DocumentError(Path(beforeWhere, key) + ": not an array");
      if (!a.is_array()) throw DocumentError(Path(afterWhere, key) + ": not an array");
      // The longer list sets the number of rows and the shorter one leaves its cells blank. With 3
      // elements before and 4 after, row [3] has an empty first cell and shows as changed.
      const size_t count = std::max(b.size(), a.size());
      for (size_t i = 0; i < count; ++i) {
        SettingRow row;
        row.name = key + "[" + std::to_string(i) + "]";
        row.before = i < b.size() ? SettingText(b[i], Index(Path(beforeWhere, key), i)) : "";
        row.after = i < a.size() ? SettingText(a[i], Index(Path(afterWhere, key), i)) : "";
        row.searched = searched;
        rows.push_back(row);
      }
      continue;
    }
    SettingRow row;
    row.name = key;
    row.before = SettingText(b, Path(beforeWhere, key));
    row.after = SettingText(a, Path(afterWhere, key));
    row.searched = searched;
    rows.push_back(row);
  }
  return rows;
}

std::string SettingsTable(const std::vector<SettingRow>& rows) {
  std::string html =
      "<table class=\"settings\" id=\"settings\">\n<tr><th>setting</th><th>as given</th>"
      "<th>tuned</th></tr>\n";
  for (const SettingRow& row : rows) {
    // Compares the printed texts, not the numbers, so the highlight agrees with what the reader
    // sees: 0.5 and 0.5000001 both print as 0.5 and count as unchanged.
    const bool changed = row.before != row.after;
    // Only the name is escaped here; both value cells were made ready by SettingText.
    html += std::string("<tr class=\"setting") + (changed ? " changed" : "") + "\"><th>" +
            Escape(row.name) + (row.searched ? "" : " <span class=\"fixed\">(kept)</span>") +
            "</th><td>" + row.before + "</td><td>" + row.after + "</td></tr>\n";
  }
  return html + "</table>\n";
}

// Gives the ranges as one line of markup, each as its key followed by "low .. high", joined by
// commas.
std::string SearchText(const json& search) {
  if (!search.is_object()) throw DocumentError("search: not an object");
  std::string text;
  for (const auto& item : search.items()) {
    const std::vector<double> range = NumbersAt(search, item.key().c_str(), "search");
    // The length check must come before the two reads below, which index the vector without a
    // check of their own.
    if (range.size() != 2) throw DocumentError("search." + item.key() + ": not [low, high]");
    text += (text.empty() ? "" : ", ") + Escape(item.key()) + " " + Setting(range[0]) + " .. " +
            Setting(range[1]);
  }
  // An empty search object is valid and means that no setting had a range.
  return text.empty() ? "(nothing)" : text;
}

// ---- the clip timelines -----------------------------------------------------

constexpr double kTimelineWidth = 1200.0;
// Frames are drawn between x 80 and x 990 of a view 1200 wide. The left margin holds the row
// names, which end at x 70, and the right one the legend, whose marks centre on x 1056.
constexpr double kTimelineLeft = 80.0;
constexpr double kTimelineRight = 990.0;
constexpr double kRowHeight = 30.0;
// Leaves room above the first row, because the label lines and bands start 6 units higher than
// this.
constexpr double kTimelineTop = 14.0;

// Shared by the marks in the rows and in the legend, so that changing a colour here keeps the two
// in step.
const char kHitColour[] = "#2ca02c";
const char kFalseColour[] = "#d62728";
const char kMissColour[] = "#ff7f0e";

// The three counts are the document's own and go into the caption, while the marks in the timeline
// come from scoring `picks` afresh in ClipTimeline.
struct PickRow {
  std::string key;    // before, after, heldOut
  std::string label;  // as the timeline names it
  std::vector<int64_t> picks;
  // False just for a clip without held-out picks. ClipTimeline and ClipSection skip such a row.
  bool present = false;
  int64_t hits = 0;
  int64_t falsePicks = 0;
  int64_t misses = 0;
};

// `rows` holds before, after and held out in that order. The last one is there even when it has no
// picks to show, with `present` false.
struct Clip {
  std::string name;
  std::string input;
  int64_t frames = 0;
  std::vector<int64_t> labels;
  int64_t tolerance = 0;
  std::vector<PickRow> rows;
};

Clip ReadClip(const json& clip, const std::string& where) {
  Clip c;
  c.name = TextAt(clip, "name", where);
  c.input = TextAt(clip, "input", where);
  c.frames = IntegerAt(clip, "frames", where);
  // FrameX and the axis ticks count on at least one frame, so a clip without frames is refused
  // here.
  if (c.frames < 1) throw DocumentError(Path(where, "frames") + ": not a positive count");
  c.labels = FramesAt(clip, "labels", where);
  c.tolerance = IntegerAt(clip, "tolerance", where);
  const char* keys[3] = {"before", "after", "heldOut"};
  const char* labels[3] = {"before", "after", "held out"};
  for (int k = 0; k < 3; ++k) {
    PickRow row;
    row.key = keys[k];
    row.label = labels[k];
    // The first two rows are required and throw when missing. Only the third may be absent, for a
    // run that held no clip out.
    const json* picks = k < 2 ? &At(clip, keys[k], where) : Optional(clip, keys[k]);
    if (picks != nullptr) {
      const std::string rowWhere = Path(where, keys[k]);
      row.present = true;
      row.picks = FramesAt(*picks, "picks", rowWhere);
      row.hits = IntegerAt(*picks, "hits", rowWhere);
      row.falsePicks = IntegerAt(*picks, "falsePicks", rowWhere);
      row.misses = IntegerAt(*picks, "misses", rowWhere);
    }
    c.rows.push_back(row);
  }
  return c;
}

// Maps the first frame to x 80 and the last to x 990, so the divisor is one less than the frame
// count: of 92 frames, frame 10 lies at 80 + 910 * 10 / 91 = 180. A clip of one frame would divide
// by zero, so its span is taken as 1.
double FrameX(const Clip& clip, double frame) {
  const double span = static_cast<double>(clip.frames > 1 ? clip.frames - 1 : 1);
  return kTimelineLeft + (kTimelineRight - kTimelineLeft) * frame / span;
}

// `row` goes into the attribute unescaped, which holds as long as callers pass the fixed row keys
// or "legend". The title may contain anything, as it is escaped here.
std::string HitMark(double x, double y, const std::string& row, int64_t frame,
                    const std::string& title) {
  return "<circle class=\"pick hit\" data-row=\"" + row + "\" data-frame=\"" +
         std::to_string(frame) + "\" cx=\"" + Num(x) + "\" cy=\"" + Num(y) + "\" r=\"6\" fill=\"" +
         kHitColour + "\" stroke=\"#145214\"><title>" + Escape(title) + "</title></circle>\n";
}

// Draws a cross out of two separate strokes, 10 units wide and centred on the point. Its shape
// sets it apart from the round hit mark without relying on colour.
std::string FalseMark(double x, double y, const std::string& row, int64_t frame,
                      const std::string& title) {
  return "<path class=\"pick false-pick\" data-row=\"" + row + "\" data-frame=\"" +
         std::to_string(frame) + "\" d=\"M " + Num(x - 5) + " " + Num(y - 5) + " L " + Num(x + 5) +
         " " + Num(y + 5) + " M " + Num(x - 5) + " " + Num(y + 5) + " L " + Num(x + 5) + " " +
         Num(y - 5) + "\" stroke=\"" + kFalseColour +
         "\" stroke-width=\"3\" fill=\"none\"><title>" + Escape(title) + "</title></path>\n";
}

// A hollow dashed circle, placed at the frame of the label, since a miss has no pick of its own to
// mark.
std::string MissMark(double x, double y, const std::string& row, int64_t frame,
                     const std::string& title) {
  return "<circle class=\"miss\" data-row=\"" + row + "\" data-frame=\"" + std::to_string(frame) +
         "\" cx=\"" + Num(x) + "\" cy=\"" + Num(y) + "\" r=\"6\" fill=\"#fff\" stroke=\"" +
         kMissColour + "\" stroke-width=\"2.5\" stroke-dasharray=\"3 2\"><title>" + Escape(title) +
         "</title></circle>\n";
}

// Uses the same mark functions as the rows, so the legend can't drift from the drawing. Its marks
// therefore carry the same classes as real picks, and only data-row="legend" tells them apart when
// marks are counted or selected.
std::string Legend(double top) {
  const double x = kTimelineRight + 66.0;
  std::string svg = "<g class=\"legend\">\n";
  svg += HitMark(x, top + 6, "legend", 0, "a hit: a pick within the tolerance of a label");
  svg += "<text x=\"" + Num(x + 12) + "\" y=\"" + Num(top + 10) + "\">hit</text>\n";
  svg += FalseMark(x, top + 24, "legend", 0, "a false pick");
  svg += "<text x=\"" + Num(x + 12) + "\" y=\"" + Num(top + 28) + "\">false pick</text>\n";
  svg += MissMark(x, top + 42, "legend", 0, "a label no pick matched");
  svg += "<text x=\"" + Num(x + 12) + "\" y=\"" + Num(top + 46) + "\">missed label</text>\n";
  svg += "<rect x=\"" + Num(x - 6) + "\" y=\"" + Num(top + 56) +
         "\" width=\"12\" height=\"10\" fill=\"#dbe8f7\" stroke=\"#4a78b0\"/><text x=\"" +
         Num(x + 12) + "\" y=\"" + Num(top + 65) + "\">label &#177; tolerance</text>\n";
  return svg + "</g>\n";
}

// The clip's frames left to right; the labels as lines across every row,
// each within its tolerance band; one row of picks above the frame axis
// (before) and one or two below it (after, held out).
std::string ClipTimeline(const Clip& clip, size_t number) {
  // Points into clip.rows, which doesn't change while the drawing is made. ReadClip guarantees the
  // before and after rows, so there are at least two entries, and entry 0 is the one above the
  // axis.
  std::vector<const PickRow*> rows;
  for (const PickRow& row : clip.rows) {
    if (row.present) rows.push_back(&row);
  }
  // Row 0 (before) sits above the axis, the others below it.
  const double axisY = kTimelineTop + kRowHeight + 12.0;
  // Centre line of a row. The axis lies at 14 + 30 + 12 = 56, so row 0 is at 29, row 1 at 83 and
  // row 2 at 113.
  auto rowY = [&](size_t r) {
    return r == 0 ? kTimelineTop + kRowHeight / 2.0
                  : axisY + 12.0 + kRowHeight * (static_cast<double>(r) - 0.5);
  };
  // Relies on `rows` not being empty, as the subtraction is unsigned. Two rows end at 98 and three
  // at 128.
  const double bottom = rowY(rows.size() - 1) + kRowHeight / 2.0;
  // Adds a margin of 22 below the last row. The lower bound of 94 keeps room for the legend, which
  // reaches down to 76, however few rows there are.
  const double height = std::max(bottom + 22.0, kTimelineTop + 80.0);
  std::string svg = "<svg class=\"clip-timeline\" id=\"clip-timeline-" + std::to_string(number) +
                    "\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                    Num(kTimelineWidth, 0) + " " + Num(height, 0) +
                    "\" role=\"img\" aria-label=\"" + Escape("labels and picks of " + clip.name) +
                    "\">\n";

  // Labels with their tolerance bands.
  for (const int64_t label : clip.labels) {
    // SVG paints in document order, so the bands and label lines come first and the pick marks,
    // added further down, lie on top of them.
    const double x0 = FrameX(clip, static_cast<double>(label - clip.tolerance));
    const double x1 = FrameX(clip, static_cast<double>(label + clip.tolerance));
    // A tolerance of 0 gives a band without width, which would not show, so at least one unit is
    // drawn.
    svg += "<rect class=\"tolerance-band\" x=\"" + Num(x0) + "\" y=\"" + Num(kTimelineTop - 6) +
           "\" width=\"" + Num(std::max(x1 - x0, 1.0)) + "\" height=\"" +
           Num(bottom - kTimelineTop + 6) + "\" fill=\"#dbe8f7\"/>\n";
    const double x = FrameX(clip, static_cast<double>(label));
    svg += "<line class=\"label-mark\" data-frame=\"" + std::to_string(label) + "\" x1=\"" +
           Num(x) + "\" y1=\"" + Num(kTimelineTop - 6) + "\" x2=\"" + Num(x) + "\" y2=\"" +
           Num(bottom) + "\" stroke=\"#4a78b0\" stroke-width=\"1.5\"><title>" +
           Escape("label: frame " + std::to_string(label) + ", tolerance " +
                  std::to_string(clip.tolerance)) +
           "</title></line>\n";
  }

  // The frame axis.
  svg += "<line class=\"frame-axis\" x1=\"" + Num(kTimelineLeft) + "\" y1=\"" + Num(axisY) +
         "\" x2=\"" + Num(kTimelineRight) + "\" y2=\"" + Num(axisY) + "\" stroke=\"#888\"/>\n";
  // Keeps the tick numbers from running into each other: 92 frames get a tick every 10, ten in
  // all, while 60 frames get one every 5 and 201 one every 50.
  const int64_t step = clip.frames > 200 ? 50 : clip.frames > 60 ? 10 : 5;
  for (int64_t f = 0; f < clip.frames; f += step) {
    const std::string x = Num(FrameX(clip, static_cast<double>(f)));
    svg += "<line x1=\"" + x + "\" y1=\"" + Num(axisY - 3) + "\" x2=\"" + x + "\" y2=\"" +
           Num(axisY + 3) + "\" stroke=\"#888\"/><text class=\"axis\" x=\"" + x + "\" y=\"" +
           Num(axisY + 1) + "\" dy=\"-5\" text-anchor=\"middle\">" + std::to_string(f) +
           "</text>\n";
  }
  svg += "<text class=\"axis\" x=\"" + Num(kTimelineRight) + "\" y=\"" + Num(axisY + 4) +
         "\" dx=\"6\">frame</text>\n";

  // The picks of each row, classified as the tuner scores them.
  for (size_t r = 0; r < rows.size(); ++r) {
    const PickRow& row = *rows[r];
    const double y = rowY(r);
    svg += "<text class=\"row-label\" x=\"" + Num(kTimelineLeft - 10) + "\" y=\"" + Num(y + 4) +
           "\" text-anchor=\"end\">" + Escape(row.label) + "</text>\n";
    // Scores the picks again, because the document gives only the totals of each row and not which
    // pick hit which label. The result runs parallel to its inputs: pickLabel by pick, labelHit by
    // label.
    const replay::PickScore score = replay::ScorePicks(clip.labels, clip.tolerance, row.picks);
    for (size_t i = 0; i < row.picks.size(); ++i) {
      const int64_t pick = row.picks[i];
      const double x = FrameX(clip, static_cast<double>(pick));
      // The index of the matched label within clip.labels, or negative for a pick that matched
      // none. The sign has to be tested before it is used as an index.
      const int32_t label = score.pickLabel[i];
      if (label >= 0) {
        svg += HitMark(x, y, row.key, pick,
                       row.label + ": frame " + std::to_string(pick) + ", a hit on label " +
                           std::to_string(clip.labels[static_cast<size_t>(label)]));
      } else {
        svg += FalseMark(x, y, row.key, pick,
                         row.label + ": frame " + std::to_string(pick) + ", a false pick");
      }
    }
    // Second pass, over labels instead of picks: a missed label appears in no pick's entry, so the
    // loop above can't find it.
    for (size_t i = 0; i < clip.labels.size(); ++i) {
      if (score.labelHit[i]) continue;
      const int64_t label = clip.labels[i];
      svg += MissMark(FrameX(clip, static_cast<double>(label)), y, row.key, label,
                      row.label + ": label " + std::to_string(label) + " missed");
    }
  }
  // Starts at y 10, beside the rows and to the right of the axis, so it covers no frames.
  svg += Legend(kTimelineTop - 4);
  return svg + "</svg>\n";
}

// `number` counts from 1 and goes into the ids of both the figure and its drawing, so it must
// differ from clip to clip for the ids to stay unique on the page.
std::string ClipSection(const Clip& clip, size_t number) {
  std::string counts;
  for (const PickRow& row : clip.rows) {
    if (!row.present) continue;
    // The separator is added only once something is there, so a skipped row leaves no stray
    // semicolon.
    counts += (counts.empty() ? "" : "; ") + Escape(row.label) + ": " + std::to_string(row.hits) +
              " hits, " + std::to_string(row.falsePicks) + " false, " + std::to_string(row.misses) +
              " missed";
  }
  std::string labels;
  for (const int64_t label : clip.labels) {
    labels += (labels.empty() ? "" : ", ") + std::to_string(label);
  }
  // The name and the input path come from the document and are escaped here; `counts` is already
  // markup and goes in as it is.
  return "<figure class=\"clip\" id=\"clip-" + std::to_string(number) + "\">\n<figcaption><b>" +
         Escape(clip.name) + "</b> <code>" + Escape(clip.input) + "</code>, " +
         std::to_string(clip.frames) + " frames, labels " + (labels.empty() ? "none" : labels) +
         " (&#177;" + std::to_string(clip.tolerance) + ")<br>" + counts + "</figcaption>\n" +
         ClipTimeline(clip, number) + "</figure>\n";
}

// ---- the sweeps -------------------------------------------------------------

constexpr double kChartWidth = 380.0;
// The plot area is x 44 to 360 and y 16 to 180 within a view of 380 by 220. The margin on the left
// takes the F1 scale, the one below the parameter's values and name.
constexpr double kChartHeight = 220.0;
constexpr double kChartLeft = 44.0;
constexpr double kChartRight = 360.0;
constexpr double kChartTop = 16.0;
constexpr double kChartBottom = 180.0;

// `number` counts from 1 for the ids, so the path used in errors takes one off to name the right
// array element.
std::string SweepChart(const json& sweep, size_t number) {
  const std::string where = Index("sweeps", number - 1);
  const std::string parameter = TextAt(sweep, "parameter", where);
  const std::vector<double> values = NumbersAt(sweep, "values", where);
  const std::vector<double> f1 = NumbersAt(sweep, "f1", where);
  // The two lists are read in step by index further down, so a difference in length has to stop
  // here.
  if (values.size() != f1.size()) {
    throw DocumentError(where + ": " + std::to_string(values.size()) + " values but " +
                        std::to_string(f1.size()) + " F1 figures");
  }
  const double before = NumberAt(sweep, "before", where);
  const double after = NumberAt(sweep, "after", where);

  // The range takes in the values before and after as well as the swept ones, so that neither line
  // falls outside the plot. Values from 0.2 to 0.8 with 0.9 before give an axis from 0.2 to 0.9.
  double low = std::min(before, after);
  double high = std::max(before, after);
  for (const double v : values) {
    low = std::min(low, v);
    high = std::max(high, v);
  }
  // When everything lies on one value, x() would divide by zero. Widening by half a unit each way
  // puts that value in the middle: 0.5 gives an axis from 0 to 1 and x 202.
  if (high - low < 1e-9) {
    low -= 0.5;
    high += 0.5;
  }
  auto x = [&](double v) {
    return kChartLeft + (kChartRight - kChartLeft) * (v - low) / (high - low);
  };
  // SVG's y grows downwards, so the scale is turned over: F1 0 lies at 180, 0.5 at 98 and 1 at 16.
  auto y = [&](double f) { return kChartBottom - (kChartBottom - kChartTop) * f; };

  std::string svg = "<figure class=\"sweep\" id=\"sweep-" + std::to_string(number) +
                    "\">\n<svg class=\"sweep-chart\" xmlns=\"http://www.w3.org/2000/svg\" "
                    "viewBox=\"0 0 " +
                    Num(kChartWidth, 0) + " " + Num(kChartHeight, 0) +
                    "\" role=\"img\" aria-label=\"" + Escape("F1 along " + parameter) + "\">\n";
  svg += "<rect x=\"" + Num(kChartLeft) + "\" y=\"" + Num(kChartTop) + "\" width=\"" +
         Num(kChartRight - kChartLeft) + "\" height=\"" + Num(kChartBottom - kChartTop) +
         "\" fill=\"#fbfbfb\" stroke=\"#bbb\"/>\n";
  // Five grid lines from 0 to 1. The axis always shows the full scale of F1, so charts can be
  // compared by height.
  for (double f = 0.0; f <= 1.0001; f += 0.25) {
    svg += "<line x1=\"" + Num(kChartLeft) + "\" y1=\"" + Num(y(f)) + "\" x2=\"" +
           Num(kChartRight) + "\" y2=\"" + Num(y(f)) +
           "\" stroke=\"#e4e4e4\"/><text class=\"axis\" x=\"" + Num(kChartLeft - 4) + "\" y=\"" +
           Num(y(f) + 4) + "\" text-anchor=\"end\">" + Num(f, 2) + "</text>\n";
  }
  // Five evenly spaced numbers that needn't be swept values: a range from 0.2 to 0.8 is labelled
  // 0.2, 0.35, 0.5, 0.65 and 0.8.
  for (int i = 0; i <= 4; ++i) {
    const double v = low + (high - low) * i / 4.0;
    svg += "<text class=\"axis\" x=\"" + Num(x(v)) + "\" y=\"" + Num(kChartBottom + 14) +
           "\" text-anchor=\"middle\">" + Setting(v) + "</text>\n";
  }
  svg += "<text class=\"axis\" x=\"" + Num((kChartLeft + kChartRight) / 2.0) + "\" y=\"" +
         Num(kChartHeight - 6) + "\" text-anchor=\"middle\">" + Escape(parameter) + "</text>\n";
  svg += "<text class=\"axis\" x=\"12\" y=\"" + Num((kChartTop + kChartBottom) / 2.0) +
         "\" transform=\"rotate(-90 12 " + Num((kChartTop + kChartBottom) / 2.0) +
         ")\" text-anchor=\"middle\">F1</text>\n";

  // Where the parameter was and where the tuning put it.
  svg += "<g class=\"sweep-before\"><line x1=\"" + Num(x(before)) + "\" y1=\"" + Num(kChartTop) +
         "\" x2=\"" + Num(x(before)) + "\" y2=\"" + Num(kChartBottom) +
         "\" stroke=\"#777\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"/><text x=\"" +
         Num(x(before) + 3) + "\" y=\"" + Num(kChartTop + 11) + "\" fill=\"#555\">before " +
         Setting(before) + "</text><title>" + Escape(parameter) + " as given: " + Setting(before) +
         "</title></g>\n";
  // The caption sits 14 units below the "before" one, so both can be read when the values are
  // close or equal. Drawn second, the solid line covers the dashed one if they coincide.
  svg += "<g class=\"sweep-after\"><line x1=\"" + Num(x(after)) + "\" y1=\"" + Num(kChartTop) +
         "\" x2=\"" + Num(x(after)) + "\" y2=\"" + Num(kChartBottom) +
         "\" stroke=\"#1f5fa8\" stroke-width=\"2\"/><text x=\"" + Num(x(after) + 3) + "\" y=\"" +
         Num(kChartTop + 25) + "\" fill=\"#1f5fa8\">after " + Setting(after) + "</text><title>" +
         Escape(parameter) + " tuned: " + Setting(after) + "</title></g>\n";

  // Joins the points in the document's order without sorting, so the line runs properly only if
  // the values come in ascending or descending order.
  std::string points;
  for (size_t i = 0; i < values.size(); ++i) {
    points += Num(x(values[i]), 2) + "," + Num(y(f1[i]), 2) + " ";
  }
  // A sweep without values still gets its axes and the two value lines, just no curve.
  if (!points.empty()) {
    svg +=
        "<polyline class=\"sweep-line\" fill=\"none\" stroke=\"#d62728\" stroke-width=\"2\" "
        "points=\"" +
        points + "\"/>\n";
  }
  for (size_t i = 0; i < values.size(); ++i) {
    svg += "<circle class=\"sweep-point\" cx=\"" + Num(x(values[i]), 2) + "\" cy=\"" +
           Num(y(f1[i]), 2) + "\" r=\"2.2\" fill=\"#d62728\"><title>" + Escape(parameter) + " " +
           Setting(values[i]) + ": F1 " + Num(f1[i], 3) + "</title></circle>\n";
  }
  // A note on the sweep that may be absent. Unlike the fields above, one that is empty or no
  // string is passed over without an error.
  const json* choice = Optional(sweep, "choice");
  std::string note;
  if (choice != nullptr && choice->is_string() && !choice->get<std::string>().empty()) {
    note = "<br><span class=\"sweep-choice\">" + Escape(choice->get<std::string>()) + "</span>";
  }
  svg += "</svg>\n<figcaption>F1 on every clip along <b>" + Escape(parameter) +
         "</b>, the other settings as tuned" + note + "</figcaption>\n</figure>\n";
  return svg;
}

// ---- the folds ----------------------------------------------------------------

// Each fold's held-out clips, F1 and tuned values, then the spread of each
// searched value over the folds: settings that differ much from fold to fold
// are not settled by these clips.
std::string FoldsSection(const json& folds, const json* spread) {
  if (!folds.is_array()) throw DocumentError("foldResults: not an array");
  // The keys of `spread` decide which setting columns the table has. Without a spread it shows
  // only the clips and the two F1 figures of each fold.
  std::vector<std::string> names;
  if (spread != nullptr) {
    if (!spread->is_object()) throw DocumentError("spread: not an object");
    for (const auto& item : spread->items()) names.push_back(item.key());
  }
  std::string html =
      "<section id=\"folds\">\n<h2>Folds</h2>\n<p>Each fold's settings, tuned on the other "
      "clips, and its F1 there (training) and on its own clips (held out).</p>\n"
      "<table class=\"settings\" id=\"fold-table\">\n<tr><th>fold</th><th>held out</th>"
      "<th>F1 training</th><th>F1 held out</th>";
  for (const std::string& name : names) html += "<th>" + Escape(name) + "</th>";
  html += "</tr>\n";
  for (size_t i = 0; i < folds.size(); ++i) {
    const std::string where = Index("foldResults", i);
    const json& fold = folds[i];
    std::string clips;
    for (const json& name : ArrayAt(fold, "heldOutClips", where)) {
      if (!name.is_string()) throw DocumentError(Path(where, "heldOutClips") + ": not a name");
      clips += (clips.empty() ? "" : ", ") + Escape(name.get<std::string>());
    }
    // Must be there even when no setting columns are shown, since At throws on a missing key.
    const json& settings = At(fold, "settings", where);
    html += "<tr><th>" + std::to_string(i + 1) + "</th><td>" + clips + "</td><td>" +
            Num(NumberAt(At(fold, "training", where), "f1", Path(where, "training")), 3) +
            "</td><td>" +
            Num(NumberAt(At(fold, "heldOut", where), "f1", Path(where, "heldOut")), 3) + "</td>";
    for (const std::string& name : names) {
      // "gaussWeightMap[3]" is the fourth element of the settings' list.
      const size_t bracket = name.find('[');
      // Stays null when the fold has no such setting or its list is too short, and the cell is
      // then left blank instead of failing the page.
      const json* value = nullptr;
      if (bracket == std::string::npos) {
        value = Optional(settings, name.c_str());
      } else {
        // The shortened name is a temporary that ends with this statement, but the pointer
        // returned leads into `settings` and stays good.
        const json* list = Optional(settings, name.substr(0, bracket).c_str());
        // Parsing starts after the bracket and stops at the closing one, so "[3]" gives 3. The
        // bounds check on the next line covers an index past the end.
        const size_t index = std::strtoul(name.c_str() + bracket + 1, nullptr, 10);
        if (list != nullptr && list->is_array() && index < list->size()) value = &(*list)[index];
      }
      html += "<td>" + (value != nullptr ? SettingText(*value, Path(where, name)) : "") + "</td>";
    }
    html += "</tr>\n";
  }
  // The closing row spans the same columns as the header, so the cells without a spread are filled
  // with a caption and two blanks.
  if (!names.empty()) {
    html +=
        "<tr class=\"spread\"><th>spread</th><td>min .. max (standard deviation)</td><td></td>"
        "<td></td>";
    for (const std::string& name : names) {
      // `spread` can't be null here, because the names came from it and this branch needs at least
      // one.
      const json& item = At(*spread, name.c_str(), "spread");
      html += "<td>" + Setting(NumberAt(item, "min", Path("spread", name))) + " .. " +
              Setting(NumberAt(item, "max", Path("spread", name))) + " (" +
              Setting(NumberAt(item, "stddev", Path("spread", name))) + ")</td>";
    }
    html += "</tr>\n";
  }
  return html + "</table>\n</section>\n";
}

// ---- the page -----------------------------------------------------------------

const char kStyle[] =
    "table.figures,table.settings{border-collapse:collapse;font-size:13px;margin:6px 0 12px}"
    "table.figures th,table.figures td,table.settings th,table.settings td{padding:3px 12px;"
    "border-bottom:1px solid #eee;text-align:right}"
    "table.figures th:first-child,table.settings th:first-child{text-align:left;color:#555;"
    "font-weight:500}"
    "table.settings tr.changed td,table.settings tr.changed th{background:#fff3bf}"
    "table.settings tr.changed td:last-child{font-weight:700}"
    ".fixed{color:#999;font-weight:400}"
    ".clip{margin:0 0 18px;border:1px solid #ddd;border-radius:4px;padding:8px}"
    ".clip figcaption{font-size:13px;margin-bottom:4px}"
    ".clip-timeline{width:100%;height:auto;font-size:11px}.clip-timeline .axis{fill:#555}"
    ".clip-timeline .row-label{fill:#333;font-weight:600}"
    ".sweeps{display:flex;flex-wrap:wrap;gap:14px}.sweep{margin:0;border:1px solid #ddd;"
    "border-radius:4px;padding:6px;width:380px}.sweep-chart{width:100%;height:auto;"
    "font-size:10px}.sweep-chart .axis{fill:#555}.sweep figcaption{font-size:12px}"
    ".sweep-choice{color:#a15c00;font-weight:600}.warnings{background:#fff3bf;"
    "border:1px solid #e0c060;border-radius:4px;padding:6px 12px}";

// Reads the required parts first, so a fault in them is found before any markup is built. The
// order of the reads also decides which error is reported when several places are wrong.
std::string Page(const json& document) {
  const std::string set = TextAt(document, "set", "");
  const int64_t folds = IntegerAt(document, "folds", "");
  const int64_t tried = IntegerAt(document, "settingsTried", "");
  const double perSetting = NumberAt(document, "secondsPerSetting", "");
  const double perReplay = NumberAt(document, "secondsPerFullReplay", "");
  const json& search = At(document, "search", "");
  const json& beforeDoc = At(document, "before", "");
  const json& afterDoc = At(document, "after", "");
  const Figures before = ReadFigures(beforeDoc, "before");
  const Figures after = ReadFigures(afterDoc, "after");
  // Held-out figures are optional. Without them the default Figures, with `present` false, makes
  // the table show dashes and leaves them out of the verdict.
  const json* heldOutDoc = Optional(document, "heldOut");
  const Figures heldOut = heldOutDoc != nullptr ? ReadFigures(*heldOutDoc, "heldOut") : Figures();
  const std::vector<SettingRow> settings =
      SettingRows(At(beforeDoc, "settings", "before"), At(afterDoc, "settings", "after"), search);
  const std::string searched = SearchText(search);

  std::vector<Clip> clips;
  const json& clipList = ArrayAt(document, "clips", "");
  for (size_t i = 0; i < clipList.size(); ++i)
    clips.push_back(ReadClip(clipList[i], Index("clips", i)));
  const json& sweepList = ArrayAt(document, "sweeps", "");

  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<title>qxaa-tune report: " + Escape(set) + "</title>\n";
  // The report's own rules follow the shared page style, so they win wherever both set the same
  // property with equal specificity.
  html += "<style>" + std::string(replay::HtmlPageStyle()) + kStyle + "</style>\n</head>\n<body>\n";
  html += "<h1>Tuning report</h1>\n<p><code>" + Escape(set) + "</code>, " +
          std::to_string(clips.size()) + " clips</p>\n";
  const json* written = Optional(document, "configurationWritten");
  // The tuned F1 may not fall below the given one, and neither may the held-out F1 if there is
  // one: 0.80 given, 0.90 tuned and 0.78 held out counts as failed. The comparison uses the full
  // values, so figures that print alike can still fail.
  const bool better = after.f1 >= before.f1 && (!heldOut.present || heldOut.f1 >= before.f1);
  html += std::string("<p class=\"verdict ") + (better ? "ok" : "failed") +
          "\" id=\"verdict\">F1 " + Num(before.f1, 3) + " as given, " + Num(after.f1, 3) +
          " tuned" +
          (heldOut.present ? ", " + Num(heldOut.f1, 3) + " on the clips held out of each fold"
                           : std::string()) +
          "</p>\n";
  // Only an explicit false brings up this notice. A document without the entry, or with something
  // other than a boolean, says nothing about the file.
  if (written != nullptr && written->is_boolean() && !written->get<bool>()) {
    html +=
        "<p class=\"verdict failed\" id=\"not-written\">No configuration file was written: "
        "the tuned settings do worse on the clips held out than the configuration as "
        "given (<code>--accept-worse</code> writes them anyway).</p>\n";
  }
  // A missing or empty list leaves the box out, whereas a value of another type is an error, so
  // that no warning is lost silently.
  if (const json* warnings = Optional(document, "warnings")) {
    if (!warnings->is_array()) throw DocumentError("warnings: not an array");
    if (!warnings->empty()) {
      html += "<ul class=\"warnings\" id=\"warnings\">\n";
      for (size_t i = 0; i < warnings->size(); ++i) {
        if (!(*warnings)[i].is_string()) throw DocumentError(Index("warnings", i) + ": not a text");
        html += "<li>" + Escape((*warnings)[i].get<std::string>()) + "</li>\n";
      }
      html += "</ul>\n";
    }
  }

  html += "<section id=\"summary\">\n<h2>Summary</h2>\n";
  html += FiguresTable(before, after, heldOut);
  html += "<p>Held out: each of the " + std::to_string(folds) +
          " folds is tuned on the other clips and scored on its own; the figures add up the "
          "folds. A pick within the tolerance of a label not matched yet is a hit, any other "
          "pick a false pick, a label left unmatched a miss.</p>\n";
  html += "<h3>Settings</h3>\n" + SettingsTable(settings);
  std::string facts;
  facts += Row("searched", searched);
  facts += Row("settings tried", std::to_string(tried));
  // The document gives seconds and the page shows milliseconds. With 0.002 s per setting and 1.5 s
  // per replay this reads 2 and 1500 ms, and the ratio below comes to 750.
  std::string cost = Num(perSetting * 1000.0, 3) + " ms per setting by re-simulation, " +
                     Num(perReplay * 1000.0, 1) + " ms per full replay of the set";
  // A run that measured no time per setting has 0 here, so the ratio is left out to avoid dividing
  // by it.
  if (perSetting > 0.0) cost += " (" + Num(perReplay / perSetting, 0) + " times as fast)";
  facts += Row("time", cost);
  html += "<table class=\"facts\" id=\"tuning-facts\">\n" + facts + "</table>\n</section>\n";

  html += "<section id=\"clips\">\n<h2>Clips</h2>\n";
  html +=
      "<p>Per clip, its frames left to right: each label (blue line) within its tolerance "
      "(shaded), the picks as given above the frame axis, the tuned picks below it, then the "
      "picks of the fold that held the clip out. Hover a mark for its frame.</p>\n";
  for (size_t i = 0; i < clips.size(); ++i) html += ClipSection(clips[i], i + 1);
  html += "</section>\n";
  // Without fold results the section is dropped altogether. `spread` may be null even when the
  // folds are there, and FoldsSection allows for that.
  if (const json* folds = Optional(document, "foldResults")) {
    html += FoldsSection(*folds, Optional(document, "spread"));
  }
  html += "<section id=\"sweeps\">\n<h2>Along each searched parameter</h2>\n";
  // The list itself is required, but it may be empty, for instance when nothing was searched.
  if (sweepList.empty()) {
    html += "<p>No sweeps.</p>\n";
  } else {
    html +=
        "<p>F1 on every clip as one parameter moves through its range with the others at "
        "their tuned values; the dashed line is the value as given, the blue one the tuned "
        "value.</p>\n<div class=\"sweeps\">\n";
    for (size_t i = 0; i < sweepList.size(); ++i) html += SweepChart(sweepList[i], i + 1);
    html += "</div>\n";
  }
  html += "</section>\n</body>\n</html>\n";
  return html;
}

}  // namespace

// `*html` is assigned only after Page has returned, so a failure leaves it as it was, and `*error`
// is set only on failure. Both pointers must be valid. Exceptions derived from std::exception go
// no further than this.
bool TuneReportHtml(const json& document, std::string* html, std::string* error) {
  try {
    *html = Page(document);
    return true;
  } catch (const DocumentError& e) {
    *error = std::string("tune document: ") + e.what();
  } catch (const std::exception& e) {
    // nlohmann's own errors (a value of another type deep inside), memory.
    *error = std::string("tune document: ") + e.what();
  }
  return false;
}

// The page is built in memory first, so a faulty document returns before `path` is touched. Either
// step reports its failure through `error`.
bool WriteTuneReport(const json& document, const std::string& path, std::string* error) {
  std::string html;
  if (!TuneReportHtml(document, &html, error)) return false;
  return toolcommon::WriteFileAtomic(path, html, error);
}

}  // namespace tune
