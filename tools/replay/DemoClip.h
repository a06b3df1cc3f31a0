#pragma once
// The demo with ground truth: a synthetic 1280 x 720 clip of a subject who
// walks through a scene and three times raises both arms, the metadata a
// detector and the gravity sensor would give for it (a stretch in the
// middle is shot with the phone turned to portrait), and a complete device
// sysroot whose model makes the frames of fully raised arms the best
// moments, so that the frames the library must publish are known before it
// runs.
//
// The model (QXNN, 64 x 64 input, 8 x 8 cells) outputs, per cell, the mean
// red-minus-green difference of the cell less its mean over all cells: a
// coarse map of where the red-clad subject is in its box. Text feature k is
// that output for the subject in pose k (0 arms raised, 1 standing, 2 arms
// out, 3 crouching, 4 walking; 5 is unrelated), computed from the very
// model input the library builds for a frame of the clip. The category-0
// confidence is therefore 1 on a frame whose pose is the raised-arms pose
// and falls off as the arms come down; each action's arm angle peaks on a
// stride frame, and the thresholds let only the stride frames next to the
// peak be candidates.
#include <cstdint>
#include <string>
#include <vector>

#include "Replay.h"

namespace replay {

constexpr int32_t kClipWidth = 1280;
constexpr int32_t kClipHeight = 720;

// The subject's pose in its 192 x 192 box.
struct Pose {
  float armAngle = 12.0f;  // degrees from hanging down (0) to straight up (180)
  float legSpread = 0.0f;  // 0 standing .. 1 a full stride
  float crouch = 0.0f;     // 0 upright .. 1 knees bent
};

class DemoClip {
 public:
  DemoClip();

  size_t FrameCount() const { return mFrames.size(); }
  // The detector's boxes, the gravity vector and the time stamp of frame i.
  const FrameSpec& Meta(size_t i) const { return mFrames[i].meta; }
  const Pose& PoseOf(size_t i) const { return mFrames[i].pose; }
  // Renders frame i as NV12 (BT.601, limited range).
  void Render(size_t i, std::vector<uint8_t>* nv12) const;
  // The library's model input for landscape frame i with the subject in
  // another pose, without rendering the whole frame.
  std::vector<uint8_t> ModelInputForPose(size_t i, const Pose& pose) const;
  // The frames the library must publish, in order.
  const std::vector<int64_t>& BestMoments() const { return mBestMoments; }
  // The demo configuration's windowStride.
  int32_t Stride() const;

 private:
  struct Frame {
    FrameSpec meta;
    Pose pose;
    float turn = 0.0f;      // the camera's turn, degrees: 0 landscape, 90 portrait
    float subjectX = 0.0f;  // the left edge of the subject's box, world pixels
  };
  struct Camera;
  Camera CameraFor(float turn) const;
  void RenderFrame(const Frame& frame, std::vector<uint8_t>* nv12) const;
  // Renders the scene without the subject on the first call.
  void PrepareScene() const;

  std::vector<Frame> mFrames;
  std::vector<int64_t> mBestMoments;
  float mPortraitOriginX = 0.0f;
  // The scene without the subject, as each of the two held cameras sees it
  // (RGB and NV12), and the whole world at half resolution.
  mutable bool mScenePrepared = false;
  mutable std::vector<uint8_t> mLandscape;
  mutable std::vector<uint8_t> mPortrait;
  mutable std::vector<uint8_t> mLandscapeNv12;
  mutable std::vector<uint8_t> mPortraitNv12;
  mutable std::vector<uint8_t> mWorld;
};

// The library's model input for a frame of the clip: the subject's box
// cropped, scaled to 64 x 64 by nearest neighbour and converted to RGB with
// the engine's fixed-point formula (identity normalisation), upright
// (rotation 0 only).
std::vector<uint8_t> DemoModelInput(const std::vector<uint8_t>& nv12, int32_t width, int32_t height,
                                    const Box& box);

struct DemoWriteOptions {
  bool video = true;          // demo.mkv, FFV1 (needs the FFmpeg libraries)
  bool h264 = false;          // demo-h264.mkv, a lossy copy (needs libx264 in libavcodec)
  bool y4m = false;           // demo.y4m
  std::string tesselLibrary;  // the decryption stand-in; empty: no encrypted sysroot
};

struct DemoFiles {
  std::string sysroot;           // plain configuration files
  std::string encryptedSysroot;  // QXE1 configuration files and the decryption library
  std::string keyProperty;       // host.tessel.key=... for the encrypted sysroot
  std::string video;
  std::string h264Video;
  std::string y4m;
  std::string meta;
  std::string expected;  // {"bestMoments": [...]}
};

// The demo's decryption key (64 hexadecimal digits).
extern const char kDemoKey[];

// The paths WriteDemoFiles gives its files below `dir`.
DemoFiles DemoFilesBelow(const std::string& dir, const DemoWriteOptions& options);

// Writes the sysroots, the clip, its metadata and the expected best moments
// below `dir`.
bool WriteDemoFiles(const std::string& dir, const DemoWriteOptions& options, DemoFiles* files,
                    std::string* error);

// Reads {"bestMoments": [ts, ...]} (the file --expect takes).
bool ReadExpectedBestMoments(const std::string& path, std::vector<int64_t>* bestMoments,
                             std::string* error);

}  // namespace replay
