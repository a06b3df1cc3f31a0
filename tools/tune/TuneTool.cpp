/*
 * Command-line side of the tuner: it turns the arguments into an Options, reads the set file, runs
 * the tuning and publishes what came out. TuneToolMain drives everything in a fixed order, because
 * the output folder, the scratch folder and the library's environment have to exist before
 * RunTuning starts recording. RunTuning fills the clip records and one TuneOutcome, which the
 * functions above TuneToolMain only read. OutcomeJson flattens that outcome into one document,
 * which is saved as tune.json and also feeds the report. The held-out F1 compared with the F1
 * before tuning decides both whether configuration files are written and the exit status.
 */
#include "TuneTool.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ConfigWriter.h"
#include "OutputJson.h"
#include "Scratch.h"
#include "TuneReport.h"
#include "Tuning.h"
#include "config/DetectionConfig.h"
#include "config/EngineConfig.h"
#include "platform/DevicePath.h"
#include "toolcommon/ExitStatus.h"
#include "toolcommon/FileIO.h"
#include "toolcommon/Options.h"

namespace tune {

namespace {

// Printed before the option list, with kUsageAfter following it. The defaults and exit statuses
// quoted in these texts are plain words, so a change in the code has to be repeated here by hand.
constexpr const char* kUsageBefore =
    "usage: qxaa-tune --set SET.json --out DIR [--folds K] [--jobs N] [--accept-worse]\n"
    "                 [--no-progress]\n"
    "\n"
    "Learns the decision settings (CatoThreshold, BMThreshold and windowSize of the\n"
    "engine; gaussConfThresh and gaussWeightMap of the assessor) from clips whose best\n"
    "moments a person has labelled. Each clip's model outputs are recorded once through\n"
    "the library (a device capture holds them already); every candidate setting is then\n"
    "re-simulated by the library's own driver, stages and classifier.\n"
    "\n";
constexpr const char* kUsageAfter =
    "\n"
    "When the held-out F1 is below the F1 of the configuration as given, the tuned\n"
    "configuration files are not written (tune.json and report.html are) and the exit\n"
    "status is 1.\n"
    "\n"
    "Exit status: 0 done, 1 the tuning failed or did worse than the configuration as\n"
    "given, 2 a usage or set file error.\n";
constexpr size_t kHelpColumn = 18;

// What the command line sets, with the defaults for options left out. An empty `set` or `out`
// stands for an option that was not given, and TuneToolMain refuses to run then.
struct Options {
  std::string set;
  std::string out;
  int folds = kDefaultFolds;
  int jobs = AvailableCores();
  bool acceptWorse = false;
  bool progress = true;
};

// Far more worker processes than any machine has cores.
constexpr long kMaxJobs = 1024;

// The table keeps pointers into `*options` and callbacks that write through the same pointer. The
// Options object must therefore outlive the table, and its fields hold the user's values only
// after Parse has run.
toolcommon::OptionTable OptionTableFor(Options* options) {
  using toolcommon::FlagOption;
  using toolcommon::ValueOption;
  return toolcommon::OptionTable(
      kUsageBefore, kHelpColumn,
      {
          ValueOption("--set", "SET.json", &options->set,
                      "the clips, their labels, the sysroot and the ranges to search"),
          ValueOption("--out", "DIR", &options->out,
                      "where the results go (created if missing):\n"
                      "  default_config.xml, action_assessment_config.xml  the tuned files\n"
                      "  tune.json    settings and F1 before, after and held out, per clip\n"
                      "  report.html  timelines and F1 along each searched parameter\n"
                      "  library.log  the library's warnings and errors"),
          ValueOption(
              "--folds", "K",
              [options](const std::string& text, std::string* error) {
                // `end` stops at the first character that is not part of the number, so "5x" is
                // refused for what is left over. Empty text converts to 0 and an overflowing
                // number is clamped to the limits of long, so the range test refuses both.
                char* end = nullptr;
                const long folds = std::strtol(text.c_str(), &end, 10);
                if (*end != '\0' || folds < 2 || folds > 1000) {
                  *error = "--folds takes a whole number from 2 to 1000";
                  return false;
                }
                options->folds = static_cast<int>(folds);
                return true;
              },
              "folds of the cross-validation over clips (default 5; fewer\n"
              "clips than K: leave-one-out)"),
          ValueOption(
              "--jobs", "N",
              [options](const std::string& text, std::string* error) {
                char* end = nullptr;
                const long jobs = std::strtol(text.c_str(), &end, 10);
                // The same test as for --folds. The upper bound also keeps the value well inside
                // int for the cast below.
                if (*end != '\0' || jobs < 1 || jobs > kMaxJobs) {
                  *error = "--jobs takes a whole number from 1 to " + std::to_string(kMaxJobs);
                  return false;
                }
                options->jobs = static_cast<int>(jobs);
                return true;
              },
              "worker processes that record the clips and score the settings\n"
              "(default: the number of cores); any N gives the same results"),
          FlagOption("--accept-worse", &options->acceptWorse, true,
                     "write the tuned configuration files even when the clips held out\n"
                     "of the folds score below the configuration as given"),
          FlagOption("--no-progress", &options->progress, false, "no progress bar on a terminal"),
      },
      kUsageAfter);
}

// Held-out F1 this far below the in-sample F1 is reported as over-fitting.
constexpr double kOverfitGap = 0.1;

// Used for the settings before, after and of every fold, so that the three can be compared key by
// key. The weights go out as one array in index order, not as separate named entries.
replay::OutputJson SettingsJson(const DecisionSettings& s) {
  replay::OutputJson json = replay::OutputJson::object();
  json["CatoThreshold"] = s.catoThreshold;
  json["BMThreshold"] = s.bmThreshold;
  json["windowSize"] = s.windowSize;
  json["gaussConfThresh"] = s.gaussConfThresh;
  replay::OutputJson weights = replay::OutputJson::array();
  for (const float w : s.gaussWeightMap) weights.push_back(w);
  json["gaussWeightMap"] = weights;
  return json;
}

// Totals over a group of clips. A fold that had nothing to train on shows the totals of a default
// FoldOutcome under "training".
replay::OutputJson CountsJson(const replay::PickTotals& counts) {
  replay::OutputJson json = replay::OutputJson::object();
  json["f1"] = static_cast<float>(counts.F1());
  json["precision"] = static_cast<float>(counts.Precision());
  json["recall"] = static_cast<float>(counts.Recall());
  json["hits"] = counts.hits;
  json["falsePicks"] = counts.falsePicks;
  json["misses"] = counts.misses;
  json["meanHitDistance"] = static_cast<float>(counts.MeanHitDistance());
  return json;
}

// The figures of a single clip: counts only, without the ratios that CountsJson adds, together
// with the picks they were counted from.
replay::OutputJson PicksJson(const std::vector<int64_t>& picks, const replay::PickScore& score) {
  replay::OutputJson json = replay::OutputJson::object();
  json["hits"] = score.hits;
  json["falsePicks"] = score.falsePicks;
  json["misses"] = score.misses;
  json["picks"] = picks;
  return json;
}

// Each fold's tuned settings and figures, and how far the folds' values of
// each searched parameter lie apart.
replay::OutputJson FoldsJson(const TuneSet& set, const std::vector<ClipRecord>& clips,
                             const TuneOutcome& outcome, replay::OutputJson* spread) {
  replay::OutputJson folds = replay::OutputJson::array();
  for (const FoldOutcome& fold : outcome.foldOutcomes) {
    replay::OutputJson item = replay::OutputJson::object();
    replay::OutputJson names = replay::OutputJson::array();
    // The fold stores indices into `clips`; names are written so that tune.json can be read
    // without counting through the clip list.
    for (const size_t i : fold.heldOutClips) names.push_back(clips[i].spec.name);
    item["heldOutClips"] = names;
    item["settings"] = SettingsJson(fold.settings);
    item["training"] = CountsJson(fold.training);
    item["heldOut"] = CountsJson(fold.heldOut);
    folds.push_back(item);
  }
  *spread = replay::OutputJson::object();
  for (const SearchRange& range : set.search) {
    // Without folds there is no first value to start the minimum and maximum from, and front() on
    // an empty vector is undefined. The spread then stays an empty object.
    if (outcome.foldOutcomes.empty()) break;
    double low = ValueOf(outcome.foldOutcomes.front().settings, range);
    double high = low;
    double sum = 0.0;
    double squares = 0.0;
    for (const FoldOutcome& fold : outcome.foldOutcomes) {
      const double value = ValueOf(fold.settings, range);
      low = std::min(low, value);
      high = std::max(high, value);
      sum += value;
      squares += value * value;
    }
    const double count = static_cast<double>(outcome.foldOutcomes.size());
    const double mean = sum / count;
    replay::OutputJson item = replay::OutputJson::object();
    item["min"] = static_cast<float>(low);
    item["max"] = static_cast<float>(high);
    // Population standard deviation from the running sums: the mean of the squares less the square
    // of the mean. Two folds with values 2 and 4 give 20 / 2 - 3 * 3 = 1, so 1. When all folds
    // agree, rounding can leave a tiny negative difference, and the clamp to 0 keeps sqrt from
    // returning NaN.
    item["stddev"] = static_cast<float>(std::sqrt(std::max(0.0, squares / count - mean * mean)));
    (*spread)[ParameterName(range)] = item;
  }
  return folds;
}

// The warnings a person must read before trusting the tuned files.
std::vector<std::string> Warnings(const TuneOutcome& outcome) {
  std::vector<std::string> warnings;
  char text[200];
  // The same strict comparison as `worse` in TuneToolMain, and the two must stay alike: this text
  // explains why the configuration files were withheld. Equal scores count as no worse.
  if (outcome.heldOut.F1() < outcome.before.F1()) {
    std::snprintf(text, sizeof(text),
                  "held-out F1 %.3f is below the F1 of the configuration as given (%.3f)",
                  outcome.heldOut.F1(), outcome.before.F1());
    warnings.push_back(text);
  }
  // Independent of the test above, so both warnings can appear together. An in-sample F1 of 0.85
  // against 0.70 held out is a gap of 0.15 and warns; against 0.80 the gap is 0.05 and does not.
  if (outcome.after.F1() - outcome.heldOut.F1() > kOverfitGap) {
    std::snprintf(text, sizeof(text),
                  "held-out F1 %.3f is well below the in-sample F1 %.3f: the settings may be "
                  "over-fitted to these clips",
                  outcome.heldOut.F1(), outcome.after.F1());
    warnings.push_back(text);
  }
  return warnings;
}

// Builds the whole of tune.json. `clips` and `outcome.clips` are walked with one index, so they
// must have the same length and order, which RunTuning arranges by sizing the second from the
// first.
replay::OutputJson OutcomeJson(const TuneSet& set, const std::vector<ClipRecord>& clips,
                               const TuneOutcome& outcome, bool configurationWritten) {
  replay::OutputJson json = replay::OutputJson::object();
  json["set"] = set.path;
  json["folds"] = outcome.folds;
  json["settingsTried"] = outcome.settingsTried;
  json["secondsPerSetting"] = static_cast<float>(outcome.secondsPerSetting);
  json["secondsPerFullReplay"] = static_cast<float>(outcome.secondsPerFullReplay);
  replay::OutputJson search = replay::OutputJson::object();
  // As the set file gives them: one range for the ten weights.
  for (const SearchRange& range : set.search) {
    // The set holds ten equal ranges for the weights, with indices 0 to 9, while the other
    // parameters have -1. Skipping indices above 0 leaves one entry for the whole map, and the
    // next line drops the "[0]" that ParameterName would add to it.
    if (range.weightIndex > 0) continue;
    const std::string name = range.weightIndex == 0 ? "gaussWeightMap" : ParameterName(range);
    // The window size is a whole number, so its limits are written as integers: a range from 5.0
    // to 15.0 becomes [5, 15]. The braces hold two numbers, which makes a JSON array.
    if (range.parameter == Parameter::kWindowSize) {
      search[name] = {static_cast<int64_t>(range.low), static_cast<int64_t>(range.high)};
    } else {
      search[name] = {static_cast<float>(range.low), static_cast<float>(range.high)};
    }
  }
  json["search"] = search;
  replay::OutputJson before = CountsJson(outcome.before);
  before["settings"] = SettingsJson(outcome.base.decisions);
  json["before"] = before;
  replay::OutputJson after = CountsJson(outcome.after);
  after["settings"] = SettingsJson(outcome.tuned);
  json["after"] = after;
  json["heldOut"] = CountsJson(outcome.heldOut);
  json["configurationWritten"] = configurationWritten;
  json["warnings"] = Warnings(outcome);
  replay::OutputJson spread;
  // FoldsJson fills `spread` as a side effect, so this call has to come before `spread` is stored.
  json["foldResults"] = FoldsJson(set, clips, outcome, &spread);
  json["spread"] = spread;
  replay::OutputJson clipList = replay::OutputJson::array();
  for (size_t i = 0; i < clips.size(); ++i) {
    const ClipOutcome& c = outcome.clips[i];
    replay::OutputJson clip = replay::OutputJson::object();
    clip["name"] = clips[i].spec.name;
    clip["input"] = clips[i].spec.input;
    clip["frames"] = clips[i].frames;
    clip["labels"] = clips[i].spec.labels;
    clip["tolerance"] = clips[i].spec.tolerance;
    clip["before"] = PicksJson(c.before, c.beforeScore);
    clip["after"] = PicksJson(c.after, c.afterScore);
    clip["heldOut"] = PicksJson(c.heldOut, c.heldOutScore);
    clipList.push_back(clip);
  }
  json["clips"] = clipList;
  replay::OutputJson sweeps = replay::OutputJson::array();
  for (const Sweep& sweep : outcome.sweeps) {
    replay::OutputJson item = replay::OutputJson::object();
    item["parameter"] = sweep.parameter;
    replay::OutputJson values = replay::OutputJson::array();
    replay::OutputJson f1 = replay::OutputJson::array();
    // "values" and "f1" are parallel arrays: entry i of one is the score for entry i of the other.
    for (size_t i = 0; i < sweep.values.size(); ++i) {
      values.push_back(static_cast<float>(sweep.values[i]));
      f1.push_back(static_cast<float>(sweep.f1[i]));
    }
    item["values"] = values;
    item["f1"] = f1;
    item["choice"] = SweepChoiceNote(sweep.choice);
    // A sweep carries only its parameter's name, while ValueOf needs the range, so the range is
    // found again by name. If no range matches, "before" and "after" are left out of the item.
    for (const SearchRange& range : set.search) {
      if (ParameterName(range) != sweep.parameter) continue;
      item["before"] = static_cast<float>(ValueOf(outcome.base.decisions, range));
      item["after"] = static_cast<float>(ValueOf(outcome.tuned, range));
    }
    sweeps.push_back(item);
  }
  json["sweeps"] = sweeps;
  return json;
}

// A bar on standard error, redrawn at most ten times a second.
class ProgressBar {
 public:
  explicit ProgressBar(bool shown) : mShown(shown) {}
  // Ends the line on paths that leave without calling Finish; after an explicit Finish it prints
  // nothing more.
  ~ProgressBar() { Finish(); }
  void Update(double done, const std::string& stage) {
    if (!mShown) return;
    const auto now = std::chrono::steady_clock::now();
    // Calls that come within 100 ms of the last drawing are dropped, since evaluations can report
    // far faster than a terminal needs. A finished bar is let through regardless, or the display
    // could stop short of 100%.
    if (done < 1.0 && now - mLast < std::chrono::milliseconds(100)) return;
    mLast = now;
    constexpr int kWidth = 30;
    // Adding 0.5 before the cast rounds to the nearest cell: 0.25 of 30 cells is 7.5, which draws
    // 8.
    const int filled = static_cast<int>(done * kWidth + 0.5);
    // The carriage return goes back to the start of the line, so each drawing covers the one
    // before. The stage is both padded and cut to 40 characters; without the padding a shorter
    // stage would leave the tail of a longer one on screen. The clamp keeps a value outside 0 to 1
    // from becoming a negative, and so huge, string length.
    std::fprintf(
        stderr, "\r[%-*s] %3d%%  %-40.40s", kWidth,
        std::string(static_cast<size_t>(std::max(0, std::min(kWidth, filled))), '#').c_str(),
        static_cast<int>(done * 100.0 + 0.5), stage.c_str());
    std::fflush(stderr);
    mDrawn = true;
  }
  // Moves off the bar's line, but only if something was drawn since the last call, so repeated
  // calls print one newline and a hidden bar prints none.
  void Finish() {
    if (mDrawn) std::fprintf(stderr, "\n");
    mDrawn = false;
  }

 private:
  bool mShown;
  bool mDrawn = false;
  // Starts at the clock's epoch, so the first update is normally not held back by the 100 ms
  // limit.
  std::chrono::steady_clock::time_point mLast{};
};

// The casts make the counts match %lld whatever integer type PickTotals stores them in.
std::string Figures(const replay::PickTotals& counts) {
  char text[160];
  std::snprintf(text, sizeof(text),
                "F1 %.3f (precision %.3f, recall %.3f; %lld hits, %lld false, %lld missed)",
                counts.F1(), counts.Precision(), counts.Recall(),
                static_cast<long long>(counts.hits), static_cast<long long>(counts.falsePicks),
                static_cast<long long>(counts.misses));
  return text;
}

// The tuned configuration files (when `configuration`), tune.json and the
// report.
bool WriteOutputs(const Options& options, const TuneSet& set, const std::vector<ClipRecord>& clips,
                  const TuneOutcome& outcome, bool configuration, std::string* error) {
  // Pairs each configuration file with the writer that knows its format. The loop stops at the
  // first failure, so files written before it stay in the output folder.
  const struct {
    const char* devicePath;
    bool detection;
  } files[] = {{QXActAssessAlgo::kDetectionConfigPath, true},
               {QXActAssessAlgo::kEngineConfigPath, false}};
  for (const auto& file : files) {
    // Withheld configuration files skip the whole loop, while tune.json and the report below are
    // still written.
    if (!configuration) break;
    // The tuned text is made from the file as given, read again here, and goes to the output
    // folder; the source file itself is not written to.
    const std::string source = platform::MapDevicePath(file.devicePath);
    std::string original;
    if (!toolcommon::ReadFileBounded(source, toolcommon::kMaxConfigFileBytes, &original, error)) {
      return false;
    }
    std::string tuned;
    const bool written = file.detection
                             ? WriteTunedDetectionConfig(original, outcome.tuned, &tuned, error)
                             : WriteTunedEngineConfig(original, outcome.tuned, &tuned, error);
    if (!written) {
      *error = source + ": " + *error;
      return false;
    }
    // Keeps the part after the last slash, so "/a/b.xml" gives "b.xml". The device path must
    // contain a slash, because strrchr returns null otherwise.
    const std::string name = std::strrchr(file.devicePath, '/') + 1;
    if (!toolcommon::WriteFileAtomic(options.out + "/" + name, tuned, error)) return false;
  }
  const replay::OutputJson json = OutcomeJson(set, clips, outcome, configuration);
  if (!toolcommon::WriteFileAtomic(options.out + "/tune.json", json.dump(2) + "\n", error)) {
    return false;
  }
  // Dumping and parsing again turns the document into the plain nlohmann::json that is handed to
  // the report, so the report shows the same values as tune.json.
  return WriteTuneReport(nlohmann::json::parse(json.dump()), options.out + "/report.html", error);
}

}  // namespace

// The Options here only gives the table something to point at; nothing is parsed into it.
std::vector<std::string> TuneOptionNames() {
  Options options;
  return OptionTableFor(&options).Names();
}

int TuneToolMain(int argc, const char* const* argv) {
  Options options;
  std::string error;
  const toolcommon::OptionTable table = OptionTableFor(&options);
  const toolcommon::ParseResult parsed = table.Parse(toolcommon::ArgumentsOf(argc, argv), &error);
  // Missing options are an error only for a real run, so asking for help works without them. A
  // parse failure has left its own text in `error`, and the single test below handles both cases.
  if (parsed == toolcommon::ParseResult::kRun && (options.set.empty() || options.out.empty())) {
    error = "--set and --out are both needed";
  } else if (parsed == toolcommon::ParseResult::kHelp) {
    std::fputs(table.Usage().c_str(), stdout);
    return toolcommon::kExitDone;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "qxaa-tune: %s\n%s", error.c_str(), table.Usage().c_str());
    return toolcommon::kExitUsage;
  }
  TuneSet set;
  // Done before any folder is created, so a faulty set file leaves nothing behind. It counts as a
  // usage error, unlike the failures further down.
  if (!ReadTuneSet(options.set, &set, &error)) {
    std::fprintf(stderr, "qxaa-tune: %s\n", error.c_str());
    return toolcommon::kExitUsage;
  }
  // Declared at function level so that it outlives RunTuning, which is given its path.
  replay::ScratchDir scratch;
  // The order matters and || stops at the first failure: the log is created inside the output
  // folder and the properties file inside the scratch folder, so both folders must exist before
  // the environment is prepared.
  if (!replay::MakeDirectories(options.out, &error) || !scratch.Create("qxaa-tune", &error) ||
      !PrepareLibraryEnvironment(set.sysroot, options.out + "/library.log", scratch.Path(),
                                 &error)) {
    std::fprintf(stderr, "qxaa-tune: %s\n", error.c_str());
    return toolcommon::kExitFailed;
  }

  // The bar needs a terminal, since carriage returns in a redirected log would only pile up.
  ProgressBar bar(options.progress && isatty(STDERR_FILENO) != 0);
  std::vector<ClipRecord> clips;
  TuneOutcome outcome;
  TuneOptions tuneOptions;
  tuneOptions.folds = options.folds;
  tuneOptions.jobs = options.jobs;
  tuneOptions.scratchDir = scratch.Path();
  const bool tuned = RunTuning(
      set, tuneOptions, [&](double done, const std::string& stage) { bar.Update(done, stage); },
      &clips, &outcome, &error);
  // Called before the result is looked at, so that an error message starts on a line of its own.
  bar.Finish();
  if (!tuned) {
    std::fprintf(stderr, "qxaa-tune: %s\n", error.c_str());
    return toolcommon::kExitFailed;
  }
  // With 0.70 before and 0.68 held out this is true: no configuration files and exit status 1.
  // With --accept-worse the files are written and the status is 0, though the warning remains.
  const bool worse = outcome.heldOut.F1() < outcome.before.F1();
  const bool writeConfiguration = !worse || options.acceptWorse;
  if (!WriteOutputs(options, set, clips, outcome, writeConfiguration, &error)) {
    std::fprintf(stderr, "qxaa-tune: %s\n", error.c_str());
    return toolcommon::kExitFailed;
  }

  std::printf("clips: %zu, folds: %d, settings tried: %lld\n", clips.size(), outcome.folds,
              static_cast<long long>(outcome.settingsTried));
  std::printf("before:   %s\n", Figures(outcome.before).c_str());
  std::printf("after:    %s\n", Figures(outcome.after).c_str());
  std::printf("held out: %s\n", Figures(outcome.heldOut).c_str());
  // The last figure is the gain over replaying: 0.002 s a setting and 1.5 s a replay print as
  // 2.000 ms, 1500.0 ms and 750x. A zero time per setting prints 0x instead of dividing by it.
  std::printf("one setting on all clips: %.3f ms, a full replay of all clips: %.1f ms (%.0fx)\n",
              outcome.secondsPerSetting * 1e3, outcome.secondsPerFullReplay * 1e3,
              outcome.secondsPerSetting > 0.0
                  ? outcome.secondsPerFullReplay / outcome.secondsPerSetting
                  : 0.0);
  // The same texts as in tune.json, sent to standard error so that standard output keeps only the
  // figures.
  for (const std::string& warning : Warnings(outcome)) {
    std::fprintf(stderr, "qxaa-tune: warning: %s\n", warning.c_str());
  }
  std::printf("results in %s\n", options.out.c_str());
  // Comes last on purpose: tune.json, the report and the printed summary are there to consult even
  // though the status reports failure.
  if (!writeConfiguration) {
    std::fprintf(stderr,
                 "qxaa-tune: the tuned settings do worse on clips they were not tuned on than "
                 "the configuration as given: no configuration file written (--accept-worse "
                 "writes them anyway)\n");
    return toolcommon::kExitFailed;
  }
  return toolcommon::kExitDone;
}

}  // namespace tune
