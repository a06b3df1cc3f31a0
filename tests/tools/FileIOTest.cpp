// The tools' file plumbing: bounded reads that take regular files only, and
// outputs that appear whole or not at all, on a full disk too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/ToolRunner.h"
#include "common/TestSupport.h"
#include "toolcommon/FileIO.h"

namespace {

using toolcommon::ReadFileBounded;
using toolcommon::ReadFilePart;
using toolcommon::WriteFileAtomic;

// The entries of `dir` other than the ones named.
std::vector<std::string> Leftovers(const std::string& dir, const std::vector<std::string>& known) {
  std::vector<std::string> left;
  for (const std::string& name : testsupport::ListDirectory(dir)) {
    bool listed = false;
    // A linear search is enough for the one or two known names. The order of the result is that of
    // the directory listing, which does not matter to callers that expect it to be empty.
    for (const std::string& k : known) listed = listed || name == k;
    if (!listed) left.push_back(name);
  }
  return left;
}

TEST(ToolFileRead, TakesRegularFilesWithinTheBoundOnly) {
  testsupport::TempDir dir;
  testsupport::WriteTextFile(dir.File("ten"), "0123456789");
  // Reading this device never reaches an end, so a size bound alone would still accept endless
  // data; the check has to look through the link at the file type.
  ASSERT_EQ(symlink("/dev/zero", dir.File("zero").c_str()), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a plain blocking open would hang the test.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  testsupport::MakeDirectories(dir.File("folder"));
  struct Case {
    const char* name;
    size_t bound;
    bool ok;
    int cause;
    // Only the start of the message is compared, because the system's error text goes on after "No
    // such file".
    std::string message;
  };
  // The bound is inclusive: the ten-byte file passes with 10 and fails with 9 as EFBIG, with no
  // truncated result.
  const Case cases[] = {
      {"ten", 10, true, 0, ""},
      {"ten", 9, false, EFBIG, dir.File("ten") + ": 10 bytes, more than the 9 read"},
      {"zero", 1 << 20, false, EINVAL, dir.File("zero") + ": not a regular file"},
      {"fifo", 1 << 20, false, EINVAL, dir.File("fifo") + ": not a regular file"},
      {"folder", 1 << 20, false, EINVAL, dir.File("folder") + ": not a regular file"},
      {"none", 1 << 20, false, ENOENT, "cannot read " + dir.File("none") + ": No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " within " + std::to_string(c.bound));
    // The old contents show that a failed read clears the output string and does not leave earlier
    // data for the caller.
    std::string bytes = "stale";
    std::string error;
    // Cleared so that the value checked below can only come from this iteration.
    errno = 0;
    EXPECT_EQ(ReadFileBounded(dir.path() + "/" + c.name, c.bound, &bytes, &error), c.ok);
    if (c.ok) {
      EXPECT_EQ(bytes, "0123456789");
    } else {
      EXPECT_EQ(errno, c.cause);
      EXPECT_TRUE(bytes.empty());
      EXPECT_EQ(error.substr(0, c.message.size()), c.message);
    }
  }
}

TEST(ToolFileRead, ReadsAPartAndTellsTheSize) {
  testsupport::TempDir dir;
  testsupport::WriteTextFile(dir.File("ten"), "0123456789");
  // Offset 7 with 100 wanted yields the three bytes that are left. An offset at the end (10) or
  // past it (99) succeeds with no bytes, and the reported size is 10 each time, so a caller can
  // tell the end of the file from a failure.
  const struct {
    uint64_t offset;
    size_t most;
    const char* bytes;
  } cases[] = {{0, 4, "0123"}, {7, 100, "789"}, {10, 5, ""}, {99, 5, ""}, {3, 0, ""}};
  for (const auto& c : cases) {
    std::string bytes;
    std::string error;
    uint64_t size = 0;
    EXPECT_TRUE(ReadFilePart(dir.File("ten"), c.offset, c.most, &bytes, &error, &size)) << error;
    EXPECT_EQ(bytes, c.bytes) << c.offset << " " << c.most;
    EXPECT_EQ(size, 10u);
  }
  std::string bytes;
  std::string error;
  // Sixteen bytes could be read from this device, but the file type is refused all the same. The
  // size argument is optional and left out here.
  EXPECT_FALSE(ReadFilePart("/dev/zero", 0, 16, &bytes, &error));
  EXPECT_EQ(error, "/dev/zero: not a regular file");
}

TEST(ToolFileRead, SplitsLinesAsGetlineDoes) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(toolcommon::SplitLines(""), Lines{});
  EXPECT_EQ(toolcommon::SplitLines("a"), Lines{"a"});
  EXPECT_EQ(toolcommon::SplitLines("a\n"), Lines{"a"});
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  // An empty line between two others is kept, while a final newline adds no line.
  EXPECT_EQ(toolcommon::SplitLines("a\n\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(toolcommon::SplitLines("\n\n"), (Lines{"", ""}));
}

TEST(ToolFileWrite, ReplacesTheFileWholeAndLeavesNothingBeside) {
  testsupport::TempDir dir;
  std::string error;
  ASSERT_TRUE(WriteFileAtomic(dir.File("out.txt"), "first", &error)) << error;
  // A mode set by hand, so the next write must carry it over to whatever file takes this one's
  // place.
  ASSERT_EQ(chmod(dir.File("out.txt").c_str(), 0640), 0);
  ASSERT_TRUE(WriteFileAtomic(dir.File("out.txt"), "second", &error)) << error;
  EXPECT_EQ(testsupport::ReadTextFile(dir.File("out.txt")), "second");
  struct stat info;
  ASSERT_EQ(stat(dir.File("out.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);  // kept, as a rewrite in place keeps it
  // A link keeps pointing at its target, which is replaced.
  ASSERT_EQ(symlink("out.txt", dir.File("link.txt").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(dir.File("link.txt"), "third", &error)) << error;
  // lstat looks at the link itself; stat would follow it and could not show that the link
  // survived.
  ASSERT_EQ(lstat(dir.File("link.txt").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(testsupport::ReadTextFile(dir.File("out.txt")), "third");
  EXPECT_EQ(Leftovers(dir.path(), {"out.txt", "link.txt"}), std::vector<std::string>{});
  // A device is written, not replaced.
  ASSERT_TRUE(WriteFileAtomic("/dev/null", "gone", &error)) << error;
  // Had the device been replaced by a renamed file, this would report a regular file.
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_FALSE(WriteFileAtomic(dir.path() + "/no/such/folder/x", "x", &error));
  EXPECT_EQ(error.substr(0, 13), "cannot write ") << error;
  // This device can be opened, but writes to it fail for lack of space, so the error must come
  // from the writing and not from the open.
  EXPECT_FALSE(WriteFileAtomic("/dev/full", "x", &error));
  EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
}

TEST(ToolFileWrite, AFullDiskKeepsThePreviousFile) {
  testsupport::TempDir dir;
  const std::string disk = dir.File("disk/");
  testsupport::MakeDirectories(disk);
  // Each failed check returns its own number, so the final comparison names the step: 14, for
  // instance, means the earlier contents were lost.
  const int status = tooltest::RunOnSmallDisk(disk, 16384, [&]() {
    std::string error;
    if (!WriteFileAtomic(disk + "out", "complete", &error)) return 10;
    // Larger than the disk: fails at the write, the flush or the close.
    toolcommon::OutputFile file;
    if (!file.Open(disk + "out", &error)) return 11;
    // The result is not checked, because buffered data may be refused only later. Commit has to
    // report the failure wherever it happened; 65536 bytes cannot fit on a 16384-byte disk.
    file.Write(std::string(65536, 'x'));
    if (file.Commit(&error)) return 12;
    if (error.find("No space left on device") == std::string::npos) return 13;
    if (testsupport::ReadTextFile(disk + "out") != "complete") return 14;
    if (!Leftovers(disk, {"out"}).empty()) return 15;
    // An output dropped before it is committed leaves nothing either.
    {
      // The inner scope ends this object's life before the directory is listed, so its destructor
      // must already have removed the partial output.
      toolcommon::OutputFile dropped;
      if (!dropped.Open(disk + "dropped", &error) || !dropped.Write("part")) return 16;
    }
    return Leftovers(disk, {"out"}).empty() ? 0 : 17;
  });
  if (status == -2) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(status, 0);
}

}  // namespace
