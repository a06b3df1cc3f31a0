/*
 * Writes captures to a temporary directory with the real writer and checks them by reading the
 * bytes back through the real reader. The sample frames are a pure function of their index, so the
 * expected values are not stored but made again at comparison time. On top of plain round trips,
 * the tests cut, flip and rewrite bytes of a good capture, run the writer into its size bound and
 * into a full file system, and count its allocations. A writer is used in a fixed order: Open,
 * then BeginFrame, an optional SetModelOutput and EndFrame for each frame, then Close.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CountingNew.h"
#include "capture/CaptureFormat.h"
#include "capture/CaptureWriter.h"
#include "capturereader/CaptureReader.h"
#include "common/TestSupport.h"

namespace {

using capture::CaptureContents;
using capture::CaptureReadStatus;
using capture::CaptureStatus;
using capture::CaptureWriter;

constexpr uint32_t kOutputValues = 512;
// 64 MiB, far above what the small captures need, so that the bound plays no part in them.
constexpr uint64_t kLargeBound = 64ull << 20;

// Only some fields are set; the others keep the type's defaults. The result is the same on each
// call, so a test can call it again to get the expected value.
QXActAssessAlgo::DetectionSettings SampleDetection() {
  QXActAssessAlgo::DetectionSettings detection;
  detection.windowStride = 4;
  detection.windowSize = 2;
  detection.MarginRatio = 0.25f;
  detection.gaussWeightLen = 3;
  detection.gaussWeightMap[0] = 0.5f;
  detection.gaussWeightMap[9] = -1.5f;
  detection.gaussConfThresh = 0.125f;
  return detection;
}

QXActAssessAlgo::TensorInfo SampleTensor(const char* name, int32_t size, float scale) {
  QXActAssessAlgo::TensorInfo tensor = {};
  // The tensor was zeroed above, so copying at most size - 1 characters leaves a terminator and a
  // clean tail. The round trip compares the struct by its bytes, tail included.
  std::strncpy(tensor.name, name, sizeof tensor.name - 1);
  tensor.min = -3.0f;
  tensor.max = 3.0f;
  tensor.offset = 128.0f;
  tensor.scale = scale;
  tensor.shape[0] = 1;
  tensor.shape[1] = size;
  tensor.shape[2] = 1;
  tensor.shape[3] = 1;
  tensor.size = size;
  return tensor;
}

QXActAssessAlgo::EngineModelSettings SampleEngine() {
  QXActAssessAlgo::EngineModelSettings engine;
  engine.inputInfos.push_back(SampleTensor("input", 3 * 224 * 224, 0.0078125f));
  // As many values as the tests pass to Open, so the engine settings and the model output length
  // agree.
  engine.outputInfos.push_back(SampleTensor("output", kOutputValues, 0.0234375f));
  std::strncpy(engine.modelPath, "/odm/etc/model", sizeof engine.modelPath - 1);
  std::strncpy(engine.modelName, "action.bin", sizeof engine.modelName - 1);
  std::strncpy(engine.textFeatPath, "/odm/etc/text.bin", sizeof engine.textFeatPath - 1);
  engine.mean[1] = 0.45f;
  engine.std[2] = 0.27f;
  engine.inputNum = 1;
  engine.outputNum = 1;
  engine.windowSize = 8;
  engine.maxBit = 255;
  engine.imgRange = 255.0f;
  engine.catoThreshold = 0.3f;
  engine.bmThreshold = 0.6f;
  engine.runtime = 1;
  return engine;
}

// Six rows of 512 values, with a negative zero and a NaN whose payload
// must survive.
const std::vector<float>& SampleFeatureValues() {
  static const std::vector<float> values = [] {
    std::vector<float> v(6 * 512);
    // Values run from -0.5 to 0.5 with a period of 97, which does not divide the row length of
    // 512, so rows differ: row 0 starts at -0.5, row 1 at 27 / 96 - 0.5 = -0.21875. A reader that
    // mixed up rows would be noticed.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i % 97) / 96.0f - 0.5f;
    v[1] = -0.0f;
    const uint32_t nanBits = 0x7FC01234u;
    // The bits are copied in, since arithmetic need not keep a NaN's payload.
    std::memcpy(&v[2], &nanBits, sizeof nanBits);
    return v;
  }();
  return values;
}

capture::CaptureTextFeatures SampleFeatures() {
  capture::CaptureTextFeatures features;
  // Points into the static vector of SampleFeatureValues, so the returned struct can be copied and
  // passed on freely.
  features.values = SampleFeatureValues().data();
  features.categories = 6;
  features.dimension = 512;
  return features;
}

// The sequence is part of the file name, so a test that needs a second file beside the first
// passes another one.
capture::CaptureIdentity SampleIdentity(uint32_t sequence = 7) {
  capture::CaptureIdentity identity;
  identity.pid = 4242;
  identity.handleSequence = sequence;
  identity.startTime = 1798214400;  // 2026-12-25 16:00:00 UTC
  identity.libraryVersion = "1.2.3 (test)";
  return identity;
}

// One frame's inputs and what the library hands back, varied with `index`.
struct FrameCase {
  ActionAssessImage image = {};
  float gravity[3] = {};
  ActionAssessProcessParams received = {};
  ActionAssessProcessParams returned = {};
  bool hasImage = true;
  bool hasGravity = true;
  // Empty means that no model output is handed to the writer for this frame.
  std::vector<float> output;
  int32_t resultCode = 0;
  int32_t rotation = 0;
};

// Deterministic: the same index always gives the same frame. The fields vary with different
// periods (counts 6, rotation 4, sample frames 3, result codes 5), so a field taken from a
// neighbouring frame is likely to show.
FrameCase MakeFrame(int index) {
  FrameCase frame;
  frame.image.imgWidth = 1920 + index;
  frame.image.imgHeight = 1080 - index;
  frame.gravity[0] = 0.5f * static_cast<float>(index);
  frame.gravity[1] = 9.8f;
  frame.gravity[2] = -0.25f;
  ActionAssessProcessParams& in = frame.received;
  in.timeStamp = 1000u + static_cast<uint64_t>(index);
  // Counts outside 0..15 are recorded as given, with the boxes clamped.
  const int32_t counts[] = {0, 1, 15, 20, -3, 4};
  // Index 3 gives a count of 20 and index 4 a count of -3, the two cases outside the array's
  // range.
  in.objectNum = counts[index % 6];
  // All boxes are filled whatever the count says, so the 15 boxes kept for a count of 20 hold real
  // values.
  for (int i = 0; i < QXAA_MAX_OBJECT_NUM; ++i) {
    in.objectInfo[i] = {};
    in.objectInfo[i].left = index + i;
    in.objectInfo[i].top = 2 * i;
    in.objectInfo[i].right = 100 + i;
    in.objectInfo[i].bottom = 200 - i;
    in.objectInfo[i].type = i % 3;
  }
  in.bmScore = 0.1f * static_cast<float>(index);
  in.cls = index % 2 ? -1 : 3;
  in.clsConf[0] = 0.7f;
  // Equal to 0.0f under ==, which is why ExpectOutcome compares this array by its bytes.
  in.clsConf[1] = -0.0f;
  in.bmID = index % 3 ? -1 : index - 2;
  // Starts as a copy and then changes the outcome fields, so a writer that stored the received
  // outcome in place of the returned one would be caught: cls, for example, is 3 or -1 before and
  // 0 after.
  frame.returned = in;
  frame.returned.bmScore = 0.9f;
  frame.returned.cls = 0;
  frame.returned.bmID = 1000 + index;
  frame.returned.actionCount = index % 2;
  frame.returned.isSampleFrame = static_cast<uint8_t>(index % 3 == 0);
  // Model output goes with the sample frames: 0, 3, 6 and so on. Forty frames therefore hold 14 of
  // them.
  if (index % 3 == 0) {
    frame.output.resize(kOutputValues);
    for (uint32_t i = 0; i < kOutputValues; ++i) {
      frame.output[i] = static_cast<float>(i) * 0.01f - static_cast<float>(index);
    }
  }
  // Every fifth frame, from index 4, carries a code with the top bit set, so negative values have
  // to survive the round trip too.
  frame.resultCode = index % 5 == 4 ? static_cast<int32_t>(0x80000007u) : 0;
  frame.rotation = 90 * (index % 4);
  return frame;
}

// The record's pointers are set here, to the case's own image and gravity.
CaptureStatus WriteFrame(CaptureWriter& writer, FrameCase& frame) {
  // Done at write time rather than in MakeFrame, because a FrameCase is returned and copied:
  // pointers set earlier could lead to the image of another object.
  for (ActionAssessProcessParams* params : {&frame.received, &frame.returned}) {
    params->img = frame.hasImage ? &frame.image : nullptr;
    params->gSensor = frame.hasGravity ? frame.gravity : nullptr;
  }
  writer.BeginFrame(&frame.received);
  if (!frame.output.empty()) writer.SetModelOutput(frame.output.data(), frame.output.size());
  return writer.EndFrame(&frame.returned, frame.resultCode, frame.rotation);
}

// The caller's record is packed: its fields are compared as copies, never
// bound to a reference at their unaligned place.
template <typename Value>
Value Copy(Value value) {
  return value;
}

void ExpectOutcome(const capture::CaptureOutcome& got, const ActionAssessProcessParams& want) {
  EXPECT_EQ(got.bmScore, Copy(want.bmScore));
  EXPECT_EQ(got.cls, Copy(want.cls));
  // By bytes, so that -0.0f and 0.0f count as different.
  EXPECT_EQ(std::memcmp(got.clsConf, want.clsConf, sizeof got.clsConf), 0);
  EXPECT_EQ(got.bmID, Copy(want.bmID));
}

void ExpectFrame(const capture::CaptureFrame& got, const FrameCase& want) {
  EXPECT_EQ(got.timeStamp, Copy(want.received.timeStamp));
  EXPECT_EQ(got.imgWidth, Copy(want.image.imgWidth));
  EXPECT_EQ(got.imgHeight, Copy(want.image.imgHeight));
  EXPECT_EQ(got.rotation, Copy(want.rotation));
  EXPECT_EQ(got.resultCode, Copy(want.resultCode));
  EXPECT_EQ(got.objectNum, Copy(want.received.objectNum));
  // The box count is clamped to 0..15 while objectNum is expected as given: 20 gives 15 boxes, -3
  // gives none.
  const size_t boxes =
      static_cast<size_t>(std::min(std::max(Copy(want.received.objectNum), 0), 15));
  // Fatal because the loop below indexes got.boxes up to this size. It leaves only this helper;
  // the calling test goes on.
  ASSERT_EQ(got.boxes.size(), boxes);
  for (size_t i = 0; i < boxes; ++i) {
    EXPECT_EQ(got.boxes[i].left, Copy(want.received.objectInfo[i].left));
    EXPECT_EQ(got.boxes[i].top, Copy(want.received.objectInfo[i].top));
    EXPECT_EQ(got.boxes[i].right, Copy(want.received.objectInfo[i].right));
    EXPECT_EQ(got.boxes[i].bottom, Copy(want.received.objectInfo[i].bottom));
    EXPECT_EQ(got.boxes[i].type, Copy(want.received.objectInfo[i].type));
  }
  EXPECT_EQ(std::memcmp(got.gravity, want.gravity, sizeof got.gravity), 0);
  ExpectOutcome(got.received, want.received);
  ExpectOutcome(got.returned, want.returned);
  EXPECT_EQ(got.actionCount, Copy(want.returned.actionCount));
  EXPECT_EQ(got.isSampleFrame, Copy(want.returned.isSampleFrame));
  EXPECT_EQ(got.modelOutput, Copy(want.output));
  // Checks the flag both ways: set with an output, clear without one.
  EXPECT_EQ((got.flags & capture::kFrameHasModelOutput) != 0, !want.output.empty());
}

class CaptureTest : public ::testing::Test {
 protected:
  // Host paths as they are: no sysroot below them.
  testsupport::ScopedEnv noSysroot{"QXAA_SYSROOT", ""};
  testsupport::TempDir dir;

  // Opens with the standard samples, leaving a test to choose only the bound and the sequence.
  CaptureStatus Open(CaptureWriter& writer, uint64_t bound, uint32_t sequence = 7) {
    return writer.Open(dir.path().c_str(), SampleIdentity(sequence), bound, SampleDetection(),
                       SampleEngine(), kOutputValues, SampleFeatures());
  }

  // A closed capture of `frames` frames; the offsets where each record ends.
  std::vector<unsigned char> WriteCapture(int frames, std::vector<size_t>* recordEnds = nullptr) {
    CaptureWriter writer;
    // Non-fatal checks, as GoogleTest's fatal ones cannot be used in a function that returns a
    // value.
    EXPECT_EQ(Open(writer, kLargeBound), CaptureStatus::kOk);
    std::vector<size_t> ends;
    for (int i = 0; i < frames; ++i) {
      FrameCase frame = MakeFrame(i);
      EXPECT_EQ(WriteFrame(writer, frame), CaptureStatus::kOk);
      // A reset follows frames 2, 6, 10 and so on, that is after 3, 7, 11 frames.
      if (i % 4 == 2) {
        EXPECT_EQ(writer.Reset(), CaptureStatus::kOk);
      }
    }
    EXPECT_EQ(writer.Close(), CaptureStatus::kOk);
    std::vector<unsigned char> bytes = testsupport::ReadBinaryFile(writer.Path());
    if (recordEnds != nullptr) {
      // Walks the file by its own length fields: each record is its framing plus the payload
      // length stored in the first four bytes. The header record starts at 16 and takes 12 + 664
      // bytes, so the first end is 692.
      size_t offset = capture::kPreambleSize;
      while (offset + capture::kRecordFrameSize <= bytes.size()) {
        offset += capture::kRecordFrameSize + capture::GetU32(bytes.data() + offset);
        ends.push_back(offset);
      }
      *recordEnds = ends;
    }
    return bytes;
  }
};

TEST_F(CaptureTest, FileNameGivesPidSequenceAndUtcTime) {
  // The time is expected in UTC, so the result must not depend on the time zone of the host.
  EXPECT_EQ(capture::CaptureFileName(SampleIdentity(12)), "qxaa-4242-12-20261225-160000.qxcap");
}

TEST_F(CaptureTest, RecordsRoundTripThroughTheReader) {
  const int kFrames = 40;
  const std::vector<unsigned char> bytes = WriteCapture(kFrames);
  const CaptureContents contents = capture::ReadCapture(bytes.data(), bytes.size());
  ASSERT_EQ(contents.status, CaptureReadStatus::kComplete) << contents.message;
  const capture::CaptureHeader& header = contents.header;
  EXPECT_EQ(header.formatVersion, capture::kFormatVersion);
  EXPECT_EQ(header.pid, 4242u);
  EXPECT_EQ(header.handleSequence, 7u);
  EXPECT_EQ(header.startTime, 1798214400);
  EXPECT_EQ(header.maxBytes, kLargeBound);
  EXPECT_EQ(header.modelOutputValues, kOutputValues);
  EXPECT_EQ(header.libraryVersion, "1.2.3 (test)");
  const auto detection = SampleDetection();
  EXPECT_EQ(std::memcmp(&header.detection, &detection, sizeof detection), 0);
  // The engine settings hold vectors, so they cannot be compared as one block of bytes as the
  // detection settings are; their plain members are compared one at a time instead.
  const auto engine = SampleEngine();
  const auto& got = header.engine;
  ASSERT_EQ(got.inputInfos.size(), 1u);
  ASSERT_EQ(got.outputInfos.size(), 1u);
  EXPECT_EQ(std::memcmp(&got.inputInfos[0], &engine.inputInfos[0], sizeof(engine.inputInfos[0])),
            0);
  EXPECT_EQ(std::memcmp(&got.outputInfos[0], &engine.outputInfos[0], sizeof(engine.outputInfos[0])),
            0);
  EXPECT_STREQ(got.modelPath, engine.modelPath);
  EXPECT_STREQ(got.modelName, engine.modelName);
  EXPECT_STREQ(got.textFeatPath, engine.textFeatPath);
  EXPECT_EQ(std::memcmp(got.mean, engine.mean, sizeof got.mean), 0);
  EXPECT_EQ(std::memcmp(got.std, engine.std, sizeof got.std), 0);
  EXPECT_EQ(got.inputNum, engine.inputNum);
  EXPECT_EQ(got.outputNum, engine.outputNum);
  EXPECT_EQ(got.windowStride, engine.windowStride);
  EXPECT_EQ(got.windowSize, engine.windowSize);
  EXPECT_EQ(got.maxBit, engine.maxBit);
  EXPECT_EQ(got.imgRange, engine.imgRange);
  EXPECT_EQ(got.catoThreshold, engine.catoThreshold);
  EXPECT_EQ(got.bmThreshold, engine.bmThreshold);
  EXPECT_EQ(got.dumpOn, engine.dumpOn);
  EXPECT_EQ(got.logOn, engine.logOn);
  EXPECT_EQ(got.inputDataType, engine.inputDataType);
  EXPECT_EQ(got.outputDataType, engine.outputDataType);
  EXPECT_EQ(got.runtime, engine.runtime);
  EXPECT_EQ(header.textFeatureCategories, 6u);
  EXPECT_EQ(header.textFeatureDimension, 512u);
  // The size has to match before the byte comparison below reads 4 * 3072 = 12288 bytes. Comparing
  // bytes is needed because a NaN never equals itself.
  ASSERT_EQ(header.textFeatures.size(), SampleFeatureValues().size());
  EXPECT_EQ(std::memcmp(header.textFeatures.data(), SampleFeatureValues().data(),
                        4 * SampleFeatureValues().size()),
            0);

  ASSERT_EQ(contents.frames.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    ExpectFrame(contents.frames[static_cast<size_t>(i)], MakeFrame(i));
  }
  // Each entry is the number of frames that came before that reset, so 40 frames give ten entries
  // from 3 to 39.
  EXPECT_EQ(contents.resets, (std::vector<uint64_t>{3, 7, 11, 15, 19, 23, 27, 31, 35, 39}));
  ASSERT_TRUE(contents.hasFinal);
  EXPECT_EQ(contents.final.reason, capture::kFinalClosed);
  EXPECT_EQ(contents.final.frames, static_cast<uint64_t>(kFrames));
  // The sample frames 0, 3, ..., 39, which are the ones written with a model output.
  EXPECT_EQ(contents.final.engineFrames, 14u);
}

TEST_F(CaptureTest, MissingPiecesOfTheCallersRecordAreFlagged) {
  CaptureWriter writer;
  ASSERT_EQ(Open(writer, kLargeBound), CaptureStatus::kOk);
  // A call without any record still yields a frame in the capture, with no flags set and its
  // result code kept.
  writer.BeginFrame(nullptr);
  EXPECT_EQ(writer.EndFrame(nullptr, 0x80000001, 0), CaptureStatus::kOk);
  FrameCase frame = MakeFrame(1);
  frame.received.img = nullptr;
  frame.received.gSensor = nullptr;
  writer.BeginFrame(&frame.received);
  // One value more than the 512 announced at Open. It must be left out whole and flagged, not cut
  // to fit.
  std::vector<float> tooLong(kOutputValues + 1, 1.0f);
  writer.SetModelOutput(tooLong.data(), tooLong.size());
  EXPECT_EQ(writer.EndFrame(&frame.returned, 0, 180), CaptureStatus::kOk);
  ASSERT_EQ(writer.Close(), CaptureStatus::kOk);
  const std::vector<unsigned char> bytes = testsupport::ReadBinaryFile(writer.Path());
  const CaptureContents contents = capture::ReadCapture(bytes.data(), bytes.size());
  ASSERT_EQ(contents.status, CaptureReadStatus::kComplete) << contents.message;
  ASSERT_EQ(contents.frames.size(), 2u);
  EXPECT_EQ(contents.frames[0].flags, 0);
  EXPECT_EQ(contents.frames[0].resultCode, 0x80000001);
  // Compared for equality, so the flags for an image, for gravity and for a stored output must all
  // be clear.
  EXPECT_EQ(contents.frames[1].flags, capture::kFrameHasParams | capture::kFrameModelOutputLeftOut);
  EXPECT_EQ(contents.frames[1].imgWidth, 0);
  EXPECT_TRUE(contents.frames[1].modelOutput.empty());
  // An output that was left out does not count as an engine frame.
  EXPECT_EQ(contents.final.engineFrames, 0u);
}

// Cut at every byte offset: before the header is whole the file is
// refused; after it, every whole record before the cut is read and the
// message names where the cut record began.
TEST_F(CaptureTest, ACutCaptureGivesEveryWholeRecordBeforeTheCut) {
  std::vector<size_t> ends;
  const std::vector<unsigned char> bytes = WriteCapture(9, &ends);
  ASSERT_EQ(ends.size(), 14u);  // header, features, nine frames, two resets, final
  ASSERT_EQ(ends.back(), bytes.size());
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const CaptureContents contents = capture::ReadCapture(bytes.data(), cut);
    if (cut < ends[1]) {
      ASSERT_EQ(contents.status, CaptureReadStatus::kRefused) << cut;
      ASSERT_TRUE(contents.frames.empty());
      continue;
    }
    ASSERT_EQ(contents.status, CaptureReadStatus::kStopped) << cut;
    // The index of the last whole record, starting at the features record. For a cut inside record
    // 8, whole is 7: records 2, 3, 4, 6 and 7 are frames, and 7 - 1 - 1 = 5.
    size_t whole = 1;
    while (whole + 1 < ends.size() && ends[whole + 1] <= cut) ++whole;
    // Records 5 and 10 (after the third and the seventh frame) are the resets.
    const size_t resets = (whole >= 5 ? 1 : 0) + (whole >= 10 ? 1 : 0);
    ASSERT_EQ(contents.frames.size(), whole - 1 - resets) << cut;
    ASSERT_EQ(contents.resets.size(), resets) << cut;
    // Reading stops where the first incomplete record begins. A cut exactly between two records
    // stops as well, because the final record is absent.
    ASSERT_EQ(contents.stopOffset, ends[whole]) << cut;
    ASSERT_EQ(contents.message.rfind("offset " + std::to_string(ends[whole]) + ": expected ", 0),
              0u)
        << contents.message;
  }
}

TEST_F(CaptureTest, ADamagedRecordStopsTheReaderThere) {
  std::vector<size_t> ends;
  const std::vector<unsigned char> bytes = WriteCapture(6, &ends);
  // One flipped bit in each record's length, type, checksum and payload
  // (record 1 holds the features, records 5 and 10 are resets).
  for (size_t record = 2; record + 1 < ends.size(); ++record) {
    const size_t begin = ends[record - 1];
    // The record begins with its length, its type is at 4 and its checksum at 8 to 11; the last
    // position is the record's final byte. Each flip is made on a fresh copy, so no two damages
    // add up.
    for (size_t at : {begin, begin + 4, begin + 9, ends[record] - 1}) {
      std::vector<unsigned char> damaged = bytes;
      damaged[at] ^= 0x10;
      const CaptureContents contents = capture::ReadCapture(damaged.data(), damaged.size());
      ASSERT_EQ(contents.status, CaptureReadStatus::kStopped) << at;
      // Frames before the damaged record: its index less the header and features records, and less
      // a reset already passed. Record 6 gives 6 - 2 - 1 = 3.
      EXPECT_EQ(contents.frames.size(), record - 2 - (record > 5 ? 1 : 0) - (record > 10 ? 1 : 0))
          << at;
      EXPECT_EQ(contents.stopOffset, begin) << at;
      EXPECT_NE(contents.message.find("expected"), std::string::npos);
    }
  }
}

TEST_F(CaptureTest, ForeignFutureAndDamagedHeadersAreRefused) {
  const std::vector<unsigned char> bytes = WriteCapture(2);
  struct Case {
    const char* what;
    size_t at;
    unsigned char value;
    bool fixPreambleCrc;
    const char* message;
  };
  const Case cases[] = {
      {"foreign", 0, 'X', false, "offset 0: expected the capture magic"},
      {"future version", 8, 3, true,
       "offset 8: expected format version 1 to 2, found 3 (a later format)"},
      {"version 0", 8, 0, true, "offset 8: expected format version 1 to 2, found 0"},
      {"preamble checksum", 13, 0xFF, false, "offset 12: expected a preamble"},
      {"header type", 20, 2, false, "offset 16: expected a record whose CRC-32C"},
      {"header payload", 40, 0x55, false, "offset 16: expected a record whose CRC-32C"},
      // The features record follows the 664-byte header at 16 + 12 + 664.
      {"features payload", 692 + 30, 0x55, false, "offset 692: expected a record whose CRC-32C"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> changed = bytes;
    changed[c.at] = c.value;
    // The preamble's checksum covers its first 12 bytes. It is made to match again so that the
    // case meets the version check and not the checksum check.
    if (c.fixPreambleCrc)
      capture::PutU32(changed.data() + 12, capture::Crc32c(0, changed.data(), 12));
    const CaptureContents contents = capture::ReadCapture(changed.data(), changed.size());
    EXPECT_EQ(contents.status, CaptureReadStatus::kRefused) << c.what;
    // A prefix comparison: the table gives only the start of the message, and later wording may
    // vary.
    EXPECT_EQ(contents.message.rfind(c.message, 0), 0u) << c.what << ": " << contents.message;
    EXPECT_TRUE(contents.frames.empty()) << c.what;
  }
  // No bytes at all, with a null pointer, is a refusal like any other.
  const CaptureContents empty = capture::ReadCapture(nullptr, 0);
  EXPECT_EQ(empty.status, CaptureReadStatus::kRefused);
  const CaptureContents missing = capture::ReadCaptureFile(dir.File("none.qxcap"));
  EXPECT_EQ(missing.status, CaptureReadStatus::kRefused);
  EXPECT_NE(missing.message.find("cannot open"), std::string::npos);
}

// A version 1 file (no features record) is read as before; a version 2
// file whose features record is missing is refused.
TEST_F(CaptureTest, VersionOneIsReadWithoutFeaturesAndVersionTwoNeedsThem) {
  std::vector<size_t> ends;
  const std::vector<unsigned char> bytes = WriteCapture(5, &ends);
  // Takes out the features record by joining the header's end, ends[0], to the first frame, which
  // starts at ends[1].
  std::vector<unsigned char> withoutFeatures(bytes.begin(), bytes.begin() + ends[0]);
  withoutFeatures.insert(withoutFeatures.end(), bytes.begin() + ends[1], bytes.end());

  std::vector<unsigned char> first = withoutFeatures;
  // Changing the version in the preamble also needs its checksum made anew, or the file would be
  // refused for that instead.
  capture::PutU32(first.data() + 8, 1);
  capture::PutU32(first.data() + 12, capture::Crc32c(0, first.data(), 12));
  const CaptureContents one = capture::ReadCapture(first.data(), first.size());
  ASSERT_EQ(one.status, CaptureReadStatus::kComplete) << one.message;
  EXPECT_EQ(one.header.formatVersion, 1u);
  EXPECT_TRUE(one.header.textFeatures.empty());
  ASSERT_EQ(one.frames.size(), 5u);
  for (int i = 0; i < 5; ++i) ExpectFrame(one.frames[static_cast<size_t>(i)], MakeFrame(i));

  // The same bytes still marked as version 2. The message points at the type field, four bytes
  // into the record after the header: 692 + 4 = 696.
  const CaptureContents two = capture::ReadCapture(withoutFeatures.data(), withoutFeatures.size());
  EXPECT_EQ(two.status, CaptureReadStatus::kRefused);
  EXPECT_EQ(two.message, "offset " + std::to_string(ends[0] + 4) +
                             ": expected the text features record (type 5), found type 2");
  // And in a version 1 file a features record is not one of its records.
  std::vector<unsigned char> late = bytes;
  capture::PutU32(late.data() + 8, 1);
  capture::PutU32(late.data() + 12, capture::Crc32c(0, late.data(), 12));
  const CaptureContents stray = capture::ReadCapture(late.data(), late.size());
  // Stopped, not refused: the version 1 header is whole by then, and the unexpected record merely
  // ends the reading where it starts.
  EXPECT_EQ(stray.status, CaptureReadStatus::kStopped);
  EXPECT_EQ(stray.stopOffset, ends[0]);
}

TEST_F(CaptureTest, Crc32cMatchesTheStandardCheckValue) {
  EXPECT_EQ(capture::Crc32c(0, "123456789", 9), 0xE3069283u);
  // Passing an earlier result as the start value continues the checksum, so data can be summed in
  // pieces.
  EXPECT_EQ(capture::Crc32c(capture::Crc32c(0, "1234", 4), "56789", 5), 0xE3069283u);
  // Eight bytes at a time gives what one byte at a time gives, at every
  // length and alignment.
  std::vector<uint8_t> bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t begin = 0; begin < 8; ++begin) {
    // Steps of 13 reach each remainder modulo 8 within eight turns, so every length of tail after
    // the eight-byte blocks is met at each alignment.
    for (size_t size = 0; begin + size <= bytes.size(); size += 13) {
      uint32_t bytewise = 0;
      for (size_t i = 0; i < size; ++i) bytewise = capture::Crc32c(bytewise, &bytes[begin + i], 1);
      ASSERT_EQ(capture::Crc32c(0, &bytes[begin], size), bytewise) << begin << " " << size;
    }
  }
}

TEST_F(CaptureTest, TheBoundClosesTheCaptureWithAFinalRecord) {
  const uint64_t kBound = 20000;
  CaptureWriter writer;
  ASSERT_EQ(Open(writer, kBound), CaptureStatus::kOk);
  int written = 0;
  CaptureStatus status = CaptureStatus::kOk;
  // The frame that meets the bound is counted as well, so `written` ends one above the number of
  // frames in the file.
  for (; written < 1000 && status == CaptureStatus::kOk; ++written) {
    FrameCase frame = MakeFrame(written);
    status = WriteFrame(writer, frame);
  }
  EXPECT_EQ(status, CaptureStatus::kBoundReached);
  EXPECT_FALSE(writer.Active());
  FrameCase late = MakeFrame(0);
  // Reaching the bound ends the capture for good. The final record is already in place, so a later
  // frame or Close must report kInactive and add nothing.
  EXPECT_EQ(WriteFrame(writer, late), CaptureStatus::kInactive);
  EXPECT_EQ(writer.Close(), CaptureStatus::kInactive);
  const std::vector<unsigned char> bytes = testsupport::ReadBinaryFile(writer.Path());
  EXPECT_LE(bytes.size(), kBound);
  // The next frame record would not have fitted.
  EXPECT_GT(bytes.size() + capture::FrameRecordSize(15, kOutputValues), kBound - 1000);
  const CaptureContents contents = capture::ReadCapture(bytes.data(), bytes.size());
  ASSERT_EQ(contents.status, CaptureReadStatus::kComplete) << contents.message;
  // The final record tells this end apart from a normal Close, and the file still reads as
  // complete.
  EXPECT_EQ(contents.final.reason, capture::kFinalBoundReached);
  EXPECT_EQ(contents.frames.size(), static_cast<size_t>(written - 1));
  EXPECT_EQ(contents.final.frames, contents.frames.size());
  for (size_t i = 0; i < contents.frames.size(); ++i) {
    ExpectFrame(contents.frames[i], MakeFrame(static_cast<int>(i)));
  }
}

TEST_F(CaptureTest, ABoundBelowTheHeaderIsRefusedAtOpen) {
  CaptureWriter writer;
  // 256 bytes cannot hold even the 664-byte header payload. The open is refused and the directory
  // must be left empty.
  EXPECT_EQ(Open(writer, 256), CaptureStatus::kBoundTooSmall);
  EXPECT_FALSE(writer.Active());
  EXPECT_TRUE(testsupport::ListDirectory(dir.path()).empty());
}

TEST_F(CaptureTest, NoDirectoryOrAnExistingFileFailsTheOpen) {
  CaptureWriter missing;
  // Open does not create missing directories.
  EXPECT_EQ(missing.Open(dir.File("absent/sub").c_str(), SampleIdentity(), kLargeBound,
                         SampleDetection(), SampleEngine(), kOutputValues, SampleFeatures()),
            CaptureStatus::kOpenFailed);
  EXPECT_EQ(missing.LastErrno(), ENOENT);
  EXPECT_FALSE(missing.Active());
  // Frame calls on a writer that failed to open are allowed and have no effect, so a caller need
  // not guard each of them.
  missing.BeginFrame(nullptr);
  EXPECT_EQ(missing.EndFrame(nullptr, 0, 0), CaptureStatus::kInactive);

  // A file of the same name stays as it is.
  const std::string existing = dir.File(capture::CaptureFileName(SampleIdentity()));
  testsupport::WriteTextFile(existing, "kept");
  CaptureWriter again;
  // The same identity gives the same name as the file placed above. An existing capture must never
  // be overwritten or appended to.
  EXPECT_EQ(Open(again, kLargeBound), CaptureStatus::kOpenFailed);
  EXPECT_EQ(again.LastErrno(), EEXIST);
  EXPECT_EQ(testsupport::ReadTextFile(existing), "kept");
}

TEST_F(CaptureTest, FramesAllocateNothingAfterOpen) {
  CaptureWriter writer;
  ASSERT_EQ(Open(writer, 4u << 20), CaptureStatus::kOk);
  std::vector<FrameCase> frames;
  // Built before the count is taken, as the frames own vectors. Twelve of them cover all the
  // object counts, rotations and sample-frame cases.
  for (int i = 0; i < 12; ++i) frames.push_back(MakeFrame(i));
  const long before = countingnew::Allocations();
  CaptureStatus status = CaptureStatus::kOk;
  // Enough frames for many flushes and the bound.
  for (int i = 0; i < 20000 && status == CaptureStatus::kOk; ++i) {
    status = WriteFrame(writer, frames[static_cast<size_t>(i % 12)]);
  }
  const long after = countingnew::Allocations();
  EXPECT_EQ(status, CaptureStatus::kBoundReached);
  // Covers the flushes and the closing at the bound too, not just the copying of frames into the
  // buffer.
  EXPECT_EQ(after - before, 0);
}

// A full file system: a small tmpfs mounted in a private mount namespace of
// a child process (root only). The write that does not fit fails the
// capture once; the file holds every whole record flushed before it.
TEST_F(CaptureTest, AFullFileSystemFailsTheCaptureAndKeepsTheWholeRecords) {
  const std::string mountPoint = dir.File("small");
  testsupport::MakeDirectories(mountPoint);
  // Assertions made in a child would not reach the parent's test result, so each check has its own
  // exit code, spelled out in the message at the end. 77 means the environment does not allow the
  // test.
  const int exitCode = testsupport::RunInChild({}, [&]() -> int {
    if (unshare(CLONE_NEWNS) != 0) return 77;
    // Has to come before the tmpfs mount: with shared propagation the new mount would also appear
    // outside this namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=192k") != 0) return 77;
    CaptureWriter writer;
    if (writer.Open(mountPoint.c_str(), SampleIdentity(), kLargeBound, SampleDetection(),
                    SampleEngine(), kOutputValues, SampleFeatures()) != CaptureStatus::kOk) {
      return 10;
    }
    CaptureStatus status = CaptureStatus::kOk;
    int frames = 0;
    for (; frames < 100000 && status == CaptureStatus::kOk; ++frames) {
      FrameCase frame = MakeFrame(frames);
      status = WriteFrame(writer, frame);
    }
    // The writer must report both its own status and the system's reason, no space left.
    if (status != CaptureStatus::kWriteFailed || writer.LastErrno() != ENOSPC) return 11;
    FrameCase late = MakeFrame(0);
    if (WriteFrame(writer, late) != CaptureStatus::kInactive) return 12;
    const std::vector<unsigned char> bytes = testsupport::ReadBinaryFile(writer.Path());
    const CaptureContents contents = capture::ReadCapture(bytes.data(), bytes.size());
    // There was no room for a final record, so the reader is expected to stop, not to find a
    // complete capture.
    if (contents.status != CaptureReadStatus::kStopped || contents.hasFinal) return 13;
    // Fewer than were offered, since the count includes the failing frame and frames not yet
    // flushed are lost; at least 100 must have reached the file.
    if (contents.frames.size() < 100 || contents.frames.size() >= static_cast<size_t>(frames)) {
      return 14;
    }
    for (size_t i = 0; i < contents.frames.size(); ++i) {
      if (contents.frames[i].timeStamp != MakeFrame(static_cast<int>(i)).received.timeStamp) {
        return 15;
      }
    }
    // Full to the last byte: the header itself does not go in, and no file
    // is left behind.
    FILE* filler = std::fopen((mountPoint + "/filler").c_str(), "wb");
    if (filler == nullptr) return 16;
    const std::vector<char> block(4096, 'x');
    // Writes until a block no longer goes in whole; the work is done in the condition, so the body
    // is empty.
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    std::fclose(filler);
    CaptureWriter full;
    // Sequence 8 gives another file name, so the failure comes from the full disk and not from the
    // first capture's file.
    if (full.Open(mountPoint.c_str(), SampleIdentity(8), kLargeBound, SampleDetection(),
                  SampleEngine(), kOutputValues, SampleFeatures()) != CaptureStatus::kWriteFailed) {
      return 17;
    }
    if (access(full.Path().c_str(), F_OK) == 0) return 18;
    return 0;
  });
  if (exitCode == 77) GTEST_SKIP() << "no private mount namespace with a tmpfs here";
  EXPECT_EQ(exitCode, 0) << "10 open, 11 no ENOSPC failure, 12 still active, 13 not stopped, "
                            "14 frame count, 15 frame contents, 16 no filler, 17 open on a full "
                            "disk, 18 file left";
}

}  // namespace
