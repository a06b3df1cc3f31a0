#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "PublicHeaderC.h"
#include "QxActionAssessment.h"
#include "records/ResultCode.h"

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

// The table of result codes, as the callers' documentation gives it.
struct DocumentedCode {
  uint32_t value;
  const char* name;
};
constexpr DocumentedCode kDocumentedCodes[] = {
    {0x00000000u, "RC_Success"},
    {0x00000001u, "RC_NG"},
    {0x80000000u, "RC_Error"},
    {0x80000001u, "RC_NoImplementation"},
    {0x80000002u, "RC_NullPointer"},
    {0x80000003u, "RC_OutOfMemory"},
    {0x80000004u, "RC_NoEntity"},
    {0x80000005u, "RC_NoInterface"},
    {0x80000006u, "RC_Busy"},
    {0x80000007u, "RC_InvalidArgument"},
    {0x80000008u, "RC_IndexOutOfRange"},
    {0x80000009u, "RC_OutOfTime"},
    {0x8000000Au, "RC_Retry"},
    {0x8000000Cu, "RC_OpenFailed"},
    {0x8000000Du, "RC_RWFailed"},
    {0x8000000Eu, "RC_InitFailed"},
};
constexpr size_t kDocumentedCount = sizeof(kDocumentedCodes) / sizeof(kDocumentedCodes[0]);

// Each C constant has the table's value, and C and C++ print the same name
// for it: the constant's own, success and the hole excepted.
TEST(PublicHeader, CConstantsHaveTheTableValuesAndNames) {
  QxaaCResultCode c[kDocumentedCount + 1] = {};
  ASSERT_EQ(QxaaCResultCodes(c, kDocumentedCount + 1), kDocumentedCount);
  for (size_t i = 0; i < kDocumentedCount; ++i) {
    const DocumentedCode& documented = kDocumentedCodes[i];
    SCOPED_TRACE(documented.name);
    EXPECT_STREQ(c[i].spelling, documented.name);
    EXPECT_EQ(static_cast<uint32_t>(c[i].value), documented.value);
    const std::string expectedName = documented.value == 0 ? "unknow error code" : documented.name;
    EXPECT_EQ(c[i].printed, expectedName);
    EXPECT_STREQ(ResultCodeName(c[i].value), c[i].printed);
  }
}

TEST(PublicHeader, CNamesCodesWithoutAConstantAsUnknown) {
  const uint32_t unnamed[] = {0x8000000Bu, 0x8000000Fu, 0xFFFFFFFFu, 2u, 0x7FFFFFFFu};
  for (uint32_t value : unnamed) {
    EXPECT_STREQ(QxaaCResultName(static_cast<int32_t>(value)), "unknow error code")
        << std::hex << value;
  }
}

// The C++ names are the C constants: the pipeline's codes are the caller's.
static_assert(RC_InvalidArgument == static_cast<int32_t>(0x80000007u), "RC_InvalidArgument");
static_assert(std::is_same<ResultCode, int32_t>::value, "ResultCode is a signed 32-bit value");

}  // namespace
