/*
 * Checks the shared test helpers themselves: log line masking, seeded random bytes, log
 * redirection and guarded buffers. Most cases compare results within the test process. The
 * out-of-bounds reads run through RunInChild instead, so that a fault ends only a forked child and
 * is seen as its exit status.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/Frames.h"
#include "common/GuardedBuffer.h"
#include "common/TestSupport.h"

namespace {

// Where both strings are equal, the line must come back unchanged.
struct MaskCase {
  const char* line;
  const char* masked;
};

TEST(MaskLineNumber, MasksOnlyTheLineFieldOfTheMessagePrefix) {
  // The first three lines match the prefix, with numbers of three and four places and a colon
  // inside the function field. The others each break one condition: a name not padded to 13
  // characters, a number of two places, a letter after the first digit, no closing bracket, no ",
  // " at the fixed position, no slash at index 1, and an empty line.
  const MaskCase cases[] = {
      {"I/PXM.QxActionAssessment.Interface: [ActionAssessA,  57] Enter ActionAssessAlgoInit!",
       "I/PXM.QxActionAssessment.Interface: [ActionAssessA, ###] Enter ActionAssessAlgoInit!"},
      {"E/t: [Init         , 1234] Line 1234: memcpy_s failed!",
       "E/t: [Init         , ###] Line 1234: memcpy_s failed!"},
      {"W/t: [a:b          ,   7]", "W/t: [a:b          , ###]"},
      {"I/t: [Init, 57] short function field", "I/t: [Init, 57] short function field"},
      {"I/t: [Init         , 57] two-place line field",
       "I/t: [Init         , 57] two-place line field"},
      {"I/t: [Init         , 5x7] not a number", "I/t: [Init         , 5x7] not a number"},
      {"I/t: [Init         , 123", "I/t: [Init         , 123"},
      {"I/PXM.QxActionAssessment.ActionAssessor.Ti: [Time] ActionAssessor_Process : 0 ms",
       "I/PXM.QxActionAssessment.ActionAssessor.Ti: [Time] ActionAssessor_Process : 0 ms"},
      {"B|123|ActionAssessInit", "B|123|ActionAssessInit"},
      {"", ""},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(testsupport::MaskLineNumber(c.line), c.masked) << c.line;
  }
}

TEST(RandomBytes, AreOneSequencePerSeed) {
  const std::vector<uint8_t> bytes = testsupport::RandomBytes(1000, 7);
  EXPECT_EQ(testsupport::RandomBytes(1000, 7), bytes);
  EXPECT_NE(testsupport::RandomBytes(1000, 8), bytes);
  std::vector<uint8_t> filled(1000);
  testsupport::FillRandom(filled.data(), filled.size(), 7);
  EXPECT_EQ(filled, bytes);
  // A 40 x 25 frame takes 40 * 25 * 3 / 2 = 1500 bytes, and must be the plain sequence for its
  // seed.
  EXPECT_EQ(testsupport::RandomFrame(40, 25, 7), testsupport::RandomBytes(40 * 25 * 3 / 2, 7));
}

TEST(LogCapture, PointsTheLogAtItsFileWhileAliveAndRestoresIt) {
  // Gives the variable a known earlier value, so the last check can tell restoring it from merely
  // unsetting it.
  const testsupport::ScopedEnv outer("QXAA_LOG_FILE", "/outer/log.txt");
  {
    const testsupport::LogCapture log;
    // Stops the test on null, from which the next line could not build a string.
    ASSERT_NE(std::getenv("QXAA_LOG_FILE"), nullptr);
    EXPECT_EQ(std::string(std::getenv("QXAA_LOG_FILE")), log.path());
    // Nothing has created the file yet, and ReadLines gives no lines for a file it cannot open.
    EXPECT_TRUE(log.Lines().empty());
    testsupport::WriteTextFile(log.path(), "I/t: one\nE/t: two\n");
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"I/t: one", "E/t: two"}));
  }
  EXPECT_EQ(std::string(std::getenv("QXAA_LOG_FILE")), "/outer/log.txt");
}

using testsupport::GuardedBuffer;
using testsupport::GuardedPlacement;

uintptr_t Address(const uint8_t* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(GuardedBuffer, PlacesTheBytesAgainstAGuardPage) {
  const uintptr_t page = GuardedBuffer::PageSize();
  // Covers an empty buffer, sizes below a page and, with 4096-byte pages, exactly one page and
  // more than one.
  for (size_t size : {size_t{0}, size_t{1}, size_t{37}, size_t{4096}, size_t{5000}}) {
    SCOPED_TRACE(size);
    const GuardedBuffer atEnd(size, GuardedPlacement::kEndAtGuard, 0, 7);
    EXPECT_EQ(atEnd.size(), size);
    // The end, not the start, is page aligned: with 4096-byte pages, 37 bytes start 4059 bytes
    // into their page.
    EXPECT_EQ((Address(atEnd.data()) + size) % page, 0u);
    EXPECT_EQ(atEnd.Bytes(), std::vector<uint8_t>(size, 7));
    // Offset 3 moves the data off the page boundary; taking it away again must give an aligned
    // address.
    for (size_t offset : {size_t{0}, size_t{3}}) {
      const GuardedBuffer atStart(size, GuardedPlacement::kStartAfterGuard, offset, 9);
      EXPECT_EQ((Address(atStart.data()) - offset) % page, 0u);
      EXPECT_EQ(atStart.Bytes(), std::vector<uint8_t>(size, 9));
    }
  }
}

TEST(GuardedBuffer, HoldsACopyOfGivenBytes) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
  const GuardedBuffer atEnd(bytes, GuardedPlacement::kEndAtGuard);
  EXPECT_EQ((Address(atEnd.data()) + bytes.size()) % GuardedBuffer::PageSize(), 0u);
  EXPECT_EQ(atEnd.Bytes(), bytes);
  const GuardedBuffer atStart(bytes, GuardedPlacement::kStartAfterGuard, 1);
  EXPECT_EQ((Address(atStart.data()) - 1) % GuardedBuffer::PageSize(), 0u);
  EXPECT_EQ(atStart.Bytes(), bytes);
}

// A read one byte outside kills the process at that read; the child's exit
// status is -1 then. The last and first bytes themselves are readable.
int ReadByte(const uint8_t* p) {
  // volatile forces the load to happen; otherwise the compiler could drop or change the very
  // access under test.
  const volatile uint8_t* byte = p;
  return *byte == 0 ? 0 : 1;
}

// The buffers are zero filled by default, so a permitted read returns 0. With 100 bytes, index 99
// is the last one inside and index 100 the first byte of the trailing guard page. The mappings are
// made before the forks, and each child inherits them.
TEST(GuardedBuffer, ReadsOutsideFault) {
  const GuardedBuffer atEnd(100, GuardedPlacement::kEndAtGuard);
  const GuardedBuffer atStart(100, GuardedPlacement::kStartAfterGuard);
  EXPECT_EQ(testsupport::RunInChild({}, [&] { return ReadByte(atEnd.data() + 99); }), 0);
  EXPECT_EQ(testsupport::RunInChild({}, [&] { return ReadByte(atEnd.data() + 100); }), -1);
  EXPECT_EQ(testsupport::RunInChild({}, [&] { return ReadByte(atStart.data()); }), 0);
  EXPECT_EQ(testsupport::RunInChild({}, [&] { return ReadByte(atStart.data() - 1); }), -1);
}

}  // namespace
