/*
 * Draws random grey clips, runs them through the linked library or writes them out as raw
 * pictures, and records each one back to find its labels. WriteCaptureSet drives this: for every
 * clip it generates, writes, records and simulates until the hidden setting picks something, and
 * it writes set.json last. The sysroot, the properties and the engine model must be in place, in
 * that order, before the first clip. One random generator runs through the whole set, so a clip
 * depends on all the draws before it.
 */
#include "CaptureSet.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>

#include "FrameMeta.h"
#include "Replay.h"
#include "Scratch.h"
#include "Tuning.h"
#include "diag/PropertySwitches.h"
#include "toolcommon/FileIO.h"
#include "toolcommon/Options.h"

namespace tune {

namespace {

constexpr int32_t kSide = 64;
constexpr size_t kClipFrames = 96;
constexpr uint64_t kFirstTimeStamp = 5000;
// The reset halves the 96 frames and falls on a multiple of 3, so a new score is drawn for the
// first frame after it.
constexpr size_t kResetAt = 48;
// The capture directory, a device path below the sysroot.
constexpr const char* kCaptureDevicePath = "/captures";

// Every third frame runs the engine; its grey level follows random runs of
// candidates over a quiet background.
struct GeneratedClip {
  std::vector<replay::FrameSpec> frames;
  std::vector<int> lumas;
};
// A run starts with chance 0.3 and lasts 1 to 6 engine frames: a draw of 0.5 gives 1 + int(3.0) =
// 4. Scores lie from 0.55 to 0.97 inside a run and from 0.30 to 0.45 outside, so the two never
// overlap. An extra draw anywhere in here shifts everything generated after it for the same seed.
GeneratedClip Generate(const replay::DemoSettings& settings, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  GeneratedClip clip;
  double score = 0.35;
  int run = 0;
  for (size_t i = 0; i < kClipFrames; ++i) {
    // The score is held until the next multiple of 3, so frames 3, 4 and 5 share one grey level.
    if (i % 3 == 0) {
      if (run == 0 && unit(random) < 0.3) run = 1 + static_cast<int>(unit(random) * 6);
      score = run > 0 ? 0.55 + 0.42 * unit(random) : 0.3 + 0.15 * unit(random);
      if (run > 0) --run;
    }
    replay::FrameSpec frame;
    frame.timeStamp = kFirstTimeStamp + i;
    // Frames 5, 22, 39, 56, 73 and 90 get no subject; 39 and 90 are multiples of 3, so the gap
    // also meets frames with a newly drawn score.
    if (i % 17 != 5) frame.boxes.push_back({0, 0, kSide, kSide, 2});
    clip.frames.push_back(frame);
    clip.lumas.push_back(replay::LumaForScore(settings, score));
  }
  return clip;
}

// Runs the clip through the library with capture on and moves its capture
// to `path`. A subject outside the picture fails the engine on frame 7 of
// every 24 (an engine frame); frame 11 of every 29 comes without a picture
// size, which the entry point refuses; a reset comes before kResetAt.
bool CaptureClip(const GeneratedClip& clip, const std::string& captureDir, const std::string& path,
                 std::string* error) {
  replay::Session session(LinkedLibraryApi());
  if (session.Init() != 0) {
    *error = "the library's Init failed";
    return false;
  }
  std::vector<uint8_t> nv12;
  for (size_t i = 0; i < clip.frames.size(); ++i) {
    if (i == kResetAt) (void)session.Reset();
    replay::FrameSpec frame = clip.frames[i];
    // The box runs from 128 to 192 in a picture 64 wide, on frames 7, 31, 55 and 79. It is set on
    // a copy, so the generated clip stays as it was drawn.
    if (i % 24 == 7) frame.boxes = {{2 * kSide, 0, 3 * kSide, kSide, 2}};
    replay::FillGreyNv12(clip.lumas[i], kSide, kSide, &nv12);
    (void)session.Process(frame, nv12.data(), i % 29 == 11 ? 0 : kSide, kSide);
  }
  // The results of the calls above are dropped because some frames are meant to fail; what counts
  // is whether a capture turns up once the session is over. A folder that cannot be opened leaves
  // `written` empty and ends in the same error.
  session.Deinit();
  DIR* folder = opendir(captureDir.c_str());
  std::string written;
  for (dirent* entry = folder != nullptr ? readdir(folder) : nullptr; entry != nullptr;
       entry = readdir(folder)) {
    // The last match wins. The rename below takes a clip's capture out of the folder, so the next
    // clip's search does not meet it again.
    if (std::strncmp(entry->d_name, "qxaa-", 5) == 0) written = captureDir + "/" + entry->d_name;
  }
  if (folder != nullptr) closedir(folder);
  if (written.empty() || std::rename(written.c_str(), path.c_str()) != 0) {
    *error = "the library wrote no capture into " + captureDir;
    return false;
  }
  return true;
}

// Frames lie end to end, 64 x 64 x 3 / 2 = 6144 bytes each, with one metadata line per frame in
// the same order. The metadata is written only when the pixels were.
bool WritePictureClip(const GeneratedClip& clip, const std::string& raw, const std::string& meta,
                      std::string* error) {
  std::string pixels;
  std::string lines;
  std::vector<uint8_t> nv12;
  for (size_t i = 0; i < clip.frames.size(); ++i) {
    replay::FillGreyNv12(clip.lumas[i], kSide, kSide, &nv12);
    pixels.append(reinterpret_cast<const char*>(nv12.data()), nv12.size());
    lines += replay::FormatMetaLine(clip.frames[i]) + "\n";
  }
  return toolcommon::WriteFileAtomic(raw, pixels, error) &&
         toolcommon::WriteFileAtomic(meta, lines, error);
}

}  // namespace

DecisionSettings HiddenSettings() {
  DecisionSettings hidden;
  hidden.catoThreshold = 0.5f;
  hidden.bmThreshold = 0.62f;
  hidden.windowSize = 1;
  hidden.gaussConfThresh = 0.4f;
  for (float& weight : hidden.gaussWeightMap) weight = 1.0f;
  return hidden;
}

bool WriteCaptureSet(const std::string& dir, const CaptureSetOptions& options, std::string* error) {
  const replay::DemoSettings settings;
  const std::string sysroot = dir + "/sysroot";
  const std::string captureDir = sysroot + kCaptureDevicePath;
  if (!replay::MakeDirectories(captureDir, error) ||
      !replay::WriteDemoSysroot(sysroot, settings, error) ||
      !PrepareLibraryEnvironment(sysroot, dir + "/generate.log", dir, error)) {
    return false;
  }
  // The property names the folder by its device path, while captureDir is the same folder seen
  // from the host. This must be written before the first session, since CaptureClip fails when no
  // capture appears.
  const std::string properties = std::string(diag::kPropLogiDisable) + "=1\n" +
                                 diag::kPropCaptureEnable + "=1\n" + diag::kPropCaptureDir + "=" +
                                 kCaptureDevicePath + "\n";
  if (!toolcommon::WriteFileAtomic(dir + "/properties", properties, error)) return false;

  BaseConfiguration base;
  EngineModel model;
  if (!ReadBaseConfiguration(&base, error)) return false;
  if (LoadEngineModel(&model) != 0) {
    *error = "the demo sysroot's engine does not load";
    return false;
  }
  std::mt19937 random(options.seed);
  nlohmann::json clips = nlohmann::json::array();
  // Picture clips take the lowest numbers: with 2 of them and 8 captures, clip0 and clip1 are
  // pictures and clip2 to clip9 captures.
  const size_t total = options.pictureClips + options.captures;
  for (size_t c = 0; c < total; ++c) {
    const bool pictures = c < options.pictureClips;
    const std::string name = "clip" + std::to_string(c);
    ClipSpec spec;
    spec.name = name;
    spec.form = pictures ? ClipForm::kNv12 : ClipForm::kCapture;
    spec.input = dir + "/" + name + (pictures ? ".nv12" : ".qxcap");
    spec.meta = dir + "/" + name + ".jsonl";
    spec.width = kSide;
    spec.height = kSide;
    // The labels: the hidden setting's picks; a clip it picks nothing on is
    // drawn again.
    std::vector<int64_t> labels;
    // Declared outside the loop because the timestamps for labelsByTs are looked up in the
    // recording the labels came from, the last one drawn.
    RecordedClip recorded;
    // There is no limit on the draws. Each round writes to the same file names, so only the clip
    // that got labels remains.
    while (labels.empty()) {
      const GeneratedClip clip = Generate(settings, random);
      if (pictures ? !WritePictureClip(clip, spec.input, spec.meta, error) ||
                         !RecordClip(spec, &recorded, &model, error)
                   : !CaptureClip(clip, captureDir, spec.input, error) ||
                         !RecordCapture(spec, base, model, &recorded, error)) {
        return false;
      }
      if (!SimulatePicks(recorded, model, base, HiddenSettings(), &labels, error)) return false;
      // A moment published again with another score is one label.
      std::sort(labels.begin(), labels.end());
      // unique drops equal neighbours only, hence the sort: picks 30, 12, 30 become 12, 30.
      labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    }
    // File names go in without a directory, while the spec carries the full path for this run.
    // Captures with an even number are labelled by frame index and the odd ones by timestamp, so
    // two captures are enough to have both forms.
    nlohmann::json item = {{"tolerance", 1}};
    if (pictures) {
      item["nv12"] = name + ".nv12";
      item["size"] = std::to_string(kSide) + "x" + std::to_string(kSide);
      item["meta"] = name + ".jsonl";
      item["labels"] = labels;
    } else if (c % 2 == 0) {
      item["capture"] = name + ".qxcap";
      item["labels"] = labels;
    } else {
      item["capture"] = name + ".qxcap";
      nlohmann::json stamps = nlohmann::json::array();
      for (const int64_t label : labels) stamps.push_back(recorded.frames[label].timeStamp);
      item["labelsByTs"] = stamps;
    }
    clips.push_back(item);
  }
  const nlohmann::json set = {{"sysroot", "sysroot"},
                              {"clips", clips},
                              {"search",
                               {{"CatoThreshold", {0.3, 0.95}},
                                {"BMThreshold", {0.3, 0.95}},
                                {"windowSize", {1, 3}},
                                {"gaussConfThresh", {0.1, 0.95}}}}};
  return toolcommon::WriteFileAtomic(dir + "/set.json", set.dump(1) + "\n", error);
}

namespace {

// A whole number from `min` to `max`, for the options below.
toolcommon::Option CountOption(const char* name, const char* valueName, uint64_t min, uint64_t max,
                               uint64_t* target, const char* help) {
  return toolcommon::ConvertedOption(
      name, valueName,
      [=](const std::string& value) {
        char* end = nullptr;
        // strtoull sets errno on overflow but does not clear it on success, so a value left from
        // an earlier call would refuse a good number.
        errno = 0;
        const unsigned long long number = std::strtoull(value.c_str(), &end, 10);
        // A leading minus is refused by hand because strtoull takes "-1" and wraps it to a huge
        // number. For "12x" `end` stops at the x.
        if (*end != '\0' || errno != 0 || value[0] == '-' || number < min || number > max) {
          return false;
        }
        *target = number;
        return true;
      },
      "a whole number from " + std::to_string(min) + " to " + std::to_string(max), help);
}

constexpr uint64_t kMostClips = 1000000;

// The options write through the two pointers while parsing, so both targets must live until then;
// an option not given leaves its target's value as the default.
toolcommon::OptionTable CaptureSetTable(uint64_t* pictures, uint64_t* seed) {
  return toolcommon::OptionTable(
      "usage: qxaa-capture-set DIR CAPTURES [--pictures K] [--seed S]\n"
      "Writes DIR/set.json, its sysroot and CAPTURES labelled device captures made by\n"
      "the library with capture on (and K raw NV12 clips besides).\n\n",
      16,
      {
          CountOption("--pictures", "K", 0, kMostClips, pictures,
                      "raw NV12 clips besides the captures (default 0)"),
          CountOption("--seed", "S", 0, UINT32_MAX, seed, "the generator's seed (default 1)"),
      });
}

}  // namespace

std::vector<std::string> CaptureSetOptionNames() {
  uint64_t pictures = 0;
  uint64_t seed = 0;
  return CaptureSetTable(&pictures, &seed).Names();
}

// Returns 2 for a bad CAPTURES, 1 when the set cannot be made, and the parser's own code when
// parsing ends the run.
int CaptureSetMain(int argc, const char* const* argv) {
  uint64_t captures = 0;
  uint64_t pictures = 0;
  uint64_t seed = 1;
  const toolcommon::OptionTable table = CaptureSetTable(&pictures, &seed);
  std::vector<std::string> operands;
  int exitCode = 0;
  if (!toolcommon::ParseWithOperands(table, argc, argv, "qxaa-capture-set", 2, &operands, stderr,
                                     &exitCode)) {
    return exitCode;
  }
  char* end = nullptr;
  // errno needs no check here: an overflow gives the largest unsigned long long, which is above
  // kMostClips and so refused.
  captures = std::strtoull(operands[1].c_str(), &end, 10);
  if (*end != '\0' || operands[1][0] == '-' || captures > kMostClips) {
    std::fprintf(stderr,
                 "qxaa-capture-set: CAPTURES: \"%s\" is not a whole number from 0 to %llu\n",
                 operands[1].c_str(), static_cast<unsigned long long>(kMostClips));
    return 2;
  }
  CaptureSetOptions options;
  options.captures = static_cast<size_t>(captures);
  options.pictureClips = static_cast<size_t>(pictures);
  // The cast loses nothing, as the option accepts no seed above UINT32_MAX.
  options.seed = static_cast<uint32_t>(seed);
  std::string error;
  if (!replay::MakeDirectories(operands[0], &error) ||
      !WriteCaptureSet(operands[0], options, &error)) {
    std::fprintf(stderr, "qxaa-capture-set: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace tune
