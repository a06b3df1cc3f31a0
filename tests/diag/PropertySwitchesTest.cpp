/*
 * Checks the two ways the library reads its properties: direct reads, which look at the store on
 * each call, and the switch record, which is filled once and then kept. Direct reads are tested in
 * this process, with QXAA_PROPERTIES naming a temporary file that the test rewrites. The record
 * would outlive a test in the same process, so its tests run in a sandbox child and report through
 * the exit status or the log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/TestSupport.h"
#include "diag/Log.h"
#include "diag/PropertySwitches.h"

namespace {

using diag::GetProperty;
using diag::GetPropertySwitches;
using diag::PropertySwitches;
using testsupport::PlatformSandbox;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteTextFile;

constexpr const char* kDebugLogName = "vendor.camera.pxm.actionassess.debuglog.enable";

struct ValueCase {
  const char* fileText;  // the property file; the property read is kDebugLogName
  bool on;
};

// A value counts as on when it begins with 1 or with "true" in any mix of cases; what follows
// doesn't matter, so "10", "1x" and "trueish" are on. Leading blanks aren't skipped, so "  1" is
// off, and so is the shortened "tru". A line for another property leaves this one off.
TEST(GetProperty, ValuesThatReadAsOnAndOff) {
  const ValueCase cases[] = {
      {"vendor.camera.pxm.actionassess.debuglog.enable=1\n", true},
      {"vendor.camera.pxm.actionassess.debuglog.enable=10\n", true},
      {"vendor.camera.pxm.actionassess.debuglog.enable=1x\n", true},
      {"vendor.camera.pxm.actionassess.debuglog.enable=true\n", true},
      {"vendor.camera.pxm.actionassess.debuglog.enable=TRUE\n", true},
      {"vendor.camera.pxm.actionassess.debuglog.enable=True\n", true},
      {"vendor.camera.pxm.actionassess.debuglog.enable=trueish\n", true},
      {"vendor.camera.pxm.actionassess.debuglog.enable=0\n", false},
      {"vendor.camera.pxm.actionassess.debuglog.enable=false\n", false},
      {"vendor.camera.pxm.actionassess.debuglog.enable=yes\n", false},
      {"vendor.camera.pxm.actionassess.debuglog.enable=on\n", false},
      {"vendor.camera.pxm.actionassess.debuglog.enable=tru\n", false},
      {"vendor.camera.pxm.actionassess.debuglog.enable=  1\n", false},
      {"vendor.camera.pxm.actionassess.debuglog.enable=\n", false},
      {"vendor.camera.pxm.actionassess.time.enable=1\n", false},
      {"", false},
  };
  TempDir dir;
  const std::string file = dir.File("properties.txt");
  // Set once for the whole table: the path stays the same while the loop rewrites the file, and
  // GetProperty picks up the new text on its next call.
  ScopedEnv properties("QXAA_PROPERTIES", file);
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.fileText);
    WriteTextFile(file, c.fileText);
    EXPECT_EQ(GetProperty(kDebugLogName), c.on);
  }
}

// The set flag is the expected return value. An empty value returns false just as a missing
// property does.
struct TextCase {
  const char* fileText;  // the property file; the property read is kCaptureDir
  bool set;
  const char* text;
};

// Blanks around the value are part of it, so " a b " comes back unchanged. The name must match in
// full: a line for "capture.dirs" doesn't answer a read of "capture.dir".
TEST(GetPropertyText, GivesTheValueOrNothing) {
  constexpr const char* kCaptureDir = "vendor.camera.pxm.actionassess.capture.dir";
  const TextCase cases[] = {
      {"vendor.camera.pxm.actionassess.capture.dir=/data/vendor/capture\n", true,
       "/data/vendor/capture"},
      {"vendor.camera.pxm.actionassess.capture.dir= a b \n", true, " a b "},
      {"vendor.camera.pxm.actionassess.capture.dir=\n", false, ""},
      {"vendor.camera.pxm.actionassess.capture.dirs=/x\n", false, ""},
      {"", false, ""},
  };
  TempDir dir;
  const std::string file = dir.File("properties.txt");
  ScopedEnv properties("QXAA_PROPERTIES", file);
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.fileText);
    WriteTextFile(file, c.fileText);
    char value[diag::kPropertyValueSize];
    // Filling the buffer with x shows that the call writes it even when it returns false: without
    // a terminator from the call, the comparison with "" would meet the x characters.
    std::fill(std::begin(value), std::end(value), 'x');
    EXPECT_EQ(diag::GetPropertyText(kCaptureDir, value), c.set);
    EXPECT_STREQ(value, c.text);
  }
}

// Covers a path to a file that doesn't exist and an empty path. The braces end the first setting
// before the second is made.
TEST(GetProperty, MissingStoreReadsAsOff) {
  TempDir dir;
  {
    ScopedEnv properties("QXAA_PROPERTIES", dir.path() + "/no-such-file.txt");
    EXPECT_FALSE(GetProperty(kDebugLogName));
  }
  ScopedEnv unset("QXAA_PROPERTIES", "");
  EXPECT_FALSE(GetProperty(kDebugLogName));
}

// The same file changes from 1 to 0 between two calls, so a value remembered from the first call
// would fail the second check.
TEST(GetProperty, ReadsTheStoreAfreshOnEveryCall) {
  TempDir dir;
  const std::string file = dir.File("properties.txt");
  ScopedEnv properties("QXAA_PROPERTIES", file);
  WriteTextFile(file, "vendor.camera.pxm.actionassess.bypass=1\n");
  EXPECT_TRUE(GetProperty("vendor.camera.pxm.actionassess.bypass"));
  WriteTextFile(file, "vendor.camera.pxm.actionassess.bypass=0\n");
  EXPECT_FALSE(GetProperty("vendor.camera.pxm.actionassess.bypass"));
}

// The cached record as a bit set, one bit per switch, so a child can report
// it through its exit status.
int SwitchBits(const PropertySwitches& s) {
  // The six bits add up to 63 at most, which fits into the eight bits of an exit status.
  return (s.timeEnable ? 1 : 0) | (s.systraceEnable ? 2 : 0) | (s.debugLogEnable ? 4 : 0) |
         (s.logiDisable ? 8 : 0) | (s.dumpFileEnable ? 16 : 0) | (s.loaded ? 32 : 0);
}

struct FieldCase {
  const char* property;
  int bits;
};

// The loaded bit, 32, is set in each row, even with an empty property file. Each switch adds its
// own bit, so dumpfile.enable gives 32 + 16 = 48, while bypass has no field in the record and
// leaves it at 32.
TEST(GetPropertySwitches, EachPropertyFillsItsOwnField) {
  const FieldCase cases[] = {
      {"", 32},
      {"vendor.camera.pxm.actionassess.time.enable", 32 | 1},
      {"vendor.camera.pxm.actionassess.systrace.enable", 32 | 2},
      {"vendor.camera.pxm.actionassess.debuglog.enable", 32 | 4},
      {"vendor.camera.pxm.actionassess.logi.disable", 32 | 8},
      {"vendor.camera.pxm.actionassess.dumpfile.enable", 32 | 16},
      {"vendor.camera.pxm.actionassess.bypass", 32},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.property);
    PlatformSandbox sandbox;
    // The row without a name must give an empty file, not a line that reads "=1".
    const std::string properties = c.property[0] ? std::string(c.property) + "=1\n" : "";
    // The record is filled in the child, so each row starts with an unfilled one. Called in this
    // process, the first row's record would serve all the later rows.
    EXPECT_EQ(sandbox.Run(properties, [] { return SwitchBits(*GetPropertySwitches()); }), c.bits);
  }
}

// Debug messages are dropped by default, so seeing this one proves that the record was filled from
// the file written before the child's first message.
TEST(GetPropertySwitches, SwitchSetBeforeTheFirstMessageTakesEffect) {
  PlatformSandbox sandbox;
  const int status = sandbox.Run("vendor.camera.pxm.actionassess.debuglog.enable=True\n", [] {
    QXLOGD("PropertyParse", "CacheTest", "debug shown");
    return 0;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(testsupport::MaskLineNumbers(sandbox.LogLines()),
            std::vector<std::string>{
                "D/PXM.QxActionAssessment.PropertyParse: [CacheTest    , ###] debug shown"});
}

TEST(GetPropertySwitches, SwitchesChangedAfterTheFirstMessageWaitForARestart) {
  PlatformSandbox sandbox;
  const std::string path = sandbox.PropertiesPath();
  const int status = sandbox.Run("", [&path] {
    // This first message fills the record while the file is empty: debug off, info shown. The
    // rewrite below must come after it, or the record would take the new values.
    QXLOGI("PropertyParse", "CacheTest", "first");
    WriteTextFile(path,
                  "vendor.camera.pxm.actionassess.debuglog.enable=1\n"
                  "vendor.camera.pxm.actionassess.logi.disable=1\n");
    QXLOGD("PropertyParse", "CacheTest", "debug still dropped");
    QXLOGI("PropertyParse", "CacheTest", "info still shown");
    // The cached record keeps its values while a fresh read sees the change.
    if (GetPropertySwitches()->debugLogEnable || GetPropertySwitches()->logiDisable) return 2;
    // A direct read must see the new file, which shows that the rewrite itself worked. The return
    // values 2 and 3 tell a changed record from a failed fresh read.
    if (!GetProperty(kDebugLogName)) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testsupport::MaskLineNumbers(sandbox.LogLines()),
            (std::vector<std::string>{
                "I/PXM.QxActionAssessment.PropertyParse: [CacheTest    , ###] first",
                "I/PXM.QxActionAssessment.PropertyParse: [CacheTest    , ###] info still shown"}));
}

// Several threads ask for the record at once in a process that has not filled it yet. They must
// all get the same address and find all the fields already set.
TEST(GetPropertySwitches, ConcurrentFirstUseSeesOneFilledRecord) {
  constexpr int kThreads = 8;
  PlatformSandbox sandbox;
  const int status = sandbox.Run(
      "vendor.camera.pxm.actionassess.time.enable=1\n"
      "vendor.camera.pxm.actionassess.dumpfile.enable=true\n",
      [] {
        // A start gate: each thread counts itself in and yields until the count is 0. Without it,
        // the first thread could fill the record before the last one had started, and nothing
        // would be contended.
        std::atomic<int> waiting{kThreads};
        // Each thread writes only the elements at its own index, and they are read after the
        // joins, so these vectors need no lock.
        std::vector<const PropertySwitches*> seen(kThreads, nullptr);
        std::vector<int> bits(kThreads, 0);
        std::vector<std::thread> threads;
        threads.reserve(kThreads);
        for (int t = 0; t < kThreads; ++t) {
          // The index is captured by value because the loop changes t while the threads run.
          threads.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            seen[t] = GetPropertySwitches();
            bits[t] = SwitchBits(*seen[t]);
          });
        }
        for (std::thread& thread : threads) thread.join();
        // Status 2 means that two threads saw different records, 3 that a thread read one with the
        // wrong fields. The expected bits are 32 + 16 + 1 = 49, so a record handed out half filled
        // would lack some of them.
        for (int t = 0; t < kThreads; ++t) {
          if (seen[t] != seen[0]) return 2;
          if (bits[t] != (32 | 16 | 1)) return 3;
        }
        return 0;
      });
  EXPECT_EQ(status, 0);
}

}  // namespace
