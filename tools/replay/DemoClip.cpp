/*
 * Builds a synthetic clip and what a replay of it needs: a device file tree with a small linear
 * model, matching text features, metadata, the expected best moments and optional video files. The
 * DemoClip constructor settles pose, position, camera turn and detector boxes per frame, and
 * rendering draws from those over cached background views. DemoTextFeatures runs the model on
 * images from the same drawing code, so features and rendered frames agree. WriteDemoFiles ties it
 * together: sysroots first, then metadata and expectations, then one rendered frame at a time to
 * the requested writers.
 */
#include "DemoClip.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>

#include "FrameMeta.h"
#include "FrameSource.h"
#include "OutputJson.h"
#include "Qxe1Tool.h"
#include "QxnnWriter.h"
#include "VideoWriter.h"
#include "toolcommon/FileIO.h"

namespace replay {

// EncryptInPlace and the host.tessel.key property both take this constant, so the encrypted files
// and the key handed on with them stay in step.
const char kDemoKey[] = "5158414120776f726b62656e63682064656d6f206b6579202d206e6f74207365";

namespace {

// --- the clip's layout -----------------------------------------------------

constexpr int kFrames = 132;
// Three times kInputSize, so DemoModelInput shrinks a subject box by exactly 3 and takes
// whole-pixel steps. Another size would make its sample positions fractional.
constexpr int kBoxSize = 192;
constexpr float kBoxTop = 428.0f;  // world rows 428 .. 619: feet on the path
constexpr float kHorizon = 380.0f;
constexpr float kWalkStep = 8.0f;  // world pixels per walking frame
constexpr float kStartX = 40.0f;
constexpr int kActionHalf = 12;  // an action spans its peak +- 12 frames
// Multiples of 3, the window stride of DemoDetection. The spans 12..36, 54..78 and 96..120 must
// not overlap, as a frame belongs to one action at most.
const int kPeaks[] = {24, 66, 108};
constexpr float kRaisedArms = 175.0f;
constexpr float kRestingArms = 12.0f;
// Frames 45..48 turn the phone to portrait, 86..89 back.
constexpr int kTurnStart = 45;
constexpr int kPortraitStart = 49;
constexpr int kPortraitEnd = 85;
constexpr int kTurnBackEnd = 89;
// Frames the detector misses.
const int kMissed[] = {40, 41};
// Left, top, right and bottom of a second detector box in world pixels. Nothing is drawn for it;
// it only appears in the metadata of landscape frames, since the portrait view does not reach
// column 1000.
const float kBystander[4] = {1000.0f, 452.0f, 1120.0f, 620.0f};
// The world texture of the turning frames: every world point a turning
// camera sees, at half resolution.
constexpr float kWorldLeft = -360.0f;
// At two world pixels per texel the texture spans columns -360 .. 1380 and rows -380 .. 1140.
// Changing the portrait camera means checking these bounds again, because RenderFrame clamps
// lookups to the edge texels.
constexpr float kWorldTop = -380.0f;
constexpr int32_t kWorldWidth = 870;
constexpr int32_t kWorldHeight = 760;

// The model and its thresholds.
constexpr int kInputSize = 64;
constexpr int kGrid = 8;
constexpr float kCatoThreshold = 0.5f;
constexpr float kBmThreshold = 0.65f;

// The arm angle through an action, by frame from its peak: a crouch, a
// quick raise, the peak, and a slow lowering. The stride frames from three
// before to six after the peak hold the arms high enough to be candidates;
// the library publishes the best of the first three (the peak) and the
// fourth, alone, ends the run when the arms come down.
float ActionArmAngle(int fromPeak) {
  // Pairs of frame offset and angle, in rising order of offset; the search below takes the first
  // key at or after the frame and relies on that order.
  static const float kKeys[][2] = {{-12, 12}, {-9, 40}, {-6, 100}, {-3, 158}, {0, 175},
                                   {3, 158},  {6, 155}, {9, 110},  {12, 12}};
  for (size_t i = 1; i < std::size(kKeys); ++i) {
    if (static_cast<float>(fromPeak) <= kKeys[i][0]) {
      // Linear between the two keys around the frame. One frame before the peak lies between -3
      // and 0: t = 2/3, and the angle is 158 + 2/3 * 17, about 169.3.
      const float t =
          (static_cast<float>(fromPeak) - kKeys[i - 1][0]) / (kKeys[i][0] - kKeys[i - 1][0]);
      return kKeys[i - 1][1] + t * (kKeys[i][1] - kKeys[i - 1][1]);
    }
  }
  return kRestingArms;
}

// Colours stay in floats on the 0..255 scale while they are blended, and are rounded once by Byte
// when a pixel is stored.
struct Rgb {
  float r, g, b;
};

// Gives a at t = 0 and b at t = 1. It does not limit t, so callers with a computed t pass it
// through Clamp01 first.
Rgb Mix(const Rgb& a, const Rgb& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

float Clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// A small deterministic jitter in [-1, 1] for frame t and channel k.
float Jitter(int t, int k) {
  // Unsigned arithmetic wraps by definition, so the same t and k give the same value on any host.
  // The last step maps a remainder of 0..2000 onto the range: 1500 becomes 0.5.
  uint32_t h = static_cast<uint32_t>(t) * 2654435761u ^ static_cast<uint32_t>(k) * 40503u;
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  return static_cast<float>(h % 2001) / 1000.0f - 1.0f;
}

// --- the scene ---------------------------------------------------------------

float Length(float dx, float dy) { return std::sqrt(dx * dx + dy * dy); }

// Projects the point onto the line and clamps the foot to the segment's ends. For the segment (0,
// 0) to (10, 0) and the point (13, 4), t is 1.3, clamped to 1, and the distance is 5. A segment of
// no length counts as its point a.
float SegmentDistance(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax;
  const float dy = by - ay;
  const float length2 = dx * dx + dy * dy;
  const float t = length2 > 0.0f ? Clamp01(((px - ax) * dx + (py - ay) * dy) / length2) : 0.0f;
  return Length(px - (ax + t * dx), py - (ay + t * dy));
}

// Everything but the subject, at world point (x, y).
Rgb Background(float x, float y) {
  // The ground returns before the houses and trees are tried, so these are cut off at the horizon
  // without checks of their own.
  if (y >= kHorizon) {
    const Rgb near = {74, 128, 58};
    const Rgb far = {112, 160, 84};
    Rgb ground = Mix(far, near, Clamp01((y - kHorizon) / 420.0f));
    // The soles of the figure are near box row 186, which is world row 614 and so inside this
    // band.
    if (y >= 598.0f && y < 642.0f) ground = {172, 152, 112};  // the path
    return ground;
  }
  Rgb sky = Mix({72, 120, 198}, {172, 206, 236}, Clamp01((y + 300.0f) / (kHorizon + 300.0f)));
  // The sun and two clouds.
  const float sun = Length(x - 1060.0f, y - 110.0f);
  // The clamped difference fades the sun's rim over one pixel. The clouds below do the same over
  // six, and dividing dx by 2.4 stretches them sideways to ellipses 72 by 30 pixels in half-axes.
  if (sun < 46.0f) sky = Mix(sky, {255, 236, 150}, Clamp01(46.0f - sun));
  const float clouds[2][2] = {{300.0f, 90.0f}, {760.0f, 150.0f}};
  for (const auto& cloud : clouds) {
    const float d = Length((x - cloud[0]) / 2.4f, y - cloud[1]);
    if (d < 30.0f) sky = Mix(sky, {245, 248, 250}, Clamp01((30.0f - d) / 6.0f));
  }
  // Houses on the horizon: walls and roofs.
  struct House {
    float left, right, top;
    Rgb wall, roof;
  };
  const House houses[] = {{110, 290, 270, {206, 182, 150}, {150, 62, 48}},
                          {700, 850, 300, {186, 192, 204}, {90, 92, 110}},
                          {870, 990, 250, {214, 200, 120}, {130, 70, 40}},
                          {-400, -180, 280, {196, 176, 160}, {120, 60, 50}}};
  // The first shape that covers the point returns its colour, so array order decides overlaps, and
  // houses hide both the trees and the sky behind them.
  for (const House& h : houses) {
    if (x >= h.left && x < h.right && y >= h.top) {
      // Windows repeat every 40 pixels from the left wall, between 14 and 28 of each period. The
      // fmod argument cannot be negative here because x >= h.left was tested first.
      const bool window = std::fmod(x - h.left, 40.0f) > 14.0f &&
                          std::fmod(x - h.left, 40.0f) < 28.0f && y > h.top + 20.0f &&
                          y < h.top + 48.0f;
      return window ? Rgb{70, 90, 120} : h.wall;
    }
    const float centre = (h.left + h.right) / 2.0f;
    const float half = (h.right - h.left) / 2.0f + 10.0f;
    // A triangle 50 rows high whose half-width grows linearly downwards and overhangs the walls by
    // 10. For the house 110..290, half is 100, so 25 rows below the ridge the roof reaches 50
    // pixels to either side of column 200.
    if (y < h.top && y >= h.top - 50.0f &&
        std::fabs(x - centre) < half * (y - (h.top - 50.0f)) / 50.0f) {
      return h.roof;
    }
  }
  // Trees.
  for (const float treeX : {430.0f, 560.0f, 1180.0f, -60.0f}) {
    // The trunk is tested before the crown and so shows in front where they meet: it starts at row
    // 320, while the crown, centred on row 292 with a half-height of 35, ends at 327.
    if (std::fabs(x - treeX) < 7.0f && y > kHorizon - 60.0f) return {96, 70, 44};
    const float d = Length(x - treeX, (y - (kHorizon - 88.0f)) * 1.2f);
    if (d < 42.0f) return Mix({46, 104, 52}, {30, 80, 40}, Clamp01(d / 42.0f));
  }
  return sky;
}

// The subject's parts in its box (0..192, feet at the bottom): capsules
// (segments with a radius) and the head, placed once per frame.
struct Figure {
  struct Capsule {
    float ax, ay, bx, by, radius;
    Rgb colour;
    // Whether (u, v) may be within reach of the capsule.
    bool Near(float u, float v) const {
      // One pixel of reach against the half pixel by which Subject softens edges, so this cheap
      // box test does not clip the blended rim.
      const float reach = radius + 1.0f;
      return u >= std::min(ax, bx) - reach && u <= std::max(ax, bx) + reach &&
             v >= std::min(ay, by) - reach && v <= std::max(ay, by) + reach;
    }
  };
  // PlaceFigure fills seven: four leg segments, the torso and two arms. Nothing checks count
  // against the array, so further parts need the bound raised once nine are used.
  Capsule parts[9];
  int count = 0;
  float headX, headY, headRadius;
  Rgb skin;
};

// Turns a pose into shapes in box coordinates, with the feet's height fixed and the rest following
// from the hip. The order in which parts are added is the order in which Subject paints them, so
// sleeves lie over the shirt and the shirt over the legs.
Figure PlaceFigure(const Pose& pose) {
  constexpr float kPi = 3.14159265f;
  // The shirt's red-minus-green matches the grass, so the model sees the
  // sleeves, the trousers and the head.
  const Rgb legs = {140, 100, 70};
  const Rgb shirt = {40, 92, 160};
  const Rgb sleeve = {226, 40, 40};
  const float cx = kBoxSize / 2.0f;
  // A full crouch lowers the hip from row 120 to 142. Neck, shoulders and head hang on it and sink
  // too, while the knees move outwards by up to 14.
  const float hipY = 120.0f + 22.0f * pose.crouch;
  const float neckY = hipY - 58.0f;
  const float footY = 186.0f;
  const float spread = 6.0f + 24.0f * pose.legSpread;
  const float knee = 14.0f * pose.crouch;
  const float arm = pose.armAngle * kPi / 180.0f;
  const float shoulderY = neckY + 6.0f;
  // Angle 0 hangs the arm straight down and 180 points it up. At 175 degrees the hand is about 4.4
  // pixels outside the shoulder and 49.8 above it, since v grows downwards.
  const float handX = 50.0f * std::sin(arm);
  const float handY = shoulderY + 50.0f * std::cos(arm);
  const float kneeY = (hipY + footY) / 2.0f;
  Figure f;
  for (const float side : {-1.0f, 1.0f}) {
    const float kneeX = cx + side * (spread / 2.0f + knee);
    f.parts[f.count++] = {cx + side * 7.0f, hipY, kneeX, kneeY, 7.0f, legs};
    f.parts[f.count++] = {kneeX, kneeY, cx + side * spread, footY, 7.0f, legs};
  }
  f.parts[f.count++] = {cx, hipY - 4.0f, cx, neckY + 8.0f, 15.0f, shirt};
  for (const float side : {-1.0f, 1.0f}) {
    const float sx = cx + side * 13.0f;
    f.parts[f.count++] = {sx, shoulderY, sx + side * handX, handY, 6.0f, sleeve};
  }
  f.headX = cx;
  f.headY = neckY - 16.0f;
  f.headRadius = 15.0f;
  f.skin = {236, 196, 162};
  return f;
}

// The subject at (u, v) in its box, blended over `under`.
Rgb Subject(float u, float v, const Figure& figure, const Rgb& under) {
  // Starting from the background and mixing part after part lets a later part cover an earlier
  // one; the head comes last.
  Rgb c = under;
  for (int i = 0; i < figure.count; ++i) {
    const Figure::Capsule& part = figure.parts[i];
    if (!part.Near(u, v)) continue;
    const float distance = SegmentDistance(u, v, part.ax, part.ay, part.bx, part.by);
    // Coverage falls from 1 to 0 between half a pixel inside the radius and half a pixel outside
    // it; a point right on the radius gets an even mix.
    if (distance < part.radius + 0.5f)
      c = Mix(c, part.colour, Clamp01(part.radius + 0.5f - distance));
  }
  const float dx = u - figure.headX;
  const float dy = v - figure.headY;
  const float head = std::sqrt(dx * dx + dy * dy);
  if (head < figure.headRadius + 0.5f)
    c = Mix(c, figure.skin, Clamp01(figure.headRadius + 0.5f - head));
  return c;
}

// Clamping comes before the conversion because a rounded 256 would wrap to 0 in a uint8_t.
uint8_t Byte(float v) {
  return static_cast<uint8_t>(std::lround(std::min(255.0f, std::max(0.0f, v))));
}

// BT.601, limited range, of the pixels [x0, x1) x [y0, y1) (even bounds)
// into an NV12 frame of the same size.
void RgbToNv12(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, int32_t x0,
               int32_t y0, int32_t x1, int32_t y1, std::vector<uint8_t>* nv12) {
  // A buffer that already has this size keeps its bytes, which RenderFrame relies on: it copies a
  // finished view in and converts just the patch around the subject.
  nv12->resize(Nv12FrameBytes(width, height));
  uint8_t* luma = nv12->data();
  uint8_t* chroma = luma + static_cast<size_t>(width) * height;
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      // Eight fractional bits with 128 added for rounding. Black gives 16, and white gives (220 *
      // 255 + 128) >> 8 = 219, plus 16 = 235.
      luma[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>(((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8) + 16);
    }
  }
  // Steps of two need even bounds: an odd start would average pixels from neighbouring blocks and
  // write to the wrong byte of a U, V pair.
  for (int32_t y = y0; y < y1; y += 2) {
    for (int32_t x = x0; x < x1; x += 2) {
      int r = 0;
      int g = 0;
      int b = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const uint8_t* p = &rgb[(static_cast<size_t>(y + dy) * width + x + dx) * 3];
          r += p[0];
          g += p[1];
          b += p[2];
        }
      }
      // Adding 2 before the division by 4 rounds to nearest, so a sum of 7 gives 2 and not 1.
      r = (r + 2) / 4;
      g = (g + 2) / 4;
      b = (b + 2) / 4;
      // A chroma row is as wide in bytes as a luma row but serves two of them. As x is even, it is
      // also the byte offset of the block's U, with V next to it.
      uint8_t* uv = chroma + static_cast<size_t>(y / 2) * width + x;
      uv[0] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      uv[1] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
  }
}

// Converts a complete frame; the rectangle covers it, so width and height have to be even.
void RgbToNv12(const std::vector<uint8_t>& rgb, int32_t width, int32_t height,
               std::vector<uint8_t>* nv12) {
  RgbToNv12(rgb, width, height, 0, 0, width, height, nv12);
}

// Limits a fixed-point value to 14 bits, so that the shift by 6 in DemoModelInput ends in 0..255:
// 16383 >> 6 is 255.
int Clamp14(int v) { return std::min(16383, std::max(0, v)); }

// --- the model -------------------------------------------------------------

qxnn::EngineConfig DemoEngineConfig() {
  qxnn::EngineConfig config = qxnn::GreyRecipeConfig(kInputSize, kInputSize);
  config.catoThreshold = kCatoThreshold;
  config.bmThreshold = kBmThreshold;
  return config;
}

// Output c (one per cell) = (red - green) of cell c less the mean of that
// difference over all cells; outputs 64..511 are 0.
qxnn::Model DemoModel() {
  qxnn::Model model;
  model.inWidth = kInputSize;
  model.inHeight = kInputSize;
  model.gridW = kGrid;
  model.gridH = kGrid;
  model.outCount = qxnn::kFeatureDim;
  model.inScale = 1.0f / 255.0f;
  model.inZeroPoint = 0;
  constexpr int kCells = kGrid * kGrid;
  model.weightScale = 1.0f / kCells;
  const size_t features = model.CellFeatureCount();
  // Filling with zeros first is what leaves the blue inputs and the outputs past the grid's 64
  // cells without effect.
  model.weights.assign(features * model.outCount, 0);
  for (int out = 0; out < kCells; ++out) {
    int8_t* row = &model.weights[static_cast<size_t>(out) * features];
    for (int cell = 0; cell < kCells; ++cell) {
      // With the scale of 1/64, a cell's own weight of 63 and -1 for the others work out as d -
      // mean(d): 63/64 of its own difference less 1/64 of each other one. Both values fit an
      // int8_t.
      const int8_t weight = static_cast<int8_t>(cell == out ? kCells - 1 : -1);
      row[cell * 3 + 0] = weight;                        // red
      row[cell * 3 + 1] = static_cast<int8_t>(-weight);  // green
    }
  }
  model.bias.assign(model.outCount, 0.0f);
  return model;
}

// Scales to unit length in place. A vector of zeros stays zero instead of turning into NaN through
// a division by zero.
void Normalise(std::vector<double>* values) {
  double sum = 0.0;
  for (double v : *values) sum += v * v;
  const double norm = std::sqrt(sum);
  for (double& v : *values) v = norm > 0.0 ? v / norm : 0.0;
}

// The detailed error is dropped; callers get false and put the path or directory into a message of
// their own.
bool WriteText(const std::string& path, const std::string& text) {
  std::string error;
  return toolcommon::WriteFileAtomic(path, text, &error);
}

// The decryption stand-in is a small shared library; this is far above it.
constexpr size_t kMaxLibraryFileBytes = size_t{256} * 1024 * 1024;

bool CopyFile(const std::string& from, const std::string& to) {
  std::string bytes;
  std::string error;
  return toolcommon::ReadFileBounded(from, kMaxLibraryFileBytes, &bytes, &error) &&
         toolcommon::WriteFileAtomic(to, bytes, &error);
}

// An expectations file lists a few best moments.
constexpr size_t kMaxExpectFileBytes = size_t{16} * 1024 * 1024;

DetectionSettings DemoDetection() {
  DetectionSettings detection;
  // Actions peak on multiples of this stride, and the arm angles in ActionArmAngle are chosen for
  // frames three apart. Changing it alone would move the peaks off the sampled frames.
  detection.windowStride = 3;
  detection.windowSize = 1;
  detection.marginRatio = 0.0f;
  const float weights[10] = {1.0f, 1.0f, 1.0f, 0.98f, 0.96f, 0.94f, 0.92f, 0.9f, 0.88f, 0.86f};
  std::memcpy(detection.gaussWeightMap, weights, sizeof(weights));
  detection.gaussConfThresh = 0.6f;
  return detection;
}

}  // namespace

// How the camera maps frame pixels onto the world: the frame's centre sees
// world point (cx, cy), turned by `turn` degrees.
struct DemoClip::Camera {
  // World and Frame undo each other: the second subtracts the centre and applies the transposed
  // rotation, which is the inverse only as long as cosTurn and sinTurn belong to the same angle.
  float cx;
  float cy;
  float cosTurn;
  float sinTurn;
  // The world point that frame pixel (x, y) shows.
  void World(float x, float y, float* wx, float* wy) const {
    const float dx = x - kClipWidth / 2.0f;
    const float dy = y - kClipHeight / 2.0f;
    *wx = cx + cosTurn * dx - sinTurn * dy;
    *wy = cy + sinTurn * dx + cosTurn * dy;
  }
  // The frame pixel that shows world point (wx, wy).
  void Frame(float wx, float wy, float* x, float* y) const {
    const float dx = wx - cx;
    const float dy = wy - cy;
    *x = kClipWidth / 2.0f + cosTurn * dx + sinTurn * dy;
    *y = kClipHeight / 2.0f - sinTurn * dx + cosTurn * dy;
  }
};

DemoClip::Camera DemoClip::CameraFor(float turn) const {
  // Landscape: the frame is world 0..1280 x 0..720. Portrait (a quarter
  // turn): the frame shows world columns mPortraitOriginX .. +720 and rows
  // -240 .. 1040, turned counter-clockwise.
  const float t = turn / 90.0f;
  Camera camera;
  // The centre slides in proportion to the turn. With a portrait origin of 40 a full turn gives cx
  // = 399, so frame row 719 shows world column 40 and row 0 shows column 759.
  camera.cx = 640.0f + t * (mPortraitOriginX + 359.0f - 640.0f);
  camera.cy = 360.0f + t * (400.0f - 360.0f);
  // The held views use exact values, since the cosine of a float quarter turn is not quite 0 and
  // would push mapped pixels off whole world coordinates.
  if (turn == 0.0f) {
    camera.cosTurn = 1.0f;
    camera.sinTurn = 0.0f;
  } else if (turn == 90.0f) {
    camera.cosTurn = 0.0f;
    camera.sinTurn = 1.0f;
  } else {
    camera.cosTurn = std::cos(turn * 3.14159265f / 180.0f);
    camera.sinTurn = std::sin(turn * 3.14159265f / 180.0f);
  }
  return camera;
}

// Works in two passes. The first fixes pose, position and turn per frame and, on reaching the
// portrait start, the portrait origin; the second derives sensor and detector data, for which
// CameraFor needs that origin.
DemoClip::DemoClip() {
  float x = kStartX;
  for (int t = 0; t < kFrames; ++t) {
    Frame frame;
    frame.meta.timeStamp = static_cast<uint64_t>(t);
    // The pose: an action around each peak, walking otherwise.
    int peak = -1;
    for (const int p : kPeaks) {
      if (t >= p - kActionHalf && t <= p + kActionHalf) peak = p;
    }
    if (peak >= 0) {
      frame.pose.armAngle = ActionArmAngle(t - peak);
      // The crouch is a bell curve centred nine frames before the peak: 1 at that frame, about
      // 0.22 three frames to either side, and 0 from the peak on.
      const float c = static_cast<float>(t - (peak - 9));
      frame.pose.crouch = t < peak ? std::exp(-c * c / 6.0f) : 0.0f;
    } else {
      const float phase = static_cast<float>(t) * 0.55f;
      frame.pose.legSpread = 0.9f * std::fabs(std::sin(phase));
      frame.pose.armAngle = kRestingArms + 10.0f * std::sin(phase);
      // The subject advances only while walking and stands still through an action. From 40 in
      // steps of 8 its position stays even, which ModelInputForPose depends on for matching chroma
      // blocks.
      x += kWalkStep;
    }
    frame.subjectX = x;
    if (t >= kTurnStart && t < kPortraitStart) {
      // Frames 45 to 48 get 18, 36, 54 and 72 degrees, and frame 49 holds 90. The way back mirrors
      // this, from 72 at frame 86 to 18 at frame 89.
      frame.turn = 18.0f * static_cast<float>(t - kTurnStart + 1);
    } else if (t >= kPortraitStart && t <= kPortraitEnd) {
      frame.turn = 90.0f;
    } else if (t > kPortraitEnd && t <= kTurnBackEnd) {
      frame.turn = 90.0f - 18.0f * static_cast<float>(t - kPortraitEnd);
    }
    // The subject is at 240 by frame 49, so the origin becomes 40. Rounding down to an even number
    // keeps the portrait boxes on even pixels.
    if (t == kPortraitStart) mPortraitOriginX = std::floor((x - 200.0f) / 2.0f) * 2.0f;
    mFrames.push_back(frame);
  }
  for (const int p : kPeaks) mBestMoments.push_back(p);

  // The detector and the gravity sensor.
  for (Frame& frame : mFrames) {
    const int t = static_cast<int>(frame.meta.timeStamp);
    const float turn = frame.turn * 3.14159265f / 180.0f;
    frame.meta.gravity[0] = 9.78f * std::cos(turn) + 0.12f * Jitter(t, 0);
    frame.meta.gravity[1] = 9.78f * std::sin(turn) + 0.12f * Jitter(t, 1);
    frame.meta.gravity[2] = 0.55f + 0.1f * Jitter(t, 2);
    const bool held = frame.turn == 0.0f || frame.turn == 90.0f;
    const bool missed = std::find(std::begin(kMissed), std::end(kMissed), t) != std::end(kMissed);
    // Gravity is already set at this point, so turning and missed frames still carry it and merely
    // have no boxes.
    if (!held || missed) continue;
    const Camera camera = CameraFor(frame.turn);
    auto boxOf = [&](float left, float top, float right, float bottom, int32_t type) {
      // Exclusive right and bottom edges: map the corner pixels.
      float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
      camera.Frame(left, top, &x0, &y0);
      camera.Frame(right - 1.0f, bottom - 1.0f, &x1, &y1);
      Box box;
      // A quarter turn swaps which corner comes first, hence the minimum and maximum. In portrait
      // with the subject at 240, columns 240 and 431 map to rows 519 and 328, which gives top 328
      // and bottom 520 once the exclusive edge is added.
      box.left = static_cast<int32_t>(std::lround(std::min(x0, x1)));
      box.top = static_cast<int32_t>(std::lround(std::min(y0, y1)));
      box.right = static_cast<int32_t>(std::lround(std::max(x0, x1))) + 1;
      box.bottom = static_cast<int32_t>(std::lround(std::max(y0, y1))) + 1;
      box.type = type;
      return box;
    };
    frame.meta.boxes.push_back(
        boxOf(frame.subjectX, kBoxTop, frame.subjectX + kBoxSize, kBoxTop + kBoxSize, 2));
    if (frame.turn == 0.0f) {
      frame.meta.boxes.push_back(
          boxOf(kBystander[0], kBystander[1], kBystander[2], kBystander[3], 1));
    }
  }
}

// Fills the cached backgrounds on the first call and returns at once afterwards. It needs the
// portrait origin, so it has to run on a fully constructed clip.
void DemoClip::PrepareScene() const {
  if (mScenePrepared) return;
  mScenePrepared = true;
  // The world at half resolution, for the frames in which the camera turns
  // (the detector sees nothing in them, and a turning camera blurs anyway).
  mWorld.resize(static_cast<size_t>(kWorldWidth) * kWorldHeight * 3);
  for (int32_t y = 0; y < kWorldHeight; ++y) {
    for (int32_t x = 0; x < kWorldWidth; ++x) {
      // Samples the middle of the two-by-two world pixels a texel stands for: texel 0 covers
      // columns -360 and -359 and is taken at -359.
      const Rgb c = Background(kWorldLeft + 2.0f * x + 1.0f, kWorldTop + 2.0f * y + 1.0f);
      uint8_t* p = &mWorld[(static_cast<size_t>(y) * kWorldWidth + x) * 3];
      p[0] = Byte(c.r);
      p[1] = Byte(c.g);
      p[2] = Byte(c.b);
    }
  }
  // The two held views without the subject.
  for (const float turn : {0.0f, 90.0f}) {
    std::vector<uint8_t>& image = turn == 0.0f ? mLandscape : mPortrait;
    image.resize(static_cast<size_t>(kClipWidth) * kClipHeight * 3);
    const Camera camera = CameraFor(turn);
    for (int32_t y = 0; y < kClipHeight; ++y) {
      for (int32_t x = 0; x < kClipWidth; ++x) {
        float wx = 0.0f, wy = 0.0f;
        camera.World(static_cast<float>(x), static_cast<float>(y), &wx, &wy);
        const Rgb c = Background(wx + 0.5f, wy + 0.5f);
        uint8_t* p = &image[(static_cast<size_t>(y) * kClipWidth + x) * 3];
        p[0] = Byte(c.r);
        p[1] = Byte(c.g);
        p[2] = Byte(c.b);
      }
    }
    // The converted view is kept next to the RGB one, so a held frame costs only the conversion of
    // the subject's surroundings.
    RgbToNv12(image, kClipWidth, kClipHeight, turn == 0.0f ? &mLandscapeNv12 : &mPortraitNv12);
  }
}

// Draws one frame in two ways. A held camera starts from a cached view and redraws a small
// rectangle; a turning one looks up every pixel in the world texture. The subject is blended over
// either by the same code.
void DemoClip::RenderFrame(const Frame& frame, std::vector<uint8_t>* nv12) const {
  PrepareScene();
  const Camera camera = CameraFor(frame.turn);
  const Figure figure = PlaceFigure(frame.pose);
  const bool held = frame.turn == 0.0f || frame.turn == 90.0f;
  std::vector<uint8_t> rgb;
  if (held) {
    rgb = frame.turn == 0.0f ? mLandscape : mPortrait;
  } else {
    rgb.resize(static_cast<size_t>(kClipWidth) * kClipHeight * 3);
  }
  // The frame pixels that may show the subject: its box's corners mapped,
  // or the whole frame while the camera turns.
  int32_t x0 = 0, y0 = 0, x1 = kClipWidth, y1 = kClipHeight;
  if (held) {
    float ax = 0.0f, ay = 0.0f, bx = 0.0f, by = 0.0f;
    camera.Frame(frame.subjectX, kBoxTop, &ax, &ay);
    camera.Frame(frame.subjectX + kBoxSize, kBoxTop + kBoxSize, &bx, &by);
    // Even bounds, for the chroma of 2 x 2 blocks.
    x0 = std::max(0, (static_cast<int32_t>(std::floor(std::min(ax, bx))) - 2) / 2 * 2);
    // Widens the range by a pixel or more and rounds to even. For mapped rows 327 to 519 this
    // gives 324 and, below, 522; the limits keep the rectangle inside the frame.
    y0 = std::max(0, (static_cast<int32_t>(std::floor(std::min(ay, by))) - 2) / 2 * 2);
    x1 = std::min(kClipWidth, (static_cast<int32_t>(std::ceil(std::max(ax, bx))) + 3) / 2 * 2);
    y1 = std::min(kClipHeight, (static_cast<int32_t>(std::ceil(std::max(ay, by))) + 3) / 2 * 2);
  }
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      float wx = 0.0f, wy = 0.0f;
      camera.World(static_cast<float>(x), static_cast<float>(y), &wx, &wy);
      uint8_t* p = &rgb[(static_cast<size_t>(y) * kClipWidth + x) * 3];
      if (!held) {
        // Inverts the texture's layout: world column -357 is 3 from the left edge and falls in
        // texel 1. Flooring matters for negative values, which a plain cast would round towards
        // zero.
        const int32_t tx = static_cast<int32_t>(std::floor((wx - kWorldLeft) / 2.0f));
        const int32_t ty = static_cast<int32_t>(std::floor((wy - kWorldTop) / 2.0f));
        const uint8_t* texel =
            &mWorld[(static_cast<size_t>(std::min(kWorldHeight - 1, std::max(0, ty))) *
                         kWorldWidth +
                     static_cast<size_t>(std::min(kWorldWidth - 1, std::max(0, tx)))) *
                    3];
        std::memcpy(p, texel, 3);
      }
      // Rounding removes the residue of the camera mapping, and the added half moves to the
      // pixel's centre. ModelInputForPose samples at the same u + 0.5 and v + 0.5, so both draw
      // the same figure.
      const float u = std::round(wx) - frame.subjectX + 0.5f;
      const float v = std::round(wy) - kBoxTop + 0.5f;
      if (u < 0.0f || u >= kBoxSize || v < 0.0f || v >= kBoxSize) continue;
      const Rgb under = {static_cast<float>(p[0]), static_cast<float>(p[1]),
                         static_cast<float>(p[2])};
      const Rgb c = Subject(u, v, figure, under);
      p[0] = Byte(c.r);
      p[1] = Byte(c.g);
      p[2] = Byte(c.b);
    }
  }
  if (held) {
    *nv12 = frame.turn == 0.0f ? mLandscapeNv12 : mPortraitNv12;
    // Overwrites just the rectangle in the copied view. Pixels outside it were not redrawn, so
    // their converted bytes are still right.
    RgbToNv12(rgb, kClipWidth, kClipHeight, x0, y0, x1, y1, nv12);
  } else {
    RgbToNv12(rgb, kClipWidth, kClipHeight, nv12);
  }
}

// The index is used as it comes, so i must be below FrameCount().
void DemoClip::Render(size_t i, std::vector<uint8_t>* nv12) const { RenderFrame(mFrames[i], nv12); }

int32_t DemoClip::Stride() const { return DemoDetection().windowStride; }

// Gives the model's input for frame i's place in the scene with another pose put in, without
// rendering the whole frame. The camera is not considered: the crop is always drawn upright, as in
// landscape.
std::vector<uint8_t> DemoClip::ModelInputForPose(size_t i, const Pose& pose) const {
  // The subject's box alone, rendered and converted exactly as in the whole
  // frame (its corner is even, so the chroma blocks are the same).
  const Frame& frame = mFrames[i];
  const Figure figure = PlaceFigure(pose);
  std::vector<uint8_t> rgb(static_cast<size_t>(kBoxSize) * kBoxSize * 3);
  for (int32_t v = 0; v < kBoxSize; ++v) {
    for (int32_t u = 0; u < kBoxSize; ++u) {
      const float wx = frame.subjectX + static_cast<float>(u);
      const float wy = kBoxTop + static_cast<float>(v);
      const Rgb background = Background(wx + 0.5f, wy + 0.5f);
      // The background is rounded to bytes before blending because RenderFrame also blends over
      // stored bytes; keeping the fractions here could shift a result by one.
      const Rgb under = {static_cast<float>(Byte(background.r)),
                         static_cast<float>(Byte(background.g)),
                         static_cast<float>(Byte(background.b))};
      const Rgb c =
          Subject(static_cast<float>(u) + 0.5f, static_cast<float>(v) + 0.5f, figure, under);
      uint8_t* p = &rgb[(static_cast<size_t>(v) * kBoxSize + u) * 3];
      p[0] = Byte(c.r);
      p[1] = Byte(c.g);
      p[2] = Byte(c.b);
    }
  }
  std::vector<uint8_t> nv12;
  RgbToNv12(rgb, kBoxSize, kBoxSize, &nv12);
  return DemoModelInput(nv12, kBoxSize, kBoxSize, Box{0, 0, kBoxSize, kBoxSize, 2});
}

std::vector<uint8_t> DemoModelInput(const std::vector<uint8_t>& nv12, int32_t width, int32_t height,
                                    const Box& box) {
  // The engine's geometry for a box that scales exactly onto the input.
  const int32_t cropX = box.left / 2 * 2;
  // Rounding the corner down to even keeps luma and chroma aligned. The box 136..328 by 428..620
  // gives a crop of 192 by 192 and scales of 3 for both planes.
  const int32_t cropY = box.top / 2 * 2;
  const int32_t cropW = (box.right - cropX) / 2 * 2;
  const int32_t cropH = (box.bottom - cropY) / 2 * 2;
  const float sx = static_cast<float>(cropW) / static_cast<float>(kInputSize);
  const float sy = static_cast<float>(cropH) / static_cast<float>(kInputSize);
  const float cx = static_cast<float>(cropW / 2) / static_cast<float>(kInputSize / 2);
  const float cy = static_cast<float>(cropH / 2) / static_cast<float>(kInputSize / 2);
  std::vector<uint8_t> input(static_cast<size_t>(kInputSize) * kInputSize * 3);
  const uint8_t* luma = nv12.data();
  const uint8_t* chroma = luma + static_cast<size_t>(width) * height;
  for (int32_t r = 0; r < kInputSize; ++r) {
    // Nearest sample without interpolation. Output row 63 reads crop row 189; the chroma index
    // uses r / 2, so two neighbouring rows and columns share one U, V pair.
    const int32_t iy = static_cast<int32_t>(sy * static_cast<float>(r));
    const int32_t qy = static_cast<int32_t>(cy * static_cast<float>(r / 2));
    for (int32_t c = 0; c < kInputSize; ++c) {
      const int32_t ix = static_cast<int32_t>(sx * static_cast<float>(c));
      const int32_t qx = static_cast<int32_t>(cx * static_cast<float>(c / 2));
      const int y = luma[static_cast<size_t>(cropY + iy) * width + cropX + ix];
      const uint8_t* uv = chroma + static_cast<size_t>(cropY / 2 + qy) * width + cropX + 2 * qx;
      const int u = uv[0];
      const int v = uv[1];
      uint8_t* out = &input[(static_cast<size_t>(r) * kInputSize + c) * 3];
      // Fixed point with six fractional bits. For y = 235 and u = v = 128 the red sum is 16447,
      // which Clamp14 cuts to 16383 and the shift turns into 255; y = 16 gives 22 and so 0.
      out[0] = static_cast<uint8_t>(Clamp14(75 * y + 102 * v - 14234) >> 6);
      out[1] = static_cast<uint8_t>(Clamp14(75 * y - 25 * u - 52 * v + 8703) >> 6);
      out[2] = static_cast<uint8_t>(Clamp14(75 * y + 129 * u - 17691) >> 6);
    }
  }
  return input;
}

namespace {

// Text feature k: the model's unit-length output for the subject in pose k,
// standing where the first action's peak is, computed from the model input
// the library builds for that frame.
std::vector<float> DemoTextFeatures(const DemoClip& clip, const qxnn::Model& model) {
  const Pose poses[5] = {
      {kRaisedArms, 0.0f, 0.0f},   // 0: arms raised, the best moment
      {kRestingArms, 0.0f, 0.0f},  // 1: standing
      {90.0f, 0.0f, 0.0f},         // 2: arms out
      {30.0f, 0.0f, 1.0f},         // 3: crouching
      {kRestingArms, 0.9f, 0.0f},  // 4: walking
  };
  // The five poses are drawn at the same frame's position, so the background behind them is
  // identical and the features differ through the figure alone.
  const size_t peak = static_cast<size_t>(clip.BestMoments()[0]);
  std::vector<float> features(qxnn::kTextFeatureCount, 0.0f);
  for (int k = 0; k < 5; ++k) {
    std::vector<double> out = qxnn::Evaluate(model, clip.ModelInputForPose(peak, poses[k]).data());
    Normalise(&out);
    for (int i = 0; i < qxnn::kFeatureDim; ++i) {
      features[static_cast<size_t>(k) * qxnn::kFeatureDim + i] = static_cast<float>(out[i]);
    }
  }
  // Category 5 looks at something else altogether.
  std::vector<double> other(qxnn::kFeatureDim, 0.0);
  // Only the grid's 64 outputs get values, as the model leaves the rest at 0. The jitter makes
  // this direction repeatable from run to run.
  for (int i = 0; i < kGrid * kGrid; ++i) other[static_cast<size_t>(i)] = Jitter(i, 5);
  Normalise(&other);
  for (int i = 0; i < qxnn::kFeatureDim; ++i) {
    features[5 * qxnn::kFeatureDim + static_cast<size_t>(i)] = static_cast<float>(other[i]);
  }
  return features;
}

bool WriteSysroot(const std::string& root, const qxnn::Model& model,
                  const std::vector<float>& features, std::string* error) {
  // Writes the engine's files and then the detection configuration below one root. It runs once
  // per tree, with the same model and features, so the plain and the encrypted sysroot start out
  // alike.
  if (!qxnn::WriteEngineSysroot(root, DemoEngineConfig(), model, features)) {
    *error = "cannot write the engine configuration below " + root;
    return false;
  }
  if (!WriteText(qxnn::PathBelowRoot(root, kDetectionConfigPath),
                 DetectionConfigXml(DemoDetection()))) {
    *error = "cannot write the detection configuration below " + root;
    return false;
  }
  // The device's dump directory, where the dumps and the captures go unless
  // their properties name another.
  (void)qxnn::PathBelowRoot(root, kDeviceDumpDirectory);
  return true;
}

// Source and target are the same path, so the plain file is replaced and must have been written
// before.
bool EncryptInPlace(const std::string& path, std::string* error) {
  std::string why;
  if (!qxe1tool::EncryptFile(kDemoKey, "QxActionAssessment", path, path, &why)) {
    *error = "cannot encrypt " + path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace

// Only puts names together and creates nothing. A path stays empty when its option is off, which
// tells a caller that the file is not part of the set.
DemoFiles DemoFilesBelow(const std::string& dir, const DemoWriteOptions& options) {
  DemoFiles files;
  files.sysroot = dir + "/sysroot";
  if (!options.tesselLibrary.empty()) {
    files.encryptedSysroot = dir + "/sysroot-encrypted";
    files.keyProperty = std::string("host.tessel.key=") + kDemoKey;
  }
  if (options.video) files.video = dir + "/demo.mkv";
  if (options.h264) files.h264Video = dir + "/demo-h264.mkv";
  if (options.y4m) files.y4m = dir + "/demo.y4m";
  files.meta = dir + "/demo.meta.jsonl";
  files.expected = dir + "/demo.expected.json";
  return files;
}

bool WriteDemoFiles(const std::string& dir, const DemoWriteOptions& options, DemoFiles* files,
                    std::string* error) {
  // The result is not looked at, so an existing directory is no obstacle; one that cannot be made
  // shows up when files below it are written.
  mkdir(dir.c_str(), 0755);
  const DemoClip clip;
  const qxnn::Model model = DemoModel();
  const std::vector<float> features = DemoTextFeatures(clip, model);
  *files = DemoFilesBelow(dir, options);
  if (!WriteSysroot(files->sysroot, model, features, error)) return false;
  if (!options.tesselLibrary.empty()) {
    // The second tree is written in plain form first, then its two configuration files are
    // encrypted where they lie. The || chain stops at the first failure and keeps that step's
    // message.
    if (!WriteSysroot(files->encryptedSysroot, model, features, error) ||
        !EncryptInPlace(qxnn::PathBelowRoot(files->encryptedSysroot, kDetectionConfigPath),
                        error) ||
        !EncryptInPlace(qxnn::PathBelowRoot(files->encryptedSysroot, qxnn::kEngineConfigPath),
                        error)) {
      return false;
    }
    const std::string library =
        qxnn::PathBelowRoot(files->encryptedSysroot, "/vendor/lib64/libTessel.so");
    if (!CopyFile(options.tesselLibrary, library)) {
      *error = "cannot copy " + options.tesselLibrary + " to " + library;
      return false;
    }
  }

  std::string meta;
  for (size_t i = 0; i < clip.FrameCount(); ++i) meta += FormatMetaLine(clip.Meta(i)) + "\n";
  OutputJson expected = OutputJson::object();
  expected["bestMoments"] = clip.BestMoments();
  expected["stride"] = clip.Stride();
  expected["frames"] = clip.FrameCount();
  if (!WriteText(files->meta, meta) || !WriteText(files->expected, expected.dump(2) + "\n")) {
    *error = "cannot write the demo's metadata below " + dir;
    return false;
  }

  VideoWriter ffv1;
  VideoWriter h264;
  toolcommon::OutputFile y4m;
  if (options.video) {
    if (!ffv1.Open(files->video, VideoCodec::kFfv1, kClipWidth, kClipHeight, error)) return false;
  }
  if (options.h264) {
    if (!h264.Open(files->h264Video, VideoCodec::kH264, kClipWidth, kClipHeight, error)) {
      return false;
    }
  }
  if (options.y4m) {
    if (!y4m.Open(files->y4m, error)) return false;
    y4m.Write("YUV4MPEG2 W" + std::to_string(kClipWidth) + " H" + std::to_string(kClipHeight) +
              " F30:1 Ip A1:1 C420jpeg\n");
  }
  std::vector<uint8_t> nv12;
  std::vector<uint8_t> planes;
  // Without a clip to write the loop is skipped, and with it the drawing of the backgrounds, which
  // happens on the first Render.
  const bool anyClip = options.video || options.h264 || options.y4m;
  for (size_t i = 0; anyClip && i < clip.FrameCount(); ++i) {
    clip.Render(i, &nv12);
    if (options.video && !ffv1.Write(nv12, error)) return false;
    if (options.h264 && !h264.Write(nv12, error)) return false;
    if (options.y4m) {
      const size_t luma = static_cast<size_t>(kClipWidth) * kClipHeight;
      // The format wants separate planes, so the interleaved chroma is split: at 1280 by 720,
      // 921600 luma bytes are followed by 230400 of U, read from the even chroma bytes, and as
      // many of V from the odd ones.
      planes.assign(nv12.begin(), nv12.begin() + static_cast<long>(luma));
      for (int plane = 0; plane < 2; ++plane) {
        for (size_t k = 0; k < luma / 4; ++k) planes.push_back(nv12[luma + 2 * k + plane]);
      }
      y4m.Write("FRAME\n");
      y4m.Write(planes.data(), planes.size());
    }
  }
  // The outputs are completed only after the last frame has gone in; an earlier error returns
  // before any of these calls.
  if (options.video && !ffv1.Finish(error)) return false;
  if (options.h264 && !h264.Finish(error)) return false;
  if (options.y4m && !y4m.Commit(error)) return false;
  return true;
}

bool ReadExpectedBestMoments(const std::string& path, std::vector<int64_t>* bestMoments,
                             std::string* error) {
  std::string text;
  if (!toolcommon::ReadFileBounded(path, kMaxExpectFileBytes, &text, error)) {
    *error = "--expect: " + *error;
    return false;
  }
  // With exceptions turned off, bad JSON comes back as a discarded value. The checks run in this
  // order because operator[] on a const value must not be given a missing key.
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object() || !value.contains("bestMoments") ||
      !value["bestMoments"].is_array()) {
    *error = "--expect " + path + ": not a JSON object with a \"bestMoments\" array";
    return false;
  }
  bestMoments->clear();
  for (const auto& item : value["bestMoments"]) {
    // A number such as 24.0 is refused as well, since it parses as a float. Entries before a bad
    // one are already in the list then, so it is only to be used when true is returned.
    if (!item.is_number_integer()) {
      *error =
          "--expect " + path + ": \"bestMoments\" holds " + item.dump() + ", not a frame number";
      return false;
    }
    bestMoments->push_back(item.get<int64_t>());
  }
  return true;
}

}  // namespace replay
