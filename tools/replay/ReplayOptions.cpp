/*
 * Turns the command line into a ReplayOptions and refuses options that do not go together. A
 * single table describes the options, and parsing, the usage text and the list of names are all
 * drawn from it, so a new option is added in one place. ParseReplayOptions lets the table fill the
 * options first and compares them with each other afterwards, because they may come in any order.
 * What the comparison needs beyond the options themselves is kept in ParseState.
 */
#include "ReplayOptions.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "FrameSource.h"

namespace replay {

namespace {

// Empty items are kept, so "1,,2" gives three and the callers can refuse the empty one. An empty
// text gives no items.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) items.push_back(item);
  // getline yields nothing after a final comma, so "1,2,3," would pass for three items; the extra
  // empty one makes it four.
  if (!text.empty() && text.back() == ',') items.push_back("");
  return items;
}

// The number must reach to the end of the text, though strtoll lets blanks and a sign stand before
// it. `value` is written only on success.
bool ParseInt32(const std::string& text, int32_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll reports overflow through errno but does not clear it on success, so an older error
  // would be taken for this one.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // The range check catches what fits a long long but not 32 bits, such as "3000000000". A text
  // without digits leaves `end` at its start, where *end is not the terminator.
  if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

// The items are stored as they are read, so after "1,2,x" the first two have changed although the
// result is false. Callers must go by the result.
bool ParseGravityText(const std::string& text, float gravity[3]) {
  const std::vector<std::string> items = SplitCommas(text);
  if (items.size() != 3) return false;
  for (size_t i = 0; i < 3; ++i) {
    char* end = nullptr;
    const double v = std::strtod(items[i].c_str(), &end);
    // strtod also accepts "nan" and "inf". NaN makes a comparison false, so the negated form
    // refuses it together with infinities and numbers too large for a float.
    if (items[i].empty() || *end != '\0' || !(std::fabs(v) <= FLT_MAX)) return false;
    gravity[i] = static_cast<float>(v);
  }
  return true;
}

// The numbers are collected in a local array first, so `box` stays untouched on failure. Only
// their count and form are checked, not whether left lies before right. The type is fixed at 2.
bool ParseBoxText(const std::string& text, Box* box) {
  const std::vector<std::string> items = SplitCommas(text);
  if (items.size() != 4) return false;
  int32_t v[4] = {};
  for (size_t i = 0; i < 4; ++i) {
    if (!ParseInt32(items[i], &v[i])) return false;
  }
  *box = {v[0], v[1], v[2], v[3], 2};
  return true;
}

namespace {

// The usage text around the list of options; the table supplies the list itself.
constexpr const char* kUsageBefore =
    "usage: qxaa-replay [input] [--meta FILE] [device] [outputs]\n"
    "Replays NV12 frames through libQxActionAssessment.so as a camera vendor layer\n"
    "drives it, and writes what the library returned.\n"
    "\n";
constexpr const char* kUsageAfter =
    "\n"
    "exit status: 0 every frame returned 0; 1 a frame, Init, Reset or Deinit failed\n"
    "or the expected best moments were not published; 2 bad usage or unreadable input.\n";
constexpr size_t kHelpColumn = 27;

// What the options leave for the checks made once all are read.
struct ParseState {
  // Empty also when the demo runs by default, which tells that case from a --demo that was typed.
  std::string inputOption;  // the input option given, if any
  // Width and height alone would not show whether --size was given, and the checks treat a given
  // size differently from a default one.
  bool haveSize = false;
};

// A frame count of at least 0 into `target`.
toolcommon::Option FrameCountOption(const char* name, int32_t* target) {
  // ParseInt32 stores the number before its sign is checked, so `target` counts only after a
  // successful parse. The help text is empty because the option is described under the one it
  // refines, such as --labels for --label-tolerance.
  return toolcommon::ConvertedOption(
      name, "N",
      [target](const std::string& text) { return ParseInt32(text, target) && *target >= 0; },
      "a number of frames", "");
}

// The actions keep the pointers `o` and `state` and write through them later, when the table
// parses, so both must outlive the returned table.
toolcommon::OptionTable ReplayOptionTable(ReplayOptions* o, ParseState* state) {
  using toolcommon::ConvertedOption;
  using toolcommon::FlagOption;
  using toolcommon::Labelled;
  using toolcommon::UsageHeading;
  using toolcommon::ValueOption;
  // The inputs exclude each other; all but --demo name a file.
  const auto take = [o, state](const std::string& name, InputKind kind, const std::string& path,
                               std::string* error) {
    // This refuses the same option given twice as well: the second --y4m finds the first one's
    // name here.
    if (!state->inputOption.empty()) {
      *error = "choose one input: " + state->inputOption + " and " + name + " given";
      return false;
    }
    state->inputOption = name;
    o->input = kind;
    o->inputPath = path;
    return true;
  };
  // `take` is captured by copy because the actions run after this function has returned. `name` is
  // kept as a bare pointer, so it must be a string literal or live equally long.
  const auto input = [take](const char* name, const char* valueName, InputKind kind,
                            std::string help) {
    return ValueOption(
        name, valueName,
        [take, name, kind](const std::string& path, std::string* error) {
          return take(name, kind, path, error);
        },
        std::move(help));
  };
  // Headings and options share this list, so a new option belongs below its heading.
  std::vector<toolcommon::Option> options = {
      UsageHeading("input (one of; the default is --demo):"),
      Labelled(input("--nv12", "FILE", InputKind::kNv12,
                     "raw NV12 frames back to back, W x H x 3 / 2 bytes each"),
               "--nv12 FILE --size WxH"),
      input("--y4m", "FILE", InputKind::kY4m, "YUV4MPEG2, 4:2:0"),
      input("--video", "FILE", InputKind::kVideo, "any file the FFmpeg libraries decode"),
      input("--script", "FILE", InputKind::kScript,
            "scripted grey frames: lines\n"
            "'<ts> <luma> <gx> <gy> <gz> [l,t,r,b[,type] ...]' or\n"
            "'reset'; '#' starts a comment; 1920x1080 unless --size"),
      input("--capture", "FILE", InputKind::kCapture,
            "a device capture (.qxcap): its frames through the\n"
            "library's driver and classifier, the model outputs\n"
            "as recorded, checked against the device's records;\n"
            "with --sysroot, that sysroot's decision settings"),
      FlagOption(
          "--demo",
          [take](std::string* error) { return take("--demo", InputKind::kDemo, "", error); },
          "a synthetic clip with known best moments, in a demo\n"
          "sysroot; fails unless they are the ones published"),
      ValueOption(
          "--size", "WxH",
          [o, state](const std::string& text, std::string* error) {
            std::string why;
            if (!ParseFrameSize(text, &o->width, &o->height, &why)) {
              *error = "--size: " + why;
              return false;
            }
            // Reached only for a size that parsed, so haveSize implies that width and height are
            // filled in.
            state->haveSize = true;
            return true;
          },
          ""),
      UsageHeading("per-frame metadata:"),
      ValueOption("--meta", "FILE", &o->metaPath,
                  "JSON Lines, one object per frame in frame order:\n"
                  "{\"ts\": 123, \"gravity\": [x, y, z],\n"
                  " \"objects\": [{\"box\": [l, t, r, b], \"type\": 2}]}\n"
                  "every key optional: ts = the frame's index,\n"
                  "gravity = --gravity, objects = --box (type 2) or none"),
      ConvertedOption(
          "--ts", "MODE",
          [o](const std::string& text) { return ParseTimeStampMode(text, &o->timeStamps); },
          "given, index or offset",
          "the time stamps the library gets, which it takes as\n"
          "frame numbers: given (the metadata's, the default),\n"
          "index (each frame's index) or offset (less the first\n"
          "frame's); a warning says when the given ones do not\n"
          "count frames"),
      ConvertedOption(
          "--gravity", "x,y,z",
          [o](const std::string& text) {
            // The flag records that a vector was given. SetUpInput copies it into the defaults
            // only then, and inputs with their own metadata are refused because of it.
            o->haveGravity = ParseGravityText(text, o->gravity);
            return o->haveGravity;
          },
          "three numbers x,y,z", "default gravity (9.8,0,0)"),
      ConvertedOption(
          "--box", "l,t,r,b",
          [o](const std::string& text) {
            o->haveBox = ParseBoxText(text, &o->box);
            return o->haveBox;
          },
          "four integers left,top,right,bottom", "default subject box (type 2)"),
      UsageHeading("device:"),
      ValueOption("--sysroot", "DIR", &o->sysroot,
                  "the device files (default: the demo sysroot in a\n"
                  "temporary directory, removed on exit)"),
      toolcommon::PropertyOption(&o->properties, "a system property (repeatable)"),
      ValueOption("--log", "FILE", &o->logPath,
                  "the library's log (default: named after the first\n"
                  "output file, beside it: report.html gives report.log;\n"
                  "without one, qxaa-replay.log here)"),
      ValueOption("--lib", "PATH", &o->library, "the library (default: the one of this build)"),
      UsageHeading("outputs:"),
      ValueOption("--jsonl", "FILE", &o->jsonlPath,
                  "one JSON object per frame ('-': standard output)"),
      ValueOption("--trace", "FILE", &o->tracePath,
                  "per frame, what the library decided and why, as JSON\n"
                  "('-': standard output; keys in docs/workbench.md)"),
      ValueOption("--report", "FILE.html", &o->reportPath, "a self-contained HTML report"),
      ValueOption("--labels", "FILE", &o->labelsPath,
                  "labelled frames drawn in the report: a JSON list of\n"
                  "frame indices, or a tuner clip's {\"labels\": [...],\n"
                  "\"tolerance\": n} (--label-tolerance N: frames either\n"
                  "side that still match; default the file's, else 0)"),
      FrameCountOption("--label-tolerance", &o->labelTolerance),
      ValueOption("--summary", "FILE", &o->summaryPath,
                  "the summary as JSON (it always goes to standard error)"),
      ValueOption("--expect", "FILE", &o->expectPath,
                  "JSON {\"bestMoments\": [ts, ...]}: fail unless exactly\n"
                  "these are published (--expect-slack N: within N frames;\n"
                  "each published one matches the nearest expected one)"),
      FrameCountOption("--expect-slack", &o->expectSlack),
      ValueOption("--write-demo", "DIR", &o->writeDemoDir,
                  "write the demo's sysroots, clip and metadata to DIR\n"
                  "and exit"),
      ValueOption("--write-tune-demo", "DIR", &o->writeTuneDemoDir,
                  "write the tuner's demo set (grey clips with labelled\n"
                  "best moments, their sysroot and DIR/set.json), print\n"
                  "the set file's path and exit"),
      ValueOption("--write-script-sysroot", "DIR", &o->writeScriptSysroot,
                  "write the sysroot --script files and the C example\n"
                  "run on (grey frames score by their luma) and exit"),
      FlagOption("--keep", &o->keep, true, "keep the temporary directory"),
      FlagOption("--no-progress", &o->progress, false, "no progress bar on a terminal"),
      toolcommon::HelpOption("this text"),
  };
  return toolcommon::OptionTable(kUsageBefore, kHelpColumn, std::move(options), kUsageAfter);
}

}  // namespace

// The table needs options and a state to point at, but building the text runs no action, so
// throwaway locals will do.
std::string ReplayUsage() {
  ReplayOptions options;
  ParseState state;
  return ReplayOptionTable(&options, &state).Usage();
}

// As in ReplayUsage, the locals only give the table something to point at; nothing is parsed.
std::vector<std::string> ReplayOptionNames() {
  ReplayOptions options;
  ParseState state;
  return ReplayOptionTable(&options, &state).Names();
}

// `o` should come in with its default values, since options that are not given keep what it holds.
// The checks run in a fixed order and the first conflict is the one reported; `o` may be partly
// filled by then.
ParseOutcome ParseReplayOptions(const std::vector<std::string>& args, ReplayOptions* o,
                                std::string* error) {
  ParseState state;
  // Called for an argument that belongs to no option. Returning false refuses it, so a bare file
  // name is an error rather than a guessed input.
  const auto stray = [](const std::string& arg, std::string* why) {
    *why = "unexpected argument \"" + arg + "\" (inputs are given with an option)";
    return false;
  };
  const ParseOutcome parsed = ReplayOptionTable(o, &state).Parse(args, error, stray);
  // Any other outcome, such as a request for help or a parse error, goes straight back, as the
  // checks below make sense only for a complete set of options.
  if (parsed != ParseOutcome::kRun) return parsed;
  const std::string& inputOption = state.inputOption;
  const bool haveSize = state.haveSize;

  if (o->logPath == "-") {
    *error = "--log needs a file: the tool reads the library's log back as it replays";
    return ParseOutcome::kUsageError;
  }
  if (!o->labelsPath.empty() && o->reportPath.empty()) {
    *error = "--labels are drawn in the report; give --report too";
    return ParseOutcome::kUsageError;
  }
  // Either one alone may use standard output; together their lines would be mixed in one stream.
  if (o->jsonlPath == "-" && o->tracePath == "-") {
    *error = "--jsonl and --trace cannot both go to standard output";
    return ParseOutcome::kUsageError;
  }
  // Raw NV12 carries no header, so the frame size cannot be learned from the file.
  if (o->input == InputKind::kNv12 && !haveSize) {
    *error = "--nv12 needs --size WxH";
    return ParseOutcome::kUsageError;
  }
  // --size without an input option is refused here too, because the input is then the demo.
  if (haveSize && o->input != InputKind::kNv12 && o->input != InputKind::kScript) {
    *error = "--size applies to --nv12 and --script only (the other inputs give their size)";
    return ParseOutcome::kUsageError;
  }
  // Scripted frames are uniform grey and are made at whatever size is asked for, so a default can
  // be filled in where --nv12 needs the option.
  if (o->input == InputKind::kScript && !haveSize) {
    o->width = kDemoWidth;
    o->height = kDemoHeight;
  }
  const bool ownMeta = o->input == InputKind::kScript || o->input == InputKind::kDemo ||
                       o->input == InputKind::kCapture;
  // These inputs take time stamps, gravity and boxes from their own files, so the three options
  // would have no effect. An empty inputOption can only mean the default demo, hence the name put
  // into the message.
  if (ownMeta && (!o->metaPath.empty() || o->haveBox || o->haveGravity)) {
    *error = (inputOption.empty() ? std::string("--demo") : inputOption) +
             " brings its own metadata; --meta, --box and --gravity do not apply";
    return ParseOutcome::kUsageError;
  }
  if (o->input == InputKind::kCapture && !o->library.empty()) {
    *error = "--capture replays with the library's code linked into the tool; --lib does not apply";
    return ParseOutcome::kUsageError;
  }
  // --write-demo is let through because it writes files and exits, so the demo is not replayed.
  if (o->input == InputKind::kDemo && !o->sysroot.empty() && o->writeDemoDir.empty()) {
    *error = "--demo replays in its own sysroot; --sysroot does not apply";
    return ParseOutcome::kUsageError;
  }
  // With no input option the input is the demo anyway, so an explicit --demo is tolerated and only
  // another input is refused.
  if (!o->writeDemoDir.empty() && !inputOption.empty() && o->input != InputKind::kDemo) {
    *error = "--write-demo writes the demo and exits; it takes no input";
    return ParseOutcome::kUsageError;
  }
  if (!o->writeTuneDemoDir.empty() && !inputOption.empty() && o->input != InputKind::kDemo) {
    *error = "--write-tune-demo writes the tuner's demo set and exits; it takes no input";
    return ParseOutcome::kUsageError;
  }
  // SetUpInput reads the demo's own list into the same `expected` field that --expect fills, so
  // the two cannot be used together.
  if (!o->expectPath.empty() && o->input == InputKind::kDemo) {
    *error = "--demo checks its own best moments; --expect does not apply";
    return ParseOutcome::kUsageError;
  }
  return ParseOutcome::kRun;
}

}  // namespace replay
