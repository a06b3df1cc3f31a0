#pragma once
// The model input of one camera frame: the subject's box is cut out of the
// NV12 frame, scaled to fit the model input with its aspect ratio kept,
// converted to normalised RGB bytes, turned upright and placed, centred and
// top-aligned, on a zero-filled input. Messages carry the engine's tag
// ("ActionAssessment") and function name ("PreProcess"): this is the
// engine's input preparation.
#include <cstddef>
#include <cstdint>

namespace imgproc {

// The scratch images hold a 640 x 480 image.
constexpr int32_t kMaxImagePixels = 640 * 480;
constexpr size_t kNV12BufferSize = static_cast<size_t>(kMaxImagePixels) * 3 / 2;  // 460800
constexpr size_t kRGBBufferSize = static_cast<size_t>(kMaxImagePixels) * 3;       // 921600

// A box in frame pixels; right and bottom exclusive.
struct Box {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// One camera frame on its way to the model: the NV12 pixels (a luma plane
// of width x height bytes, then the interleaved U, V plane, both with stride
// width), the subject's box, the rotation in degrees (0, 90, 180 and 270
// are recognised, anything else counts as 0) and the frame number, which
// only dump file names use.
struct Frame {
  const uint8_t* nv12;
  int32_t width;
  int32_t height;
  Box box;
  int32_t angle;
  int32_t number;
};

// The model input: its size in pixels (3 bytes each) and the normalisation
// of its values (red, green, blue).
struct InputFormat {
  int32_t width;
  int32_t height;
  float mean[3];
  float std[3];
  float rangeMin;
  float rangeMax;
  float pixelMax;
};

// Where a frame's box lands on the model input.
struct InputGeometry {
  int32_t cropX;  // the box's left and top, rounded down to even
  int32_t cropY;
  int32_t cropWidth;  // from there to the right and bottom edges, rounded down to even
  int32_t cropHeight;
  int32_t resizeWidth;  // the scaled crop, before the turn
  int32_t resizeHeight;
  int32_t uprightWidth;  // the image after the turn
  int32_t uprightHeight;
  int32_t inputWidth;
  int32_t inputHeight;
  // The upright image's column `first - padX` goes to input column `first`;
  // input columns [first, last) of rows [0, rows) hold the image.
  int32_t padX;
  int32_t first;
  int32_t last;
  int32_t rows;

  // The upright image lies whole on the input: nothing of it is cut off.
  bool FitsInput() const { return uprightWidth <= inputWidth && uprightHeight <= inputHeight; }
};

// The geometry of `frame` on an input of inputWidth x inputHeight pixels.
// Returns null, or the reason the frame or its box cannot be prepared: a
// frame size that is not positive, an odd width, a frame too large for
// 32-bit sizes, a box that reaches outside the frame, a box with no pixels
// after the even rounding, or one that scales to nothing.
const char* ComputeInputGeometry(const Frame& frame, int32_t inputWidth, int32_t inputHeight,
                                 InputGeometry& geometry);

// The caller's scratch images: crop and resized hold kNV12BufferSize bytes,
// rgb and rotated kRGBBufferSize. Only the dumps read crop, which may be
// null without them.
struct Workspace {
  uint8_t* crop;
  uint8_t* resized;
  uint8_t* rgb;
  uint8_t* rotated;
};

// How PrepareModelInput makes the input; every route gives the same bytes.
enum class InputRoute {
  // The scaled image's row pairs gathered from the frame one at a time and
  // converted onto the input (a quarter turn: the scaled NV12 image turned
  // first), so neither the scaled nor the converted image is ever whole.
  OnePass,
  // Step by step, the converted or turned image written straight onto the
  // input wherever it lies there whole.
  Direct,
  // Step by step through the workspace, every image dumped with dumps on.
  Staged,
};

// The route for `g` and a frame turned by `angle`: Staged with dumps or an
// upright image cut by the input, otherwise Direct when the steps are
// observed one by one (`observeSteps`: step timers or trace sections), for a
// half turn or a scaled row too wide for one pass, otherwise OnePass.
InputRoute ChooseInputRoute(const InputGeometry& g, int32_t angle, bool dumps, bool observeSteps);

// Writes the model input of `frame` into `input` (format.width x
// format.height pixels of 3 bytes; format.width * format.height may not
// exceed kMaxImagePixels) by the route ChooseInputRoute picks. With `dumps`
// every intermediate image is produced in the workspace and written to the
// dump directory; `observeSteps` asks for each step to be taken, and so timed
// and traced, on its own. Returns 0, or -1 after a message for a refused
// frame or box or a failed step.
int32_t PrepareModelInput(const Frame& frame, const InputFormat& format, const Workspace& workspace,
                          uint8_t* input, bool dumps, bool observeSteps);

}  // namespace imgproc
