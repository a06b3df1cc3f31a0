#pragma once
// Writes one handle's capture: the configuration in effect, then one record
// per frame (the caller's inputs, the fields it gets back, the frame's result
// code and, on engine frames, the model output the classifier was given),
// then a final record. Records gather in a buffer allocated by Open and go
// to the file in whole records, one write call per flush; after Open nothing
// is allocated. The file never grows past the byte bound: the record that
// would pass it is replaced by a final record and the capture stops.
//
// A failure (the file cannot be created, the disk is full, a write fails)
// turns the writer off and is returned once, for the caller to report; the
// calls after it do nothing. Nothing here fails a frame.
//
// Use per frame: BeginFrame before the frame is processed (the fields as
// the caller handed them), SetModelOutput when the engine ran, EndFrame
// once the frame's result is known; Reset when the handle is reset.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "QxActionAssessment.h"
#include "capture/CaptureFormat.h"
#include "config/DetectionConfig.h"
#include "config/EngineConfig.h"

namespace capture {

enum class CaptureStatus {
  kOk,
  kInactive,       // not open, stopped or failed before: nothing done
  kBoundReached,   // the final record is written, the capture stopped
  kBoundTooSmall,  // Open: the header and the final record do not fit the bound
  kOpenFailed,     // Open: the file could not be created (LastErrno says why)
  kNoMemory,       // Open: the buffer could not be allocated
  kWriteFailed,    // a write failed or was short (LastErrno says why)
};

// A short English text for `status`, for the caller's message.
const char* CaptureStatusText(CaptureStatus status);

// Who writes the capture; recorded in the header.
struct CaptureIdentity {
  uint32_t pid = 0;
  uint32_t handleSequence = 0;
  int64_t startTime = 0;            // seconds since 1970-01-01 UTC
  const char* libraryVersion = "";  // at most kMaxLibraryVersionSize bytes kept
};

// The classifier's text features in effect: `categories` rows of
// `dimension` values, row-major. Recorded after the header, so that a
// replay classifies with the features the device had.
struct CaptureTextFeatures {
  const float* values = nullptr;
  uint32_t categories = 0;
  uint32_t dimension = 0;
};

// The file name for `identity`: "qxaa-<pid>-<sequence>-<YYYYMMDD>-<HHMMSS>.qxcap",
// the time in UTC.
std::string CaptureFileName(const CaptureIdentity& identity);

// The size of a frame record, framing included, with `boxes` boxes and
// `outputValues` model output values.
size_t FrameRecordSize(size_t boxes, size_t outputValues);

class CaptureWriter {
 public:
  CaptureWriter() = default;
  ~CaptureWriter();
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  // Creates CaptureFileName(identity) in `directory` (a device path; never
  // an existing file or a link) and writes the preamble, the header and the
  // text features. `modelOutputValues` is the size of the model output
  // vector, the most a frame record holds. On a status other than kOk the
  // writer stays off. Throws nothing.
  CaptureStatus Open(const char* directory, const CaptureIdentity& identity, uint64_t maxBytes,
                     const QXActAssessAlgo::DetectionSettings& detection,
                     const QXActAssessAlgo::EngineModelSettings& engine, uint32_t modelOutputValues,
                     const CaptureTextFeatures& features);

  // The frame's inputs and in/out fields as the caller handed them; `params`
  // may be null.
  void BeginFrame(const ActionAssessProcessParams* params);
  // The dequantised model output of this frame. A vector longer than Open's
  // `modelOutputValues` is left out (the record's flag says so).
  void SetModelOutput(const float* values, size_t count);
  // The fields handed back, the frame's result code and the rotation the
  // library applied; completes the record and flushes when the buffer is
  // nearly full.
  CaptureStatus EndFrame(const ActionAssessProcessParams* params, int32_t resultCode,
                         int32_t rotation);

  // The handle was reset between two frames: a replay must reset there too.
  CaptureStatus Reset();

  // Writes the final record, flushes and closes the file.
  CaptureStatus Close();

  bool Active() const { return fd_ >= 0; }
  int LastErrno() const { return lastErrno_; }
  // The device path of the file, once Open succeeded.
  const std::string& Path() const { return path_; }
  uint64_t BytesWritten() const { return fileBytes_; }

 private:
  CaptureStatus Flush();
  CaptureStatus Fail(int error);
  void AppendFinal(FinalReason reason);
  // Whether `size` more bytes and the final record stay within the bound.
  bool Fits(size_t size) const;
  CaptureStatus StopAtBound();
  // Flushes when the next frame record might not fit in the buffer.
  CaptureStatus FlushIfFull();
  size_t FrameRecordCapacity() const;

  int fd_ = -1;
  int lastErrno_ = 0;
  std::string path_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t used_ = 0;         // bytes of whole records waiting for the next flush
  uint64_t fileBytes_ = 0;  // bytes the file holds
  uint64_t maxBytes_ = 0;
  uint32_t modelOutputValues_ = 0;
  uint64_t frames_ = 0;
  uint64_t engineFrames_ = 0;
  // The frame being recorded, built in place after the waiting records.
  bool frameOpen_ = false;
  size_t frameBoxes_ = 0;
  size_t frameOutputValues_ = 0;
  uint8_t frameFlags_ = 0;
};

}  // namespace capture
