// ActionAssessAlgoProcess on a live handle, with process records made of the
// fuzzer's bytes: object counts and boxes across the whole 32-bit range,
// frame sizes of any sign and parity, gravity vectors with NaN and
// infinities, time stamps in any order up to the 64-bit limit, the record's
// in/out fields, and Resets in between. The frame is allocated from the
// declared size (width x height x 3 / 2 bytes, nothing when that is not
// positive), since the library cannot know a buffer's real length; reading
// past it is caught by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzInput.h"
#include "FuzzSysroot.h"
#include "QxActionAssessment.h"
#include "safemem/Ownership.h"

namespace {

// Frames above this many bytes are not allocated: the record is skipped
// whole rather than given a smaller frame than it declares.
constexpr int64_t kMaxFrameBytes = int64_t{64} << 20;

void* gHandle = nullptr;

// Interesting sizes, or any 32-bit value.
int32_t FrameSide(fuzzinput::Reader& input) {
  static const int32_t kSides[] = {0,   1,   2,   3,   15,   16,   17,   63,   64, 127, 128,
                                   129, 479, 480, 640, 1079, 1080, 1920, 4096, -1, -2};
  const uint8_t pick = input.Byte();
  if (pick < 200) return kSides[pick % std::size(kSides)];
  return input.Take<int32_t>();
}

void ProcessOne(fuzzinput::Reader& input) {
  ActionAssessProcessParams params;
  std::memset(&params, 0, sizeof(params));
  ActionAssessImage image;
  std::memset(&image, 0, sizeof(image));
  float gravity[3];
  for (float& g : gravity) {
    const uint32_t bits = input.Take<uint32_t>();
    std::memcpy(&g, &bits, sizeof(g));
  }
  image.imgWidth = FrameSide(input);
  image.imgHeight = FrameSide(input);
  params.timeStamp = input.Take<uint64_t>();
  params.objectNum = input.Take<int32_t>();
  const uint8_t boxes = input.Byte() % (QXAA_MAX_OBJECT_NUM + 1);
  for (uint8_t i = 0; i < boxes; ++i) {
    ActionAssessObjectInfo& box = params.objectInfo[i];
    box.left = input.Take<int32_t>();
    box.top = input.Take<int32_t>();
    box.right = input.Take<int32_t>();
    box.bottom = input.Take<int32_t>();
    box.type = input.Byte() < 200 ? 2 : input.Take<int32_t>();
  }
  params.bmScore = input.Take<float>();
  params.cls = input.Take<int32_t>();
  params.bmID = input.Take<int64_t>();
  params.actionCount = input.Take<int32_t>();

  const int64_t pixels = image.imgWidth > 0 && image.imgHeight > 0
                             ? static_cast<int64_t>(image.imgWidth) * image.imgHeight
                             : 0;
  if (pixels > kMaxFrameBytes) return;
  const int64_t frameBytes = pixels * 3 / 2;
  safemem::MallocPtr<uint8_t> frame(
      static_cast<uint8_t*>(std::malloc(static_cast<size_t>(frameBytes > 0 ? frameBytes : 1))));
  if (frame == nullptr) return;
  if (frameBytes > 0) std::memset(frame.get(), input.Byte(), static_cast<size_t>(frameBytes));
  image.data = frame.get();
  params.img = &image;
  params.gSensor = gravity;
  ActionAssessAlgoProcess(gHandle, &params, sizeof(params));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsysroot::SetUp();
  ActionAssessInitParams init;
  std::memset(&init, 0, sizeof(init));
  if (ActionAssessAlgoInit(&gHandle, &init, sizeof(init)) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Reader input(data, size);
  for (int step = 0; step < 8 && !input.Empty(); ++step) {
    if (input.Byte() % 8 == 0) {
      ActionAssessAlgoReset(gHandle);
    } else {
      ProcessOne(input);
    }
  }
  return 0;
}
