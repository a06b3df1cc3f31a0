/*
 * Checks the pre-process stage in two layers. The static functions for rotation and sampling are
 * run over tables of values at and around their limits, with no stage object. The fixture then
 * takes a real stage through Init, Process, Reset and DeInit and checks which of two records each
 * call writes: the caller's parameters or the shared metadata. Between frames the tests change the
 * timestamp and the gravity array in place, and the stage finds them through the pointers it was
 * set up with.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "QxActionAssessment.h"
#include "common/TestSupport.h"
#include "stages/ActionPreProcess.h"

namespace {

using QXActAssessAlgo::ActionPreProcess;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(PreProcessRotation, GravityVectorsGiveTheUprightRotation) {
  struct GravityCase {
    float x, y, z;
    int32_t rotation;
  };
  // The angles noted beside the rows are atan2(-y, x) in degrees: x = 0 and y = 9.8 give -90. The
  // size of z is tested, not its sign, so 9.7 and -8.6 are both past 8.5 and give 180 whatever x
  // and y say.
  const GravityCase cases[] = {
      {0.0f, 9.8f, 0.0f, 90},    // angle -90
      {0.0f, -9.8f, 0.0f, 270},  // angle 90
      {9.8f, 0.0f, 0.0f, 0},
      {-9.8f, 0.0f, 0.0f, 180},
      {-9.8f, 0.001f, 0.0f, 180},  // -179.99 rounds to -180, taken as 180
      {0.1f, 0.1f, 9.7f, 180},     // lying flat, whatever x and y
      {0.1f, 0.1f, -8.6f, 180},
      {9.8f, 0.0f, 8.5f, 0},                   // 8.5 is not above the bound
      {0.000005f, 0.00005f, 1.0f, 180},        // no usable direction
      {-0.00001f, -0.0001f, 0.0f, 180},        // both exactly at their bounds
      {0.00002f, 0.0f, 0.0f, 0},               // x above its bound
      {6.8810997f, -6.97785521f, 0.0f, 0},     // angle 45.39999
      {6.86891079f, -6.98986197f, 0.0f, 270},  // angle 45.50003
      {6.98985434f, 6.86891937f, 0.0f, 90},    // angle -44.50003
      {6.98985434f, 6.86890268f, 0.0f, 0},     // angle -44.49997
      {-6.0f, -6.2f, 0.0f, 270},               // angle 134.06
      {-6.2f, -6.0f, 0.0f, 180},               // angle 135.94
      {-6.0f, 6.2f, 0.0f, 90},                 // angle -134.06
      {-6.2f, 6.0f, 0.0f, 180},                // angle -135.94
      {kNaN, 9.8f, 0.0f, 180},
      {0.0f, kNaN, 0.0f, 180},
      {9.8f, 0.0f, kNaN, 180},
      {kInf, 0.0f, 0.0f, 180},
      {0.0f, -kInf, 0.0f, 180},
  };
  for (const GravityCase& c : cases) {
    EXPECT_EQ(ActionPreProcess::GetImageRotation(c.x, c.y, c.z), c.rotation)
        << "gravity (" << c.x << ", " << c.y << ", " << c.z << ")";
  }
}

TEST(PreProcessRotation, AnglesRoundHalfAwayFromZeroBeforeTheQuadrantTest) {
  struct AngleCase {
    float degrees;
    int32_t rotation;
  };
  // After rounding, -44 to 45 gives 0, 46 to 135 gives 270, -134 to -45 gives 90 and the rest 180.
  // So 45.4 becomes 45 and gives 0, while 45.5 becomes 46 and gives 270. NaN and values far out of
  // range also end at 180.
  const AngleCase cases[] = {
      {0.0f, 0},     {45.4f, 0},    {45.5f, 270},  {-44.4f, 0},    {-44.5f, 90},
      {135.4f, 270}, {135.5f, 180}, {-134.4f, 90}, {-134.5f, 180}, {-180.0f, 180},
      {180.0f, 180}, {90.0f, 270},  {-90.0f, 90},  {kNaN, 180},    {1e30f, 180},
  };
  for (const AngleCase& c : cases) {
    EXPECT_EQ(ActionPreProcess::RotationFromDegrees(c.degrees), c.rotation) << c.degrees;
  }
}

TEST(PreProcessSampleFlag, MultiplesOfTheStrideFromWindowSizeStridesOn) {
  struct SampleCase {
    uint64_t timeStamp;
    int32_t stride;
    int32_t size;
    uint8_t flag;
  };
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // The cast widens the first factor before the multiplication, which would overflow in 32 bits.
  constexpr uint64_t kMaxProduct = static_cast<uint64_t>(kMax) * kMax;
  // A frame is sampled when its timestamp is a multiple of a positive stride and at least stride *
  // size. For stride 3 and size 2 the bound is 6, so 3 is too early and 7 is no multiple. Size -1
  // makes the bound 2^64 - 3, which the largest timestamp, 2^64 - 1, reaches, and that one is
  // divisible by 3.
  const SampleCase cases[] = {
      {6, 3, 2, 1},
      {3, 3, 2, 0},  // before the first window
      {7, 3, 2, 0},
      {0, 3, 0, 1},
      {0, 3, 1, 0},
      {3, 3, 1, 1},
      {6, 0, 1, 0},  // no stride: nothing is sampled
      {6, -3, 1, 0},
      {0, std::numeric_limits<int32_t>::min(), 0, 0},
      // The product is taken in 64 bits.
      {kMaxProduct, kMax, kMax, 1},
      {kMaxProduct - kMax, kMax, kMax, 0},
      // A negative size widens to a huge unsigned bound.
      {6, 3, -1, 0},
      {std::numeric_limits<uint64_t>::max(), 3, -1, 1},
  };
  for (const SampleCase& c : cases) {
    EXPECT_EQ(ActionPreProcess::SampleFlag(c.timeStamp, c.stride, c.size), c.flag)
        << c.timeStamp << " stride " << c.stride << " size " << c.size;
  }
}

class PreProcessStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mMeta = QXActAssessAlgo::DefaultActionMetaData();
    // Stride 3 and size 2 make timestamp 6 the first that is sampled.
    mMeta.detection.windowStride = 3;
    mMeta.detection.windowSize = 2;
    mParams = std::make_unique<ActionAssessProcessParams>();
    // Points at the member array, so a test changes the gravity of the next frame by writing to
    // mGravity.
    mParams->gSensor = mGravity;
    mMeta.processParams = mParams.get();
    mStage.reset(ActionPreProcess::create(&mMeta));
    ASSERT_NE(mStage, nullptr);
    ASSERT_EQ(mStage->Init(), RC_Success);
  }

  QXActAssessAlgo::ActionMetaData mMeta{};
  std::unique_ptr<ActionAssessProcessParams> mParams;
  float mGravity[3] = {0.0f, 9.8f, 0.0f};
  std::unique_ptr<ActionPreProcess> mStage;
};

TEST_F(PreProcessStageTest, WritesTheFlagToBothRecordsAndTheRotation) {
  mParams->timeStamp = 6;
  ASSERT_EQ(mStage->Process(), RC_Success);
  EXPECT_EQ(mParams->isSampleFrame, 1);
  EXPECT_EQ(mMeta.isSampleFrame, 1);
  EXPECT_EQ(mMeta.rotationAngle, 90);

  mParams->timeStamp = 7;
  mGravity[1] = -9.8f;
  ASSERT_EQ(mStage->Process(), RC_Success);
  EXPECT_EQ(mParams->isSampleFrame, 0);
  EXPECT_EQ(mMeta.isSampleFrame, 0);
  EXPECT_EQ(mMeta.rotationAngle, 270);

  // 9 is a multiple of 3 beyond the bound of 6, so Process sets both flags to 1 and the 0 seen
  // after Reset is Reset's own work.
  mParams->timeStamp = 9;
  ASSERT_EQ(mStage->Process(), RC_Success);
  ASSERT_EQ(mStage->Reset(), RC_Success);
  EXPECT_EQ(mMeta.isSampleFrame, 0);
  EXPECT_EQ(mParams->isSampleFrame, 1);  // the caller's copy is not touched
  EXPECT_EQ(mStage->DeInit(), RC_Success);
}

TEST_F(PreProcessStageTest, WithoutGravityTheFlagIsSetAndTheFrameFails) {
  testsupport::TempDir dir;
  const std::string log = dir.File("log.txt");
  setenv("QXAA_LOG_FILE", log.c_str(), 1);
  // A leftover value, so that the 0 expected below proves the failing frame overwrites the
  // rotation.
  mMeta.rotationAngle = 90;
  mParams->gSensor = nullptr;
  mParams->timeStamp = 6;
  EXPECT_EQ(mStage->Process(), RC_Error);
  unsetenv("QXAA_LOG_FILE");
  EXPECT_EQ(mParams->isSampleFrame, 1);
  EXPECT_EQ(mMeta.isSampleFrame, 1);
  EXPECT_EQ(mMeta.rotationAngle, 0);
  EXPECT_EQ(testsupport::MaskLineNumbers(testsupport::ReadLines(log)),
            std::vector<std::string>({"E/PXM.QxActionAssessment.ActionPreProcess: "
                                      "[Process      , ###] GetImageRotation failed!"}));
}

}  // namespace
