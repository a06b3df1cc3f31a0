#include <gtest/gtest.h>

#include <cstring>

#include "PublicHeaderC.h"
#include "QxActionAssessment.h"

namespace {

TEST(PublicHeader, CAndCxxSeeTheSameLayout) {
  QxaaLayout c{};
  QxaaCLayout(&c);
  EXPECT_EQ(c.initParamsSize, sizeof(ActionAssessInitParams));
  EXPECT_EQ(c.processParamsSize, sizeof(ActionAssessProcessParams));
  EXPECT_EQ(c.objectInfoSize, sizeof(ActionAssessObjectInfo));
  EXPECT_EQ(c.timeStamp, offsetof(ActionAssessProcessParams, timeStamp));
  EXPECT_EQ(c.objectNum, offsetof(ActionAssessProcessParams, objectNum));
  EXPECT_EQ(c.bmScore, offsetof(ActionAssessProcessParams, bmScore));
  EXPECT_EQ(c.bmID, offsetof(ActionAssessProcessParams, bmID));
  EXPECT_EQ(c.actionCount, offsetof(ActionAssessProcessParams, actionCount));
  EXPECT_EQ(c.isSampleFrame, offsetof(ActionAssessProcessParams, isSampleFrame));
  EXPECT_EQ(c.imgHeight, offsetof(ActionAssessImage, imgHeight));
}

// The fields land at their byte offsets, little-endian, with no padding
// (bmID sits at an offset that is not a multiple of 8).
TEST(PublicHeader, FieldsLandAtTheirByteOffsets) {
  ActionAssessProcessParams params;
  std::memset(&params, 0, sizeof(params));
  params.timeStamp = 0x0807060504030201ull;
  params.objectInfo[14].type = 0x7A;
  params.objectNum = 0x11;
  params.bmID = -2;
  params.actionCount = 0x2233;
  params.isSampleFrame = 1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&params);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[8 + i], i + 1);
  EXPECT_EQ(bytes[32 + 14 * 96 + 20], 0x7A);
  EXPECT_EQ(bytes[1472], 0x11);
  EXPECT_EQ(bytes[3820], 0xFE);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(bytes[3820 + i], 0xFF);
  EXPECT_EQ(bytes[3832], 0x33);
  EXPECT_EQ(bytes[3833], 0x22);
  EXPECT_EQ(bytes[3836], 1);
  EXPECT_EQ(bytes[3964], 0);
}

}  // namespace
