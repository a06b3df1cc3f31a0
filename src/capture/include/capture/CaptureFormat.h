#pragma once
// The capture file's framing, shared by the writer and the readers
// (docs/capture-format.md is the byte table). A file is a 16-byte preamble
// (magic, format version, its own CRC-32C), then records: each a 12-byte
// frame (payload length, record type, CRC-32C of the frame's first 8 bytes
// and the payload) followed by the payload. Everything is little-endian.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace capture {

constexpr char kFileMagic[8] = {'Q', 'X', 'A', 'A', 'C', 'A', 'P', 'T'};
// Version 2 added the text features record after the header; version 1
// files are still read.
constexpr uint32_t kFormatVersion = 2;
constexpr uint32_t kFirstFormatVersion = 1;
constexpr size_t kPreambleSize = 16;
constexpr size_t kRecordFrameSize = 12;
// No record of a well-formed file comes near this; a reader refuses a
// length above it before reading on.
constexpr uint32_t kMaxRecordPayload = 16u << 20;

enum RecordType : uint16_t {
  kRecordHeader = 1,
  kRecordFrame = 2,
  kRecordFinal = 3,
  kRecordReset = 4,
  kRecordTextFeatures = 5,  // right after the header, from version 2 on
};

// Why the final record was written.
enum FinalReason : uint32_t {
  kFinalClosed = 0,        // the handle closed the capture
  kFinalBoundReached = 1,  // the next record would have passed the byte bound
};

// Flag bits of a frame record.
constexpr uint8_t kFrameHasParams = 1u << 0;  // the caller's record was given
constexpr uint8_t kFrameHasImage = 1u << 1;   // its image record was given
constexpr uint8_t kFrameHasGravity = 1u << 2;
constexpr uint8_t kFrameHasModelOutput = 1u << 3;
// The engine ran but its output was longer than the header's output size.
constexpr uint8_t kFrameModelOutputLeftOut = 1u << 4;

// Fixed parts of the payloads.
constexpr size_t kFrameFixedSize = 100;
constexpr size_t kFrameBoxSize = 20;
constexpr size_t kFinalPayloadSize = 20;
constexpr size_t kResetPayloadSize = 8;
constexpr size_t kHeaderFixedSize = 32;        // up to the library version text
constexpr size_t kDetectionSettingsSize = 60;  // after the version text
constexpr size_t kEngineSettingsSize = 376;    // after the detection settings
constexpr size_t kTensorRecordSize = 88;       // after the two tensor counts
constexpr size_t kMaxLibraryVersionSize = 256;
constexpr size_t kTextFeaturesFixedSize = 8;  // the two counts before the values

// CRC-32C (Castagnoli, reflected, initial value and final xor 0xFFFFFFFF),
// continued from `crc` (0 to start).
uint32_t Crc32c(uint32_t crc, const void* data, size_t size);

// Little-endian stores and loads. On a little-endian machine they are plain
// unaligned copies, which the compiler turns into single instructions.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
template <typename Value>
inline void PutLittleEndian(uint8_t* out, Value value) {
  std::memcpy(out, &value, sizeof value);
}
template <typename Value>
inline Value GetLittleEndian(const uint8_t* in) {
  Value value;
  std::memcpy(&value, in, sizeof value);
  return value;
}
#else
template <typename Value>
inline void PutLittleEndian(uint8_t* out, Value value) {
  for (size_t i = 0; i < sizeof value; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
template <typename Value>
inline Value GetLittleEndian(const uint8_t* in) {
  Value value = 0;
  for (size_t i = sizeof value; i-- > 0;) value = static_cast<Value>((value << 8) | in[i]);
  return value;
}
#endif

inline void PutU16(uint8_t* out, uint16_t value) { PutLittleEndian(out, value); }
inline void PutU32(uint8_t* out, uint32_t value) { PutLittleEndian(out, value); }
inline void PutU64(uint8_t* out, uint64_t value) { PutLittleEndian(out, value); }
inline uint16_t GetU16(const uint8_t* in) { return GetLittleEndian<uint16_t>(in); }
inline uint32_t GetU32(const uint8_t* in) { return GetLittleEndian<uint32_t>(in); }
inline uint64_t GetU64(const uint8_t* in) { return GetLittleEndian<uint64_t>(in); }

}  // namespace capture
