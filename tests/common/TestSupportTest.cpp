#include <gtest/gtest.h>

#include <string>

#include "common/TestSupport.h"

namespace {

struct MaskCase {
  const char* line;
  const char* masked;
};

TEST(MaskLineNumber, MasksOnlyTheLineFieldOfTheMessagePrefix) {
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

}  // namespace
