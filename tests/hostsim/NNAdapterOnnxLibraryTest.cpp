// The ONNX backend through the library's entry points: random frame
// sequences published with an ONNX twin of the engine's QXNN model equal
// those published with the QXNN model, record for record; a graph that does
// not meet the engine's configured input fails Init cleanly, with both
// shapes in the log.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "QxnnWriter.h"
#include "Replay.h"
#include "common/Frames.h"
#include "common/LibraryChild.h"
#include "common/OnnxModels.h"
#include "common/TestSupport.h"

namespace {

using librarychild::Child;

constexpr int32_t kInitFailed = static_cast<int32_t>(0x8000000Eu);
constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;

// An engine: its configuration, model and text features, and the detection
// threshold.
struct EngineCase {
  qxnn::EngineConfig config;
  qxnn::Model model;
  std::vector<float> features;
  float gaussConfThresh;
};

EngineCase GreyRecipeEngine() {
  const qxnn::GreyRecipe recipe{0.25f, 0.25f};
  EngineCase c{qxnn::GreyRecipeConfig(64, 64), qxnn::GreyRecipeModel(recipe, 64, 64),
               qxnn::GreyRecipeTextFeatures(recipe), 0.3f};
  c.config.catoThreshold = 0.5f;
  c.config.bmThreshold = 0.8f;
  return c;
}

// A random sequence: subjects anywhere in the frame, every rotation, now and
// then a frame without one and a reset.
std::vector<replay::FrameSpec> RandomSequence(uint32_t seed) {
  std::mt19937 random(seed);
  const float gravities[4][3] = {{0, 9.8f, 0}, {9.8f, 0, 0}, {0, -9.8f, 0}, {-9.8f, 0, 0}};
  std::vector<replay::FrameSpec> frames;
  for (int i = 0; i < 90; ++i) {
    replay::FrameSpec frame;
    frame.timeStamp = static_cast<uint64_t>(i);
    frame.luma = 16 + static_cast<int>(random() % 220);
    const float* g = gravities[(random() % 8) == 0 ? random() % 4 : 0];
    for (int k = 0; k < 3; ++k) frame.gravity[k] = g[k];
    if (random() % 10 != 0) {
      const int32_t size = 32 + static_cast<int32_t>(random() % 150);
      const int32_t left = static_cast<int32_t>(random() % static_cast<uint32_t>(kWidth - size));
      const int32_t top = static_cast<int32_t>(random() % static_cast<uint32_t>(kHeight - size));
      frame.boxes.push_back(replay::Box{left, top, left + size, top + size, 2});
    }
    frame.resetBefore = random() % 30 == 0;
    frames.push_back(frame);
  }
  return frames;
}

class OnnxLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = onnxmodels::WhyUnavailable();
    if (!why.empty()) GTEST_SKIP() << "ONNX tests skipped: " << why;
    mRoot = mDir.path() + "/sysroot";
  }

  void WriteSysroot(const EngineCase& c) {
    ASSERT_TRUE(qxnn::WriteEngineSysroot(mRoot, c.config, c.model, c.features));
    replay::DetectionSettings detection;
    detection.gaussConfThresh = c.gaussConfThresh;
    testsupport::WriteTextFile(qxnn::PathBelowRoot(mRoot, replay::kDetectionConfigPath),
                               replay::DetectionConfigXml(detection));
  }
  std::string ModelPath(const EngineCase& c) const {
    return qxnn::PathBelowRoot(mRoot, c.config.modelDir + c.config.modelName);
  }

  // The formatted records of a sequence replayed through the library, one a
  // frame, and the number of frames that held a best moment.
  std::vector<std::string> Replay(const std::vector<replay::FrameSpec>& frames, int* published) {
    const std::string out = mDir.File("results.txt");
    librarychild::RunWithLibrary(QXAA_TEST_LIBRARY, mDir, mRoot, "", [&](Child& child) {
      replay::Session session(child.api);
      CHECK_EQ(child.checks, session.Init(), 0);
      std::string text;
      std::vector<uint8_t> nv12;
      for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].resetBefore) CHECK_EQ(child.checks, session.Reset(), 0);
        nv12 = testsupport::GreyFrame(kWidth, kHeight, frames[i].luma);
        text += replay::FormatResult(session.Process(frames[i], nv12.data(), kWidth, kHeight));
        text += "\n";
      }
      CHECK_EQ(child.checks, session.Deinit(), 0);
      testsupport::WriteTextFile(out, text);
    });
    const std::vector<std::string> lines = testsupport::ReadLines(out);
    *published = 0;
    for (const std::string& line : lines) {
      if (line.find("bmID  -1") == std::string::npos) ++*published;
    }
    return lines;
  }

  testsupport::TempDir mDir;
  std::string mRoot;
};

TEST_F(OnnxLibrary, TwinPublishesWhatTheQxnnModelPublishes) {
  const EngineCase c = GreyRecipeEngine();
  for (uint32_t seed : {1u, 2u}) {
    const std::vector<replay::FrameSpec> frames = RandomSequence(seed);
    int qxnnPublished = 0;
    int onnxPublished = 0;
    WriteSysroot(c);
    const std::vector<std::string> expected = Replay(frames, &qxnnPublished);
    ASSERT_EQ(expected.size(), frames.size());
    // Only the model file changes: the same name, the twin's bytes.
    const std::vector<unsigned char> twin =
        onnxmodels::Twin(testsupport::ReadBinaryFile(ModelPath(c)), mDir.path());
    ASSERT_FALSE(twin.empty());
    testsupport::WriteBinaryFile(ModelPath(c), twin);
    const std::vector<std::string> actual = Replay(frames, &onnxPublished);
    EXPECT_EQ(actual, expected) << "seed " << seed;
    EXPECT_GT(qxnnPublished, 0) << "the sequence publishes nothing";
  }
}

TEST_F(OnnxLibrary, MismatchedGraphFailsInitNamingBothShapes) {
  const EngineCase c = GreyRecipeEngine();
  WriteSysroot(c);
  testsupport::WriteBinaryFile(ModelPath(c), onnxmodels::NchwFloatGraph(64, 64, 512, mDir.path()));
  librarychild::RunWithLibrary(QXAA_TEST_LIBRARY, mDir, mRoot, "", [&](Child& child) {
    replay::Session session(child.api);
    CHECK_EQ(child.checks, session.Init(), kInitFailed);
    CHECK_THAT(child.checks, !session.Open());
    const std::vector<std::string> lines = child.NewLogLines();
    bool named = false;
    bool engine = false;
    for (const std::string& line : lines) {
      named = named || line.find(
                           "E/ZyNNAdapter: NNModelLoadFromBuffer action_assessment.qxnn: "
                           "model input 1x3x64x64 float, configured 1x64x64x3 uint8 "
                           "(result -3)") != std::string::npos;
      engine = engine || line.find("NNModelLoadFromBuffer error! nc = -3") != std::string::npos;
    }
    CHECK_THAT(child.checks, named);
    CHECK_THAT(child.checks, engine);
  });
}

}  // namespace
