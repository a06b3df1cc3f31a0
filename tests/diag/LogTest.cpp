/*
 * Checks the exact text of the library's log lines: which levels get through under the property
 * switches, how the tag is cut and how the bracketed prefix is built. A test logs inside a sandbox
 * run under chosen properties, then compares the lines read back from that sandbox. Source line
 * numbers move with every edit, so they are masked as ### or, where they are the subject, worked
 * out at run time.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "diag/Log.h"

namespace {

using diag::LogWarning;
using testsupport::MaskLineNumbers;
using testsupport::PlatformSandbox;

using Lines = std::vector<std::string>;

// The function name fills a field of 13 characters: "ActionAssessAlgoProcess" is cut to
// "ActionAssessA", and "Init" is padded with nine blanks.
const char* const kDebugLine = "D/PXM.QxActionAssessment.Interface: [ActionAssessA, ###] debug 1";
const char* const kInfoLine = "I/PXM.QxActionAssessment.Interface: [Init         , ###] info two";
const char* const kWarningLine =
    "W/PXM.QxActionAssessment.Interface: [Deinit       , ###] warn 3.5";
const char* const kErrorLine =
    "E/PXM.QxActionAssessment.Interface: [ActionAssessA, ###] error ret = RC_Error";

// The calls run in the order debug, info, warning, error, and the expected lists below keep that
// order. The 0 is what Run hands back when the body got to its end.
int LogOneOfEachLevel() {
  QXLOGD("Interface", "ActionAssessAlgoProcess", "debug %d", 1);
  QXLOGI("Interface", "Init", "info %s", "two");
  QXLOGW("Interface", "Deinit", "warn %.1f", 3.5);
  QXLOGE("Interface", "ActionAssessAlgoInit", "error ret = %s", "RC_Error");
  return 0;
}

struct LevelCase {
  const char* what;
  const char* properties;
  Lines lines;
};

// The two switches work in opposite directions: debug messages need theirs on, info messages are
// shown until theirs is on. Warnings and errors are expected in all the cases.
TEST(LogLevels, SwitchesFilterDebugAndInfo) {
  const LevelCase cases[] = {
      {"defaults", "", {kInfoLine, kWarningLine, kErrorLine}},
      {"switches explicitly off",
       "vendor.camera.pxm.actionassess.debuglog.enable=0\n"
       "vendor.camera.pxm.actionassess.logi.disable=false\n",
       {kInfoLine, kWarningLine, kErrorLine}},
      {"info disabled",
       "vendor.camera.pxm.actionassess.logi.disable=1\n",
       {kWarningLine, kErrorLine}},
      {"debug enabled",
       "vendor.camera.pxm.actionassess.debuglog.enable=1\n",
       {kDebugLine, kInfoLine, kWarningLine, kErrorLine}},
      {"debug enabled and info disabled",
       "vendor.camera.pxm.actionassess.debuglog.enable=true\n"
       "vendor.camera.pxm.actionassess.logi.disable=TRUE\n",
       {kDebugLine, kWarningLine, kErrorLine}},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.what);
    PlatformSandbox sandbox;
    ASSERT_EQ(sandbox.Run(c.properties, LogOneOfEachLevel), 0);
    EXPECT_EQ(MaskLineNumbers(sandbox.LogLines()), c.lines);
  }
}

struct TagCase {
  const char* moduleTag;
  const char* androidTag;
};

// The prefix "PXM.QxActionAssessment." takes 23 of the 40 characters, which leaves 17 for the
// module tag. "ActionAssessment_" has exactly 17 and stays whole, one more character is lost, and
// "ActionAssessor.Timer" ends after "Ti".
TEST(LogTags, PrefixAndModuleTagAreCutToFortyCharacters) {
  const TagCase cases[] = {
      {"ActionAssessor.Timer", "PXM.QxActionAssessment.ActionAssessor.Ti"},
      {"ActionAssessment", "PXM.QxActionAssessment.ActionAssessment"},
      {"ActionAssessment_", "PXM.QxActionAssessment.ActionAssessment_"},
      {"ActionAssessment_X", "PXM.QxActionAssessment.ActionAssessment_"},
      {"", "PXM.QxActionAssessment."},
  };
  PlatformSandbox sandbox;
  ASSERT_EQ(sandbox.Run("",
                        [&cases] {
                          // LogWarning is called without the macros, so the line has no bracketed
                          // function name and number, just the tag and the text.
                          for (const TagCase& c : cases) LogWarning(c.moduleTag, "m");
                          return 0;
                        }),
            0);
  Lines expected;
  for (const TagCase& c : cases) expected.push_back(std::string("W/") + c.androidTag + ": m");
  EXPECT_EQ(sandbox.LogLines(), expected);
}

TEST(LogPrefix, FunctionNameIsCutOrPaddedToThirteenAndTheLineFollows) {
  PlatformSandbox sandbox;
  const std::string lineFile = sandbox.File("line.txt");
  ASSERT_EQ(sandbox.Run("",
                        [&lineFile] {
                          // Holds the line of the first QXLOGE below. The four calls must stay on
                          // consecutive lines directly after this one, because the expected
                          // numbers are first + 0 to first + 3.
                          const int first = __LINE__ + 1;
                          QXLOGE("FileIO", "WriteBmpFile", "x");
                          QXLOGE("FileIO", "ActionAssessA", "x");
                          QXLOGE("FileIO", "ActionAssessAlgoProcess", "x");
                          QXLOGE("FileIO", "", "x");
                          // The body runs in a child process, whose variables the test can't see,
                          // so the number comes back through a file.
                          testsupport::WriteTextFile(lineFile, std::to_string(first));
                          return 0;
                        }),
            0);
  const int first = std::stoi(testsupport::ReadTextFile(lineFile));
  const char* const names[] = {"WriteBmpFile ", "ActionAssessA", "ActionAssessA", "             "};
  Lines expected;
  for (int i = 0; i < 4; ++i) {
    char text[96];
    std::snprintf(text, sizeof(text), "E/PXM.QxActionAssessment.FileIO: [%s, %3d] x", names[i],
                  first + i);
    expected.push_back(text);
  }
  EXPECT_EQ(sandbox.LogLines(), expected);
}

// The format holds a %d but the call passes no number for it: the macro has to supply the source
// line, and it must be the one in the prefix.
TEST(LogPrefix, LineMessagesRepeatTheSourceLine) {
  PlatformSandbox sandbox;
  ASSERT_EQ(sandbox.Run("",
                        [] {
                          QXLOGE_LINE("Interface", "ActionAssessAlgoProcess",
                                      "Line %d: memcpy_s failed!");
                          return 0;
                        }),
            0);
  const Lines lines = sandbox.LogLines();
  ASSERT_EQ(lines.size(), 1u);
  // The two start values differ, so numbers that were never read can't compare as equal.
  int prefixLine = -1;
  int textLine = -2;
  ASSERT_EQ(std::sscanf(lines[0].c_str(),
                        "E/PXM.QxActionAssessment.Interface: [ActionAssessA, %d] Line %d: "
                        "memcpy_s failed!",
                        &prefixLine, &textLine),
            2)
      << lines[0];
  EXPECT_EQ(prefixLine, textLine);
}

}  // namespace
