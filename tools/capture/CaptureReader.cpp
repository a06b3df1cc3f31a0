/*
 * Decodes a capture held in memory into a CaptureContents. ReadCapture checks the preamble, then
 * walks the records: ViewRecord frames and checksums one record and hands its payload as a
 * RecordView to the reader for its type, which decodes it through a ByteSource. A ByteSource has
 * no bounds of its own, so each reader compares the payload size with the size it needs before
 * reading. A failure travels as a false return with a message in `error`. A bad preamble or header
 * refuses the capture, while a later failure stops the walk and keeps the records already read.
 */
#include "capturereader/CaptureReader.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "capture/CaptureFormat.h"

namespace capture {
namespace {

using QXActAssessAlgo::EngineModelSettings;
using QXActAssessAlgo::TensorInfo;

// Reads little-endian values from a payload whose size has been checked
// against what is read.
class ByteSource {
 public:
  // Borrows the pointer and knows no end: the payload must outlive the source, and the caller must
  // have checked that enough bytes remain.
  explicit ByteSource(const uint8_t* in) : in_(in) {}
  uint32_t U32() {
    const uint32_t value = GetU32(in_);
    in_ += 4;
    return value;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  uint64_t U64() {
    const uint64_t value = GetU64(in_);
    in_ += 8;
    return value;
  }
  float F32() {
    const uint32_t bits = U32();
    // The bits are copied, not converted: 0x3F800000 comes back as 1.0, where a numeric cast would
    // give 1065353216.
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  void Bytes(void* out, size_t size) {
    std::memcpy(out, in_, size);
    in_ += size;
  }

 private:
  const uint8_t* in_;
};

// Gives the readers' messages one form. Offsets count from the start of the file, so a reader adds
// the record's own offset to a position inside it.
std::string At(uint64_t offset, const std::string& expected) {
  return "offset " + std::to_string(offset) + ": expected " + expected;
}

// Points into the caller's buffer without copying, so it is valid only while that buffer lives.
// ViewRecord fills it after all its checks have passed and leaves it untouched on failure.
struct RecordView {
  uint16_t type = 0;
  const uint8_t* payload = nullptr;
  size_t size = 0;
};

// The record at `offset`, or an empty optional-like result with `error` set.
bool ViewRecord(const uint8_t* data, size_t size, size_t offset, RecordView& view,
                std::string& error) {
  // The subtraction is unsigned, so `offset` must not lie past `size`. ReadCapture keeps to this
  // by advancing over records that were found to fit.
  if (size - offset < kRecordFrameSize) {
    error = At(offset, "a record frame of 12 bytes, " + std::to_string(size - offset) + " left");
    return false;
  }
  const uint8_t* record = data + offset;
  // Frame layout: length at byte 0, type at 4, reserved at 6, CRC at 8, payload from 12.
  const uint32_t length = GetU32(record);
  const uint16_t type = GetU16(record + 4);
  if (length > kMaxRecordPayload) {
    error = At(offset, "a record length of at most " + std::to_string(kMaxRecordPayload) +
                           ", found " + std::to_string(length));
    return false;
  }
  // Compares the length with what is left instead of adding it to the offset, so no sum can wrap.
  // With 100 bytes left, 12 go to the frame: a length of 88 fits and 89 does not.
  if (size - offset - kRecordFrameSize < length) {
    error = At(offset, "a record of " + std::to_string(length) + " payload bytes, " +
                           std::to_string(size - offset - kRecordFrameSize) + " left");
    return false;
  }
  // The checksum covers the first 8 bytes of the frame and continues over the payload. It skips
  // bytes 8 to 11, which hold the checksum itself.
  uint32_t crc = Crc32c(0, record, 8);
  crc = Crc32c(crc, record + kRecordFrameSize, length);
  if (crc != GetU32(record + 8)) {
    error = At(offset, "a record whose CRC-32C matches its contents");
    return false;
  }
  // Tested after the checksum, so a nonzero value here is one the checksum vouches for, not a
  // damaged byte.
  if (GetU16(record + 6) != 0) {
    error = At(offset + 6, "reserved bytes 0");
    return false;
  }
  view.type = type;
  view.payload = record + kRecordFrameSize;
  view.size = length;
  return true;
}

// Does no checking: ReadHeader has matched the payload size to the tensor counts before it calls
// this.
void ReadTensor(ByteSource& source, TensorInfo& tensor) {
  source.Bytes(tensor.name, sizeof tensor.name);
  tensor.min = source.F32();
  tensor.max = source.F32();
  tensor.offset = source.F32();
  tensor.scale = source.F32();
  for (int32_t& dimension : tensor.shape) dimension = source.I32();
  tensor.size = source.I32();
}

bool ReadHeader(const RecordView& view, uint64_t offset, CaptureHeader& header,
                std::string& error) {
  const uint64_t payloadOffset = offset + kRecordFrameSize;
  // The type sits 4 bytes into the frame, after the length, hence `offset + 4` in the message.
  if (view.type != kRecordHeader) {
    error = At(offset + 4, "the header record (type 1), found type " + std::to_string(view.type));
    return false;
  }
  // Covers the six fields read next: 4 + 4 + 8 + 8 + 4 + 4 = 32 bytes, the last one at byte 28.
  if (view.size < kHeaderFixedSize) {
    error = At(payloadOffset, "a header of at least 32 bytes");
    return false;
  }
  ByteSource source(view.payload);
  header.pid = source.U32();
  header.handleSequence = source.U32();
  header.startTime = static_cast<int64_t>(source.U64());
  header.maxBytes = source.U64();
  header.modelOutputValues = source.U32();
  const uint32_t versionSize = source.U32();
  if (versionSize > kMaxLibraryVersionSize) {
    error = At(payloadOffset + 28, "a library version of at most 256 bytes");
    return false;
  }
  // Everything up to and including the two tensor counts, which are the closing 8 bytes. The
  // version size is limited to 256 by now, so it cannot inflate the sum.
  const size_t fixedEnd =
      kHeaderFixedSize + versionSize + kDetectionSettingsSize + kEngineSettingsSize + 8;
  if (view.size < fixedEnd) {
    error = At(payloadOffset, "a header of at least " + std::to_string(fixedEnd) +
                                  " bytes, found " + std::to_string(view.size));
    return false;
  }
  header.libraryVersion.assign(reinterpret_cast<const char*>(view.payload) + kHeaderFixedSize,
                               versionSize);
  // The version text was copied straight from the payload, which did not advance the source, so
  // the source is set again behind it.
  source = ByteSource(view.payload + kHeaderFixedSize + versionSize);
  auto& detection = header.detection;
  // From here the order of the reads is the layout of the payload. Swapping two reads of equal
  // width would still pass the size checks and silently exchange their values.
  detection.windowStride = source.I32();
  detection.windowSize = source.I32();
  detection.MarginRatio = source.F32();
  detection.gaussWeightLen = source.I32();
  for (float& weight : detection.gaussWeightMap) weight = source.F32();
  detection.gaussConfThresh = source.F32();
  EngineModelSettings& engine = header.engine;
  source.Bytes(engine.modelPath, sizeof engine.modelPath);
  source.Bytes(engine.modelName, sizeof engine.modelName);
  source.Bytes(engine.textFeatPath, sizeof engine.textFeatPath);
  for (float& value : engine.mean) value = source.F32();
  for (float& value : engine.std) value = source.F32();
  engine.inputNum = source.I32();
  engine.outputNum = source.I32();
  engine.windowStride = source.I32();
  engine.windowSize = source.I32();
  engine.maxBit = source.I32();
  engine.imgRange = source.F32();
  engine.catoThreshold = source.F32();
  engine.bmThreshold = source.F32();
  engine.dumpOn = source.I32();
  engine.logOn = source.I32();
  engine.inputDataType = source.I32();
  engine.outputDataType = source.I32();
  engine.runtime = source.I32();
  // Widened to 64 bits before they are added, since two 32-bit counts can sum to more than 32 bits
  // hold.
  const uint64_t inputs = source.U32();
  const uint64_t outputs = source.U32();
  const uint64_t expected = fixedEnd + kTensorRecordSize * (inputs + outputs);
  // The exact match comes before the resizes, so the counts cannot ask for more tensors than the
  // payload holds, and trailing bytes are refused too.
  if (view.size != expected) {
    error = At(payloadOffset, "a header of " + std::to_string(expected) + " bytes for " +
                                  std::to_string(inputs) + " input and " + std::to_string(outputs) +
                                  " output tensors, found " + std::to_string(view.size));
    return false;
  }
  engine.inputInfos.resize(inputs);
  engine.outputInfos.resize(outputs);
  for (TensorInfo& tensor : engine.inputInfos) ReadTensor(source, tensor);
  for (TensorInfo& tensor : engine.outputInfos) ReadTensor(source, tensor);
  return true;
}

// Completes the header that ReadHeader began, so it must be given the same CaptureHeader.
bool ReadTextFeatures(const RecordView& view, uint64_t offset, CaptureHeader& header,
                      std::string& error) {
  if (view.type != kRecordTextFeatures) {
    error = At(offset + 4,
               "the text features record (type 5), found type " + std::to_string(view.type));
    return false;
  }
  if (view.size < kTextFeaturesFixedSize) {
    error = At(offset + kRecordFrameSize, "a text features record of at least 8 bytes");
    return false;
  }
  ByteSource source(view.payload);
  const uint32_t categories = source.U32();
  const uint32_t dimension = source.U32();
  const uint64_t expected = kTextFeaturesFixedSize + 4 * uint64_t{categories} * uint64_t{dimension};
  if (view.size != expected) {
    error = At(offset + kRecordFrameSize, "a text features record of " + std::to_string(expected) +
                                              " bytes for " + std::to_string(categories) + " x " +
                                              std::to_string(dimension) + " values, found " +
                                              std::to_string(view.size));
    return false;
  }
  header.textFeatureCategories = categories;
  header.textFeatureDimension = dimension;
  header.textFeatures.resize(size_t{categories} * dimension);
  for (float& value : header.textFeatures) value = source.F32();
  return true;
}

CaptureOutcome ReadOutcome(ByteSource& source) {
  CaptureOutcome outcome;
  outcome.bmScore = source.F32();
  outcome.cls = source.I32();
  outcome.clsConf[0] = source.F32();
  outcome.clsConf[1] = source.F32();
  outcome.bmID = static_cast<int64_t>(source.U64());
  return outcome;
}

// ReadFrame refuses a frame with a bit outside this set, so a new flag has to be added here before
// frames carrying it can be read.
constexpr uint8_t kKnownFrameFlags = kFrameHasParams | kFrameHasImage | kFrameHasGravity |
                                     kFrameHasModelOutput | kFrameModelOutputLeftOut;

bool ReadFrame(const RecordView& view, uint64_t offset, uint32_t modelOutputValues,
               CaptureFrame& frame, std::string& error) {
  const uint64_t payloadOffset = offset + kRecordFrameSize;
  if (view.size < kFrameFixedSize) {
    error = At(payloadOffset, "a frame record of at least 100 bytes");
    return false;
  }
  ByteSource source(view.payload);
  frame.offset = offset;
  frame.timeStamp = source.U64();
  frame.imgWidth = source.I32();
  frame.imgHeight = source.I32();
  frame.rotation = source.I32();
  frame.resultCode = source.I32();
  frame.objectNum = source.I32();
  // The source has consumed 8 + 5 x 4 = 28 bytes. The two single bytes and the 16 reserved bits
  // are taken by index, and the source is then restarted at byte 32.
  frame.flags = view.payload[28];
  frame.isSampleFrame = view.payload[29];
  if ((frame.flags & ~kKnownFrameFlags) != 0 || GetU16(view.payload + 30) != 0) {
    error = At(payloadOffset + 28, "known frame flags and reserved bytes 0");
    return false;
  }
  source = ByteSource(view.payload + 32);
  for (float& axis : frame.gravity) axis = source.F32();
  // Each outcome takes 4 + 4 + 2 x 4 + 8 = 24 bytes: what was received comes first, what was
  // returned second.
  frame.received = ReadOutcome(source);
  frame.returned = ReadOutcome(source);
  frame.actionCount = source.I32();
  const uint32_t outputValues = source.U32();
  const bool hasOutput = (frame.flags & kFrameHasModelOutput) != 0;
  // The count may not exceed the limit stated in the header, and it must agree with the flag:
  // values without the flag are refused, and so is the flag without values.
  if (outputValues > modelOutputValues || (outputValues > 0) != hasOutput) {
    error = At(payloadOffset + 96,
               "a model output of at most " + std::to_string(modelOutputValues) +
                   " values, present as the flags say, found " + std::to_string(outputValues));
    return false;
  }
  // `objectNum` is kept as recorded, even when negative or too large. Just the number of stored
  // boxes is clamped, so use boxes.size() to loop over them.
  const size_t boxes = frame.objectNum < 0 ? 0
                       : frame.objectNum > QXAA_MAX_OBJECT_NUM
                           ? QXAA_MAX_OBJECT_NUM
                           : static_cast<size_t>(frame.objectNum);
  // Two boxes of five 32-bit fields and 8 output values, for example, make 100 + 40 + 32 = 172
  // bytes.
  const size_t expected = kFrameFixedSize + kFrameBoxSize * boxes + 4 * size_t{outputValues};
  if (view.size != expected) {
    error = At(payloadOffset, "a frame record of " + std::to_string(expected) + " bytes, found " +
                                  std::to_string(view.size));
    return false;
  }
  frame.boxes.resize(boxes);
  for (CaptureBox& box : frame.boxes) {
    box.left = source.I32();
    box.top = source.I32();
    box.right = source.I32();
    box.bottom = source.I32();
    box.type = source.I32();
  }
  frame.modelOutput.resize(outputValues);
  for (float& value : frame.modelOutput) value = source.F32();
  return true;
}

// The two frame counts are handed on as stored; they are not compared with the number of frames
// actually read.
bool ReadFinal(const RecordView& view, uint64_t offset, CaptureFinal& final, std::string& error) {
  if (view.size != kFinalPayloadSize) {
    error = At(offset + kRecordFrameSize, "a final record of 20 bytes");
    return false;
  }
  ByteSource source(view.payload);
  final.reason = source.U32();
  final.frames = source.U64();
  final.engineFrames = source.U64();
  if (final.reason > kFinalBoundReached) {
    error = At(offset + kRecordFrameSize, "a final reason 0 or 1");
    return false;
  }
  return true;
}

// Drops frames and resets but leaves the header as far as it was filled, so callers must go by the
// status before they use it.
CaptureContents Refuse(CaptureContents contents, uint64_t offset, std::string message) {
  contents.status = CaptureReadStatus::kRefused;
  contents.stopOffset = offset;
  contents.message = std::move(message);
  contents.frames.clear();
  contents.resets.clear();
  return contents;
}

}  // namespace

CaptureContents ReadCapture(const uint8_t* data, size_t size) {
  CaptureContents contents;
  // A null pointer counts as an empty buffer. The size test below then fails first, and memcmp is
  // not reached.
  if (data == nullptr) size = 0;
  if (size < kPreambleSize || std::memcmp(data, kFileMagic, sizeof kFileMagic) != 0) {
    return Refuse(std::move(contents), 0, At(0, "the capture magic \"QXAACAPT\": not a capture"));
  }
  // Covers the magic and the version. It is tested before the version is judged, so a damaged
  // version is not mistaken for a later format.
  if (GetU32(data + 12) != Crc32c(0, data, 12)) {
    return Refuse(std::move(contents), 12, At(12, "a preamble whose CRC-32C matches"));
  }
  const uint32_t version = GetU32(data + 8);
  if (version < kFirstFormatVersion || version > kFormatVersion) {
    return Refuse(std::move(contents), 8,
                  At(8, "format version " + std::to_string(kFirstFormatVersion) + " to " +
                            std::to_string(kFormatVersion) + ", found " + std::to_string(version) +
                            (version > kFormatVersion ? " (a later format)" : "")));
  }
  contents.header.formatVersion = version;
  size_t offset = kPreambleSize;
  RecordView view;
  std::string error;
  // ViewRecord has to run first: the short circuit keeps ReadHeader away from a view that was not
  // filled.
  if (!ViewRecord(data, size, offset, view, error) ||
      !ReadHeader(view, offset, contents.header, error)) {
    return Refuse(std::move(contents), offset, error);
  }
  offset += kRecordFrameSize + view.size;
  // From version 2 on the text features belong to the header: without them
  // the file is refused like a damaged header.
  if (version >= 2) {
    if (!ViewRecord(data, size, offset, view, error) ||
        !ReadTextFeatures(view, offset, contents.header, error)) {
      return Refuse(std::move(contents), offset, error);
    }
    offset += kRecordFrameSize + view.size;
  }
  // At the top of each pass `offset` is the start of a record and `contents` holds the records
  // before it.
  while (offset < size) {
    if (contents.hasFinal) {
      error = At(offset, "the end of the file after the final record");
      break;
    }
    // Leaving the loop here keeps `offset` at the start of the failing record. That becomes
    // `stopOffset`, while the message may name a byte further in.
    if (!ViewRecord(data, size, offset, view, error)) break;
    if (view.type == kRecordFrame) {
      CaptureFrame frame;
      if (!ReadFrame(view, offset, contents.header.modelOutputValues, frame, error)) break;
      contents.frames.push_back(std::move(frame));
    } else if (view.type == kRecordFinal) {
      if (!ReadFinal(view, offset, contents.final, error)) break;
      contents.hasFinal = true;
    } else if (view.type == kRecordReset) {
      // A reset repeats the number of frames before it: after 3 frames it must hold 3. The size is
      // tested first, so GetU64 has its 8 bytes.
      if (view.size != kResetPayloadSize || GetU64(view.payload) != contents.frames.size()) {
        error =
            At(offset + kRecordFrameSize, "a reset record of 8 bytes counting " +
                                              std::to_string(contents.frames.size()) + " frames");
        break;
      }
      contents.resets.push_back(contents.frames.size());
    } else {
      error = At(offset + 4, "a frame, final or reset record (type 2, 3 or 4), found type " +
                                 std::to_string(view.type));
      break;
    }
    offset += kRecordFrameSize + view.size;
  }
  // Bytes after the final record leave `offset` below `size`, so such a file is stopped, not
  // complete, although `hasFinal` is set.
  if (offset >= size && contents.hasFinal) {
    contents.status = CaptureReadStatus::kComplete;
    contents.stopOffset = size;
    return contents;
  }
  // No message means that the records ended cleanly at the end of the buffer without a final one.
  if (error.empty()) error = At(offset, "a final record before the end of the file");
  contents.status = CaptureReadStatus::kStopped;
  contents.stopOffset = offset;
  contents.message = error;
  return contents;
}

CaptureContents ReadCaptureFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // The default status is already kRefused, so setting the message is enough.
    CaptureContents contents;
    contents.message = "cannot open " + path;
    return contents;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  if (file.bad()) {
    CaptureContents contents;
    contents.message = "cannot read " + path;
    return contents;
  }
  // An empty file may give a null data pointer with size 0, which ReadCapture refuses as not a
  // capture.
  return ReadCapture(bytes.data(), bytes.size());
}

}  // namespace capture
