#pragma once
// The tuner's demo set: uniform grey 64 x 64 clips with labelled best
// moments, replayed in the grey-recipe sysroot (whose category-0 score of a
// grey frame is ExpectedScore(luma)), made so that the configuration as
// shipped gets half of them wrong in each direction:
//   - "faint" clips: each action is four engine frames whose peak scores
//     0.70 .. 0.77, under the shipped BMThreshold 0.8: nothing becomes a
//     candidate and every label is missed (too strict);
//   - "long" clips: each action is five candidate frames; the peak is the
//     best of the run's first three and is published, then the last two
//     wait in the history until the run breaks and the better of them is
//     published too, three frames after the label (too loose).
// A lower BMThreshold with a gaussConfThresh between the faint peaks and the
// down-weighted tail of the long runs picks exactly the labels, e.g.
// BMThreshold 0.58, gaussConfThresh 0.66, gaussWeightMap 1,1,1,0.5,...
//
// The set is a fixed function of a built-in seed.
#include <string>
#include <vector>

namespace replay {

struct TuneDemoFiles {
  std::string set;                 // DIR/set.json
  std::string sysroot;             // DIR/sysroot, the shipped configuration
  std::vector<std::string> clips;  // DIR/clipNN.nv12, in set order
};

// Writes below `dir` (made if missing): sysroot/, clipNN.nv12 with
// clipNN.jsonl for each clip, and set.json, whose paths are relative to it.
bool WriteTuneDemoSet(const std::string& dir, TuneDemoFiles* files, std::string* error);

}  // namespace replay
