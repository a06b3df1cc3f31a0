#pragma once
// The pictures of recent frames, from which the report takes the frame of
// each best moment when it is published (and of each labelled frame no
// best moment matched).
#include <cstddef>
#include <cstdint>
#include <deque>

#include "PngImage.h"
#include "Replay.h"
#include "Report.h"

namespace replay {

class RecentFrames {
 public:
  static constexpr size_t kKept = 64;
  static constexpr int32_t kThumbnailWidth = 360;
  static constexpr int32_t kCropSize = 128;

  // Keeps the last `kept` frames added; with 0, none, and every moment
  // comes without a picture.
  explicit RecentFrames(size_t kept = kKept) : mKept(kept) {}

  void Add(const FrameSpec& frame, int32_t rotation, const uint8_t* nv12, int32_t width,
           int32_t height);

  // The report's view of a best moment: with the picture of its frame when
  // that is still kept.
  ReportMoment Moment(const BestMoment& moment) const;

 private:
  struct Entry {
    FrameSpec frame;
    int32_t rotation = 0;
    int32_t width = 0;
    int32_t height = 0;
    RgbImage thumbnail;
    RgbImage crop;
    Box box{};
  };
  size_t mKept;
  std::deque<Entry> mEntries;
};

}  // namespace replay
