/*
 * Writes processed frames to a new binary file as checksummed records, within a byte bound set at
 * opening. Open writes the settings and text features; frame and reset records follow, and a final
 * record carries the counts. A frame is built in place behind the records waiting in one shared
 * buffer: BeginFrame, optionally SetModelOutput, then EndFrame, in that order. Flush writes out
 * what has gathered. Space for the final record is held back in both the buffer and the bound, so
 * a capture that reaches its bound can still be ended properly, while a failed write closes it at
 * once.
 */
#include "capture/CaptureWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/DevicePath.h"
#include "safemem/SafeMem.h"

namespace capture {
namespace {

using QXActAssessAlgo::DetectionSettings;
using QXActAssessAlgo::EngineModelSettings;
using QXActAssessAlgo::TensorInfo;

// Every setting has its place in the header: a new one fails these.
static_assert(sizeof(DetectionSettings) == kDetectionSettingsSize,
              "a new detection setting needs its place in the capture header");
// Thirteen is the number of four-byte values PutHeaderPayload writes from inputNum to runtime,
// three of them floats. The settings also hold tensor lists of varying length, which are counted
// separately in HeaderPayloadSize.
static_assert(kEngineSettingsSize == 3 * size_t{QXActAssessAlgo::kConfigPathSize} +
                                         6 * sizeof(float) + 13 * sizeof(int32_t),
              "the engine settings' place in the capture header");
static_assert(sizeof(TensorInfo) == kTensorRecordSize, "a tensor's place in the capture header");

// Records wait in memory until about this much is gathered.
constexpr size_t kFlushBytes = size_t{64} * 1024;
// This amount is held back by Open, Fits and FlushIfFull, so that AppendFinal needs no check of
// its own.
constexpr size_t kFinalRecordSize = kRecordFrameSize + kFinalPayloadSize;

// Copies the bit pattern, so NaNs and signed zeros reach the file unchanged; 1.0f becomes
// 0x3F800000.
uint32_t FloatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Appends little-endian values at a moving position of a buffer whose size
// the caller has checked.
class ByteSink {
 public:
  explicit ByteSink(uint8_t* out) : out_(out) {}
  void U32(uint32_t value) {
    PutU32(out_, value);
    out_ += 4;
  }
  void I32(int32_t value) { U32(static_cast<uint32_t>(value)); }
  void U64(uint64_t value) {
    PutU64(out_, value);
    out_ += 8;
  }
  void F32(float value) { U32(FloatBits(value)); }
  void Bytes(const void* data, size_t size) {
    // The guard allows a null pointer with size 0, as for a missing library version; memcpy must
    // not be given null even for no bytes.
    if (size > 0) std::memcpy(out_, data, size);
    out_ += size;
  }
  uint8_t* Position() const { return out_; }

 private:
  uint8_t* out_;
};

// Null counts as empty, and a longer text is cut at the maximum. The size function and the writer
// both use this result, so the length field and the bytes agree.
size_t LibraryVersionSize(const char* version) {
  return version ? strnlen(version, kMaxLibraryVersionSize) : 0;
}

// Must add up to exactly what PutHeaderPayload writes, since ByteSink does no bounds checks. The 8
// stands for the two tensor counts.
size_t HeaderPayloadSize(const CaptureIdentity& identity, const EngineModelSettings& engine) {
  return kHeaderFixedSize + LibraryVersionSize(identity.libraryVersion) + kDetectionSettingsSize +
         kEngineSettingsSize + 8 +
         kTensorRecordSize * (engine.inputInfos.size() + engine.outputInfos.size());
}

// The features record's payload size, or more than kMaxRecordPayload when
// the counts are out of all proportion.
uint64_t TextFeaturesPayloadSize(const CaptureTextFeatures& features) {
  return kTextFeaturesFixedSize + 4 * uint64_t{features.categories} * uint64_t{features.dimension};
}

void PutTextFeaturesPayload(uint8_t* out, const CaptureTextFeatures& features) {
  ByteSink sink(out);
  const size_t count = size_t{features.categories} * features.dimension;
  // Absent or empty features become two zero counts and no values. Open sizes the record the same
  // way: a null pointer takes the fixed size alone, and a zero count adds nothing to it.
  if (features.values == nullptr || count == 0) {
    sink.U32(0);
    sink.U32(0);
    return;
  }
  sink.U32(features.categories);
  sink.U32(features.dimension);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // On a little-endian host the floats already have the file's byte order and are copied in one
  // go; the other branch writes the same bytes one value at a time.
  sink.Bytes(features.values, 4 * count);
#else
  for (size_t i = 0; i < count; ++i) sink.F32(features.values[i]);
#endif
}

// The name goes out as its whole array, which keeps the record at one size whatever the length of
// the text.
void PutTensor(ByteSink& sink, const TensorInfo& tensor) {
  sink.Bytes(tensor.name, sizeof tensor.name);
  sink.F32(tensor.min);
  sink.F32(tensor.max);
  sink.F32(tensor.offset);
  sink.F32(tensor.scale);
  for (int32_t dimension : tensor.shape) sink.I32(dimension);
  sink.I32(tensor.size);
}

// The order of these calls is the file's layout. A field added, removed or moved here also needs
// the size constants, and whatever reads the file, to follow.
void PutHeaderPayload(uint8_t* out, const CaptureIdentity& identity, uint64_t maxBytes,
                      uint32_t modelOutputValues, const DetectionSettings& detection,
                      const EngineModelSettings& engine) {
  ByteSink sink(out);
  sink.U32(identity.pid);
  sink.U32(identity.handleSequence);
  sink.U64(static_cast<uint64_t>(identity.startTime));
  sink.U64(maxBytes);
  sink.U32(modelOutputValues);
  const size_t versionSize = LibraryVersionSize(identity.libraryVersion);
  sink.U32(static_cast<uint32_t>(versionSize));
  sink.Bytes(identity.libraryVersion, versionSize);

  sink.I32(detection.windowStride);
  sink.I32(detection.windowSize);
  sink.F32(detection.MarginRatio);
  sink.I32(detection.gaussWeightLen);
  for (float weight : detection.gaussWeightMap) sink.F32(weight);
  sink.F32(detection.gaussConfThresh);

  sink.Bytes(engine.modelPath, sizeof engine.modelPath);
  sink.Bytes(engine.modelName, sizeof engine.modelName);
  sink.Bytes(engine.textFeatPath, sizeof engine.textFeatPath);
  for (float value : engine.mean) sink.F32(value);
  for (float value : engine.std) sink.F32(value);
  sink.I32(engine.inputNum);
  sink.I32(engine.outputNum);
  sink.I32(engine.windowStride);
  sink.I32(engine.windowSize);
  sink.I32(engine.maxBit);
  sink.F32(engine.imgRange);
  sink.F32(engine.catoThreshold);
  sink.F32(engine.bmThreshold);
  sink.I32(engine.dumpOn);
  sink.I32(engine.logOn);
  sink.I32(engine.inputDataType);
  sink.I32(engine.outputDataType);
  sink.I32(engine.runtime);
  sink.U32(static_cast<uint32_t>(engine.inputInfos.size()));
  sink.U32(static_cast<uint32_t>(engine.outputInfos.size()));
  for (const TensorInfo& tensor : engine.inputInfos) PutTensor(sink, tensor);
  for (const TensorInfo& tensor : engine.outputInfos) PutTensor(sink, tensor);
}

// Fills in the frame of the record whose payload of `payloadSize` bytes
// follows `record`.
void SealRecord(uint8_t* record, RecordType type, size_t payloadSize) {
  PutU32(record, static_cast<uint32_t>(payloadSize));
  PutU16(record + 4, type);
  PutU16(record + 6, 0);
  uint32_t crc = Crc32c(0, record, 8);
  crc = Crc32c(crc, record + kRecordFrameSize, payloadSize);
  PutU32(record + 8, crc);
}

void PutOutcomeFields(ByteSink& sink, const ActionAssessProcessParams* params) {
  if (params == nullptr) {
    // Six zero words are 24 bytes, the same as the four 4-byte fields and the 8-byte bmID below,
    // so the fields that follow keep their offsets.
    for (int i = 0; i < 6; ++i) sink.U32(0);
    return;
  }
  sink.F32(params->bmScore);
  sink.I32(params->cls);
  sink.F32(params->clsConf[0]);
  sink.F32(params->clsConf[1]);
  sink.U64(static_cast<uint64_t>(params->bmID));
}

}  // namespace

const char* CaptureStatusText(CaptureStatus status) {
  switch (status) {
    case CaptureStatus::kOk:
      return "ok";
    case CaptureStatus::kInactive:
      return "capture not active";
    case CaptureStatus::kBoundReached:
      return "byte bound reached, capture closed";
    case CaptureStatus::kBoundTooSmall:
      return "byte bound smaller than the header";
    case CaptureStatus::kOpenFailed:
      return "cannot create the capture file";
    case CaptureStatus::kNoMemory:
      return "no memory for the capture buffer";
    case CaptureStatus::kWriteFailed:
      return "cannot write the capture file";
  }
  // Reached for a value outside the enumerators. Without a default case, compilers can warn when a
  // new status has no text.
  return "unknown capture status";
}

// The time is written in UTC: pid 1234, sequence 2 and start time 0 give
// "qxaa-1234-2-19700101-000000.qxcap".
std::string CaptureFileName(const CaptureIdentity& identity) {
  const auto seconds = static_cast<time_t>(identity.startTime);
  struct tm utc = {};
  // A time that cannot be converted leaves a zeroed structure, which prints as 19000100-000000, so
  // a name is still produced.
  if (gmtime_r(&seconds, &utc) == nullptr) utc = {};
  char name[96];
  std::snprintf(name, sizeof name, "qxaa-%u-%u-%04d%02d%02d-%02d%02d%02d.qxcap", identity.pid,
                identity.handleSequence, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec);
  return name;
}

size_t FrameRecordSize(size_t boxes, size_t outputValues) {
  return kRecordFrameSize + kFrameFixedSize + kFrameBoxSize * boxes + 4 * outputValues;
}

// Ends an open capture with its final record. After an earlier Close or a failure this does
// nothing, and the status is lost here, so a caller who wants it must call Close first.
CaptureWriter::~CaptureWriter() { Close(); }

// Size of the largest frame record this capture can hold; it depends on modelOutputValues_, which
// Open must therefore set before asking.
size_t CaptureWriter::FrameRecordCapacity() const {
  return FrameRecordSize(QXAA_MAX_OBJECT_NUM, modelOutputValues_);
}

CaptureStatus CaptureWriter::Open(const char* directory, const CaptureIdentity& identity,
                                  uint64_t maxBytes, const DetectionSettings& detection,
                                  const EngineModelSettings& engine, uint32_t modelOutputValues,
                                  const CaptureTextFeatures& features) {
  // An open capture is left running and untouched; it has to be closed before another can start.
  if (fd_ >= 0 || directory == nullptr) return CaptureStatus::kInactive;
  modelOutputValues_ = modelOutputValues;
  // The sizes are worked out and checked before anything is allocated or created, so a refusal for
  // size leaves no file behind.
  const size_t headerPayload = HeaderPayloadSize(identity, engine);
  const uint64_t featuresPayload =
      features.values != nullptr ? TextFeaturesPayloadSize(features) : kTextFeaturesFixedSize;
  if (headerPayload > kMaxRecordPayload || featuresPayload > kMaxRecordPayload ||
      FrameRecordCapacity() > kMaxRecordPayload) {
    return CaptureStatus::kBoundTooSmall;
  }
  const size_t featuresBytes = kRecordFrameSize + static_cast<size_t>(featuresPayload);
  const size_t headerBytes = kPreambleSize + kRecordFrameSize + headerPayload + featuresBytes;
  // The smallest useful capture is the opening records plus the final one. Passing this test gives
  // Fits its starting point, with the final record already paid for.
  if (maxBytes < headerBytes + kFinalRecordSize) return CaptureStatus::kBoundTooSmall;

  // Room for the waiting records, the frame being built and the final record.
  capacity_ = std::max(
      {kFlushBytes, headerBytes + kFinalRecordSize, FrameRecordCapacity() * 2 + kFinalRecordSize});
  buffer_.reset(new (std::nothrow) uint8_t[capacity_]);
  if (!buffer_) return CaptureStatus::kNoMemory;

  std::string hostPath;
  // Building the path can throw when memory runs out; that is turned into a status here. No file
  // is open yet, so the buffer is all there is to give back.
  try {
    path_ = directory;
    if (path_.empty() || path_.back() != '/') path_ += '/';
    path_ += CaptureFileName(identity);
    hostPath = platform::MapDevicePath(path_.c_str());
  } catch (const std::bad_alloc&) {
    buffer_.reset();
    return CaptureStatus::kNoMemory;
  }
  // A new file only: never truncate one, never follow a link.
  fd_ = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd_ < 0) {
    // Saved straight away, before freeing the buffer can change errno.
    lastErrno_ = errno;
    buffer_.reset();
    return CaptureStatus::kOpenFailed;
  }
  maxBytes_ = maxBytes;
  fileBytes_ = 0;
  frames_ = 0;
  engineFrames_ = 0;
  frameOpen_ = false;

  uint8_t* out = buffer_.get();
  memcpy_s(out, kPreambleSize, kFileMagic, sizeof kFileMagic);
  PutU32(out + 8, kFormatVersion);
  // The preamble has its own checksum over its first 12 bytes, the magic and the version, because
  // it is not framed as a record.
  PutU32(out + 12, Crc32c(0, out, 12));
  uint8_t* record = out + kPreambleSize;
  PutHeaderPayload(record + kRecordFrameSize, identity, maxBytes, modelOutputValues, detection,
                   engine);
  SealRecord(record, kRecordHeader, headerPayload);
  record += kRecordFrameSize + headerPayload;
  PutTextFeaturesPayload(record + kRecordFrameSize, features);
  SealRecord(record, kRecordTextFeatures, featuresBytes - kRecordFrameSize);
  // The opening records were placed straight into the buffer, so used_ is set here to let Flush
  // write them out.
  used_ = headerBytes;
  const CaptureStatus status = Flush();
  // A file without its whole header is of no use to anyone.
  if (status != CaptureStatus::kOk) ::unlink(hostPath.c_str());
  return status;
}

// Writes behind the waiting records without moving used_. Until EndFrame seals it the frame does
// not count, and the next BeginFrame, a reset or the final record simply overwrites it.
void CaptureWriter::BeginFrame(const ActionAssessProcessParams* params) {
  if (fd_ < 0) return;
  uint8_t* record = buffer_.get() + used_;
  ByteSink sink(record + kRecordFrameSize);
  frameFlags_ = 0;
  frameBoxes_ = 0;
  frameOutputValues_ = 0;
  const ActionAssessImage* image = params ? params->img : nullptr;
  const float* gravity = params ? params->gSensor : nullptr;
  if (params != nullptr) {
    frameFlags_ |= kFrameHasParams;
    // The clamp keeps the loop within objectInfo and the record within its capacity. The objectNum
    // written further down is the unclamped value, so the file shows what the caller passed.
    frameBoxes_ =
        static_cast<size_t>(std::clamp<int32_t>(params->objectNum, 0, QXAA_MAX_OBJECT_NUM));
  }
  if (image != nullptr) frameFlags_ |= kFrameHasImage;
  if (gravity != nullptr) frameFlags_ |= kFrameHasGravity;
  sink.U64(params ? params->timeStamp : 0);
  sink.I32(image ? image->imgWidth : 0);
  sink.I32(image ? image->imgHeight : 0);
  sink.U32(0);  // rotation, at EndFrame
  sink.U32(0);  // result code, at EndFrame
  sink.I32(params ? params->objectNum : 0);
  sink.U32(0);  // flags, sample flag, reserved: at EndFrame
  for (int axis = 0; axis < 3; ++axis) sink.F32(gravity ? gravity[axis] : 0.0f);
  PutOutcomeFields(sink, params);
  // The returned fields and the output count follow at EndFrame.
  ByteSink boxes(record + kRecordFrameSize + kFrameFixedSize);
  for (size_t i = 0; i < frameBoxes_; ++i) {
    const ActionAssessObjectInfo& box = params->objectInfo[i];
    boxes.I32(box.left);
    boxes.I32(box.top);
    boxes.I32(box.right);
    boxes.I32(box.bottom);
    boxes.I32(box.type);
  }
  frameOpen_ = true;
}

// Places the values directly after the boxes, so it relies on the box count fixed by BeginFrame. A
// second call for the same frame overwrites the first, and a count of 0 still marks the frame as
// having output.
void CaptureWriter::SetModelOutput(const float* values, size_t count) {
  if (fd_ < 0 || !frameOpen_ || values == nullptr) return;
  // More values than announced to Open would overrun the space reserved for a frame. They are
  // dropped whole, not cut short, and a flag records it; the rest of the frame is still kept.
  if (count > modelOutputValues_) {
    frameFlags_ =
        static_cast<uint8_t>((frameFlags_ & ~kFrameHasModelOutput) | kFrameModelOutputLeftOut);
    frameOutputValues_ = 0;
    return;
  }
  uint8_t* out =
      buffer_.get() + used_ + kRecordFrameSize + kFrameFixedSize + kFrameBoxSize * frameBoxes_;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (count > 0) memcpy_s(out, 4 * count, values, 4 * count);
#else
  ByteSink sink(out);
  for (size_t i = 0; i < count; ++i) sink.F32(values[i]);
#endif
  frameFlags_ |= kFrameHasModelOutput;
  frameOutputValues_ = count;
}

CaptureStatus CaptureWriter::EndFrame(const ActionAssessProcessParams* params, int32_t resultCode,
                                      int32_t rotation) {
  if (fd_ < 0 || !frameOpen_) return CaptureStatus::kInactive;
  frameOpen_ = false;
  uint8_t* record = buffer_.get() + used_;
  uint8_t* payload = record + kRecordFrameSize;
  // Fills the gaps left by BeginFrame. The offset 16 follows the 8-byte time stamp and the two
  // image sizes, and 20 is the next word.
  PutU32(payload + 16, static_cast<uint32_t>(rotation));
  PutU32(payload + 20, static_cast<uint32_t>(resultCode));
  payload[28] = frameFlags_;
  payload[29] = params ? params->isSampleFrame : 0;
  // The returned outcome follows the one taken at the start: 32 bytes up to the flags word, 12 of
  // gravity and 24 of outcome make 68.
  ByteSink sink(payload + 68);
  PutOutcomeFields(sink, params);
  sink.I32(params ? params->actionCount : 0);
  sink.U32(static_cast<uint32_t>(frameOutputValues_));
  // Uses the box count from BeginFrame, not a fresh look at params, which may have changed since
  // and would no longer match the bytes laid down.
  const size_t size = FrameRecordSize(frameBoxes_, frameOutputValues_);
  // The bound is tested before used_ moves, so a frame that does not fit is left out whole and the
  // final record takes its place in the buffer.
  if (!Fits(size)) return StopAtBound();
  SealRecord(record, kRecordFrame, size - kRecordFrameSize);
  used_ += size;
  ++frames_;
  // Counts the frames whose output was stored; one whose output was left out for its size is not
  // among them.
  if ((frameFlags_ & kFrameHasModelOutput) != 0) ++engineFrames_;
  return FlushIfFull();
}

// Drops a frame still being built and records how many frames came before the reset.
CaptureStatus CaptureWriter::Reset() {
  if (fd_ < 0) return CaptureStatus::kInactive;
  frameOpen_ = false;
  if (!Fits(kRecordFrameSize + kResetPayloadSize)) return StopAtBound();
  uint8_t* record = buffer_.get() + used_;
  PutU64(record + kRecordFrameSize, frames_);
  SealRecord(record, kRecordReset, kResetPayloadSize);
  used_ += kRecordFrameSize + kResetPayloadSize;
  return FlushIfFull();
}

bool CaptureWriter::Fits(size_t size) const {
  // The final record is counted on top of what is asked for. If it takes 32 bytes, then with a
  // bound of 1000, 700 written and 200 waiting, a record of 68 bytes fits and one of 69 does not.
  return fileBytes_ + used_ + size + kFinalRecordSize <= maxBytes_;
}

CaptureStatus CaptureWriter::StopAtBound() {
  AppendFinal(kFinalBoundReached);
  const CaptureStatus flushed = Flush();
  // Flush closes the descriptor itself when a write fails, so it is closed here only if it is
  // still open.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.reset();
  // A write error outranks the bound, since the file then lacks its end.
  return flushed == CaptureStatus::kOk ? CaptureStatus::kBoundReached : flushed;
}

CaptureStatus CaptureWriter::FlushIfFull() {
  // Keeps the rule BeginFrame depends on: after this call the buffer has room for one more frame
  // of full size and the final record. The second test writes out earlier when the buffer is much
  // larger than that.
  if (capacity_ - used_ < FrameRecordCapacity() + kFinalRecordSize || used_ >= kFlushBytes) {
    return Flush();
  }
  return CaptureStatus::kOk;
}

void CaptureWriter::AppendFinal(FinalReason reason) {
  uint8_t* record = buffer_.get() + used_;
  ByteSink sink(record + kRecordFrameSize);
  sink.U32(reason);
  sink.U64(frames_);
  sink.U64(engineFrames_);
  SealRecord(record, kRecordFinal, kFinalPayloadSize);
  used_ += kFinalRecordSize;
}

// Whatever the outcome, the descriptor and buffer are gone afterwards, and another call returns
// kInactive. A frame begun but not ended is overwritten by the final record.
CaptureStatus CaptureWriter::Close() {
  if (fd_ < 0) return CaptureStatus::kInactive;
  frameOpen_ = false;
  AppendFinal(kFinalClosed);
  const CaptureStatus flushed = Flush();
  // Some file systems report a failed write only at close, so this result counts too. The
  // descriptor is not closed a second time, as its number may already belong to another file.
  if (fd_ >= 0 && ::close(fd_) != 0 && flushed == CaptureStatus::kOk) {
    lastErrno_ = errno;
    fd_ = -1;
    buffer_.reset();
    return CaptureStatus::kWriteFailed;
  }
  fd_ = -1;
  buffer_.reset();
  return flushed;
}

CaptureStatus CaptureWriter::Flush() {
  size_t done = 0;
  while (done < used_) {
    const ssize_t written = ::write(fd_, buffer_.get() + done, used_ - done);
    // A signal that arrives before anything was written is no error; the same range is tried
    // again.
    if (written < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and would repeat without end, so it is reported as a full
    // device.
    if (written <= 0) return Fail(written < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(written);
    // Advanced with each partial write, so the total matches the file even when a later write
    // fails.
    fileBytes_ += static_cast<uint64_t>(written);
  }
  used_ = 0;
  return CaptureStatus::kOk;
}

// Ends the capture for good: the waiting records are discarded and no final record is attempted.
// With fd_ at -1 the other calls return early, so none of them touches the freed buffer.
CaptureStatus CaptureWriter::Fail(int error) {
  lastErrno_ = error;
  ::close(fd_);
  fd_ = -1;
  buffer_.reset();
  used_ = 0;
  frameOpen_ = false;
  return CaptureStatus::kWriteFailed;
}

}  // namespace capture
