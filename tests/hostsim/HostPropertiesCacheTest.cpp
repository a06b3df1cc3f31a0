// The host property store keeps what it read between calls; every change of
// the file completed before a call must still be seen by that call.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "HostProperties.h"
#include "common/TestSupport.h"
#include "platform/SystemProperties.h"

namespace {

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
TEST(HostProperties, TheFileIsReadAgainOnlyWhenItChanged) {
  TempDir dir;
  const std::string file = dir.File("properties.txt");
  WriteTextFile(file, "x.y=aaaa\nother=1\n");
  ScopedEnv properties("QXAA_PROPERTIES", file);
  EXPECT_EQ(Get("x.y"), "aaaa");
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
TEST(HostProperties, AFileLongerThanTheKeptTextIsReadOnEveryLookup) {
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
    const long reads = hostsim::PropertyFileReads();
    EXPECT_EQ(Get("x.y"), "last");
    EXPECT_EQ(hostsim::PropertyFileReads() - reads, size > bound ? 1 : 0);
    WriteTextFile(file, "x.y=short\n");
    EXPECT_EQ(Get("x.y"), "short");
  }
}

}  // namespace
