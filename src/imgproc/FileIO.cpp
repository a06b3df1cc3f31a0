#include "imgproc/FileIO.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/ErrorText.h"
#include "diag/Log.h"
#include "diag/PropertySwitches.h"
#include "platform/DevicePath.h"
#include "safemem/Ownership.h"

namespace imgproc {

namespace {

constexpr const char* kTag = "FileIO";

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kPixelDataOffset = kFileHeaderBytes + kInfoHeaderBytes;
constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFu;

const char* Printable(const char* text) { return text != nullptr ? text : "(null)"; }

void Put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  Put16(at, value);
  Put16(at + 2, value >> 16);
}

// Bytes of one stored row: 3 per pixel, padded to a multiple of 4.
uint64_t BmpRowBytes(uint32_t width) {
  const uint64_t pixelBytes = uint64_t{3} * width;
  return pixelBytes + (4 - pixelBytes % 4) % 4;
}

// The 14-byte file header and the 40-byte information header of a bottom-up
// 24-bit image without compression, palette or resolution.
void FillBmpHeaders(uint8_t* header, uint32_t width, int32_t height, uint32_t imageBytes) {
  std::memset(header, 0, kPixelDataOffset);
  header[0] = 'B';
  header[1] = 'M';
  Put32(header + 2, kPixelDataOffset + imageBytes);
  Put32(header + 10, kPixelDataOffset);
  Put32(header + 14, kInfoHeaderBytes);
  Put32(header + 18, width);
  Put32(header + 22, static_cast<uint32_t>(height));
  Put16(header + 26, 1);   // planes
  Put16(header + 28, 24);  // bits per pixel
  Put32(header + 34, imageBytes);
}

// Fills one stored row (blue, green, red per pixel) from source row y.
void ConvertBmpRow(const uint8_t* src, uint8_t* row, uint32_t width, uint32_t height, uint32_t y,
                   int32_t channel, uint32_t imgType) {
  const size_t rowStart = size_t{y} * width;
  if (channel == 1) {
    const uint8_t* grey = src + rowStart;
    for (uint32_t x = 0; x < width; ++x) {
      row[3 * x + 0] = grey[x];
      row[3 * x + 1] = grey[x];
      row[3 * x + 2] = grey[x];
    }
  } else if (imgType == 0) {
    const uint8_t* rgb = src + 3 * rowStart;
    for (uint32_t x = 0; x < width; ++x) {
      row[3 * x + 0] = rgb[3 * x + 2];
      row[3 * x + 1] = rgb[3 * x + 1];
      row[3 * x + 2] = rgb[3 * x + 0];
    }
  } else {
    const size_t plane = size_t{width} * height;
    const uint8_t* red = src + rowStart;
    const uint8_t* green = red + plane;
    const uint8_t* blue = green + plane;
    for (uint32_t x = 0; x < width; ++x) {
      row[3 * x + 0] = blue[x];
      row[3 * x + 1] = green[x];
      row[3 * x + 2] = red[x];
    }
  }
}

// A dump file is written under a name of its own in the same directory and
// then renamed to the dump's name, so that the file of that name always holds
// one writer's whole output: handles that dump the same name at the same
// time (in one process or several) replace the file in turn instead of
// interleaving their bytes in it. A dump that fails part-way is renamed too:
// the partly written file stays, as a short write leaves it.
class DumpFile {
 public:
  explicit DumpFile(const char* devicePath) {
    static std::atomic<unsigned> sequence{0};
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), ".%ld.%u.part", static_cast<long>(getpid()),
                  sequence.fetch_add(1));
    mHostPath = platform::MapDevicePath(devicePath);
    mWorkPath = mHostPath + suffix;
  }
  ~DumpFile() {
    mFile.reset();
    if (mOpened) std::remove(mWorkPath.c_str());
  }

  // Creates the file under its working name; false with errno set.
  bool Open() {
    mFile.reset(std::fopen(mWorkPath.c_str(), "wb"));
    mOpened = mFile != nullptr;
    return mOpened;
  }
  FILE* get() const { return mFile.get(); }

  // Closes the file; false with errno set when its data did not reach it.
  bool Close() { return std::fclose(mFile.release()) == 0; }

  // Gives the file its dump name; false with errno set.
  bool Publish() {
    if (std::rename(mWorkPath.c_str(), mHostPath.c_str()) != 0) return false;
    mOpened = false;
    return true;
  }

  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;

 private:
  std::string mHostPath;
  std::string mWorkPath;
  safemem::UniqueFile mFile;
  bool mOpened = false;
};

}  // namespace

bool IsRelativePath(const char* path) {
  if (path == nullptr || std::strstr(path, "./") != nullptr) {
    QXLOGE(kTag, "IsRelativePath", "it is not absulate path");
    return true;
  }
  return false;
}

ResultCode WriteFile(const char* path, const void* data, int32_t size) {
  if (!diag::GetPropertySwitches()->dumpFileEnable) {
    QXLOGW(kTag, "WriteFile", "dump file disable");
    return RC_Success;
  }
  if (IsRelativePath(path)) {
    QXLOGE(kTag, "WriteFile", "file %s is Relative path", Printable(path));
    return RC_OpenFailed;
  }
  DumpFile dump(path);
  if (!dump.Open()) {
    const int error = errno;
    char buffer[128];
    QXLOGE(kTag, "WriteFile", "open file[%s] Error:%s!", path,
           diag::SystemErrorText(error, buffer, sizeof(buffer)));
    return RC_OpenFailed;
  }
  // Nothing is read from a missing buffer or for a negative count; the write
  // then falls short of `size`. Data still buffered must reach the file too.
  const size_t wanted = (data != nullptr && size > 0) ? static_cast<size_t>(size) : 0;
  const size_t written = wanted > 0 ? std::fwrite(data, 1, wanted, dump.get()) : 0;
  const bool complete = size >= 0 && written == static_cast<size_t>(size);
  const bool flushed = std::fflush(dump.get()) == 0;
  const int flushError = errno;
  const bool closed = dump.Close();
  const int closeError = errno;
  const bool published = dump.Publish();
  const int publishError = errno;
  if (complete && flushed && closed && published) {
    QXLOGD(kTag, "WriteFile", "wirte %s success.", path);
    return RC_Success;
  }
  if (!complete) {
    QXLOGE(kTag, "WriteFile", "write file Error:%s! size = %d, write = %d", path, size,
           static_cast<int>(written));
  } else {
    // Every byte was handed over, but it did not reach the file.
    char buffer[128];
    const char* step = !flushed ? "flush" : !closed ? "close" : "rename";
    const int error = !flushed ? flushError : !closed ? closeError : publishError;
    QXLOGE(kTag, "WriteFile", "write file Error:%s! %s failed: %s", path, step,
           diag::SystemErrorText(error, buffer, sizeof(buffer)));
  }
  return RC_RWFailed;
}

ResultCode SaveBmpFile(std::string& path, const void* buf, uint32_t number, uint32_t width,
                       int32_t height, int32_t channel, uint32_t imgType) {
  QXLOGD(kTag, "SaveBmpFile", "%s, width=%d, height=%d, channel=%d, type=%d", "SaveBmpFile",
         static_cast<int>(width), height, channel, static_cast<int>(imgType));
  // A negative height has no rows to store, and an image whose file size (or
  // whose single row) does not fit the header's 32-bit fields cannot be
  // described by it.
  const uint64_t rowBytes = BmpRowBytes(width);
  const uint64_t imageBytes = height > 0 ? rowBytes * static_cast<uint64_t>(height) : 0;
  const bool fits = rowBytes <= kMaxFileBytes - kPixelDataOffset &&
                    imageBytes <= kMaxFileBytes - kPixelDataOffset;
  if (imgType > 1 || buf == nullptr || (channel != 1 && channel != 3) || height < 0 || !fits) {
    QXLOGE(kTag, "SaveBmpFile", "input error buf=%p, width=%d, height=%d, channel=%d, type=%d!",
           buf, static_cast<int>(width), height, channel, static_cast<int>(imgType));
    return RC_Error;
  }

  char numberText[100];
  std::snprintf(numberText, sizeof(numberText), "%d", static_cast<int>(number));
  path += numberText;
  path += ".bmp";
  QXLOGD(kTag, "SaveBmpFile", "save path: %s", path.c_str());

  // The row buffer carries the pad bytes, zero from calloc, so each row is
  // one write.
  safemem::MallocPtr<uint8_t> row(
      static_cast<uint8_t*>(std::calloc(rowBytes > 0 ? rowBytes : 1, 1)));
  if (row == nullptr) {
    QXLOGE(kTag, "SaveBmpFile", "alloc row buffer failed!");
    return RC_Error;
  }
  DumpFile dump(path.c_str());
  if (!dump.Open()) {
    QXLOGD(kTag, "SaveBmpFile", "save_bmp_image() create the bmp file error!");
    return RC_Error;
  }

  uint8_t header[kPixelDataOffset];
  FillBmpHeaders(header, width, height, static_cast<uint32_t>(imageBytes));
  bool complete = std::fwrite(header, 1, sizeof(header), dump.get()) == sizeof(header);
  const uint8_t* src = static_cast<const uint8_t*>(buf);
  for (int32_t y = height - 1; y >= 0; --y) {
    ConvertBmpRow(src, row.get(), width, static_cast<uint32_t>(height), static_cast<uint32_t>(y),
                  channel, imgType);
    complete = std::fwrite(row.get(), 1, rowBytes, dump.get()) == rowBytes && complete;
  }
  row.reset();
  complete = dump.Close() && complete;
  complete = dump.Publish() && complete;
  if (!complete) {
    QXLOGE(kTag, "SaveBmpFile", "write bmp file %s failed!", path.c_str());
    return RC_Error;
  }
  return RC_Success;
}

}  // namespace imgproc
