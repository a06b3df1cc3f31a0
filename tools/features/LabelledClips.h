#pragma once
// Example crops from labelled clips: each clip replayed through the
// library's own driver, stages and engine (as the tuner records a clip), and
// the engine's output for every frame it ran on kept with that frame's
// category.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CategoryFeatures.h"
#include "TuneSet.h"

namespace features {

// A clip and its metadata in the workbench's JSON Lines form, each line
// with an optional "category" key: 0 .. 5, or null for a frame that is no
// example.
struct LabelledClipSpec {
  tune::ClipSpec clip;  // clip.meta: the metadata with the categories
};

// Reads the categories out of a metadata file: one per line (-1 where the
// line has none or null) into `categories`, and the lines without the key
// into `strippedPath`, line for line, for the workbench's metadata reader.
// False with "<path>:<line>: <reason>" for a category that is not one of
// 0 .. 5 or null.
bool SplitCategories(const std::string& metaPath, const std::string& strippedPath,
                     std::vector<int32_t>* categories, std::string* error);

// A sysroot at `overlay` that shows everything of `sysroot` (by symbolic
// links) but holds a zero-filled text-features file at the device path
// `textFeatPath`: the engine refuses to start without one, and a model
// whose features are still to be made has none yet.
bool MakeFeaturesOverlay(const std::string& sysroot, const std::string& textFeatPath,
                         const std::string& overlay, std::string* error);

struct ClipExamples {
  size_t labelledFrames = 0;  // frames with a category
  size_t modelRuns = 0;       // of them, those the engine ran on
  // What the library makes of time stamps that do not count frames (the
  // workbench's advice); empty when they do.
  std::string timeStampAdvice;
};

// Replays the clip (QXAA_SYSROOT names the sysroot to run, whose detection
// configuration has `windowStride`) and appends an example for every
// labelled frame the engine ran on. `scratch` is a folder for the metadata
// without categories; `epsilon` receives the classifier's.
bool CollectClipExamples(const LabelledClipSpec& spec, int32_t windowStride,
                         const std::string& scratch, std::vector<LabelledOutput>* examples,
                         ClipExamples* counts, float* epsilon, std::string* error);

}  // namespace features
