#include "ReplayOptions.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "FrameSource.h"

namespace replay {

namespace {

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) items.push_back(item);
  if (!text.empty() && text.back() == ',') items.push_back("");
  return items;
}

bool ParseInt32(const std::string& text, int32_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

bool ParseGravityText(const std::string& text, float gravity[3]) {
  const std::vector<std::string> items = SplitCommas(text);
  if (items.size() != 3) return false;
  for (size_t i = 0; i < 3; ++i) {
    char* end = nullptr;
    const double v = std::strtod(items[i].c_str(), &end);
    if (items[i].empty() || *end != '\0' || !(std::fabs(v) <= FLT_MAX)) return false;
    gravity[i] = static_cast<float>(v);
  }
  return true;
}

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

std::string ReplayUsage() {
  return "usage: qxaa-replay [input] [--meta FILE] [device] [outputs]\n"
         "Replays NV12 frames through libQxActionAssessment.so as a camera vendor layer\n"
         "drives it, and writes what the library returned.\n"
         "\n"
         "input (one of; the default is --demo):\n"
         "  --nv12 FILE --size WxH   raw NV12 frames back to back, W x H x 3 / 2 bytes each\n"
         "  --y4m FILE               YUV4MPEG2, 4:2:0\n"
         "  --video FILE             any file the FFmpeg libraries decode\n"
         "  --script FILE            scripted grey frames: lines\n"
         "                           '<ts> <luma> <gx> <gy> <gz> [l,t,r,b[,type] ...]' or\n"
         "                           'reset'; '#' starts a comment; 1920x1080 unless --size\n"
         "  --demo                   a synthetic clip with known best moments, in a demo\n"
         "                           sysroot; fails unless they are the ones published\n"
         "per-frame metadata:\n"
         "  --meta FILE              JSON Lines, one object per frame in frame order:\n"
         "                           {\"ts\": 123, \"gravity\": [x, y, z],\n"
         "                            \"objects\": [{\"box\": [l, t, r, b], \"type\": 2}]}\n"
         "                           every key optional: ts = the frame's index,\n"
         "                           gravity = --gravity, objects = --box (type 2) or none\n"
         "  --ts MODE                the time stamps the library gets, which it takes as\n"
         "                           frame numbers: given (the metadata's, the default),\n"
         "                           index (each frame's index) or offset (less the first\n"
         "                           frame's); a warning says when the given ones do not\n"
         "                           count frames\n"
         "  --gravity x,y,z          default gravity (9.8,0,0)\n"
         "  --box l,t,r,b            default subject box (type 2)\n"
         "device:\n"
         "  --sysroot DIR            the device files (default: the demo sysroot in a\n"
         "                           temporary directory, removed on exit)\n"
         "  --prop name=value        a system property (repeatable)\n"
         "  --log FILE               the library's log (default: named after the first\n"
         "                           output file, beside it: report.html gives report.log;\n"
         "                           without one, qxaa-replay.log here)\n"
         "  --lib PATH               the library (default: the one of this build)\n"
         "outputs:\n"
         "  --jsonl FILE             one JSON object per frame ('-': standard output)\n"
         "  --trace FILE             per frame, what the library decided and why, as JSON\n"
         "                           ('-': standard output; keys in docs/workbench.md)\n"
         "  --report FILE.html       a self-contained HTML report\n"
         "  --labels FILE            labelled frames drawn in the report: a JSON list of\n"
         "                           frame indices, or a tuner clip's {\"labels\": [...],\n"
         "                           \"tolerance\": n} (--label-tolerance N: frames either\n"
         "                           side that still match; default the file's, else 0)\n"
         "  --summary FILE           the summary as JSON (it always goes to standard error)\n"
         "  --expect FILE            JSON {\"bestMoments\": [ts, ...]}: fail unless exactly\n"
         "                           these are published (--expect-slack N: within N frames;\n"
         "                           each published one matches the nearest expected one)\n"
         "  --write-demo DIR         write the demo's sysroots, clip and metadata to DIR\n"
         "                           and exit\n"
         "  --write-tune-demo DIR    write the tuner's demo set (grey clips with labelled\n"
         "                           best moments, their sysroot and DIR/set.json), print\n"
         "                           the set file's path and exit\n"
         "  --write-script-sysroot DIR  write the sysroot --script files and the C example\n"
         "                           run on (grey frames score by their luma) and exit\n"
         "  --keep                   keep the temporary directory\n"
         "  --no-progress            no progress bar on a terminal\n"
         "  --help                   this text\n"
         "\n"
         "exit status: 0 every frame returned 0; 1 a frame, Init, Reset or Deinit failed\n"
         "or the expected best moments were not published; 2 bad usage or unreadable input.\n";
}

ParseOutcome ParseReplayOptions(const std::vector<std::string>& args, ReplayOptions* o,
                                std::string* error) {
  std::string inputOption;
  bool haveSize = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        *error = arg + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    auto input = [&](InputKind kind) {
      if (!inputOption.empty()) {
        *error = "choose one input: " + inputOption + " and " + arg + " given";
        return false;
      }
      inputOption = arg;
      o->input = kind;
      return kind == InputKind::kDemo || value(&o->inputPath);
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      return ParseOutcome::kHelp;
    } else if (arg == "--demo") {
      if (!input(InputKind::kDemo)) return ParseOutcome::kUsageError;
    } else if (arg == "--nv12") {
      if (!input(InputKind::kNv12)) return ParseOutcome::kUsageError;
    } else if (arg == "--y4m") {
      if (!input(InputKind::kY4m)) return ParseOutcome::kUsageError;
    } else if (arg == "--video") {
      if (!input(InputKind::kVideo)) return ParseOutcome::kUsageError;
    } else if (arg == "--script") {
      if (!input(InputKind::kScript)) return ParseOutcome::kUsageError;
    } else if (arg == "--size") {
      std::string why;
      if (!value(&text)) return ParseOutcome::kUsageError;
      if (!ParseFrameSize(text, &o->width, &o->height, &why)) {
        *error = "--size: " + why;
        return ParseOutcome::kUsageError;
      }
      haveSize = true;
    } else if (arg == "--meta") {
      if (!value(&o->metaPath)) return ParseOutcome::kUsageError;
    } else if (arg == "--gravity") {
      if (!value(&text)) return ParseOutcome::kUsageError;
      if (!ParseGravityText(text, o->gravity)) {
        *error = "--gravity: \"" + text + "\" is not three numbers x,y,z";
        return ParseOutcome::kUsageError;
      }
      o->haveGravity = true;
    } else if (arg == "--box") {
      if (!value(&text)) return ParseOutcome::kUsageError;
      if (!ParseBoxText(text, &o->box)) {
        *error = "--box: \"" + text + "\" is not four integers left,top,right,bottom";
        return ParseOutcome::kUsageError;
      }
      o->haveBox = true;
    } else if (arg == "--lib") {
      if (!value(&o->library)) return ParseOutcome::kUsageError;
    } else if (arg == "--sysroot") {
      if (!value(&o->sysroot)) return ParseOutcome::kUsageError;
    } else if (arg == "--prop") {
      if (!value(&text)) return ParseOutcome::kUsageError;
      const size_t equals = text.find('=');
      if (equals == std::string::npos || equals == 0 || text.find('\n') != std::string::npos) {
        *error = "--prop: \"" + text + "\" is not name=value";
        return ParseOutcome::kUsageError;
      }
      o->properties.push_back(text);
    } else if (arg == "--log") {
      if (!value(&o->logPath)) return ParseOutcome::kUsageError;
    } else if (arg == "--jsonl") {
      if (!value(&o->jsonlPath)) return ParseOutcome::kUsageError;
    } else if (arg == "--trace") {
      if (!value(&o->tracePath)) return ParseOutcome::kUsageError;
    } else if (arg == "--labels") {
      if (!value(&o->labelsPath)) return ParseOutcome::kUsageError;
    } else if (arg == "--label-tolerance") {
      if (!value(&text)) return ParseOutcome::kUsageError;
      if (!ParseInt32(text, &o->labelTolerance) || o->labelTolerance < 0) {
        *error = "--label-tolerance: \"" + text + "\" is not a number of frames";
        return ParseOutcome::kUsageError;
      }
    } else if (arg == "--report") {
      if (!value(&o->reportPath)) return ParseOutcome::kUsageError;
    } else if (arg == "--summary") {
      if (!value(&o->summaryPath)) return ParseOutcome::kUsageError;
    } else if (arg == "--ts") {
      std::string text;
      if (!value(&text)) return ParseOutcome::kUsageError;
      if (!ParseTimeStampMode(text, &o->timeStamps)) {
        *error = "--ts: \"" + text + "\" is not given, index or offset";
        return ParseOutcome::kUsageError;
      }
    } else if (arg == "--expect") {
      if (!value(&o->expectPath)) return ParseOutcome::kUsageError;
    } else if (arg == "--expect-slack") {
      if (!value(&text)) return ParseOutcome::kUsageError;
      if (!ParseInt32(text, &o->expectSlack) || o->expectSlack < 0) {
        *error = "--expect-slack: \"" + text + "\" is not a number of frames";
        return ParseOutcome::kUsageError;
      }
    } else if (arg == "--write-demo") {
      if (!value(&o->writeDemoDir)) return ParseOutcome::kUsageError;
    } else if (arg == "--write-tune-demo") {
      if (!value(&o->writeTuneDemoDir)) return ParseOutcome::kUsageError;
    } else if (arg == "--write-script-sysroot") {
      if (!value(&o->writeScriptSysroot)) return ParseOutcome::kUsageError;
    } else if (arg == "--keep") {
      o->keep = true;
    } else if (arg == "--no-progress") {
      o->progress = false;
    } else if (!arg.empty() && arg[0] == '-') {
      *error = "unknown option " + arg;
      return ParseOutcome::kUsageError;
    } else {
      *error = "unexpected argument \"" + arg + "\" (inputs are given with an option)";
      return ParseOutcome::kUsageError;
    }
  }

  if (o->logPath == "-") {
    *error = "--log needs a file: the tool reads the library's log back as it replays";
    return ParseOutcome::kUsageError;
  }
  if (!o->labelsPath.empty() && o->reportPath.empty()) {
    *error = "--labels are drawn in the report; give --report too";
    return ParseOutcome::kUsageError;
  }
  if (o->jsonlPath == "-" && o->tracePath == "-") {
    *error = "--jsonl and --trace cannot both go to standard output";
    return ParseOutcome::kUsageError;
  }
  if (o->input == InputKind::kNv12 && !haveSize) {
    *error = "--nv12 needs --size WxH";
    return ParseOutcome::kUsageError;
  }
  if (haveSize && o->input != InputKind::kNv12 && o->input != InputKind::kScript) {
    *error = "--size applies to --nv12 and --script only (the other inputs give their size)";
    return ParseOutcome::kUsageError;
  }
  if (o->input == InputKind::kScript && !haveSize) {
    o->width = kDemoWidth;
    o->height = kDemoHeight;
  }
  const bool ownMeta = o->input == InputKind::kScript || o->input == InputKind::kDemo;
  if (ownMeta && (!o->metaPath.empty() || o->haveBox || o->haveGravity)) {
    *error = std::string(o->input == InputKind::kDemo ? "--demo" : "--script") +
             " brings its own metadata; --meta, --box and --gravity do not apply";
    return ParseOutcome::kUsageError;
  }
  if (o->input == InputKind::kDemo && !o->sysroot.empty() && o->writeDemoDir.empty()) {
    *error = "--demo replays in its own sysroot; --sysroot does not apply";
    return ParseOutcome::kUsageError;
  }
  if (!o->writeDemoDir.empty() && !inputOption.empty() && o->input != InputKind::kDemo) {
    *error = "--write-demo writes the demo and exits; it takes no input";
    return ParseOutcome::kUsageError;
  }
  if (!o->writeTuneDemoDir.empty() && !inputOption.empty() && o->input != InputKind::kDemo) {
    *error = "--write-tune-demo writes the tuner's demo set and exits; it takes no input";
    return ParseOutcome::kUsageError;
  }
  if (!o->expectPath.empty() && o->input == InputKind::kDemo) {
    *error = "--demo checks its own best moments; --expect does not apply";
    return ParseOutcome::kUsageError;
  }
  return ParseOutcome::kRun;
}

}  // namespace replay
