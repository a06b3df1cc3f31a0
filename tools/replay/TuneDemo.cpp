/*
 * Builds a reproducible set of synthetic clips for the tuner: grey frames whose brightness is
 * picked so that the expected score follows a planned curve. WriteTuneDemoSet lays down the
 * sysroot, then takes clips one after another through PlanClip, which fixes the luma of each frame
 * and the labels, and WriteClip, which turns that plan into pixels and metadata. One Draw serves
 * the whole run, so the order of its calls is part of the output. The JSON that ties the set
 * together is written last.
 */
#include "TuneDemo.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include "FrameMeta.h"
#include "OutputJson.h"
#include "Replay.h"
#include "Scratch.h"
#include "toolcommon/FileIO.h"

namespace replay {

namespace {

constexpr uint32_t kSeed = 20240614;
constexpr int kClipCount = 16;
constexpr int32_t kClipSize = 64;  // the subject box covers the frame: the model input exactly
// Smaller than the three frames by which a long clip's second publication trails its label.
constexpr int kTolerance = 2;
constexpr int kMinFrames = 60;
constexpr int kMaxFrames = 90;
constexpr int kMaxActions = 3;
// Background engine frames before the first action, between two actions
// (more than one stride without a candidate ends a run) and after the last.
constexpr int kLeadFrames = 2;
constexpr int kGapFrames = 4;
constexpr int kTailFrames = 4;

// Both ends are inclusive, as Draw::Luma tests them.
struct ScoreRange {
  double low;
  double high;
};
// The ranges must stay apart: background ends at 0.45, faint sides at 0.66 below peaks from 0.70,
// and the long steps at 0.85, 0.90 and 0.97. That makes an action's peak strictly its best frame.
constexpr ScoreRange kBackground = {0.30, 0.45};
constexpr ScoreRange kFaintPeak = {0.70, 0.77};
constexpr ScoreRange kFaintSide = {0.60, 0.66};
constexpr double kFaintMargin = 0.03;  // each side frame at least this far below its peak
constexpr ScoreRange kLongPeak = {0.93, 0.97};
constexpr ScoreRange kLongNear = {0.86, 0.90};
constexpr ScoreRange kLongFar = {0.82, 0.85};

enum class ActionKind { kFaint, kLong };

// Draws from a generator whose sequence the standard fixes, without the
// distributions, whose results differ between standard libraries.
class Draw {
 public:
  explicit Draw(uint32_t seed) : mEngine(seed) {}
  // 0 .. count - 1.
  int Below(int count) { return static_cast<int>(mEngine() % static_cast<uint32_t>(count)); }
  // A luma whose grey frame scores within `range`; -1 when none does.
  int Luma(const DemoSettings& settings, ScoreRange range) {
    // Candidates are gathered in ascending order and one number is drawn to pick among them; an
    // empty range draws nothing.
    std::vector<int> lumas;
    for (int luma = 0; luma < 256; ++luma) {
      const double score = ExpectedScore(settings, luma);
      if (score >= range.low && score <= range.high) lumas.push_back(luma);
    }
    if (lumas.empty()) return -1;
    return lumas[static_cast<size_t>(Below(static_cast<int>(lumas.size())))];
  }

 private:
  std::mt19937 mEngine;
};

// Labels are indexes into lumas, so they count video frames and not engine frames.
struct DemoClipPlan {
  std::vector<int> lumas;  // per frame
  std::vector<int64_t> labels;
};

// The engine-frame scores of one action, peak included, and where the peak
// is among them.
bool ActionLumas(const DemoSettings& settings, ActionKind kind, Draw* draw, std::vector<int>* lumas,
                 size_t* peak) {
  if (kind == ActionKind::kFaint) {
    const int p = draw->Luma(settings, kFaintPeak);
    if (p < 0) return false;
    // The side frames are capped relative to this peak. For a peak of 0.70 the cap is min(0.66,
    // 0.67) = 0.66, so the margin matters once the two ranges are moved closer together.
    const ScoreRange side = {kFaintSide.low,
                             std::min(kFaintSide.high, ExpectedScore(settings, p) - kFaintMargin)};
    *lumas = {draw->Luma(settings, side), p, draw->Luma(settings, side),
              draw->Luma(settings, side)};
    *peak = 1;
  } else {
    *lumas = {draw->Luma(settings, kLongFar), draw->Luma(settings, kLongNear),
              draw->Luma(settings, kLongPeak), draw->Luma(settings, kLongNear),
              draw->Luma(settings, kLongFar)};
    *peak = 2;
  }
  // Luma reports an unreachable range as -1, which must not get into a plan as a brightness.
  for (const int luma : *lumas) {
    if (luma < 0) return false;
  }
  return true;
}

// Plans in engine frames first, one per stride, and then spreads them over the video frames
// between which the model does not run.
bool PlanClip(const DemoSettings& settings, ActionKind kind, Draw* draw, DemoClipPlan* plan) {
  const int stride = settings.detection.windowStride;
  const int actions = 1 + draw->Below(kMaxActions);
  const int actionFrames = kind == ActionKind::kFaint ? 4 : 5;
  const int neededEngineFrames =
      kLeadFrames + actions * actionFrames + (actions - 1) * kGapFrames + kTailFrames;
  int frames = kMinFrames + draw->Below(kMaxFrames - kMinFrames + 1);
  // Lengthens the clip if the actions do not fit. Three faint actions need 2 + 12 + 8 + 4 = 26
  // engine frames; at a stride of 3 that takes 76 frames, the last engine frame being index 75.
  frames = std::max(frames, stride * (neededEngineFrames - 1) + 1);
  // Rounded up because frame 0 is an engine frame: 61 frames at a stride of 3 hold 21.
  const int engineFrames = (frames + stride - 1) / stride;

  // The spare background engine frames, spread over the lead, the gaps and
  // the tail.
  std::vector<int> gaps(static_cast<size_t>(actions) + 1, kGapFrames);
  gaps.front() = kLeadFrames;
  gaps.back() = kTailFrames;
  for (int spare = engineFrames - neededEngineFrames; spare > 0; --spare) {
    ++gaps[static_cast<size_t>(draw->Below(static_cast<int>(gaps.size())))];
  }

  const int background = draw->Luma(settings, kBackground);
  if (background < 0) return false;
  std::vector<int> engineLumas;
  for (int a = 0; a < actions; ++a) {
    for (int g = 0; g < gaps[static_cast<size_t>(a)]; ++g) {
      engineLumas.push_back(draw->Luma(settings, kBackground));
    }
    std::vector<int> action;
    size_t peak = 0;
    if (!ActionLumas(settings, kind, draw, &action, &peak)) return false;
    // Taken before the action is appended, so the size is the index of its first frame. A faint
    // action after two lead frames peaks at engine frame 2 + 1 = 3, which is video frame 9 at a
    // stride of 3.
    plan->labels.push_back(static_cast<int64_t>(engineLumas.size() + peak) * stride);
    engineLumas.insert(engineLumas.end(), action.begin(), action.end());
  }
  // The tail has no loop of its own: whatever the earlier gaps and actions left over is filled
  // here.
  while (static_cast<int>(engineLumas.size()) < engineFrames) {
    engineLumas.push_back(draw->Luma(settings, kBackground));
  }
  for (int luma : engineLumas) {
    if (luma < 0) return false;
  }

  // Frames between engine frames share one background luma; every stride-th one is then
  // overwritten with its planned value.
  plan->lumas.assign(static_cast<size_t>(frames), background);
  for (int i = 0; i < frames; i += stride) {
    plan->lumas[static_cast<size_t>(i)] = engineLumas[static_cast<size_t>(i / stride)];
  }
  return true;
}

bool WriteClip(const DemoClipPlan& plan, const std::string& nv12Path, const std::string& metaPath,
               std::string* error) {
  std::vector<uint8_t> video;
  std::vector<uint8_t> pixels;
  std::string meta;
  for (size_t i = 0; i < plan.lumas.size(); ++i) {
    FillGreyNv12(plan.lumas[i], kClipSize, kClipSize, &pixels);
    video.insert(video.end(), pixels.begin(), pixels.end());
    FrameSpec frame;
    // The time stamp is the frame index, the same count the labels use.
    frame.timeStamp = i;
    // Landscape, upright: the library turns nothing.
    frame.gravity[0] = 9.8f;
    frame.gravity[1] = 0.0f;
    frame.gravity[2] = 0.0f;
    frame.boxes.push_back({0, 0, kClipSize, kClipSize, 2});
    meta += FormatMetaLine(frame) + "\n";
  }
  return toolcommon::WriteFileAtomic(nv12Path, video.data(), video.size(), error) &&
         toolcommon::WriteFileAtomic(metaPath, meta.data(), meta.size(), error);
}

}  // namespace

// The directory name must not be empty, as its last character is read. After a failure the files
// already written stay behind.
bool WriteTuneDemoSet(const std::string& dir, TuneDemoFiles* files, std::string* error) {
  if (!MakeDirectories(dir, error)) return false;
  const std::string base = dir.back() == '/' ? dir : dir + "/";
  // The configuration as shipped: DemoSettings' defaults.
  const DemoSettings settings;
  *files = TuneDemoFiles();
  files->set = base + "set.json";
  files->sysroot = base + "sysroot";
  if (!WriteDemoSysroot(files->sysroot, settings, error)) return false;

  // Shared by the clips, so a change to one clip's draws changes the clips after it.
  Draw draw(kSeed);
  OutputJson clips = OutputJson::array();
  const std::string size = std::to_string(kClipSize) + "x" + std::to_string(kClipSize);
  for (int c = 0; c < kClipCount; ++c) {
    // Odd-numbered clips are faint and even-numbered ones long, eight of each.
    const ActionKind kind = c % 2 == 0 ? ActionKind::kFaint : ActionKind::kLong;
    DemoClipPlan plan;
    if (!PlanClip(settings, kind, &draw, &plan)) {
      *error = "the tune demo's scores are out of the grey recipe's reach";
      return false;
    }
    char name[16];
    std::snprintf(name, sizeof(name), "clip%02d", c + 1);
    const std::string nv12 = std::string(name) + ".nv12";
    const std::string meta = std::string(name) + ".jsonl";
    if (!WriteClip(plan, base + nv12, base + meta, error)) return false;
    // The caller gets the path including the directory, while the JSON entry below holds the bare
    // name.
    files->clips.push_back(base + nv12);
    OutputJson clip = OutputJson::object();
    clip["nv12"] = nv12;
    clip["size"] = size;
    clip["meta"] = meta;
    clip["labels"] = plan.labels;
    clip["tolerance"] = kTolerance;
    clips.push_back(clip);
  }

  OutputJson set = OutputJson::object();
  set["sysroot"] = "sysroot";
  set["clips"] = clips;
  OutputJson search = OutputJson::object();
  // These ranges have to contain a setting that picks exactly the labels; the header's example of
  // 0.58, 0.66 and weights of 1 and 0.5 lies within them.
  search["CatoThreshold"] = {0.3f, 0.95f};
  search["BMThreshold"] = {0.3f, 0.95f};
  search["gaussConfThresh"] = {0.1f, 0.95f};
  search["gaussWeightMap"] = {0.0f, 2.0f};
  set["search"] = search;
  const std::string text = set.dump(2) + "\n";
  // Written after the files it names, so in a fresh directory its presence means that the clips
  // are complete.
  return toolcommon::WriteFileAtomic(files->set, text.data(), text.size(), error);
}

}  // namespace replay
