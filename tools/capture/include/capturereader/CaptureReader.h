#pragma once
// Reads a device capture (docs/capture-format.md), of format version 1 or 2.
// A file that is not a capture, or of a later format version, or whose
// header (with the text features of version 2) is damaged, is refused; past the header the reader
// keeps every whole record and stops at the first that is cut short or damaged, saying at which
// offset and what it expected there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QxActionAssessment.h"
#include "config/DetectionConfig.h"
#include "config/EngineConfig.h"

namespace capture {

struct CaptureHeader {
  uint32_t formatVersion = 0;
  uint32_t pid = 0;
  uint32_t handleSequence = 0;
  int64_t startTime = 0;
  uint64_t maxBytes = 0;
  uint32_t modelOutputValues = 0;
  std::string libraryVersion;
  QXActAssessAlgo::DetectionSettings detection;
  QXActAssessAlgo::EngineModelSettings engine;
  // The classifier's text features, `textFeatureCategories` rows of
  // `textFeatureDimension` values; empty when the file does not hold them
  // (format version 1).
  uint32_t textFeatureCategories = 0;
  uint32_t textFeatureDimension = 0;
  std::vector<float> textFeatures;
};

struct CaptureBox {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t type = 0;
};

// The caller's in/out fields, as handed in or as handed back.
struct CaptureOutcome {
  float bmScore = 0.0f;
  int32_t cls = 0;
  float clsConf[2] = {};
  int64_t bmID = 0;
};

struct CaptureFrame {
  uint64_t offset = 0;  // of the record in the file
  uint8_t flags = 0;    // kFrameHas...
  uint64_t timeStamp = 0;
  int32_t imgWidth = 0;
  int32_t imgHeight = 0;
  int32_t rotation = 0;
  int32_t resultCode = 0;
  int32_t objectNum = 0;  // as given; boxes holds the first 0..15
  std::vector<CaptureBox> boxes;
  float gravity[3] = {};
  CaptureOutcome received;
  CaptureOutcome returned;
  int32_t actionCount = 0;
  uint8_t isSampleFrame = 0;
  std::vector<float> modelOutput;  // empty unless kFrameHasModelOutput
};

struct CaptureFinal {
  uint32_t reason = 0;  // FinalReason
  uint64_t frames = 0;
  uint64_t engineFrames = 0;
};

enum class CaptureReadStatus {
  kComplete,  // every record whole, ending with the final record
  kStopped,   // the records before `stopOffset` are whole; the rest is not
  kRefused,   // not a readable capture: nothing was read
};

struct CaptureContents {
  CaptureReadStatus status = CaptureReadStatus::kRefused;
  CaptureHeader header;
  std::vector<CaptureFrame> frames;
  // The handle's resets, each given as the number of frames before it.
  std::vector<uint64_t> resets;
  bool hasFinal = false;
  CaptureFinal final;
  uint64_t stopOffset = 0;  // where reading stopped (kStopped, kRefused)
  std::string message;      // "offset N: expected ...", empty when complete
};

// Reads a whole capture held in memory.
CaptureContents ReadCapture(const uint8_t* data, size_t size);
// Reads the file at `path`; a file that cannot be read is refused.
CaptureContents ReadCaptureFile(const std::string& path);

}  // namespace capture
