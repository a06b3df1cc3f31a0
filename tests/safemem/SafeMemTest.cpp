/*
 * Pins down the return codes and the exact memory effects of memcpy_s, memset_s, sscanf_s and
 * safemem::WipeMemory. The copy and fill tests walk a table: each row gets a fresh patterned
 * arena, the expected arena is worked out with plain memcpy or memset before the call, and the
 * whole arena is compared afterwards. The scan tests preload their outputs with marker values to
 * tell an assigned result from one left alone. Rows share no state, so they can be added or
 * reordered freely.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "safemem/SafeMem.h"

namespace {

// Every case runs on one arena with a recognisable pattern; the destination
// sits in its middle, so a write outside the expected bytes shows up as a
// changed byte anywhere in the arena.
constexpr size_t kArenaSize = 512;
// 64 bytes in front leave room for sources that start 8 or 16 bytes before dest. The longest write
// in the tables is 256 bytes, ending at 320, so the arena also has unwritten bytes behind it.
constexpr size_t kDestOffset = 64;
// The two values straddle the largest destMax accepted: 0x7FFFFFFF passes and 0x80000000 gives 34.
// Both far exceed the arena, so only rows that write count bytes or nothing may use them; a
// kCleared row would run off the end.
constexpr size_t kAboveLimit = size_t{0x80000000};
constexpr size_t kAtLimit = size_t{0x7FFFFFFF};

// Since 7 is odd, the values repeat only after 256 bytes, so bytes 8 or 16 apart always differ and
// a copy from the wrong offset shows.
std::vector<unsigned char> PatternArena() {
  std::vector<unsigned char> arena(kArenaSize);
  for (size_t i = 0; i < arena.size(); ++i) arena[i] = static_cast<unsigned char>(i * 7 + 3);
  return arena;
}

enum class Source {
  kNull,
  kDisjoint,       // a separate buffer
  kSameAsDest,     // src == dest
  kInsideDest,     // src = dest + 8
  kBeforeDest,     // src = dest - 8: dest lies inside the source range
  kAfterCount,     // src = dest + count: touching, not overlapping
  kBeforeByCount,  // src = dest - count: touching, not overlapping
};

enum class Effect {
  kNone,     // the arena is unchanged
  kCopied,   // count bytes of the source at dest
  kCleared,  // destMax bytes of zero at dest
};

struct CopyCase {
  const char* what;
  bool nullDest;
  Source source;
  size_t destMax;
  size_t count;
  int code;
  Effect effect;
};

// Rows with two faults at once fix the order of the checks: destMax out of range (34) wins over
// null dest (22), that over null src (150), and that over count above destMax (162). For example,
// a null dest with destMax 0 gives 34, not 22. A count of 0 excuses neither a null src nor a
// destMax of 0.
TEST(MemcpyS, ResultCodesAndWhatIsWritten) {
  const CopyCase cases[] = {
      {"disjoint, count equals destMax", false, Source::kDisjoint, 40, 40, 0, Effect::kCopied},
      {"disjoint, count below destMax", false, Source::kDisjoint, 64, 40, 0, Effect::kCopied},
      {"destMax at the size limit", false, Source::kDisjoint, kAtLimit, 40, 0, Effect::kCopied},
      {"count one above destMax", false, Source::kDisjoint, 39, 40, 162, Effect::kCleared},
      {"destMax 0", false, Source::kDisjoint, 0, 40, 34, Effect::kNone},
      {"destMax 0 and count 0", false, Source::kDisjoint, 0, 0, 34, Effect::kNone},
      {"destMax above the size limit", false, Source::kDisjoint, kAboveLimit, 40, 34,
       Effect::kNone},
      {"destMax SIZE_MAX", false, Source::kDisjoint, SIZE_MAX, 40, 34, Effect::kNone},
      {"null dest", true, Source::kDisjoint, 40, 40, 22, Effect::kNone},
      {"null dest and destMax 0", true, Source::kDisjoint, 0, 40, 34, Effect::kNone},
      {"null src", false, Source::kNull, 40, 40, 150, Effect::kCleared},
      {"null src and count 0", false, Source::kNull, 40, 0, 150, Effect::kCleared},
      {"null src and count above destMax", false, Source::kNull, 39, 40, 150, Effect::kCleared},
      {"null dest and null src", true, Source::kNull, 40, 40, 22, Effect::kNone},
      {"count 0", false, Source::kDisjoint, 40, 0, 0, Effect::kNone},
      {"src equals dest", false, Source::kSameAsDest, 40, 40, 0, Effect::kNone},
      {"src equals dest, count above destMax", false, Source::kSameAsDest, 39, 40, 162,
       Effect::kCleared},
      {"src inside the dest range", false, Source::kInsideDest, 48, 16, 182, Effect::kCleared},
      {"dest inside the src range", false, Source::kBeforeDest, 48, 16, 182, Effect::kCleared},
      {"src right after count bytes of dest", false, Source::kAfterCount, 48, 16, 0,
       Effect::kCopied},
      {"src ends right at dest", false, Source::kBeforeByCount, 48, 16, 0, Effect::kCopied},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> arena = PatternArena();
    std::vector<unsigned char> separate(64);
    // Arena bytes at dest start at 64 * 7 + 3 = 451, which is 0xC3 as a byte, while these start at
    // 0xC0. The difference at index i is 6 * i + 3, which is odd, so every copied byte visibly
    // changes the arena.
    for (size_t i = 0; i < separate.size(); ++i) separate[i] = static_cast<unsigned char>(0xC0 + i);
    unsigned char* dest = arena.data() + kDestOffset;
    const unsigned char* src = nullptr;
    switch (c.source) {
      case Source::kNull:
        break;
      case Source::kDisjoint:
        src = separate.data();
        break;
      case Source::kSameAsDest:
        src = dest;
        break;
      case Source::kInsideDest:
        // With count 16 the two ranges share 8 bytes, which is enough for 182.
        src = dest + 8;
        break;
      case Source::kBeforeDest:
        src = dest - 8;
        break;
      case Source::kAfterCount:
        // With count 16 and destMax 48 the source still lies within destMax bytes of dest, yet the
        // copy must succeed: overlap is judged by count, not by destMax.
        src = dest + c.count;
        break;
      case Source::kBeforeByCount:
        src = dest - c.count;
        break;
    }
    // Taken before the call, because src may point into the arena that the call changes.
    std::vector<unsigned char> expected = arena;
    if (c.effect == Effect::kCopied) {
      const size_t srcOffset =
          src - (c.source == Source::kDisjoint ? separate.data() : arena.data());
      const std::vector<unsigned char>& from = c.source == Source::kDisjoint ? separate : arena;
      std::memcpy(expected.data() + kDestOffset, from.data() + srcOffset, c.count);
    } else if (c.effect == Effect::kCleared) {
      // The clear covers destMax, not count: with destMax 39 and count 40, byte 39 must keep its
      // pattern.
      std::memset(expected.data() + kDestOffset, 0, c.destMax);
    }

    // Only the argument becomes null; dest itself stays valid, so src and the expected arena are
    // computed the same way for null rows.
    EXPECT_EQ(memcpy_s(c.nullDest ? nullptr : dest, c.destMax, src, c.count), c.code);
    EXPECT_EQ(arena, expected);
  }
}

struct FillCase {
  const char* what;
  bool nullDest;
  size_t destMax;
  size_t count;
  int value;
  int code;
  size_t filled;  // bytes at dest that hold the value's low byte afterwards
};

// Unlike memcpy_s, destMax 0 with count 0 succeeds here, but only for a non-null dest; with a null
// one it gives 34. A count above destMax still fills destMax bytes with the value, not zero,
// before 162 is returned: 39 bytes of 0x11 for count 40.
TEST(MemsetS, ResultCodesAndWhatIsFilled) {
  const FillCase cases[] = {
      {"count equals destMax", false, 256, 256, 0, 0, 256},
      {"count below destMax", false, 256, 10, 0x5A, 0, 10},
      {"value is taken as a byte", false, 16, 16, 0x1AB, 0, 16},
      {"destMax at the size limit", false, kAtLimit, 16, 0x33, 0, 16},
      {"count 0", false, 16, 0, 0x5A, 0, 0},
      {"destMax 0 and count 0", false, 0, 0, 0x5A, 0, 0},
      {"destMax 0 and count 1", false, 0, 1, 0x5A, 34, 0},
      {"destMax above the size limit", false, kAboveLimit, 16, 0x5A, 34, 0},
      {"count one above destMax", false, 39, 40, 0x11, 162, 39},
      {"null dest", true, 256, 256, 0, 22, 0},
      {"null dest and destMax 0", true, 0, 0, 0, 34, 0},
      {"null dest and destMax above the size limit", true, kAboveLimit, 0, 0, 34, 0},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> arena = PatternArena();
    unsigned char* dest = arena.data() + kDestOffset;
    std::vector<unsigned char> expected = arena;
    // The mask spells out the byte conversion: 0x1AB fills with 0xAB.
    std::memset(expected.data() + kDestOffset, c.value & 0xFF, c.filled);

    EXPECT_EQ(memset_s(c.nullDest ? nullptr : dest, c.destMax, c.value, c.count), c.code);
    EXPECT_EQ(arena, expected);
  }
}

// Neither marker may equal a value that a row expects to be parsed, or a missing assignment would
// pass unnoticed.
constexpr int kIntUntouched = 777;
constexpr float kFloatUntouched = -7.25f;

struct IntScanCase {
  const char* text;
  int result;
  int value;
};

// A result of 0 means text was there but did not match, as with "abc"; -1 means the input ended
// before any conversion, which includes a lone space.
TEST(SscanfS, IntegerConversion) {
  const IntScanCase cases[] = {
      {"12", 1, 12},           {"-42", 1, -42},          {"+5", 1, 5},
      {"  7", 1, 7},           {"12abc", 1, 12},         {"abc", 0, kIntUntouched},
      {"", -1, kIntUntouched}, {" ", -1, kIntUntouched},
  };
  for (const IntScanCase& c : cases) {
    SCOPED_TRACE(c.text);
    int value = kIntUntouched;
    // The format consumes only &value; the trailing 4 belongs to no conversion and must not
    // disturb the result.
    EXPECT_EQ(sscanf_s(c.text, "%d", &value, 4), c.result);
    EXPECT_EQ(value, c.value);
  }
}

struct FloatScanCase {
  const char* text;
  int result;
  float value;
};

TEST(SscanfS, FloatConversion) {
  const FloatScanCase cases[] = {
      {"1.5", 1, 1.5f},     {"0.1", 1, 0.1f},          {"-3e2", 1, -300.0f},
      {" 0.25x", 1, 0.25f}, {"x", 0, kFloatUntouched}, {"", -1, kFloatUntouched},
  };
  for (const FloatScanCase& c : cases) {
    SCOPED_TRACE(c.text);
    float value = kFloatUntouched;
    EXPECT_EQ(sscanf_s(c.text, "%f", &value, 4), c.result);
    // Exact equality is intended: 0.1 has to become the same float as the literal 0.1f.
    EXPECT_EQ(value, c.value);
  }
}

TEST(SscanfS, NullArgumentsAndConversionCount) {
  int first = kIntUntouched;
  int second = kIntUntouched;
  EXPECT_EQ(sscanf_s(nullptr, "%d", &first, 4), -1);
  EXPECT_EQ(sscanf_s("12", nullptr), -1);
  EXPECT_EQ(first, kIntUntouched);
  // An empty format on a non-empty text assigns nothing, as sscanf does.
  EXPECT_EQ(sscanf_s("12", ""), 0);
  // The count is the platform's: one per conversion assigned.
  EXPECT_EQ(sscanf_s("3,4", "%d,%d", &first, &second), 2);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(second, 4);
  // The 3 is assigned, then the comma in the format fails against the semicolon, so the count
  // stops at 1. second still holds 4 from the call before, so checking it here would prove
  // nothing.
  EXPECT_EQ(sscanf_s("3;4", "%d,%d", &first, &second), 1);
}

// The wipe clears exactly the bytes it is given, at any start and length,
// and accepts a null pointer.
TEST(WipeMemory, ZeroesExactlyTheGivenBytes) {
  for (size_t start : {0u, 1u, 7u}) {
    for (size_t count : {0u, 1u, 15u, 64u}) {
      // The 8 extra bytes, and the start bytes in front, catch a wipe that strays. With start 7
      // and count 64 there are 79 bytes, of which 7 to 70 become zero.
      std::vector<unsigned char> bytes(start + count + 8, 0xA5);
      safemem::WipeMemory(bytes.data() + start, count);
      for (size_t i = 0; i < bytes.size(); ++i) {
        const bool wiped = i >= start && i < start + count;
        EXPECT_EQ(bytes[i], wiped ? 0 : 0xA5)
            << "start " << start << ", count " << count << ", byte " << i;
      }
    }
  }
  // The length is deliberately not 0, so it is the null pointer itself that must stop the write;
  // returning at all is the pass condition.
  safemem::WipeMemory(nullptr, 16);
}

}  // namespace
