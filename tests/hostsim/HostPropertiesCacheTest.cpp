// The host property store keeps what it read between calls; every change of
// the file completed before a call must still be seen by that call.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "HostProperties.h"
#include "ProcessDescriptors.h"
#include "common/TestSupport.h"
#include "platform/SystemProperties.h"

namespace {

using hostsim_test::CountInotifyWatches;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteTextFile;

std::string Get(const char* name) {
  char value[platform::kPropertyValueMax];
  std::memset(value, 0x7F, sizeof(value));
  const int length = __system_property_get(name, value);
  EXPECT_EQ(length, static_cast<int>(std::strlen(value)));
  return value;
}

// The cases that count the store's reads or watches need it to watch the
// file. On a machine with no inotify instance left it reads the file on
// every lookup instead, which is right but leaves nothing to count.
#define SKIP_UNLESS_WATCHED()                         \
  do {                                                \
    if (!hostsim::PropertyFileWatched()) {            \
      GTEST_SKIP() << "skipped: no inotify instance"; \
    }                                                 \
  } while (false)

// Points a symbolic link at `target` by renaming a new link over it, as a
// deployment switches a "current" link.
void SwitchLink(const std::string& link, const std::string& target) {
  const std::string temporary = link + ".new";
  ASSERT_EQ(symlink(target.c_str(), temporary.c_str()), 0);
  ASSERT_EQ(std::rename(temporary.c_str(), link.c_str()), 0);
}

// Where a case's property file lives: `file` is what QXAA_PROPERTIES names.
struct Files {
  const TempDir& dir;
  std::string file;
};

struct ChangeCase {
  const char* name;
  // Writes the file's first content; empty for a file that does not exist yet.
  const char* before;
  std::function<void(const Files&)> change;
  const char* after;  // the value of "x.y" after the change
};

void RenameOver(const Files& f, const std::string& text) {
  const std::string temporary = f.dir.File("replacement.tmp");
  WriteTextFile(temporary, text);
  ASSERT_EQ(std::rename(temporary.c_str(), f.file.c_str()), 0);
}

const ChangeCase kChangeCases[] = {
    {"RewriteOfEqualLength", "x.y=aaaa\n",
     [](const Files& f) { WriteTextFile(f.file, "x.y=bbbb\n"); }, "bbbb"},
    {"RewriteInPlaceWithoutTruncation", "x.y=aaaa\n",
     [](const Files& f) {
       FILE* out = std::fopen(f.file.c_str(), "r+");
       ASSERT_NE(out, nullptr);
       std::fputs("x.y=cccc\n", out);
       std::fclose(out);
     },
     "cccc"},
    {"AppendedLineWins", "x.y=aaaa\n",
     [](const Files& f) {
       FILE* out = std::fopen(f.file.c_str(), "a");
       ASSERT_NE(out, nullptr);
       std::fputs("x.y=dddd\n", out);
       std::fclose(out);
     },
     "dddd"},
    {"ReplacedByRename", "x.y=aaaa\n", [](const Files& f) { RenameOver(f, "x.y=eeee\n"); }, "eeee"},
    {"Deleted", "x.y=aaaa\n", [](const Files& f) { ASSERT_EQ(std::remove(f.file.c_str()), 0); },
     ""},
    {"Created", "", [](const Files& f) { WriteTextFile(f.file, "x.y=ffff\n"); }, "ffff"},
    {"DeletedAndCreatedAgain", "x.y=aaaa\n",
     [](const Files& f) {
       ASSERT_EQ(std::remove(f.file.c_str()), 0);
       WriteTextFile(f.file, "x.y=gggg\n");
     },
     "gggg"},
    {"RenamedAway", "x.y=aaaa\n",
     [](const Files& f) {
       ASSERT_EQ(std::rename(f.file.c_str(), f.dir.File("elsewhere").c_str()), 0);
     },
     ""},
    {"WrittenThroughAHardLink", "x.y=aaaa\n",
     [](const Files& f) {
       const std::string link = f.dir.File("other/link");
       ASSERT_EQ(::link(f.file.c_str(), link.c_str()), 0);
       FILE* out = std::fopen(link.c_str(), "r+");
       ASSERT_NE(out, nullptr);
       std::fputs("x.y=hhhh\n", out);
       std::fclose(out);
     },
     "hhhh"},
    {"DirectoryRemovedAndMadeAgain", "x.y=aaaa\n",
     [](const Files& f) {
       ASSERT_EQ(std::remove(f.file.c_str()), 0);
       ASSERT_EQ(rmdir(f.dir.File("props").c_str()), 0);
       testsupport::MakeDirectories(f.dir.File("props"));
       WriteTextFile(f.file, "x.y=iiii\n");
     },
     "iiii"},
};

class PropertyFileChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(PropertyFileChange, IsSeenByTheNextCall) {
  const ChangeCase& c = GetParam();
  // Several rounds, each right after a read, so a change within one tick of
  // the file clock is among them.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    const Files files{dir, dir.File("props/properties.txt")};
    if (c.before[0] != '\0') WriteTextFile(files.file, c.before);
    ScopedEnv properties("QXAA_PROPERTIES", files.file);
    EXPECT_EQ(Get("x.y"), c.before[0] != '\0' ? "aaaa" : "");
    EXPECT_EQ(Get("x.y"), c.before[0] != '\0' ? "aaaa" : "");
    c.change(files);
    EXPECT_EQ(Get("x.y"), c.after);
    EXPECT_EQ(Get("x.y"), c.after);
  }
}

INSTANTIATE_TEST_SUITE_P(HostProperties, PropertyFileChange, ::testing::ValuesIn(kChangeCases),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) {
                           return std::string(info.param.name);
                         });

// Changes to what the path leads to, above the file: each is made many
// times, every one right after a lookup, and the next lookup must see it.
struct PathCase {
  const char* name;
  // Lays out the tree with "x.y=v0" in the file; returns what
  // QXAA_PROPERTIES names.
  std::function<std::string(const TempDir&)> layOut;
  // Makes the change of round `round`, after which "x.y" is `value`.
  std::function<void(const TempDir&, int round, const std::string& value)> change;
};

const PathCase kPathCases[] = {
    {"LinkedDirectorySwitchedByRename",
     [](const TempDir& d) {
       WriteTextFile(d.File("a/props"), "x.y=v0\n");
       testsupport::MakeDirectories(d.File("b"));
       SwitchLink(d.File("cur"), "a");
       return d.File("cur/props");
     },
     [](const TempDir& d, int round, const std::string& value) {
       // The side the link does not point at gets the new file first.
       const std::string side = round % 2 == 1 ? "b" : "a";
       WriteTextFile(d.File(side + "/props"), "x.y=" + value + "\n");
       SwitchLink(d.File("cur"), side);
     }},
    {"LinkedFileSwitchedByRename",
     [](const TempDir& d) {
       WriteTextFile(d.File("files/a"), "x.y=v0\n");
       SwitchLink(d.File("props"), d.File("files/a"));
       return d.File("props");
     },
     [](const TempDir& d, int round, const std::string& value) {
       const std::string side = d.File(round % 2 == 1 ? "files/b" : "files/a");
       WriteTextFile(side, "x.y=" + value + "\n");
       SwitchLink(d.File("props"), side);
     }},
    {"WrittenThroughALinkedDirectory",
     [](const TempDir& d) {
       WriteTextFile(d.File("a/props"), "x.y=v0\n");
       SwitchLink(d.File("cur"), d.File("a"));
       return d.File("cur/props");
     },
     [](const TempDir& d, int, const std::string& value) {
       WriteTextFile(d.File("a/props"), "x.y=" + value + "\n");
     }},
    {"GrandparentRenamedAwayAndTreeWrittenAgain",
     [](const TempDir& d) {
       WriteTextFile(d.File("top/etc/props"), "x.y=v0\n");
       return d.File("top/etc/props");
     },
     [](const TempDir& d, int round, const std::string& value) {
       const std::string away = d.File("old" + std::to_string(round));
       ASSERT_EQ(std::rename(d.File("top").c_str(), away.c_str()), 0);
       WriteTextFile(d.File("top/etc/props"), "x.y=" + value + "\n");
     }},
    {"ParentReplacedByRename",
     [](const TempDir& d) {
       WriteTextFile(d.File("etc/props"), "x.y=v0\n");
       return d.File("etc/props");
     },
     [](const TempDir& d, int round, const std::string& value) {
       WriteTextFile(d.File("etc.new/props"), "x.y=" + value + "\n");
       const std::string away = d.File("old" + std::to_string(round));
       ASSERT_EQ(std::rename(d.File("etc").c_str(), away.c_str()), 0);
       ASSERT_EQ(std::rename(d.File("etc.new").c_str(), d.File("etc").c_str()), 0);
     }},
    {"ReachedThroughDotDot",
     [](const TempDir& d) {
       WriteTextFile(d.File("etc/props"), "x.y=v0\n");
       testsupport::MakeDirectories(d.File("bin"));
       return d.File("bin/../etc/./props");
     },
     [](const TempDir& d, int round, const std::string& value) {
       WriteTextFile(d.File("etc.new/props"), "x.y=" + value + "\n");
       const std::string away = d.File("old" + std::to_string(round));
       ASSERT_EQ(std::rename(d.File("etc").c_str(), away.c_str()), 0);
       ASSERT_EQ(std::rename(d.File("etc.new").c_str(), d.File("etc").c_str()), 0);
     }},
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class PathChange : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathChange, IsSeenByTheNextCall) {
  const PathCase& c = GetParam();
  TempDir dir;
  ScopedEnv properties("QXAA_PROPERTIES", c.layOut(dir));
  EXPECT_EQ(Get("x.y"), "v0");
  for (int round = 1; round <= 50; ++round) {
    SCOPED_TRACE(round);
    // Of equal length, so that only the content tells them apart.
    const std::string value = "v" + std::to_string(round % 10);
    c.change(dir, round, value);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Get("x.y"), value);
    EXPECT_EQ(Get("x.y"), value);
  }
}

INSTANTIATE_TEST_SUITE_P(HostProperties, PathChange, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                           return std::string(info.param.name);
                         });

// Changes the working directory for a scope.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& to) {
    EXPECT_NE(getcwd(mBefore, sizeof(mBefore)), nullptr);
    EXPECT_EQ(chdir(to.c_str()), 0);
  }
  ~ScopedWorkingDirectory() { EXPECT_EQ(chdir(mBefore), 0); }
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  char mBefore[PATH_MAX] = {};
};

// A relative path is taken against the working directory of the first
// lookup; a later change of directory leaves the file the same one.
TEST(HostProperties, ARelativePathKeepsTheDirectoryOfTheFirstLookup) {
  TempDir dir;
  WriteTextFile(dir.File("first/etc/props"), "x.y=v0\n");
  WriteTextFile(dir.File("second/etc/props"), "x.y=no\n");
  ScopedWorkingDirectory first(dir.File("first"));
  ScopedEnv properties("QXAA_PROPERTIES", "etc/props");
  EXPECT_EQ(Get("x.y"), "v0");
  ScopedWorkingDirectory second(dir.File("second"));
  EXPECT_EQ(Get("x.y"), "v0");
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE(round);
    const std::string value = "v" + std::to_string(round % 10);
    WriteTextFile(dir.File("first/etc/props"), "x.y=" + value + "\n");
    EXPECT_EQ(Get("x.y"), value);
    WriteTextFile(dir.File("second/etc/props"), "x.y=no\n");
    EXPECT_EQ(Get("x.y"), value);
  }
}

TEST(HostProperties, AnotherVariableValueReadsAnotherFile) {
  TempDir dir;
  const std::string first = dir.File("first.txt");
  const std::string second = dir.File("second.txt");
  WriteTextFile(first, "x.y=one\n");
  WriteTextFile(second, "x.y=two\n");
  {
    ScopedEnv properties("QXAA_PROPERTIES", first);
    EXPECT_EQ(Get("x.y"), "one");
  }
  {
    ScopedEnv properties("QXAA_PROPERTIES", second);
    EXPECT_EQ(Get("x.y"), "two");
  }
  {
    ScopedEnv unset("QXAA_PROPERTIES", "");
    EXPECT_EQ(Get("x.y"), "");
  }
  ScopedEnv properties("QXAA_PROPERTIES", first);
  EXPECT_EQ(Get("x.y"), "one");
}

TEST(HostProperties, RewritesThroughASymbolicLinkAreSeen) {
  TempDir dir;
  const std::string target = dir.File("targets/a.txt");
  const std::string other = dir.File("targets/b.txt");
  const std::string link = dir.File("links/properties.txt");
  WriteTextFile(target, "x.y=aaaa\n");
  WriteTextFile(other, "x.y=bbbb\n");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ScopedEnv properties("QXAA_PROPERTIES", link);
  EXPECT_EQ(Get("x.y"), "aaaa");
  WriteTextFile(target, "x.y=cccc\n");
  EXPECT_EQ(Get("x.y"), "cccc");
  // The target replaced in its own directory.
  const std::string temporary = dir.File("targets/new.tmp");
  WriteTextFile(temporary, "x.y=dddd\n");
  ASSERT_EQ(std::rename(temporary.c_str(), target.c_str()), 0);
  EXPECT_EQ(Get("x.y"), "dddd");
  // The link pointed elsewhere.
  ASSERT_EQ(std::remove(link.c_str()), 0);
  ASSERT_EQ(symlink(other.c_str(), link.c_str()), 0);
  EXPECT_EQ(Get("x.y"), "bbbb");
}

// A forked child shares the parent's open files; what the child reads must
// not hide a change from the parent.
TEST(HostProperties, AChildsReadsDoNotHideChangesFromTheParent) {
  TempDir dir;
  const std::string file = dir.File("properties.txt");
  WriteTextFile(file, "x.y=aaaa\n");
  ScopedEnv properties("QXAA_PROPERTIES", file);
  EXPECT_EQ(Get("x.y"), "aaaa");
  WriteTextFile(file, "x.y=bbbb\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char value[platform::kPropertyValueMax];
    __system_property_get("x.y", value);
    _exit(std::strcmp(value, "bbbb") == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Get("x.y"), "bbbb");
}

// What is kept is used: lookups, reads by this process and changes to other
// files of the directory leave the file unread; a change of its own is read.
void TheFileIsReadAgainOnlyWhenItChanged() {
  TempDir dir;
  const std::string file = dir.File("properties.txt");
  WriteTextFile(file, "x.y=aaaa\nother=1\n");
  ScopedEnv properties("QXAA_PROPERTIES", file);
  EXPECT_EQ(Get("x.y"), "aaaa");
  SKIP_UNLESS_WATCHED();
  const long reads = hostsim::PropertyFileReads();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Get("x.y"), "aaaa");
    EXPECT_EQ(Get("other"), "1");
  }
  EXPECT_EQ(testsupport::ReadTextFile(file), "x.y=aaaa\nother=1\n");
  WriteTextFile(dir.File("log.txt"), "a line\n");
  EXPECT_EQ(Get("x.y"), "aaaa");
  EXPECT_EQ(hostsim::PropertyFileReads(), reads);
  WriteTextFile(file, "x.y=bbbb\n");
  EXPECT_EQ(Get("x.y"), "bbbb");
  EXPECT_EQ(Get("x.y"), "bbbb");
  EXPECT_EQ(hostsim::PropertyFileReads(), reads + 1);
}

// Up to the bound the text is kept; a longer file is read whole on every
// lookup, its lines past the bound included.
void AFileLongerThanTheKeptTextIsReadOnEveryLookup() {
  const size_t bound = hostsim::kMaxCachedPropertyFile;
  const std::string lastLine = "x.y=last\n";
  for (const size_t size : {bound - 1, bound, bound + 1, 3 * bound}) {
    SCOPED_TRACE(size);
    TempDir dir;
    const std::string file = dir.File("properties.txt");
    std::string text = "x.y=first\n";
    text.append(size - text.size() - lastLine.size() - 1, '#');
    text += "\n" + lastLine;
    ASSERT_EQ(text.size(), size);
    WriteTextFile(file, text);
    ScopedEnv properties("QXAA_PROPERTIES", file);
    EXPECT_EQ(Get("x.y"), "last");
    SKIP_UNLESS_WATCHED();
    const long reads = hostsim::PropertyFileReads();
    EXPECT_EQ(Get("x.y"), "last");
    EXPECT_EQ(hostsim::PropertyFileReads() - reads, size > bound ? 1 : 0);
    WriteTextFile(file, "x.y=short\n");
    EXPECT_EQ(Get("x.y"), "short");
  }
}

// A file replaced by renaming it away to a backup (which keeps the old file
// alive) and a new one into its place: the old file's watch goes with it.
void ReplacedFilesLeaveNoWatchBehind() {
  TempDir dir;
  const std::string file = dir.File("etc/props");
  WriteTextFile(file, "x.y=v0\n");
  ScopedEnv properties("QXAA_PROPERTIES", file);
  EXPECT_EQ(Get("x.y"), "v0");
  SKIP_UNLESS_WATCHED();
  const int watches = CountInotifyWatches();
  ASSERT_GT(watches, 0);
  for (int round = 1; round <= 200; ++round) {
    const std::string value = "v" + std::to_string(round % 10);
    WriteTextFile(dir.File("etc/props.new"), "x.y=" + value + "\n");
    const std::string backup = dir.File("etc/props." + std::to_string(round));
    ASSERT_EQ(std::rename(file.c_str(), backup.c_str()), 0);
    ASSERT_EQ(std::rename(dir.File("etc/props.new").c_str(), file.c_str()), 0);
    ASSERT_EQ(Get("x.y"), value) << round;
  }
  EXPECT_EQ(CountInotifyWatches(), watches);
}

TEST(HostProperties, TheFileIsReadAgainOnlyWhenItChanged) { TheFileIsReadAgainOnlyWhenItChanged(); }
TEST(HostProperties, AFileLongerThanTheKeptTextIsReadOnEveryLookup) {
  AFileLongerThanTheKeptTextIsReadOnEveryLookup();
}
TEST(HostProperties, ReplacedFilesLeaveNoWatchBehind) { ReplacedFilesLeaveNoWatchBehind(); }

// With no inotify instance to be had, every lookup reads the file, every
// change is seen, and the cases above that count reads or watches report
// themselves skipped rather than failed.
TEST(HostProperties, WithoutInotifyEveryLookupReadsAndTheCountingCasesSkip) {
  struct Refused {
    Refused() { hostsim::RefuseInotifyForTests(true); }
    ~Refused() { hostsim::RefuseInotifyForTests(false); }
  } refused;
  TempDir dir;
  const std::string file = dir.File("properties.txt");
  WriteTextFile(file, "x.y=aaaa\n");
  ScopedEnv properties("QXAA_PROPERTIES", file);
  EXPECT_EQ(Get("x.y"), "aaaa");
  EXPECT_FALSE(hostsim::PropertyFileWatched());
  const long reads = hostsim::PropertyFileReads();
  WriteTextFile(file, "x.y=bbbb\n");
  EXPECT_EQ(Get("x.y"), "bbbb");
  EXPECT_EQ(Get("x.y"), "bbbb");
  EXPECT_EQ(hostsim::PropertyFileReads(), reads + 2);

  for (void (*body)() :
       {TheFileIsReadAgainOnlyWhenItChanged, AFileLongerThanTheKeptTextIsReadOnEveryLookup,
        ReplacedFilesLeaveNoWatchBehind}) {
    ::testing::TestPartResultArray results;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      body();
    }
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results.GetTestPartResult(0).skipped());
    EXPECT_NE(
        std::string(results.GetTestPartResult(0).message()).find("skipped: no inotify instance"),
        std::string::npos);
  }
}

}  // namespace
