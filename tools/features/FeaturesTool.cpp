/*
 * Runs the command-line tool from its arguments to the written features file. FeaturesToolMain
 * parses the options and then either converts a given embeddings file or replays labelled clips
 * and averages the model's outputs. The option sinks share one ClipParse, which holds the clip
 * being put together until its --meta completes it. In the clip run the order counts: the given
 * sysroot's engine configuration names the features path, the overlay is built around that path,
 * and QXAA_SYSROOT points at the overlay before any clip is replayed. Errors go to standard error,
 * results to standard output.
 */
#include "FeaturesTool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CategoryFeatures.h"
#include "FrameSource.h"
#include "LabelledClips.h"
#include "LogTail.h"
#include "QxnnWriter.h"
#include "Scratch.h"
#include "Simulation.h"
#include "Tuning.h"
#include "config/EngineConfig.h"
#include "toolcommon/ExitStatus.h"
#include "toolcommon/Options.h"

namespace features {

namespace {

// The clip and embeddings options are described here because their table entries have an empty
// help text and so get no line of their own. The 512 and "0 .. 5" are typed out, while the code
// uses kFeatureLength and kCategoryCount; a change of those needs a change here.
constexpr const char* kUsageBefore =
    "usage: qxaa-features --sysroot DIR --out FILE CLIP...\n"
    "       qxaa-features --embeddings FILE.json|FILE.npy [--normalise] --out FILE\n"
    "\n"
    "Writes the six category features of the text-features file for a model that has\n"
    "no text encoder.\n"
    "\n"
    "From labelled clips: each clip is replayed through the library with the sysroot's\n"
    "configuration and model; every frame the engine runs on and whose metadata line\n"
    "has a \"category\" (0 .. 5; null or none: no example) gives the engine's output,\n"
    "normalised as the classifier normalises; each category's feature is the mean of\n"
    "its examples, normalised again. A clip is an input and its metadata:\n"
    "  --nv12 FILE --size WxH | --y4m FILE | --video FILE, then --meta FILE.jsonl\n"
    "The sysroot needs no text-features file of its own.\n"
    "\n"
    "From embeddings computed elsewhere: a JSON array of six arrays of 512 numbers, or\n"
    "a .npy array of shape (6, 512) of float32 or float64, written as given\n"
    "(--normalise: each category normalised as the classifier normalises).\n"
    "\n";
constexpr size_t kHelpColumn = 12;

// After a successful ParseOptions, `out` is set, and either `embeddings` is set with no sysroot
// and no clips, or `sysroot` and at least one clip are there.
struct Options {
  std::string sysroot;
  std::string out;
  std::string embeddings;
  bool normalise = false;
  std::vector<LabelledClipSpec> clips;
};

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The clip options build their clips in order: an input, its --size, then
// its --meta, which completes it.
struct ClipParse {
  bool pending = false;  // an input given, its --meta not yet
  tune::ClipSpec clip;
};

// The sinks keep the pointers `o` and `state`, so both must outlive each Parse on the table.
// Callers that want just the usage text or the names pass throwaway objects, since no sink runs
// for those.
toolcommon::OptionTable OptionTableFor(Options* o, ClipParse* state) {
  using toolcommon::RepeatableOption;
  using toolcommon::ValueOption;
  // Makes the entry for each of the three input options. The name is captured by value because the
  // sink runs long after this call has returned.
  const auto input = [state](const std::string& name) {
    return RepeatableOption(
        name, "FILE",
        [state, name](const std::string& value, std::string* error) {
          tune::ClipSpec& clip = state->clip;
          // "--nv12 a --y4m b" is refused at --y4m: replacing the clip here would lose `a` without
          // a word.
          if (state->pending) {
            *error = clip.input + " has no --meta before " + name;
            return false;
          }
          // Starts afresh so that nothing carries over from the clip before. The --meta sink's
          // test for a width of 0 relies on this: a second NV12 input without --size must not take
          // the first one's.
          clip = tune::ClipSpec();
          clip.form = name == "--nv12"  ? tune::ClipForm::kNv12
                      : name == "--y4m" ? tune::ClipForm::kY4m
                                        : tune::ClipForm::kVideo;
          clip.input = value;
          clip.name = BaseName(value);
          state->pending = true;
          // Asked while parsing, so a build without video support ends in a usage error before any
          // clip is replayed.
          if (clip.form == tune::ClipForm::kVideo && !replay::VideoInputAvailable()) {
            *error = "--video: this build decodes no video files (FFmpeg was not found)";
            return false;
          }
          return true;
        },
        "");
  };
  std::vector<toolcommon::Option> options = {
      ValueOption("--sysroot", "DIR", &o->sysroot, ""),
      ValueOption("--embeddings", "FILE", &o->embeddings, ""),
      toolcommon::FlagOption("--normalise", &o->normalise, true, ""),
      input("--nv12"),
      input("--y4m"),
      input("--video"),
      RepeatableOption(
          "--size", "WxH",
          [state](const std::string& value, std::string* error) {
            tune::ClipSpec& clip = state->clip;
            // The other two forms take no --size, so it is refused there rather than ignored.
            if (!state->pending || clip.form != tune::ClipForm::kNv12) {
              *error = "--size belongs after --nv12 FILE";
              return false;
            }
            std::string why;
            if (!replay::ParseFrameSize(value, &clip.width, &clip.height, &why)) {
              *error = "--size " + value + ": " + why;
              return false;
            }
            return true;
          },
          ""),
      RepeatableOption(
          "--meta", "FILE",
          [o, state](const std::string& value, std::string* error) {
            tune::ClipSpec& clip = state->clip;
            if (!state->pending) {
              *error = "--meta " + value + " follows no clip input";
              return false;
            }
            // Can be judged only now, since --size may stand anywhere between the input and its
            // --meta.
            if (clip.form == tune::ClipForm::kNv12 && clip.width == 0) {
              *error = clip.input + ": an NV12 file needs --size WxH";
              return false;
            }
            clip.meta = value;
            o->clips.push_back(LabelledClipSpec{clip});
            // Lets the next input option start a new clip; a second --meta in a row is refused.
            state->pending = false;
            return true;
          },
          ""),
      ValueOption("--out", "FILE", &o->out, "the text-features file, written whole or not at all"),
  };
  return toolcommon::OptionTable(kUsageBefore, kHelpColumn, std::move(options));
}

// Builds a table just for its text and returns the usage status, so that callers can report and
// return in one statement.
int Usage(const std::string& message) {
  Options options;
  ClipParse state;
  std::fprintf(stderr, "qxaa-features: %s\n\n%s", message.c_str(),
               OptionTableFor(&options, &state).Usage().c_str());
  return toolcommon::kExitUsage;
}

// 0 when parsed, else the exit status (-1: the usage was asked for).
int ParseOptions(int argc, const char* const* argv, Options* o) {
  ClipParse state;
  const toolcommon::OptionTable table = OptionTableFor(o, &state);
  std::string error;
  // No operand sink is given, so a stray word is a usage error.
  switch (table.Parse(toolcommon::ArgumentsOf(argc, argv), &error)) {
    case toolcommon::ParseResult::kHelp:
      std::fputs(table.Usage().c_str(), stdout);
      // Differs from 0, which tells the caller to go on with the work.
      return -1;
    case toolcommon::ParseResult::kUsageError:
      return Usage(error);
    case toolcommon::ParseResult::kRun:
      break;
  }
  // Clips enter the list at their --meta, so a last input without one would otherwise be dropped
  // silently.
  if (state.pending) return Usage(state.clip.input + " has no --meta");
  if (o->out.empty()) return Usage("--out is missing");
  if (!o->embeddings.empty()) {
    if (!o->clips.empty() || !o->sysroot.empty()) {
      return Usage("--embeddings takes no clips and no --sysroot");
    }
    return 0;
  }
  // The clip run normalises in any case, so the flag would change nothing there.
  if (o->normalise) return Usage("--normalise goes with --embeddings");
  if (o->sysroot.empty()) return Usage("--sysroot is missing");
  if (o->clips.empty()) return Usage("no labelled clip given");
  return 0;
}

bool Write(const std::string& path, const std::vector<float>& values) {
  // Cleared so that an error left by an earlier call is not reported; if it is still 0 after a
  // failure, the message falls back to "write failed".
  errno = 0;
  if (qxnn::WriteTextFeaturesFile(path, values)) return true;
  std::fprintf(stderr, "qxaa-features: cannot write %s: %s\n", path.c_str(),
               errno != 0 ? std::strerror(errno) : "write failed");
  return false;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "qxaa-features: %s\n", message.c_str());
  return toolcommon::kExitFailed;
}

// The failure and the library's error lines that led to it (the log goes
// with the scratch folder).
int FailWithLog(const std::string& message, replay::LogTail* log) {
  constexpr size_t kShownLines = 8;
  std::vector<std::string> errors;
  for (const std::string& line : log->NewLines()) {
    if (replay::IsErrorLine(line)) errors.push_back(line);
  }
  std::string text = message;
  if (!errors.empty()) {
    text += "; the library's log says:";
    // Keeps the last lines, those nearest the failure: of 11 errors, indices 3 to 10 are shown.
    // The comparison keeps the unsigned subtraction from wrapping.
    const size_t first = errors.size() > kShownLines ? errors.size() - kShownLines : 0;
    for (size_t i = first; i < errors.size(); ++i) text += "\n  " + errors[i];
  }
  return Fail(text);
}

int ConvertEmbeddings(const Options& o) {
  std::vector<float> values;
  std::string error;
  if (!ReadEmbeddingsFile(o.embeddings, &values, &error)) return Fail(error);
  // No engine configuration is read in this mode, so epsilon is the default of ClassifierSettings;
  // the clip run takes it from the recorded model.
  if (o.normalise &&
      !NormaliseRows(&values, QXActAssessAlgo::ClassifierSettings().epsilon, &error)) {
    return Fail(o.embeddings + ": " + error);
  }
  // Write has already printed the reason, so only the status is returned.
  if (!Write(o.out, values)) return toolcommon::kExitFailed;
  std::printf("%s: %d categories of %d values from %s\n", o.out.c_str(), kCategoryCount,
              kFeatureLength, o.embeddings.c_str());
  return toolcommon::kExitDone;
}

// The log, the overlay and one folder per clip live under `scratch`; the examples themselves are
// kept in memory until all clips are done.
int BuildFromClips(const Options& o) {
  replay::ScratchDir scratch;
  std::string error;
  if (!scratch.Create("qxaa-features", &error)) return Fail(error);
  const std::string logPath = scratch.Path() + "/library.log";
  if (!tune::PrepareLibraryEnvironment(o.sysroot, logPath, scratch.Path(), &error)) {
    return Fail(error);
  }
  // The library's own reader tells where the features belong.
  QXActAssessAlgo::EngineModelSettings engine;
  // Read before the overlay exists, because textFeatPath decides where the overlay needs real
  // folders in place of links.
  if (QXActAssessAlgo::LoadEngineConfig(QXActAssessAlgo::kEngineConfigPath, engine) != 0) {
    return Fail(std::string("the engine configuration ") + QXActAssessAlgo::kEngineConfigPath +
                " of the sysroot " + o.sysroot + " does not load (qxaa-check tells why)");
  }
  const std::string overlay = scratch.Path() + "/root";
  if (!MakeFeaturesOverlay(o.sysroot, engine.textFeatPath, overlay, &error)) return Fail(error);
  // The last argument replaces the value already set. This has to come before the base
  // configuration is read and the clips are replayed, so that they find the overlay's features
  // file.
  setenv("QXAA_SYSROOT", overlay.c_str(), 1);
  replay::LogTail log(logPath);
  tune::BaseConfiguration base;
  if (!tune::ReadBaseConfiguration(&base, &error)) return Fail(error + " (qxaa-check tells why)");

  std::vector<LabelledOutput> examples;
  // A starting value only: each clip that is recorded overwrites it with the epsilon of the model
  // it ran, and ParseOptions has made sure there is at least one clip.
  float epsilon = QXActAssessAlgo::ClassifierSettings().epsilon;
  for (size_t i = 0; i < o.clips.size(); ++i) {
    // Every clip writes a file of the same name, meta.jsonl, so each gets its own folder.
    const std::string clipScratch = scratch.Path() + "/clip" + std::to_string(i);
    if (!replay::MakeDirectories(clipScratch, &error)) return Fail(error);
    ClipExamples counts;
    // `examples` grows across the clips, while `counts` covers this clip alone.
    if (!CollectClipExamples(o.clips[i], base.detection.windowStride, clipScratch, &examples,
                             &counts, &epsilon, &error)) {
      return FailWithLog(error, &log);
    }
    std::printf("%s: %zu labelled frames, %zu of them ran the model\n",
                o.clips[i].clip.name.c_str(), counts.labelledFrames, counts.modelRuns);
    // Not an error by itself, since other frames or clips may supply the category. One left with
    // no example at all is refused by BuildCategoryFeatures.
    if (counts.modelRuns < counts.labelledFrames) {
      std::printf(
          "  the engine runs on frames whose time stamp is a multiple of windowStride (%d) "
          "and that show a subject (a box of type 2)\n",
          base.detection.windowStride);
      if (!counts.timeStampAdvice.empty()) {
        std::printf("  %s\n", counts.timeStampAdvice.c_str());
      }
    }
  }
  std::vector<float> values;
  if (!BuildCategoryFeatures(examples, epsilon, &values, &error)) return Fail(error);
  if (!Write(o.out, values)) return toolcommon::kExitFailed;
  size_t perCategory[kCategoryCount] = {};
  // The index is in range because BuildCategoryFeatures has refused any other category.
  for (const LabelledOutput& example : examples) ++perCategory[example.category];
  std::printf("%s: examples per category:", o.out.c_str());
  for (const size_t count : perCategory) std::printf(" %zu", count);
  std::printf("\n");
  return toolcommon::kExitDone;
}

}  // namespace

std::vector<std::string> FeaturesOptionNames() {
  Options options;
  ClipParse state;
  return OptionTableFor(&options, &state).Names();
}

int FeaturesToolMain(int argc, const char* const* argv) {
  Options options;
  const int parsed = ParseOptions(argc, argv, &options);
  // Negative means the help text was printed, which counts as success; a positive value is already
  // the exit status.
  if (parsed < 0) return toolcommon::kExitDone;
  if (parsed != 0) return parsed;
  return options.embeddings.empty() ? BuildFromClips(options) : ConvertEmbeddings(options);
}

}  // namespace features
