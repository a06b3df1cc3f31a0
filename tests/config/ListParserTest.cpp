// The comma-separated list walk shared by both configuration readers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/XmlConfig.h"

namespace {

// Feeds texts and slot counts to ParseIntList and ParseFloatList and checks both the stored values
// and the return code. Each table row holds the text, the number of slots, the values expected in
// them and the expected result, and one loop per table runs the rows. The rows describe a single
// walk: an empty or unusable field stores 0, a text that runs out yields one 0 and then starts
// over, and the result is 0 when the walk stops exactly at the end of the text, otherwise -1. The
// last test gives both parsers counts of zero or less.
struct IntListCase {
  const char* label;
  std::string text;
  int32_t count;
  std::vector<int32_t> values;
  int32_t result;
};

TEST(ParseIntListTest, WalksTheFieldsAsDocumented) {
  // With "5" and three slots the walk stores 5, then 0 for the exhausted text, then 5 again, and
  // stops at the end with 0. With "1,224,224" and four slots it stops just after the restart,
  // hence -1.
  const IntListCase cases[] = {
      {"exact fields", "1,3,224,224", 4, {1, 3, 224, 224}, 0},
      {"more fields than slots", "1,3,224,224", 3, {1, 3, 224}, -1},
      {"empty middle field", "1,,3", 3, {1, 0, 3}, 0},
      {"blanks and trailing letters", " 7, 8x", 2, {7, 8}, 0},
      {"fewer fields restart", "1,224,224", 4, {1, 224, 224, 0}, -1},
      {"five fields for four slots", "1,224,224,3,1", 4, {1, 224, 224, 3}, -1},
      {"repeat ends at the end", "5", 3, {5, 0, 5}, 0},
      {"trailing comma", "1,2,", 2, {1, 2}, -1},
      {"unusable field", "a,-4", 2, {0, -4}, 0},
      {"empty text", "", 3, {0, 0, 0}, 0},
      {"beyond 32 bits pinned", "99999999999,-99999999999", 2, {INT32_MAX, INT32_MIN}, 0},
  };
  for (const IntListCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The filler appears in no expected row, so a slot the parser skips can't pass for a stored 0.
    std::vector<int32_t> values(c.values.size(), -12345);
    EXPECT_EQ(ParseIntList(c.text, values.data(), c.count), c.result);
    EXPECT_EQ(values, c.values);
  }
}

struct FloatListCase {
  const char* label;
  std::string text;
  int32_t count;
  std::vector<float> values;
  int32_t result;
};

TEST(ParseFloatListTest, WalksTheFieldsAsDocumented) {
  const FloatListCase cases[] = {
      {"five weights", "0.1,0.2,0.4,0.2,0.1", 5, {0.1f, 0.2f, 0.4f, 0.2f, 0.1f}, 0},
      {"one field, three slots", "0.5", 3, {0.5f, 0.0f, 0.5f}, 0},
      {"three fields, ten slots",
       "1,2,3",
       10,
       {1.0f, 2.0f, 3.0f, 0.0f, 1.0f, 2.0f, 3.0f, 0.0f, 1.0f, 2.0f},
       -1},
      {"exponent and blanks", " 1e-3, -2.5E2", 2, {0.001f, -250.0f}, 0},
      // atof gives the double nearest the text, then narrowing rounds it.
      {"narrowed from double", "0.1", 1, {static_cast<float>(0.1)}, 0},
  };
  for (const FloatListCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<float> values(c.values.size(), -7.0f);
    EXPECT_EQ(ParseFloatList(c.text, values.data(), c.count), c.result);
    EXPECT_EQ(values, c.values);
  }
}

TEST(ParseListTest, CountOfZeroOrLessStoresNothing) {
  struct Case {
    std::string text;
    int32_t count;
    int32_t result;
  };
  // Nothing is walked here, so the result depends on the text alone: 0 if it is empty, -1 if text
  // remains.
  const Case cases[] = {{"", 0, 0}, {"", -3, 0}, {"1,2", 0, -1}, {"x", -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("text '" + c.text + "' count " + std::to_string(c.count));
    int32_t ints[1] = {42};
    float floats[1] = {4.5f};
    EXPECT_EQ(ParseIntList(c.text, ints, c.count), c.result);
    EXPECT_EQ(ParseFloatList(c.text, floats, c.count), c.result);
    EXPECT_EQ(ints[0], 42);
    EXPECT_EQ(floats[0], 4.5f);
  }
}

}  // namespace
