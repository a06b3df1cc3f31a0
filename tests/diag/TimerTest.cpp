/*
 * Checks the time lines and trace sections that the library writes around its steps, from the bare
 * unit conversion up to TimedSection, which joins both. Elapsed times differ from run to run, so a
 * time line is parsed: its prefix and unit must match exactly, and its value is at most held to a
 * lower bound. Trace lines carry the process id of the sandbox child, which is replaced by a fixed
 * mark before they are compared.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/TestSupport.h"
#include "diag/Log.h"
#include "diag/Timer.h"

namespace {

using diag::ConvertTimerDuration;
using diag::TimedSection;
using diag::Timer;
using diag::TimerDuration;
using diag::TraceSection;
using testsupport::MaskLineNumbers;
using testsupport::PlatformSandbox;

using Lines = std::vector<std::string>;

// The closing newline matters: this text is also appended to kTraceOn to switch both on in one
// property file.
const char* const kTimeOn = "vendor.camera.pxm.actionassess.time.enable=1\n";
// A trace section needs both lines: the library's own switch and the camera bit, 0x400, in the
// platform's tag mask.
const char* const kTraceOn =
    "vendor.camera.pxm.actionassess.systrace.enable=1\n"
    "debug.atrace.tags.enableflags=0x400\n";

struct ConversionCase {
  int64_t nanoseconds;
  int unit;
  long long value;
  const char* unitText;
};

// Division drops the fraction towards zero: 1900000 ns is 1 ms, -1900000 ns is -1 ms and
// 2999999999 ns is 2 s. Unit numbers outside the four constants, here 4 and -1, count as seconds.
// Nanoseconds pass through undivided, so even INT64_MAX keeps its value.
TEST(ConvertTimerDuration, UnitsAndTruncation) {
  const ConversionCase cases[] = {
      {1900000, Timer::kMilliseconds, 1, "ms"},
      {400000, Timer::kMilliseconds, 0, "ms"},
      {-1900000, Timer::kMilliseconds, -1, "ms"},
      {2999999999LL, Timer::kSeconds, 2, "s"},
      {999999999, Timer::kSeconds, 0, "s"},
      {1999, Timer::kMicroseconds, 1, "us"},
      {1234, Timer::kNanoseconds, 1234, "ns"},
      {5000000000LL, 4, 5, "s"},
      {5000000000LL, -1, 5, "s"},
      {INT64_MAX, Timer::kNanoseconds, INT64_MAX, "ns"},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.nanoseconds) + " unit " + std::to_string(c.unit));
    const TimerDuration duration = ConvertTimerDuration(c.nanoseconds, c.unit);
    EXPECT_EQ(duration.value, c.value);
    EXPECT_STREQ(duration.unitText, c.unitText);
  }
}

// A time line is "[Time] %-40s: %lld %s" behind the module tag; the 40-place
// label field is spelt out here. The tag "ActionAssessor.Timer" is cut after
// "Ti" by the 40-character tag limit.
const char* const kAssessorTimePrefix =
    "I/PXM.QxActionAssessment.ActionAssessor.Ti: [Time] ActionAssessor_Process"
    "                  "  // 22 + 18 = 40 places
    ": ";

// The parser accepts digits only, so a value of -1 means that nothing was parsed.
struct TimeLine {
  long long value = -1;
  std::string unit;
};

// Reads "<prefix><digits> <unit letters>"; false for any other shape.
bool ParseTimeLine(const std::string& line, const std::string& prefix, TimeLine* parsed) {
  // A line shorter than the prefix also compares as different, so from here on the prefix length
  // is a valid position in the line.
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t digits = prefix.size();
  size_t blank = digits;
  while (blank < line.size() && line[blank] >= '0' && line[blank] <= '9') ++blank;
  // For a rest of "12 ms", blank stops two places after digits, at the space. A rest without
  // digits, one that ends after them, or one with another character in that place is refused.
  if (blank == digits || blank >= line.size() || line[blank] != ' ') return false;
  const std::string unit = line.substr(blank + 1);
  // The unit must be lower-case letters to the very end, so an empty unit or further text after it
  // makes the line invalid.
  if (unit.empty() || unit.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
    return false;
  }
  // The result is written only after all the checks, so a refused line leaves the caller's
  // TimeLine untouched.
  parsed->value = std::stoll(line.substr(digits, blank - digits));
  parsed->unit = unit;
  return true;
}

// The tag and label are fixed by the prefix and only the unit varies, so this accepts just the
// lines timed as ActionAssessor and ActionAssessor_Process.
bool IsAssessorTimeLine(const std::string& line, const char* unit) {
  TimeLine parsed;
  return ParseTimeLine(line, kAssessorTimePrefix, &parsed) && parsed.unit == unit;
}

struct UnitCase {
  int unit;
  const char* unitText;
};

// The value itself isn't checked, since a timer stopped at once may well print 0. Unit 7 is none
// of the constants and must print seconds, as in the conversion test.
TEST(Timer, StopPrintsOneLineInTheTimerUnit) {
  const UnitCase cases[] = {
      {Timer::kSeconds, "s"},
      {Timer::kMilliseconds, "ms"},
      {Timer::kMicroseconds, "us"},
      {Timer::kNanoseconds, "ns"},
      {7, "s"},
  };
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(c.unitText);
    PlatformSandbox sandbox;
    ASSERT_EQ(sandbox.Run(kTimeOn,
                          [&c] {
                            Timer timer("ActionAssessor", c.unit);
                            timer.Start("ActionAssessor_Process");
                            timer.Stop();
                            return 0;
                          }),
              0);
    const Lines lines = sandbox.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(IsAssessorTimeLine(lines[0], c.unitText)) << lines[0];
  }
}

TEST(Timer, MeasuresTheMonotonicClockFromTheLastStart) {
  PlatformSandbox sandbox;
  ASSERT_EQ(sandbox.Run(kTimeOn,
                        [] {
                          Timer timer("Interface", Timer::kMicroseconds);
                          timer.Start("first label");
                          std::this_thread::sleep_for(std::chrono::milliseconds(3));
                          // Starting again replaces the label and the start time, so neither line
                          // may show "first label".
                          timer.Start("ActionAssessProcess");
                          std::this_thread::sleep_for(std::chrono::milliseconds(3));
                          timer.Stop();
                          // Stop doesn't use up the start: a second call prints another line,
                          // again measured from the last Start.
                          timer.Stop();
                          return 0;
                        }),
            0);
  // The timer adds ".Timer" to its module name. With the 23-character prefix, "Interface.Timer"
  // makes 38 characters, so unlike the assessor's tag it isn't cut.
  const std::string prefix =
      "I/PXM.QxActionAssessment.Interface.Timer: [Time] ActionAssessProcess"
      "                     "  // 19 + 21 = 40 places
      ": ";
  const Lines lines = sandbox.LogLines();
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& text : lines) {
    TimeLine parsed;
    ASSERT_TRUE(ParseTimeLine(text, prefix, &parsed)) << text;
    EXPECT_EQ(parsed.unit, "us");
    // sleep_for waits at least the time asked for, so 3 ms gives a lower bound of 3000 us. There
    // is no upper bound, because a busy machine can stretch the sleep.
    EXPECT_GE(parsed.value, 3000);
  }
}

struct SilentCase {
  const char* what;
  const char* properties;
  bool stop;
};

// A time line needs the time switch and a call to Stop; the destructor alone prints nothing. It is
// logged as an info message, so disabling those silences it even with the time switch on.
TEST(Timer, PrintsNothingWhenOffUnstoppedOrInfoDisabled) {
  const SilentCase cases[] = {
      {"time switch off", "", true},
      {"time switch set to 0", "vendor.camera.pxm.actionassess.time.enable=0\n", true},
      {"destroyed without Stop", kTimeOn, false},
      {"info messages disabled",
       "vendor.camera.pxm.actionassess.time.enable=1\n"
       "vendor.camera.pxm.actionassess.logi.disable=1\n",
       true},
  };
  for (const SilentCase& c : cases) {
    SCOPED_TRACE(c.what);
    PlatformSandbox sandbox;
    ASSERT_EQ(sandbox.Run(c.properties,
                          [&c] {
                            Timer timer("ActionAssessor", Timer::kMilliseconds);
                            timer.Start("ActionAssessor_Process");
                            if (c.stop) timer.Stop();
                            return 0;
                          }),
              0);
    EXPECT_EQ(sandbox.LogLines(), Lines{});
  }
}

// Runs `body` in a sandboxed child that records its pid, and returns the
// trace lines with that pid replaced by "<pid>".
Lines TraceLinesOf(PlatformSandbox& sandbox, const std::string& properties,
                   const std::function<void()>& body,
                   const std::vector<std::string>& extraEnv = {}) {
  const std::string pidFile = sandbox.File("pid.txt");
  const int status = sandbox.Run(
      properties,
      [&] {
        // The child has to write its own pid, because getpid in the test would give the parent's,
        // which isn't the one in the trace lines.
        testsupport::WriteTextFile(pidFile, std::to_string(getpid()));
        body();
        return 0;
      },
      extraEnv);
  EXPECT_EQ(status, 0);
  const std::string pid = testsupport::ReadTextFile(pidFile);
  EXPECT_FALSE(pid.empty());
  Lines lines = sandbox.TraceLines();
  for (std::string& line : lines) {
    const std::string marker = "|" + pid;
    const size_t at = line.find(marker);
    // The pid is replaced only where it follows the one-letter mark and fills the whole field, up
    // to a '|' or the end of the line. With pid 12, "E|12" becomes "E|<pid>" but "B|123|x" stays
    // as it is. A line with a wrong pid thus stays unmasked and fails the comparison.
    if (at == 1 && (line.size() == at + marker.size() || line[at + marker.size()] == '|')) {
      line.replace(at, marker.size(), "|<pid>");
    }
  }
  return lines;
}

struct TraceSwitchCase {
  const char* what;
  const char* properties;
  bool traceFileSet;
  bool emitted;
};

// The camera tag is a single bit, 0x400 or 1024 in decimal. 0xffff includes it, and 0xfbff is the
// same mask without it. Decimal 400 is 0x190, which has that bit clear, so misreading the number's
// base would show up here.
TEST(TraceSection, EmittedOnlyWithTheSwitchAndTheCameraTag) {
  const TraceSwitchCase cases[] = {
      {"switch on, camera tag in hex", kTraceOn, true, true},
      {"switch on, camera tag in decimal",
       "vendor.camera.pxm.actionassess.systrace.enable=true\n"
       "debug.atrace.tags.enableflags=1024\n",
       true, true},
      {"switch on, camera tag among others",
       "vendor.camera.pxm.actionassess.systrace.enable=1\n"
       "debug.atrace.tags.enableflags=0xffff\n",
       true, true},
      {"switch on, every tag but the camera one",
       "vendor.camera.pxm.actionassess.systrace.enable=1\n"
       "debug.atrace.tags.enableflags=0xfbff\n",
       true, false},
      {"switch on, decimal 400 is not the camera tag",
       "vendor.camera.pxm.actionassess.systrace.enable=1\n"
       "debug.atrace.tags.enableflags=400\n",
       true, false},
      {"switch on, tags unset", "vendor.camera.pxm.actionassess.systrace.enable=1\n", true, false},
      {"switch off, camera tag set", "debug.atrace.tags.enableflags=0x400\n", true, false},
      {"switch set to 0, camera tag set",
       "vendor.camera.pxm.actionassess.systrace.enable=0\n"
       "debug.atrace.tags.enableflags=0x400\n",
       true, false},
      {"no trace file", kTraceOn, false, false},
  };
  for (const TraceSwitchCase& c : cases) {
    SCOPED_TRACE(c.what);
    PlatformSandbox sandbox;
    // The section is opened and, as the lambda returns, closed by its destructor, so one call
    // should yield both the B and the E line.
    const Lines lines = TraceLinesOf(
        sandbox, c.properties, [] { TraceSection section("ActionAssessInit"); },
        c.traceFileSet ? std::vector<std::string>{} : std::vector<std::string>{"QXAA_TRACE_FILE="});
    const Lines expected = c.emitted ? Lines{"B|<pid>|ActionAssessInit", "E|<pid>"} : Lines{};
    EXPECT_EQ(lines, expected);
  }
}

// Closing by hand must keep a second Close and the destructor from ending the section again. An E
// line carries no name and ends the innermost open section, so one too many would close somebody
// else's.
TEST(TraceSection, CloseEndsTheSectionOnce) {
  PlatformSandbox sandbox;
  const Lines lines = TraceLinesOf(sandbox, kTraceOn, [] {
    TraceSection outer("ActionAssessProcess");
    {
      TraceSection inner("ActionAssessor_Process");
      inner.Close();
      inner.Close();
    }
    outer.Close();
  });
  EXPECT_EQ(lines, (Lines{"B|<pid>|ActionAssessProcess", "B|<pid>|ActionAssessor_Process",
                          "E|<pid>", "E|<pid>"}));
}

// The timeLines field counts the log lines expected next to the trace. It is 0 for a step that
// didn't succeed, though its section is still closed.
struct BracketCase {
  const char* what;
  std::function<void()> body;
  Lines trace;
  size_t timeLines;
};

// The section is closed on every way out, by Succeed, by Close or by the destructor, but only
// Succeed on a section that is still open prints a time. After an early Close it prints nothing,
// and a second Succeed adds no second line.
TEST(TimedSection, ClosesItsSectionExactlyOnceAndTimesOnlySuccess) {
  const BracketCase cases[] = {
      {"success",
       [] {
         diag::TimedSection step("ActionAssessor", "ActionAssessor_Process");
         step.Succeed();
       },
       {"B|<pid>|ActionAssessor_Process", "E|<pid>"},
       1},
      {"failure: left without Succeed",
       [] { TimedSection step("ActionAssessor", "ActionAssessor_Process"); },
       {"B|<pid>|ActionAssessor_Process", "E|<pid>"},
       0},
      {"Succeed twice",
       [] {
         diag::TimedSection step("ActionAssessor", "ActionAssessor_Process");
         step.Succeed();
         step.Succeed();
       },
       {"B|<pid>|ActionAssessor_Process", "E|<pid>"},
       1},
      {"closed early, then Succeed",
       [] {
         diag::TimedSection step("ActionAssessor", "ActionAssessor_Process");
         step.Close();
         step.Succeed();
       },
       {"B|<pid>|ActionAssessor_Process", "E|<pid>"},
       0},
      {"failing outer step around a succeeding inner one",
       [] {
         // Locals are destroyed in reverse order, so the inner step is finished before the outer
         // one and the sections nest properly.
         TimedSection outer("Interface", "ActionAssessProcess");
         TimedSection inner("ActionAssessor", "ActionAssessor_Process");
         inner.Succeed();
       },
       {"B|<pid>|ActionAssessProcess", "B|<pid>|ActionAssessor_Process", "E|<pid>", "E|<pid>"},
       1},
  };
  for (const BracketCase& c : cases) {
    SCOPED_TRACE(c.what);
    PlatformSandbox sandbox;
    EXPECT_EQ(TraceLinesOf(sandbox, std::string(kTraceOn) + kTimeOn, c.body), c.trace);
    const Lines log = sandbox.LogLines();
    EXPECT_EQ(log.size(), c.timeLines);
    // The prefix check also shows whose time was printed: in the nested case a line from the
    // failing outer step would carry the Interface tag and be refused.
    for (const std::string& line : log) EXPECT_TRUE(IsAssessorTimeLine(line, "ms")) << line;
  }
}

// The camera tag is enabled on purpose, so the empty trace is owed to the library's own switch
// being off and not to the platform's mask.
TEST(TimedSection, WithoutSwitchesEmitsNothing) {
  PlatformSandbox sandbox;
  const Lines trace = TraceLinesOf(sandbox, "debug.atrace.tags.enableflags=0x400\n", [] {
    diag::TimedSection step("ActionAssessor", "ActionAssessor_Process");
    step.Succeed();
  });
  EXPECT_EQ(trace, Lines{});
  EXPECT_EQ(sandbox.LogLines(), Lines{});
}

// A property file, a message, a time line and a trace section, all through
// the library's own code and the host stand-ins, read back from the files.
TEST(HostDiagnostics, PropertiesLogAndTraceRoundTrip) {
  PlatformSandbox sandbox;
  const Lines trace = TraceLinesOf(sandbox, std::string(kTraceOn) + kTimeOn, [] {
    diag::TimedSection step("ActionAssessor", "ActionAssessor_Process");
    // Logged while the step is still open, so this message must come before the time line that
    // Succeed prints.
    QXLOGI("ActionAssessor", "Process", "frame %d of %s", 7, "clip");
    step.Succeed();
  });
  EXPECT_EQ(trace, (Lines{"B|<pid>|ActionAssessor_Process", "E|<pid>"}));
  const Lines log = MaskLineNumbers(sandbox.LogLines());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0],
            "I/PXM.QxActionAssessment.ActionAssessor: [Process      , ###] frame 7 of clip");
  // A time line has no bracketed function name and number, so it must still parse after the
  // masking.
  EXPECT_TRUE(IsAssessorTimeLine(log[1], "ms")) << log[1];
}

}  // namespace
