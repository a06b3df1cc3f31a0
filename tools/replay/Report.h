#pragma once
// The replay report: one self-contained HTML file (inline CSS, SVG, PNG
// data and script; nothing from a network, and no script needed for all but
// the zoomable detail view) that shows where each best moment was published
// and why: the timeline of the six category confidences on every engine
// frame with the configuration's thresholds,
// the sampled frames, the published best moments as markers with their
// scores, a thumbnail of each best-moment frame with the chosen box, the
// configuration in effect and the summary.
#include <string>
#include <vector>

#include "DecisionTrace.h"
#include "DeviceCheck.h"
#include "PickScore.h"
#include "ReplaySummary.h"

namespace replay {

struct ReportMoment {
  BestMoment moment;
  bool haveFrame = false;  // the frame was still in the tool's recent window
  std::string thumbnail;   // the frame, a PNG data: URL
  int32_t thumbnailWidth = 0;
  int32_t thumbnailHeight = 0;
  std::string crop;  // the chosen box, turned upright as the engine sees it
  int32_t cropWidth = 0;
  int32_t cropHeight = 0;
  Box box{};  // the subject box the library chose in that frame
  int32_t rotation = 0;
};

struct ReportData {
  ReplaySummary summary;
  std::vector<FrameRecord> records;
  devicecheck::DeviceFiles config;
  std::vector<std::string> properties;
  std::string sysroot;
  std::vector<ReportMoment> moments;
  // A replay of a device capture, which holds no images: no thumbnails.
  bool noImages = false;
  // The decision trace, one per record (empty when there is none).
  std::vector<FrameDecision> decisions;
  // --labels: the labelled frames (indices), the frames either side that
  // still match, and a picture of each label no best moment matched.
  bool haveLabels = false;
  std::vector<int64_t> labels;
  int32_t labelTolerance = 0;
  std::vector<ReportMoment> missedLabels;
};

// The published best moments as frame indices, in publication order.
std::vector<int64_t> PickedFrames(const ReportData& data);

std::string ReportHtml(const ReportData& data);

}  // namespace replay
