// qxnn: writes QXNN models, text-features files and whole engine sysroots.
//
//   qxnn model    --out FILE [--input WxH] [--grid WxH] [--seed N | --recipe grey]
//   qxnn features --out FILE [--seed N | --recipe grey | --model FILE --proto BMP...]
//   qxnn sysroot  --root DIR [--input WxH] [--grid WxH] [--seed N | --recipe grey]
//                 [--proto BMP...] [--window N] [--stride N] [--cato X] [--bm X]
//
// --proto takes 24-bit BMP files of the model input size (such as the
// engine's dst_rotate dumps); text feature k becomes the model's unit-length
// output on prototype k. See QxnnWriter.h for the grey recipe.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "QxnnWriter.h"
#include "toolcommon/FileIO.h"
#include "toolcommon/Options.h"

namespace {

// Holds the defaults for whatever the command line leaves out; OptionTableFor fills it in and the
// later steps just read it. An empty string means the option was not given, and main and
// FeaturesFor test for that.
struct Options {
  std::string command;
  std::string out;
  std::string root;
  std::string modelFile;
  std::vector<std::string> protos;
  std::string recipe;
  uint32_t seed = 1;
  int inputWidth = 224;
  int inputHeight = 224;
  uint32_t gridW = 4;
  uint32_t gridH = 4;
  int window = 1;
  int stride = 3;
  float cato = 0.0f;
  float bm = 0.0f;
};

constexpr const char* kUsage =
    "usage:\n"
    "  qxnn model    --out FILE [--input WxH] [--grid WxH] [--seed N | --recipe grey]\n"
    "  qxnn features --out FILE [--seed N | --recipe grey | --model FILE --proto BMP...]\n"
    "  qxnn sysroot  --root DIR [--input WxH] [--grid WxH] [--seed N | --recipe grey]\n"
    "                [--proto BMP...] [--window N] [--stride N] [--cato X] [--bm X]\n";

// Needs both numbers, each above zero: 64x48 is taken, 64 and 0x48 are refused. The targets may
// already be overwritten when it returns false.
bool ParseSize(const std::string& text, int* width, int* height) {
  return std::sscanf(text.c_str(), "%dx%d", width, height) == 2 && *width > 0 && *height > 0;
}

// An option whose value `convert` reads; a refusal names the form its value
// takes.
toolcommon::Option Converted(const char* name, const char* valueName,
                             std::function<bool(const std::string&)> convert) {
  return toolcommon::ConvertedOption(name, valueName, std::move(convert), valueName, "");
}

// The options of every command (the synopses say which each one reads).
toolcommon::OptionTable OptionTableFor(Options* o) {
  using toolcommon::ValueOption;
  // The entries work through pointers into *o, so o has to outlive the parse. No option is tied to
  // a command here: one that the command does not read is accepted and has no effect.
  return toolcommon::OptionTable(
      kUsage, 0,
      {
          ValueOption("--out", "FILE", &o->out, ""),
          ValueOption("--root", "DIR", &o->root, ""),
          ValueOption("--model", "FILE", &o->modelFile, ""),
          toolcommon::RepeatableOption("--proto", "BMP", &o->protos, ""),
          Converted("--recipe", "grey",
                    [o](const std::string& v) {
                      o->recipe = v;
                      return v == "grey";
                    }),
          Converted("--seed", "N",
                    [o](const std::string& v) {
                      // Base 0 takes decimal, 0x hexadecimal and leading-zero octal, so 0x10 is 16
                      // and 010 is 8; the cast keeps the low 32 bits.
                      o->seed = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 0));
                      return true;
                    }),
          Converted(
              "--input", "WxH",
              [o](const std::string& v) { return ParseSize(v, &o->inputWidth, &o->inputHeight); }),
          Converted("--grid", "WxH",
                    [o](const std::string& v) {
                      // ParseSize writes int while the grid fields are unsigned, so the numbers
                      // pass through locals, and a refused text leaves the grid as it was.
                      int w = 0;
                      int h = 0;
                      if (!ParseSize(v, &w, &h)) return false;
                      o->gridW = static_cast<uint32_t>(w);
                      o->gridH = static_cast<uint32_t>(h);
                      return true;
                    }),
          Converted("--window", "N",
                    [o](const std::string& v) {
                      o->window = std::atoi(v.c_str());
                      return true;
                    }),
          Converted("--stride", "N",
                    [o](const std::string& v) {
                      o->stride = std::atoi(v.c_str());
                      return true;
                    }),
          Converted("--cato", "X",
                    [o](const std::string& v) {
                      o->cato = std::strtof(v.c_str(), nullptr);
                      return true;
                    }),
          Converted("--bm", "X",
                    [o](const std::string& v) {
                      o->bm = std::strtof(v.c_str(), nullptr);
                      return true;
                    }),
      });
}

// Returns 2 for a wrong command line, apart from the 1 that main returns when the work itself
// fails. An empty reason leaves just the synopsis.
int Usage(const std::string& reason) {
  if (!reason.empty()) std::fprintf(stderr, "qxnn: %s\n", reason.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

// The recipe chooses the starting point and the options are laid over it, so window, stride and
// thresholds work the same with and without the recipe. outputCount keeps its default of 512,
// which SeededModel takes over.
qxnn::EngineConfig ConfigFor(const Options& o) {
  qxnn::EngineConfig config = o.recipe == "grey"
                                  ? qxnn::GreyRecipeConfig(o.inputWidth, o.inputHeight)
                                  : qxnn::EngineConfig();
  config.inputWidth = o.inputWidth;
  config.inputHeight = o.inputHeight;
  config.windowSize = o.window;
  config.windowStride = o.stride;
  config.catoThreshold = o.cato;
  config.bmThreshold = o.bm;
  return config;
}

// The grey recipe has its own 1 x 1 grid, so --grid and --seed have no effect on it. The default
// GreyRecipe has to stay the same as the one in FeaturesFor, or model and text features follow
// different recipes.
qxnn::Model ModelFor(const Options& o, const qxnn::EngineConfig& config) {
  if (o.recipe == "grey") {
    return qxnn::GreyRecipeModel(qxnn::GreyRecipe(), static_cast<uint32_t>(o.inputWidth),
                                 static_cast<uint32_t>(o.inputHeight));
  }
  return qxnn::SeededModel(o.seed, config, o.gridW, o.gridH);
}

// Reads the whole file within a size limit, then decodes it. The reason for a failure is printed
// here, and main adds that --proto needs the model.
bool ReadModel(const std::string& path, qxnn::Model* model) {
  std::string bytes;
  std::string why;
  if (!toolcommon::ReadFileBounded(path, toolcommon::kMaxModelFileBytes, &bytes, &why)) {
    std::fprintf(stderr, "qxnn: %s\n", why.c_str());
    return false;
  }
  if (!qxnn::Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), model, &why)) {
    std::fprintf(stderr, "qxnn: %s: %s\n", path.c_str(), why.c_str());
    return false;
  }
  return true;
}

// Picks the source in a fixed order: the recipe first, then prototypes if given, else the seed.
// The model is read for prototypes alone, so the features command can pass an empty one otherwise.
bool FeaturesFor(const Options& o, const qxnn::Model& model, std::vector<float>* features) {
  if (o.recipe == "grey") {
    *features = qxnn::GreyRecipeTextFeatures(qxnn::GreyRecipe());
    return true;
  }
  if (o.protos.empty()) {
    *features = qxnn::SeededTextFeatures(o.seed);
    return true;
  }
  std::vector<std::vector<uint8_t>> inputs;
  for (const std::string& path : o.protos) {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> rgb;
    if (!qxnn::ReadBmpRgb(path, &w, &h, &rgb)) {
      std::fprintf(stderr, "qxnn: %s is not a 24-bit BMP file\n", path.c_str());
      return false;
    }
    // PrototypeTextFeatures would pass over an image of another size without a message and leave
    // its category at zero, so a mismatch is stopped here.
    if (static_cast<uint32_t>(w) != model.inWidth || static_cast<uint32_t>(h) != model.inHeight) {
      std::fprintf(stderr, "qxnn: %s is %dx%d, the model input is %ux%u\n", path.c_str(), w, h,
                   model.inWidth, model.inHeight);
      return false;
    }
    inputs.push_back(std::move(rgb));
  }
  // Prototypes fill the six categories in the order given, and PrototypeTextFeatures would ignore
  // a seventh.
  if (inputs.size() > static_cast<size_t>(qxnn::kCategoryNum)) {
    std::fprintf(stderr, "qxnn: at most %d prototypes\n", qxnn::kCategoryNum);
    return false;
  }
  *features = qxnn::PrototypeTextFeatures(model, inputs);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // The command comes first, then its options.
  std::vector<std::string> args = toolcommon::ArgumentsOf(argc, argv);
  // A first argument with a dash stays with the options and leaves the command empty, which ends
  // in Usage unless help was asked for.
  if (!args.empty() && args[0][0] != '-') {
    o.command = args[0];
    args.erase(args.begin());
  }
  std::string error;
  switch (OptionTableFor(&o).Parse(args, &error)) {
    case toolcommon::ParseResult::kHelp:
      std::fputs(kUsage, stdout);
      return 0;
    case toolcommon::ParseResult::kUsageError:
      return Usage(error);
    case toolcommon::ParseResult::kRun:
      break;
  }
  const qxnn::EngineConfig config = ConfigFor(o);

  // A command without the --out or --root it needs matches no branch and falls through to the
  // synopsis at the end.
  if (o.command == "model" && !o.out.empty()) {
    const qxnn::Model model = ModelFor(o, config);
    std::string why;
    // Checked before anything is written, so a refused model leaves no output.
    if (!qxnn::Validate(model, &why)) {
      std::fprintf(stderr, "qxnn: %s\n", why.c_str());
      return 1;
    }
    if (!qxnn::WriteModelFile(o.out, model)) {
      std::fprintf(stderr, "qxnn: cannot write %s\n", o.out.c_str());
      return 1;
    }
    return 0;
  }
  if (o.command == "features" && !o.out.empty()) {
    qxnn::Model model;
    if (!o.protos.empty() && (o.modelFile.empty() || !ReadModel(o.modelFile, &model))) {
      std::fprintf(stderr, "qxnn: --proto needs a readable --model\n");
      return 1;
    }
    std::vector<float> features;
    if (!FeaturesFor(o, model, &features)) return 1;
    if (!qxnn::WriteTextFeaturesFile(o.out, features)) {
      std::fprintf(stderr, "qxnn: cannot write %s\n", o.out.c_str());
      return 1;
    }
    return 0;
  }
  if (o.command == "sysroot" && !o.root.empty()) {
    // Prototypes are evaluated on the very model that goes into the sysroot, so the features match
    // it and --model is not read. Nothing is written until model and features are both ready.
    const qxnn::Model model = ModelFor(o, config);
    std::string why;
    if (!qxnn::Validate(model, &why)) {
      std::fprintf(stderr, "qxnn: %s\n", why.c_str());
      return 1;
    }
    std::vector<float> features;
    if (!FeaturesFor(o, model, &features)) return 1;
    if (!qxnn::WriteEngineSysroot(o.root, config, model, features)) {
      std::fprintf(stderr, "qxnn: cannot write below %s\n", o.root.c_str());
      return 1;
    }
    return 0;
  }
  return Usage("");
}
