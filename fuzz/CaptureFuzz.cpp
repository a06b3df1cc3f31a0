// The device capture's reader. The first byte picks the mode: odd, the
// checksums of the preamble and of every record the lengths reach are
// recomputed before reading, so that mutations get past them into the
// payload checks; even, the bytes are read as they are. Whatever the
// input, the reader must not read outside it, and what it returns must
// hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "capture/CaptureFormat.h"
#include "capturereader/CaptureReader.h"

namespace {

void Reseal(std::vector<uint8_t>& bytes) {
  if (bytes.size() < capture::kPreambleSize) return;
  capture::PutU32(bytes.data() + 12, capture::Crc32c(0, bytes.data(), 12));
  size_t offset = capture::kPreambleSize;
  while (bytes.size() - offset >= capture::kRecordFrameSize) {
    uint8_t* record = bytes.data() + offset;
    const uint32_t length = capture::GetU32(record);
    if (bytes.size() - offset - capture::kRecordFrameSize < length) return;
    uint32_t crc = capture::Crc32c(0, record, 8);
    crc = capture::Crc32c(crc, record + capture::kRecordFrameSize, length);
    capture::PutU32(record + 8, crc);
    offset += capture::kRecordFrameSize + length;
  }
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if ((data[0] & 1) != 0) Reseal(bytes);
  const capture::CaptureContents contents = capture::ReadCapture(bytes.data(), bytes.size());
  Check(contents.stopOffset <= bytes.size());
  switch (contents.status) {
    case capture::CaptureReadStatus::kComplete:
      Check(contents.hasFinal && contents.message.empty());
      Check(contents.stopOffset == bytes.size());
      break;
    case capture::CaptureReadStatus::kStopped:
      Check(!contents.message.empty());
      break;
    case capture::CaptureReadStatus::kRefused:
      Check(!contents.message.empty() && contents.frames.empty());
      break;
  }
  Check(contents.header.textFeatures.size() ==
        size_t{contents.header.textFeatureCategories} * contents.header.textFeatureDimension);
  uint64_t previous = 0;
  for (const capture::CaptureFrame& frame : contents.frames) {
    Check(frame.offset > previous && frame.offset < contents.stopOffset);
    Check(frame.boxes.size() <= QXAA_MAX_OBJECT_NUM);
    Check(frame.modelOutput.size() <= contents.header.modelOutputValues);
    previous = frame.offset;
  }
  return 0;
}
