/*
 * Supplies NV12 frames from a raw file, a YUV4MPEG2 file or a list of grey levels. A factory
 * function builds each source; for the two file kinds it runs Open, which settles the size and the
 * frame count, and returns null with a reason if that fails. Next then moves a cursor inside the
 * source forward by one frame per call, and there is no way back. The frame size lives in the base
 * class and must be set before frames are counted or read, since Nv12FrameBytes derives each
 * buffer size from it.
 */
#include "FrameSource.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace replay {

namespace {

// Reads errno, so it has to be called straight after the failing call, before another one can
// change it.
std::string FileError(const std::string& path) { return path + ": " + std::strerror(errno); }

// A FILE* closed on destruction.
class InputFile {
 public:
  ~InputFile() {
    if (mFile != nullptr) std::fclose(mFile);
  }
  // To be called once per object, as the destructor closes only the handle held last. That
  // includes a file opened here and then refused.
  bool Open(const std::string& path, std::string* error) {
    mFile = std::fopen(path.c_str(), "rb");
    if (mFile == nullptr) {
      *error = "cannot open " + FileError(path);
      return false;
    }
    struct stat info;
    // Opening a directory for reading can succeed, and a pipe has no useful st_size. The sources
    // rely on the size to count frames and find cut-off data.
    if (fstat(fileno(mFile), &info) != 0 || !S_ISREG(info.st_mode)) {
      *error = path + ": not a regular file";
      return false;
    }
    mSize = static_cast<uint64_t>(info.st_size);
    return true;
  }
  FILE* Get() const { return mFile; }
  uint64_t Size() const { return mSize; }

 private:
  FILE* mFile = nullptr;
  uint64_t mSize = 0;
};

// NV12 keeps one U and V pair for each 2x2 block of pixels, hence the even sizes. Passing this
// check also means that the conversions to size_t in Nv12FrameBytes cannot wrap and that its
// result is not zero.
bool CheckEvenSize(int32_t width, int32_t height, std::string* why) {
  if (width <= 0 || height <= 0) {
    *why = "the frame size " + std::to_string(width) + "x" + std::to_string(height) +
           " is not positive";
    return false;
  }
  if (width % 2 != 0 || height % 2 != 0) {
    *why = "the frame size " + std::to_string(width) + "x" + std::to_string(height) +
           " is odd; NV12 frames have an even width and height";
    return false;
  }
  return true;
}

class Nv12FileSource : public FrameSource {
 public:
  bool Open(const std::string& path, int32_t width, int32_t height, std::string* error) {
    mWidth = width;
    mHeight = height;
    std::string why;
    // Has to come before the division by frameBytes below, which a zero width or height would make
    // a division by zero.
    if (!CheckEvenSize(width, height, &why)) {
      *error = path + ": " + why;
      return false;
    }
    if (!mFile.Open(path, error)) return false;
    const uint64_t frameBytes = Nv12FrameBytes(width, height);
    // Zero is a multiple of any frame size, so the remainder test below would let an empty file
    // through.
    if (mFile.Size() == 0) {
      *error = path + ": the file is empty";
      return false;
    }
    if (mFile.Size() % frameBytes != 0) {
      // For example, a 4x2 frame takes 12 bytes, so a file of 30 bytes holds 2 whole frames with 6
      // bytes left over.
      const uint64_t whole = mFile.Size() / frameBytes;
      *error = path + ": " + std::to_string(mFile.Size()) + " bytes is not a whole number of " +
               std::to_string(width) + "x" + std::to_string(height) + " NV12 frames (" +
               std::to_string(frameBytes) + " bytes each): " + std::to_string(whole) +
               " frames and " + std::to_string(mFile.Size() - whole * frameBytes) +
               " bytes left over; check --size";
      return false;
    }
    mFrames = static_cast<int64_t>(mFile.Size() / frameBytes);
    mPath = path;
    return true;
  }
  int64_t FrameCount() const override { return mFrames; }
  bool Next(std::vector<uint8_t>* nv12) override {
    // The end of the input leaves Error() empty, which is how a caller tells it from a failed
    // read.
    if (mRead == mFrames) return false;
    nv12->resize(Nv12FrameBytes(mWidth, mHeight));
    if (std::fread(nv12->data(), 1, nv12->size(), mFile.Get()) != nv12->size()) {
      mError = "cannot read frame " + std::to_string(mRead) + " of " + mPath;
      return false;
    }
    ++mRead;
    return true;
  }

 private:
  InputFile mFile;
  std::string mPath;
  int64_t mFrames = 0;
  int64_t mRead = 0;
};

// YUV4MPEG2: a header line "YUV4MPEG2 W.. H.. [F.. I.. A.. C.. X..]", then
// per frame a line "FRAME [params]" and the three planes Y, U, V.
class Y4mSource : public FrameSource {
 public:
  bool Open(const std::string& path, std::string* error) {
    mPath = path;
    if (!mFile.Open(path, error)) return false;
    std::string header;
    if (!ReadLine(&header) || header.compare(0, 10, "YUV4MPEG2 ") != 0) {
      *error = path + ": not a YUV4MPEG2 file (no \"YUV4MPEG2 \" header line)";
      return false;
    }
    // Stands when the header has no C tag.
    std::string chroma = "420jpeg";
    size_t start = 10;
    while (start < header.size()) {
      size_t end = header.find(' ', start);
      // For the last tag, `start` then moves past the end of the header and the loop stops. Two
      // spaces in a row give an empty tag, which is skipped.
      if (end == std::string::npos) end = header.size();
      const std::string tag = header.substr(start, end - start);
      start = end + 1;
      if (tag.empty()) continue;
      if (tag[0] == 'W' || tag[0] == 'H') {
        char* stop = nullptr;
        const long value = std::strtol(tag.c_str() + 1, &stop, 10);
        // A bare "W" parses as 0 and is refused here, so a zero width or height after the loop can
        // only mean a missing tag. The upper limit also keeps the cast to int32_t in range.
        if (*stop != '\0' || value <= 0 || value > 65536) {
          *error = path + ": bad header tag " + tag;
          return false;
        }
        (tag[0] == 'W' ? mWidth : mHeight) = static_cast<int32_t>(value);
      } else if (tag[0] == 'C') {
        chroma = tag.substr(1);
      }
    }
    if (mWidth == 0 || mHeight == 0) {
      *error = path + ": the header gives no W or H";
      return false;
    }
    // Whole names are compared, so a deeper format such as 420p10, with two bytes per sample, does
    // not pass as 420. The accepted ones differ in where chroma is sited, not in layout, and their
    // samples are copied unchanged.
    if (chroma != "420" && chroma != "420jpeg" && chroma != "420paldv" && chroma != "420mpeg2") {
      *error = path + ": chroma format C" + chroma + " is not 8-bit 4:2:0 (C420jpeg)";
      return false;
    }
    std::string why;
    if (!CheckEvenSize(mWidth, mHeight, &why)) {
      *error = path + ": " + why;
      return false;
    }
    return CountFrames(error);
  }
  int64_t FrameCount() const override { return static_cast<int64_t>(mFrameOffsets.size()); }
  bool Next(std::vector<uint8_t>* nv12) override {
    if (mRead == mFrameOffsets.size()) return false;
    const size_t luma = static_cast<size_t>(mWidth) * static_cast<size_t>(mHeight);
    const size_t quarter = luma / 4;
    mPlanes.resize(luma + 2 * quarter);
    // CountFrames left the file position at the end, and a FRAME line lies between one frame's
    // planes and the next, so each read starts with a seek.
    if (fseeko(mFile.Get(), static_cast<off_t>(mFrameOffsets[mRead]), SEEK_SET) != 0 ||
        std::fread(mPlanes.data(), 1, mPlanes.size(), mFile.Get()) != mPlanes.size()) {
      mError = "cannot read frame " + std::to_string(mRead) + " of " + mPath;
      return false;
    }
    nv12->resize(Nv12FrameBytes(mWidth, mHeight));
    std::memcpy(nv12->data(), mPlanes.data(), luma);
    const uint8_t* u = mPlanes.data() + luma;
    const uint8_t* v = u + quarter;
    uint8_t* uv = nv12->data() + luma;
    // Interleaves the two chroma planes. For a 4x2 frame, luma is bytes 0 to 7 and quarter is 2,
    // so bytes 8 to 11 become U0 V0 U1 V1.
    for (size_t i = 0; i < quarter; ++i) {
      uv[2 * i] = u[i];
      uv[2 * i + 1] = v[i];
    }
    ++mRead;
    return true;
  }

 private:
  // True only if a newline ended the line. On false, `line` keeps what was read, which CountFrames
  // uses to tell a clean end from a torn line. The length limit stops a file without newlines from
  // being read into memory whole.
  bool ReadLine(std::string* line) {
    line->clear();
    int c = 0;
    while ((c = std::fgetc(mFile.Get())) != EOF && c != '\n') {
      if (line->size() > 4096) return false;
      line->push_back(static_cast<char>(c));
    }
    return c == '\n';
  }
  // Walks the frame headers, so that a cut-off last frame is found before
  // the first frame is replayed.
  bool CountFrames(std::string* error) {
    // Needs the size from the header, and the file position just behind the header line.
    const uint64_t planes = Nv12FrameBytes(mWidth, mHeight);
    while (true) {
      const off_t at = ftello(mFile.Get());
      std::string line;
      if (!ReadLine(&line)) {
        if (line.empty() && std::feof(mFile.Get())) break;
        *error = mPath + ": frame " + std::to_string(mFrameOffsets.size()) +
                 " has no complete FRAME line (the file ends at byte " +
                 std::to_string(mFile.Size()) + ")";
        return false;
      }
      // Accepts "FRAME" alone or followed by a space and parameters, which are ignored; "FRAMES"
      // is refused.
      if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
        *error = mPath + ": frame " + std::to_string(mFrameOffsets.size()) + " at byte " +
                 std::to_string(at) + " does not start with FRAME";
        return false;
      }
      const uint64_t data = static_cast<uint64_t>(ftello(mFile.Get()));
      // Compared with the file size because seeking past the end succeeds, and the next ReadLine
      // would then take the cut-off frame for a clean end.
      if (data + planes > mFile.Size()) {
        *error = mPath + ": frame " + std::to_string(mFrameOffsets.size()) +
                 " is cut short: " + std::to_string(mFile.Size() - data) + " of " +
                 std::to_string(planes) + " bytes";
        return false;
      }
      // The offset of the planes, behind the FRAME line, so Next need not parse that line again.
      mFrameOffsets.push_back(data);
      if (fseeko(mFile.Get(), static_cast<off_t>(data + planes), SEEK_SET) != 0) {
        *error = "cannot seek in " + FileError(mPath);
        return false;
      }
    }
    if (mFrameOffsets.empty()) {
      *error = mPath + ": no frames";
      return false;
    }
    return true;
  }

  InputFile mFile;
  std::string mPath;
  std::vector<uint64_t> mFrameOffsets;
  size_t mRead = 0;
  std::vector<uint8_t> mPlanes;
};

class GreySource : public FrameSource {
 public:
  GreySource(const std::vector<int>& lumas, int32_t width, int32_t height) : mLumas(lumas) {
    mWidth = width;
    mHeight = height;
  }
  int64_t FrameCount() const override { return static_cast<int64_t>(mLumas.size()); }
  bool Next(std::vector<uint8_t>* nv12) override {
    if (mNext == mLumas.size()) return false;
    const int luma = mLumas[mNext++];
    // Skips the fill when the level repeats. Only the buffer's size is checked, so the caller must
    // pass the same buffer each time with its contents unchanged.
    if (luma != mFilled || nv12->size() != Nv12FrameBytes(mWidth, mHeight)) {
      const size_t lumaSize = static_cast<size_t>(mWidth) * static_cast<size_t>(mHeight);
      nv12->resize(Nv12FrameBytes(mWidth, mHeight));
      std::memset(nv12->data(), luma, lumaSize);
      // 128 is neutral chroma, which leaves the picture grey.
      std::memset(nv12->data() + lumaSize, 128, nv12->size() - lumaSize);
      mFilled = luma;
    }
    return true;
  }

 private:
  std::vector<int> mLumas;
  size_t mNext = 0;
  int mFilled = -1;
};

}  // namespace

// Widened before multiplying, as 65536x65536 would overflow 32 bits. 1280x720 gives 921600 * 3 / 2
// = 1382400 bytes.
size_t Nv12FrameBytes(int32_t width, int32_t height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
}

bool ParseFrameSize(const std::string& text, int32_t* width, int32_t* height, std::string* why) {
  const size_t x = text.find('x');
  char* end = nullptr;
  long w = 0;
  long h = 0;
  bool ok = x != std::string::npos && x > 0;
  if (ok) {
    w = std::strtol(text.c_str(), &end, 10);
    // The first number must stop exactly at the "x": "1280x720" stops at position 4, while "1280
    // x720" stops at the space and is refused.
    ok = end == text.c_str() + x;
  }
  if (ok) {
    h = std::strtol(text.c_str() + x + 1, &end, 10);
    // Refuses a missing height ("1280x") and trailing text ("1280x720p").
    ok = end != text.c_str() + x + 1 && *end == '\0';
  }
  if (!ok || w > 65536 || h > 65536) {
    *why = "\"" + text + "\" is not a frame size WxH (for example 1280x720)";
    return false;
  }
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  // The outputs are already written here, so a size such as 1281x720 is stored even though the
  // result is false.
  return CheckEvenSize(*width, *height, why);
}

std::unique_ptr<FrameSource> OpenNv12File(const std::string& path, int32_t width, int32_t height,
                                          std::string* error) {
  auto source = std::make_unique<Nv12FileSource>();
  if (!source->Open(path, width, height, error)) return nullptr;
  return source;
}

std::unique_ptr<FrameSource> OpenY4mFile(const std::string& path, std::string* error) {
  auto source = std::make_unique<Y4mSource>();
  if (!source->Open(path, error)) return nullptr;
  return source;
}

std::unique_ptr<FrameSource> MakeGreySource(const std::vector<int>& lumas, int32_t width,
                                            int32_t height) {
  return std::make_unique<GreySource>(lumas, width, height);
}

}  // namespace replay
