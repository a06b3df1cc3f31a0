/*
 * Keeps reduced pictures of the latest frames, since a best moment is published after its frame
 * has passed. Add makes the thumbnail and the subject's crop while the NV12 data is at hand;
 * Moment later finds the entry by frame number and draws the boxes.
 */
#include "RecentFrames.h"

#include <utility>

#include "rules/AssessorRules.h"

namespace replay {

void RecentFrames::Add(const FrameSpec& frame, int32_t rotation, const uint8_t* nv12, int32_t width,
                       int32_t height) {
  Entry entry;
  entry.frame = frame;
  entry.rotation = rotation;
  entry.width = width;
  entry.height = height;
  entry.thumbnail = Nv12Thumbnail(nv12, width, height, kThumbnailWidth);
  // Without a subject the crop stays empty and the box all zeros.
  if (FrameSubject(frame, &entry.box)) {
    entry.crop = Nv12Crop(nv12, width, height, entry.box.left, entry.box.top, entry.box.right,
                          entry.box.bottom, kCropSize, rotation);
  }
  mEntries.push_back(std::move(entry));
  // Dropping after the push makes a limit of 0 leave nothing kept.
  if (mEntries.size() > mKept) mEntries.pop_front();
}

ReportMoment RecentFrames::Moment(const BestMoment& moment) const {
  ReportMoment report;
  report.moment = moment;
  // Newest first, so if a frame number occurs twice the later frame is used.
  for (auto it = mEntries.rbegin(); it != mEntries.rend(); ++it) {
    const int64_t frameNum = rules::FrameNumber(it->frame.timeStamp);
    if (frameNum != moment.bmID) continue;
    // Draws on a copy, leaving the kept thumbnail unmarked.
    RgbImage thumbnail = it->thumbnail;
    const uint8_t other[3] = {200, 200, 200};
    const uint8_t chosen[3] = {255, 214, 0};
    for (const Box& box : it->frame.boxes) {
      DrawFrameBox(&thumbnail, it->width, it->height, box.left, box.top, box.right, box.bottom,
                   other, 1);
    }
    // Drawn last to lie over the grey boxes. An all-zero box has its far edges at -1, so nothing
    // is drawn.
    DrawFrameBox(&thumbnail, it->width, it->height, it->box.left, it->box.top, it->box.right,
                 it->box.bottom, chosen, 2);
    report.haveFrame = true;
    report.thumbnail = PngDataUrl(thumbnail);
    report.thumbnailWidth = thumbnail.width;
    report.thumbnailHeight = thumbnail.height;
    if (!it->crop.pixels.empty()) {
      report.crop = PngDataUrl(it->crop);
      report.cropWidth = it->crop.width;
      report.cropHeight = it->crop.height;
    }
    report.box = it->box;
    report.rotation = it->rotation;
    break;
  }
  return report;
}

}  // namespace replay
