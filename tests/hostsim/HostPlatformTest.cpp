/*
 * Checks the host-side system property, log, trace and device path calls by steering them with
 * environment variables and comparing what they return or write. A typical test makes a temporary
 * directory, sets a variable such as QXAA_LOG_FILE for one scope, makes the call and reads the
 * resulting file back. Declaration order matters there: the directory comes before the variable
 * naming a file in it, so the variable is restored first. Trace setup and redirected standard
 * error change process-wide state, so those tests run a callback through PlatformSandbox or
 * RunInChild and get the outcome back as a status code and files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/TestSupport.h"
#include "platform/AndroidLog.h"
#include "platform/AndroidTrace.h"
#include "platform/DevicePath.h"
#include "platform/SystemProperties.h"

namespace {

using testsupport::PlatformSandbox;
using testsupport::ReadTextFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteTextFile;

// The expected value also gives the expected return value, its length. It is a std::string because
// two of the cases are built at run time.
struct PropertyCase {
  const char* name;
  std::string value;
};

TEST(HostProperties, ParsesNameValueLines) {
  const std::string longValue(200, 'L');
  // One digit plus 90 letters makes 91 characters, the longest value expected back whole. The
  // 200-character value above must be cut to that same length.
  const std::string exactValue = "1" + std::string(90, 'e');
  TempDir dir;
  const std::string file = dir.File("properties.txt");
  // The last line has no newline on purpose: it must still count as an entry.
  WriteTextFile(file,
                "# a comment line\n"
                "#commented.out=1\n"
                "\n"
                "a.b=1\n"
                "a.b=2\n"
                "in.value=x=y=z\n"
                "empty.value=\n"
                "blanks= padded \n"
                "reset.later=1\n"
                "reset.later=\n"
                " leading.blank=1\n"
                "no.equals.sign\n"
                "crlf=v\r\n"
                "long=" +
                    longValue + "\nexact=" + exactValue + "\nlast=9");
  // A repeated name takes its last value, even an empty one, so "a.b" gives "2" and "reset.later"
  // gives "". The name ends at the first '=', so "in.value" keeps "x=y=z". Names match whole,
  // leading blank included: "a" doesn't find "a.b", and "leading.blank" doesn't find "
  // leading.blank". Blanks around a value stay, while the carriage return before a newline goes.
  const PropertyCase cases[] = {
      {"a.b", "2"},           {"a", ""},
      {"in.value", "x=y=z"},  {"empty.value", ""},
      {"blanks", " padded "}, {"reset.later", ""},
      {"leading.blank", ""},  {" leading.blank", "1"},
      {"no.equals.sign", ""}, {"#commented.out", ""},
      {"crlf", "v"},          {"long", longValue.substr(0, 91)},
      {"exact", exactValue},  {"last", "9"},
      {"unknown", ""},        {"", ""},
  };
  ScopedEnv properties("QXAA_PROPERTIES", file);
  for (const PropertyCase& c : cases) {
    SCOPED_TRACE(c.name);
    char value[platform::kPropertyValueMax];
    // Filled with a nonzero byte so that a lookup which leaves the buffer untouched can't pass for
    // one that stored an empty string.
    std::memset(value, 0x7F, sizeof(value));
    EXPECT_EQ(__system_property_get(c.name, value), static_cast<int>(c.value.size()));
    EXPECT_EQ(std::string(value), c.value);
  }
}

TEST(HostProperties, MissingFileOrUnsetVariableGivesEmptyValue) {
  TempDir dir;
  // The last case names a directory: it exists but has no lines to read, and must act like a
  // missing file.
  const std::string cases[] = {"", dir.path() + "/missing.txt", dir.path()};
  for (const std::string& variable : cases) {
    SCOPED_TRACE(variable);
    ScopedEnv properties("QXAA_PROPERTIES", variable);
    char value[platform::kPropertyValueMax];
    std::memset(value, 0x7F, sizeof(value));
    EXPECT_EQ(__system_property_get("a.b", value), 0);
    EXPECT_EQ(value[0], '\0');
  }
}

TEST(HostProperties, RewritingTheFileActsLikeSetprop) {
  TempDir dir;
  const std::string file = dir.File("properties.txt");
  // The variable stays the same for the whole test, so the second lookup can see "second" only by
  // noticing the new content of the file.
  ScopedEnv properties("QXAA_PROPERTIES", file);
  char value[platform::kPropertyValueMax];
  WriteTextFile(file, "x.y=first\n");
  EXPECT_EQ(__system_property_get("x.y", value), 5);
  EXPECT_STREQ(value, "first");
  WriteTextFile(file, "x.y=second\n");
  EXPECT_EQ(__system_property_get("x.y", value), 6);
  EXPECT_STREQ(value, "second");
}

// Turns a variable argument list into the va_list that __android_log_vprint takes. The attribute
// lets the compiler check the arguments from the fourth parameter on against the format in the
// third.
__attribute__((format(printf, 3, 4))) int LogPrint(int prio, const char* tag, const char* fmt,
                                                   ...) {
  va_list args;
  va_start(args, fmt);
  const int result = __android_log_vprint(prio, tag, fmt, args);
  va_end(args);
  return result;
}

struct PriorityCase {
  int prio;
  char letter;
};

TEST(HostLog, PriorityLetters) {
  // Letters exist for 2 to 7 only; values on both sides of that range, negative ones included,
  // must give '?' and still be written.
  const PriorityCase cases[] = {{-1, '?'}, {0, '?'}, {1, '?'}, {2, 'V'}, {3, 'D'}, {4, 'I'},
                                {5, 'W'},  {6, 'E'}, {7, 'F'}, {8, '?'}, {99, '?'}};
  TempDir dir;
  const std::string file = dir.File("log.txt");
  ScopedEnv log("QXAA_LOG_FILE", file);
  // All the cases log to one file, so the expected text grows with them and the final comparison
  // checks the order of the lines too.
  std::string expected;
  for (const PriorityCase& c : cases) {
    LogPrint(c.prio, "PXM.QxActionAssessment.Interface", "prio %d", c.prio);
    expected += std::string(1, c.letter) + "/PXM.QxActionAssessment.Interface: prio " +
                std::to_string(c.prio) + "\n";
  }
  EXPECT_EQ(ReadTextFile(file), expected);
}

struct MessageCase {
  const char* message;
  const char* fileText;
};

TEST(HostLog, OneTrailingNewlineIsDropped) {
  // One newline is taken off the message if present, then one is added to end the line. So "text"
  // and "text\n" give the same output, "text\n\n" keeps one blank line, and both "" and "\n" leave
  // just the prefix. A newline inside the message stays, and what follows it gets no prefix of its
  // own.
  const MessageCase cases[] = {
      {"text", "I/tag: text\n"}, {"text\n", "I/tag: text\n"}, {"text\n\n", "I/tag: text\n\n"},
      {"\n", "I/tag: \n"},       {"", "I/tag: \n"},           {"a\nb", "I/tag: a\nb\n"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    const std::string file = dir.File("log.txt");
    ScopedEnv log("QXAA_LOG_FILE", file);
    LogPrint(4, "tag", "%s", c.message);
    EXPECT_EQ(ReadTextFile(file), c.fileText);
  }
}

TEST(HostLog, AppendsToAnExistingFile) {
  TempDir dir;
  const std::string file = dir.File("log.txt");
  WriteTextFile(file, "earlier line\n");
  ScopedEnv log("QXAA_LOG_FILE", file);
  LogPrint(6, "tag", "%s = %d", "value", 5);
  EXPECT_EQ(ReadTextFile(file), "earlier line\nE/tag: value = 5\n");
}

// The file stays open between lines; a new value of the variable opens the
// file it names, and going back appends to the first one.
TEST(HostLog, FollowsTheVariableFromLineToLine) {
  TempDir dir;
  const std::string first = dir.File("first.txt");
  const std::string second = dir.File("second.txt");
  {
    ScopedEnv log("QXAA_LOG_FILE", first);
    LogPrint(4, "tag", "one");
  }
  {
    ScopedEnv log("QXAA_LOG_FILE", second);
    LogPrint(4, "tag", "two");
  }
  {
    ScopedEnv log("QXAA_LOG_FILE", first);
    LogPrint(4, "tag", "three");
    // By now the file holds 11 bytes for "one" and 13 for "three". A writer that kept its own
    // offset would put "four" at byte 24, behind a gap of null bytes; the comparison below would
    // catch that.
    WriteTextFile(first, "");  // truncated by another writer: appending goes on at the end
    LogPrint(4, "tag", "four");
  }
  EXPECT_EQ(ReadTextFile(first), "I/tag: four\n");
  EXPECT_EQ(ReadTextFile(second), "I/tag: two\n");
}

// Messages longer than the first formatting buffer come out whole.
TEST(HostLog, LongMessagesAreWritten) {
  for (const size_t length : {255, 256, 257, 5000}) {
    SCOPED_TRACE(length);
    TempDir dir;
    const std::string file = dir.File("log.txt");
    ScopedEnv log("QXAA_LOG_FILE", file);
    const std::string message(length, 'm');
    // The number comes after the long part, so a message cut at the end would lose "|7" and fail.
    LogPrint(4, "tag", "%s|%d", message.c_str(), 7);
    EXPECT_EQ(ReadTextFile(file), "I/tag: " + message + "|7\n");
  }
}

TEST(HostLog, WritesToStandardErrorWithoutALogFile) {
  const char* const variableCases[] = {nullptr, ""};
  for (const char* variable : variableCases) {
    SCOPED_TRACE(variable ? "empty variable" : "unset variable");
    TempDir dir;
    const std::string captured = dir.File("stderr.txt");
    // Replacing descriptor 2 affects the whole process, so it happens in a child and leaves the
    // test runner's own error output alone.
    const int status = testsupport::RunInChild({"QXAA_LOG_FILE="}, [&] {
      if (variable != nullptr) setenv("QXAA_LOG_FILE", variable, 1);
      const int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Status 2 marks a failed redirection, which keeps it apart from a wrong log line. After
      // dup2 the file stays open as descriptor 2, so the first descriptor can be closed.
      if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) return 2;
      close(fd);
      LogPrint(5, "tag", "to stderr");
      return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadTextFile(captured), "W/tag: to stderr\n");
  }
}

// Has eight threads write 200 long lines each to one file, then proves from the text alone that no
// line was split, mixed or lost.
TEST(HostLog, LinesOfConcurrentWritersStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 200;
  constexpr size_t kMessageLength = 3000;
  TempDir dir;
  const std::string file = dir.File("log.txt");
  ScopedEnv log("QXAA_LOG_FILE", file);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Every thread repeats its own letter, 'a' to 'h', so a piece of another thread's line shows
      // up as a foreign letter.
      const std::string message(kMessageLength, static_cast<char>('a' + t));
      for (int i = 0; i < kLinesPerThread; ++i) LogPrint(3, "tag", "%s", message.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<int> perThread(kThreads, 0);
  for (const std::string& line : testsupport::ReadLines(file)) {
    // A whole line is the 7 characters of "D/tag: " plus 3000 of message. This and the letter
    // range are fatal checks because the code below indexes the line and the counters with them.
    ASSERT_EQ(line.size(), 7 + kMessageLength);
    ASSERT_EQ(line.compare(0, 7, "D/tag: "), 0);
    const char letter = line[7];
    ASSERT_GE(letter, 'a');
    ASSERT_LT(letter, 'a' + kThreads);
    ASSERT_EQ(line.find_first_not_of(letter, 7), std::string::npos);
    ++perThread[letter - 'a'];
  }
  // Whole lines aren't enough: a count below 200 for a thread would mean that lines were dropped.
  EXPECT_EQ(perThread, std::vector<int>(kThreads, kLinesPerThread));
}

struct TagsCase {
  const char* properties;
  uint64_t tags;
};

TEST(HostTrace, SetupReadsTheEnabledTags) {
  // A 0x or 0X prefix means hexadecimal; anything else is decimal, even with a leading zero, so
  // "01024" is 1024 and not the octal 532. The full 64-bit mask must survive, and an empty,
  // missing or non-numeric value enables no tags.
  const TagsCase cases[] = {
      {"debug.atrace.tags.enableflags=1024\n", 1024},
      {"debug.atrace.tags.enableflags=0x400\n", 0x400},
      {"debug.atrace.tags.enableflags=0X400\n", 0x400},
      {"debug.atrace.tags.enableflags=01024\n", 1024},
      {"debug.atrace.tags.enableflags=400\n", 400},
      {"debug.atrace.tags.enableflags=0xffffffffffffffff\n", UINT64_MAX},
      {"debug.atrace.tags.enableflags=\n", 0},
      {"debug.atrace.tags.enableflags=camera\n", 0},
      {"", 0},
  };
  for (const TagsCase& c : cases) {
    SCOPED_TRACE(c.properties);
    PlatformSandbox sandbox;
    const std::string result = sandbox.File("tags.txt");
    ASSERT_EQ(sandbox.Run(c.properties,
                          [&result] {
                            // Every case has to start before any trace setup, or the tags of an
                            // earlier case could be read instead. Codes 2 and 3 tell a flag set
                            // too early from one that setup did not set.
                            if (atrace_is_ready.load()) return 2;
                            atrace_setup();
                            if (!atrace_is_ready.load()) return 3;
                            // The mask goes through a file because the callback's int result can't
                            // hold 64 bits.
                            WriteTextFile(result, std::to_string(atrace_enabled_tags));
                            return 0;
                          }),
              0);
    EXPECT_EQ(ReadTextFile(result), std::to_string(c.tags));
  }
}

TEST(HostTrace, MarkersCarryThePid) {
  PlatformSandbox sandbox;
  const std::string pidFile = sandbox.File("pid.txt");
  ASSERT_EQ(sandbox.Run("",
                        [&pidFile] {
                          // Recorded inside the callback, so that the expected markers name the
                          // process that wrote them.
                          WriteTextFile(pidFile, std::to_string(getpid()));
                          atrace_begin_body("ResizeNV12");
                          atrace_begin_body("");
                          atrace_end_body();
                          atrace_end_body();
                          return 0;
                        }),
            0);
  const std::string pid = ReadTextFile(pidFile);
  // End markers carry no name and so pair with begin markers by order alone. An empty name still
  // leaves its separator, as in "B|pid|".
  EXPECT_EQ(sandbox.TraceLines(),
            (std::vector<std::string>{"B|" + pid + "|ResizeNV12", "B|" + pid + "|", "E|" + pid,
                                      "E|" + pid}));
}

struct MappingCase {
  const char* sysroot;  // nullptr: unset
  const char* devicePath;
  const char* opened;
};

TEST(HostDevicePath, MapsAbsolutePathsBelowTheSysroot) {
  // The sysroot goes in front of paths that start with a slash; relative and empty ones pass
  // through unchanged. A slash at the end of the sysroot must not be doubled, so "/" maps a path
  // to itself. The sysroot may be relative and need not exist, since mapping works on the text.
  const MappingCase cases[] = {
      {nullptr, "/odm/etc/camera/x.xml", "/odm/etc/camera/x.xml"},
      {"", "/odm/etc/camera/x.xml", "/odm/etc/camera/x.xml"},
      {"/tmp/dev", "/odm/etc/camera/x.xml", "/tmp/dev/odm/etc/camera/x.xml"},
      {"/tmp/dev/", "/odm/etc/camera/x.xml", "/tmp/dev/odm/etc/camera/x.xml"},
      {"/tmp/dev", "odm/etc/camera/x.xml", "odm/etc/camera/x.xml"},
      {"/tmp/dev", "", ""},
      {"/", "/vendor/lib64/libTessel.so", "/vendor/lib64/libTessel.so"},
      {"demo/root", "/odm/x.xml", "demo/root/odm/x.xml"},
      {"/no/such/qxaa/root", "/data/vendor/camera/img/actionassess/a.bmp",
       "/no/such/qxaa/root/data/vendor/camera/img/actionassess/a.bmp"},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(std::string(c.sysroot ? c.sysroot : "(unset)") + " " + c.devicePath);
    ScopedEnv sysroot("QXAA_SYSROOT", c.sysroot ? c.sysroot : "");
    // Both the null and the empty case hand "" to ScopedEnv. This extra call makes the second one
    // a variable that is present but empty.
    if (c.sysroot != nullptr && c.sysroot[0] == '\0') setenv("QXAA_SYSROOT", "", 1);
    EXPECT_EQ(platform::MapDevicePath(c.devicePath), c.opened);
  }
  EXPECT_EQ(platform::MapDevicePath(nullptr), "");
}

TEST(HostDevicePath, OpenDeviceFileReadsAndWritesBelowTheSysroot) {
  TempDir root;
  WriteTextFile(root.File("odm/etc/camera/x.xml"), "<config/>");
  testsupport::MakeDirectories(root.path() + "/data/vendor/camera/img/actionassess");
  ScopedEnv sysroot("QXAA_SYSROOT", root.path());

  FILE* in = platform::OpenDeviceFile("/odm/etc/camera/x.xml", "rb");
  ASSERT_NE(in, nullptr);
  char text[32] = {0};
  // One byte is held back from the zeroed buffer so that the text stays terminated for the string
  // comparison; "<config/>" is 9 bytes.
  EXPECT_EQ(std::fread(text, 1, sizeof(text) - 1, in), 9u);
  std::fclose(in);
  EXPECT_STREQ(text, "<config/>");

  FILE* out = platform::OpenDeviceFile("/data/vendor/camera/img/actionassess/a.bin", "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("dump", out);
  // Closing flushes the buffered text, which must reach the file before it is read back.
  std::fclose(out);
  EXPECT_EQ(ReadTextFile(root.path() + "/data/vendor/camera/img/actionassess/a.bin"), "dump");

  EXPECT_EQ(platform::OpenDeviceFile("/odm/etc/camera/missing.xml", "rb"), nullptr);
}

}  // namespace
