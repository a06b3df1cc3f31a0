/*
 * Exercises the dump writers, WriteFile and SaveBmpFile, against a device tree rebuilt below a
 * temporary directory. The fixture creates that tree in the parent process, and each call to
 * InChild writes a property file, clears the log and runs the writer in a child. Once the child
 * has ended, the parent judges the files and log lines it left, which are the main results that
 * cross the process boundary besides the exit status. Anything the writer changes in memory, such
 * as the path SaveBmpFile extends, must therefore be checked inside the child.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/TestSupport.h"
#include "imgproc/FileIO.h"

namespace {

// Ends with a slash, so a file name is appended to it directly.
const std::string DumpDirectory(imgproc::DumpDirectory);
using imgproc::IsRelativePath;
using imgproc::SaveBmpFile;
using imgproc::WriteFile;
using testsupport::MaskLineNumbers;
using testsupport::ReadBinaryFile;
using testsupport::ReadLines;

const std::string kLinePrefix = "PXM.QxActionAssessment.FileIO: ";
// The logger pads or cuts the function name to 13 characters: "WriteFile" gains four spaces, while
// "IsRelativePath" loses its last letter. The ### stands where MaskLineNumbers has replaced the
// source line number.
const std::string kWriteFile = "[WriteFile    , ###] ";
const std::string kIsRelative = "[IsRelativePat, ###] ";
const std::string kSaveBmp = "[SaveBmpFile  , ###] ";

// Builds one complete log line as Lines() returns it, with `level` as the leading letter: 'D', 'W'
// or 'E'.
std::string Line(char level, const std::string& function, const std::string& text) {
  return std::string(1, level) + "/" + kLinePrefix + function + text;
}

// Reads a little-endian 32-bit value, so the bytes 70, 0, 0, 0 give 70. Each byte is widened to
// uint32_t before its shift; otherwise a high byte of 128 or more would be shifted into the sign
// bit of an int. The caller must make sure that at + 3 lies inside the vector.
uint32_t Get32(const std::vector<unsigned char>& bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

// The pixels start at byte 54, after a 14-byte file header and a 40-byte info header. A shorter
// file yields no pixels, as begin() + 54 would lie past its end.
std::vector<unsigned char> PixelData(const std::vector<unsigned char>& file) {
  return file.size() < 54 ? std::vector<unsigned char>()
                          : std::vector<unsigned char>(file.begin() + 54, file.end());
}

// A device tree below a temporary sysroot, with the dump directory in it
// unless a case removes it. Every case runs in a child process of its own,
// so the switches are read afresh from the case's property file; the body's
// test failures fail the case.
class DumpFiles : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::MakeDirectories(Host(DumpDirectory)); }

  // Maps a device path to its place below the sysroot. The path must start with a slash, since
  // none is added here. Code under test gets device paths; the test's own file access goes through
  // Host.
  std::string Host(const std::string& devicePath) const {
    return mTemp.path() + "/root" + devicePath;
  }

  // Runs `body` in a child with dumps on or off and message logging always on. A test may call
  // this several times, each time with a new process and an empty log.
  void InChild(bool dumps, const std::function<void()>& body) {
    const std::string properties = mTemp.path() + "/properties";
    testsupport::WriteTextFile(
        properties, std::string("vendor.camera.pxm.actionassess.debuglog.enable=1\n") +
                        "vendor.camera.pxm.actionassess.dumpfile.enable=" + (dumps ? "1" : "0") +
                        "\n");
    // Without this, a child that logs nothing would leave the previous run's messages for Lines()
    // to return. On the first call there is no log yet, and the failed remove is ignored.
    std::remove(LogPath().c_str());
    const int status =
        testsupport::RunInChild({"QXAA_SYSROOT=" + mTemp.path() + "/root",
                                 "QXAA_PROPERTIES=" + properties, "QXAA_LOG_FILE=" + LogPath()},
                                [&body] {
                                  // A failing ASSERT in the body returns only from the body, so
                                  // the check below still runs and turns the failure into exit
                                  // status 1.
                                  body();
                                  return ::testing::Test::HasFailure() ? 1 : 0;
                                });
    EXPECT_EQ(status, 0);
  }

  // Called in the child: the next dump of `devicePath` (the process's first)
  // fails for want of space. Its working name, "<name>.<pid>.0.part", leads
  // to /dev/full.
  void NextDumpFindsTheDiskFull(const std::string& devicePath) const {
    // The process id is part of the working name, so it has to be that of the process that writes;
    // a link made by the parent would carry a different id and never be opened.
    const std::string working = Host(devicePath) + "." + std::to_string(getpid()) + ".0.part";
    EXPECT_EQ(symlink("/dev/full", working.c_str()), 0);
  }

  std::vector<std::string> Lines() const { return MaskLineNumbers(ReadLines(LogPath())); }

  bool Exists(const std::string& devicePath) const {
    return access(Host(devicePath).c_str(), F_OK) == 0;
  }

 private:
  // The log and the property file lie beside the root directory, not in it, so listings of the
  // dump directory show only what the writers left.
  std::string LogPath() const { return mTemp.path() + "/log.txt"; }
  testsupport::TempDir mTemp;
};

const std::vector<unsigned char> kTenBytes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST_F(DumpFiles, WriteFileStoresTheBytes) {
  const std::string path = DumpDirectory + "inImage.yuv";
  // An older, longer dump of the same name is in place first. The result must be exactly the ten
  // new bytes, not those followed by 90 leftover sevens.
  testsupport::WriteBinaryFile(Host(path), std::vector<unsigned char>(100, 7));
  InChild(true, [&] { EXPECT_EQ(WriteFile(path.c_str(), kTenBytes.data(), 10), RC_Success); });
  EXPECT_EQ(ReadBinaryFile(Host(path)), kTenBytes);
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{Line('D', kWriteFile, "wirte " + path + " success.")}));
}

// Being absolute is not enough: a "./" or "../" step in the middle of a path is refused too, and
// so is a null path, which the message shows as "(null)". Each refusal logs two lines, first from
// the path check and then from WriteFile.
TEST_F(DumpFiles, WriteFileRefusesRelativePaths) {
  const char* const paths[] = {"../x.yuv",
                               "./x.yuv",
                               "dir/../x.yuv",
                               "/data/./x.yuv",
                               "/data/vendor/camera/img/actionassess/../x.yuv",
                               nullptr};
  for (const char* path : paths) {
    SCOPED_TRACE(path ? path : "null");
    InChild(true, [&] { EXPECT_EQ(WriteFile(path, kTenBytes.data(), 10), RC_OpenFailed); });
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{
                  Line('E', kIsRelative, "it is not absulate path"),
                  Line('E', kWriteFile,
                       std::string("file ") + (path ? path : "(null)") + " is Relative path")}));
  }
  // These are the places where "/data/./x.yuv" and the last path with "../" would have ended up if
  // they had been resolved and written.
  EXPECT_FALSE(Exists("/data/x.yuv"));
  EXPECT_FALSE(Exists("/data/vendor/camera/img/x.yuv"));
}

// With dumps off nothing is checked or written, whatever the path.
TEST_F(DumpFiles, WriteFileWithDumpsOff) {
  const std::string good = DumpDirectory + "inImage.yuv";
  // The cast gives all three list elements the type const char*; a bare nullptr would stop the
  // list's type from being deduced.
  for (const char* path : {good.c_str(), "../x.yuv", static_cast<const char*>(nullptr)}) {
    InChild(false, [&] { EXPECT_EQ(WriteFile(path, kTenBytes.data(), 10), RC_Success); });
    EXPECT_EQ(Lines(), (std::vector<std::string>{Line('W', kWriteFile, "dump file disable")}));
  }
  EXPECT_FALSE(Exists(good));
}

// WriteFile does not create missing directories: the open fails with ENOENT, and the message names
// the device path rather than the path below the sysroot.
TEST_F(DumpFiles, WriteFileIntoMissingDirectory) {
  const std::string path = "/data/vendor/camera/img/missing/x.yuv";
  InChild(true, [&] { EXPECT_EQ(WriteFile(path.c_str(), kTenBytes.data(), 10), RC_OpenFailed); });
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{Line(
                'E', kWriteFile, "open file[" + path + "] Error:" + std::strerror(ENOENT) + "!")}));
}

// Dumps of the same name made at the same time, as several handles make
// them: every version of the file that a reader finds is one writer's whole
// output, and no working file is left in the directory.
TEST_F(DumpFiles, WritersOfOneNameNeverInterleave) {
  const std::string path = DumpDirectory + "inImage.yuv";
  constexpr int kWriters = 8;
  constexpr int kRounds = 20;
  constexpr size_t kBytes = 256 * 1024;
  InChild(true, [&] {
    std::atomic<int> running{kWriters};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        // Each writer fills its buffer with one value of its own, 1 to 8, so a file that holds two
        // different values has bytes from two writers.
        const std::vector<unsigned char> bytes(kBytes, static_cast<unsigned char>(w + 1));
        for (int round = 0; round < kRounds; ++round) {
          EXPECT_EQ(WriteFile(path.c_str(), bytes.data(), static_cast<int32_t>(kBytes)), 0);
        }
        // Counted down after the writer's last round, so the reading loop below goes on until all
        // 160 writes are done.
        --running;
      });
    }
    int reads = 0;
    while (running > 0) {
      const std::vector<unsigned char> seen = ReadBinaryFile(Host(path));
      // Nothing can be read until the first dump has taken its name, so an empty read is not
      // judged or counted.
      if (seen.empty()) continue;
      ++reads;
      ASSERT_EQ(seen.size(), kBytes);
      ASSERT_EQ(std::count(seen.begin(), seen.end(), seen[0]), static_cast<long>(kBytes))
          << "two writers' bytes in one file";
    }
    for (std::thread& writer : writers) writer.join();
    // Shows that the loop really compared at least one file; otherwise the test could pass without
    // having looked at anything.
    EXPECT_GT(reads, 0);
  });
  // Back in the parent, a leftover working file would show up here under its ".part" name.
  for (const std::string& name : testsupport::ListDirectory(Host(DumpDirectory))) {
    EXPECT_EQ(name, "inImage.yuv");
  }
}

// A dump whose name is taken by a directory is written whole under its
// working name but cannot take its own: the write fails and says why, and
// the working file goes.
TEST_F(DumpFiles, WriteFileOntoADirectory) {
  const std::string path = DumpDirectory + "inImage.yuv";
  testsupport::MakeDirectories(Host(path));
  InChild(true, [&] { EXPECT_EQ(WriteFile(path.c_str(), kTenBytes.data(), 10), RC_RWFailed); });
  // Renaming a plain file onto an existing directory fails with EISDIR, which the message must
  // pass on.
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{
                Line('E', kWriteFile,
                     "write file Error:" + path + "! rename failed: " + std::strerror(EISDIR))}));
  EXPECT_EQ(testsupport::ListDirectory(Host(DumpDirectory)),
            std::vector<std::string>{"inImage.yuv"});
}

// Short writes: a disk without space, whether the bytes fail at once or
// only when the buffered rest is flushed, and writes with nothing to read
// (a null buffer, a negative count) fall short of the size asked for. A
// write whose bytes were all taken but then not flushed says so.
TEST_F(DumpFiles, WriteFileShortWrites) {
  // 65536 bytes are too many to wait in the output buffer, so the write itself falls short, by an
  // amount that depends on buffering. Ten bytes fit in the buffer and fail only at the flush.
  const std::vector<unsigned char> large(1 << 16, 1);
  struct Case {
    std::string name;
    const void* data;
    int32_t size;
    bool full;
    std::string written;  // count in the message, "" when not fixed, "flush" for a failed flush
  };
  const std::vector<Case> cases = {
      {"full_large", large.data(), 1 << 16, true, ""},
      {"full_small", kTenBytes.data(), 10, true, "flush"},
      {"null_data.yuv", nullptr, 10, false, "0"},
      {"negative.yuv", kTenBytes.data(), -1, false, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = DumpDirectory + c.name;
    InChild(true, [&] {
      // Has to come before the write and within the same child. Every case starts a new process,
      // so the number in the working name is 0 again each time.
      if (c.full) NextDumpFindsTheDiskFull(path);
      EXPECT_EQ(WriteFile(path.c_str(), c.data, c.size), RC_RWFailed);
    });
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    if (c.written == "flush") {
      EXPECT_EQ(lines[0],
                Line('E', kWriteFile,
                     "write file Error:" + path + "! flush failed: " + std::strerror(ENOSPC)));
      continue;
    }
    // The size is shown as it was passed in, so the negative case reads "size = -1, write = 0".
    const std::string head =
        Line('E', kWriteFile,
             "write file Error:" + path + "! size = " + std::to_string(c.size) + ", write = ");
    // For the large write on a full disk only this part is compared, because its count is not
    // fixed.
    EXPECT_EQ(lines[0].substr(0, head.size()), head);
    if (!c.written.empty()) {
      EXPECT_EQ(lines[0], head + c.written);
    }
  }
}

// A whole file, byte for byte: header fields, bottom-up rows, blue-green-red
// order, one pad byte per 15-byte row.
TEST_F(DumpFiles, BmpFileLayout) {
  // Five pixels of three bytes make a 15-byte row, stored as 16. Two rows give 32 bytes of pixels
  // and, with the 54-byte header, a file of 86. The bytes 1 to 30 are all distinct, so any swapped
  // channel or row shows.
  std::vector<unsigned char> image(5 * 2 * 3);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i + 1);
  std::string path = DumpDirectory + "layout_";
  InChild(true, [&] { EXPECT_EQ(SaveBmpFile(path, image.data(), 3, 5, 2, 3, 0), RC_Success); });
  const std::vector<unsigned char> expected = {
      'B', 'M', 86, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                // file header
      40, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,  // info header
      32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // row 1: pixels (16,17,18) .. (28,29,30)
      18, 17, 16, 21, 20, 19, 24, 23, 22, 27, 26, 25, 30, 29, 28, 0,
      // row 0
      3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13, 0};
  EXPECT_EQ(ReadBinaryFile(Host(DumpDirectory + "layout_3.bmp")), expected);
}

// One image and the file it must become. With three channels, imgType 0 means interleaved pixels
// and 1 means one plane after another; with one channel both give the same grey picture, each byte
// stored three times. Input rows run top to bottom.
struct BmpCase {
  std::string name;
  uint32_t width;
  int32_t height;
  int32_t channel;
  uint32_t imgType;
  std::vector<unsigned char> pixels;
  uint32_t fileSize;
  std::vector<unsigned char> stored;  // pixel data after the header; empty: not checked
};

TEST_F(DumpFiles, BmpPixelLayouts) {
  std::vector<unsigned char> sixteen(4 * 4 * 3, 9);
  const std::vector<BmpCase> cases = {
      {"rgb2x2",
       2,
       2,
       3,
       0,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       70,
       {9, 8, 7, 12, 11, 10, 0, 0, 3, 2, 1, 6, 5, 4, 0, 0}},
      {"rgb4x4", 4, 4, 3, 0, sixteen, 102, std::vector<unsigned char>(48, 9)},
      {"grey2x2",
       2,
       2,
       1,
       0,
       {10, 20, 30, 40},
       70,
       {30, 30, 30, 40, 40, 40, 0, 0, 10, 10, 10, 20, 20, 20, 0, 0}},
      {"grey_type1",
       2,
       2,
       1,
       1,
       {10, 20, 30, 40},
       70,
       {30, 30, 30, 40, 40, 40, 0, 0, 10, 10, 10, 20, 20, 20, 0, 0}},
      {"planes2x2",
       2,
       2,
       3,
       1,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       70,
       {11, 7, 3, 12, 8, 4, 0, 0, 9, 5, 1, 10, 6, 2, 0, 0}},
      {"planes3x1",
       3,
       1,
       3,
       1,
       {1, 2, 3, 4, 5, 6, 7, 8, 9},
       66,
       {7, 4, 1, 8, 5, 2, 9, 6, 3, 0, 0, 0}},
      {"empty", 4, 0, 3, 0, {1}, 54, {}},
  };
  for (const BmpCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = DumpDirectory + c.name + "_";
    InChild(true, [&] {
      EXPECT_EQ(SaveBmpFile(path, c.pixels.data(), 0, c.width, c.height, c.channel, c.imgType),
                RC_Success);
    });
    const std::vector<unsigned char> file = ReadBinaryFile(Host(DumpDirectory + c.name + "_0.bmp"));
    // Fatal on purpose: the header reads below need at least 38 bytes.
    ASSERT_EQ(file.size(), c.fileSize);
    EXPECT_EQ(Get32(file, 2), c.fileSize);
    // Offset 34 holds the size of the padded pixel data alone: 2x2 pixels take two rows of 6 bytes
    // padded to 8, so 16 of the 70 bytes.
    EXPECT_EQ(Get32(file, 34), c.fileSize - 54);
    EXPECT_EQ(Get32(file, 18), c.width);
    EXPECT_EQ(Get32(file, 22), static_cast<uint32_t>(c.height));
    // In "planes2x2" the first stored pixel is the left one of the bottom row, taken from the
    // third byte of each plane, last plane first: 11, 7, 3. With a height of 0 both sides are
    // empty.
    EXPECT_EQ(PixelData(file), c.stored);
  }
}

TEST_F(DumpFiles, BmpNameAndMessages) {
  const std::vector<unsigned char> image(5 * 2 * 3, 1);
  std::string path = DumpDirectory + "mRGBImage_";
  InChild(true, [&] {
    EXPECT_EQ(SaveBmpFile(path, image.data(), 7, 5, 2, 3, 0), RC_Success);
    // The path argument is also an output: the number and ".bmp" are appended to it. This is
    // checked in the child because the parent's string does not change.
    EXPECT_EQ(path, DumpDirectory + "mRGBImage_7.bmp");
  });
  EXPECT_TRUE(Exists(DumpDirectory + "mRGBImage_7.bmp"));
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         Line('D', kSaveBmp, "SaveBmpFile, width=5, height=2, channel=3, type=0"),
                         Line('D', kSaveBmp, "save path: " + DumpDirectory + "mRGBImage_7.bmp")}));
}

// Refused arguments, including sizes the header cannot describe: no name
// extension, no file.
TEST_F(DumpFiles, BmpRefusedInputs) {
  const std::vector<unsigned char> image(64, 1);
  struct Case {
    const void* buf;
    uint32_t width;
    int32_t height;
    int32_t channel;
    uint32_t imgType;
    std::string shown;  // width, height, channel and type as printed
  };
  // 100000 x 100000 pixels would need 30,000,000,000 bytes, more than a 32-bit size field holds.
  // The width 0x80000000 is refused even with no rows, as it does not fit a signed field and
  // prints as a negative number. The buffer has only 64 bytes, so a refusal must come before any
  // pixel is read.
  const std::vector<Case> cases = {
      {image.data(), 2, 2, 2, 0, "width=2, height=2, channel=2, type=0"},
      {image.data(), 2, 2, 3, 2, "width=2, height=2, channel=3, type=2"},
      {nullptr, 2, 2, 3, 0, "width=2, height=2, channel=3, type=0"},
      {image.data(), 2, -2, 3, 0, "width=2, height=-2, channel=3, type=0"},
      {image.data(), 100000, 100000, 3, 0, "width=100000, height=100000, channel=3, type=0"},
      {image.data(), 0x80000000u, 0, 3, 0, "width=-2147483648, height=0, channel=3, type=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    std::string path = DumpDirectory + "refused_";
    InChild(true, [&] {
      EXPECT_EQ(SaveBmpFile(path, c.buf, 1, c.width, c.height, c.channel, c.imgType), RC_Error);
      EXPECT_EQ(path, DumpDirectory + "refused_");
    });
    // Formats the address with %p as the log message does, so that the null case matches however
    // the C library prints a null pointer.
    char pointer[32];
    std::snprintf(pointer, sizeof(pointer), "%p", c.buf);
    EXPECT_EQ(Lines(), (std::vector<std::string>{Line('D', kSaveBmp, "SaveBmpFile, " + c.shown),
                                                 Line('E', kSaveBmp,
                                                      std::string("input error buf=") + pointer +
                                                          ", " + c.shown + "!")}));
    EXPECT_FALSE(Exists(DumpDirectory + "refused_1.bmp"));
  }
}

TEST_F(DumpFiles, BmpOpenAndWriteFailures) {
  const std::vector<unsigned char> image(12, 1);
  std::string missing = "/data/vendor/camera/img/missing/mRGBImage_";
  InChild(true, [&] { EXPECT_EQ(SaveBmpFile(missing, image.data(), 1, 2, 2, 3, 0), RC_Error); });
  // Only the last line is compared, since SaveBmpFile logs its arguments before it tries to open
  // the file.
  EXPECT_EQ(Lines().back(), Line('D', kSaveBmp, "save_bmp_image() create the bmp file error!"));

  std::string full = DumpDirectory + "full_";
  InChild(true, [&] {
    // The link needs the finished name, number and extension included, because the working name is
    // built from it. It must also be made before SaveBmpFile extends `full`.
    NextDumpFindsTheDiskFull(full + "1.bmp");
    EXPECT_EQ(SaveBmpFile(full, image.data(), 1, 2, 2, 3, 0), RC_Error);
  });
  EXPECT_EQ(Lines().back(),
            Line('E', kSaveBmp, "write bmp file " + DumpDirectory + "full_1.bmp failed!"));
}

}  // namespace
