/*
 * Checks the text returned for each listed result code, including values without a name, which
 * must all give the same fallback text.
 */
#include <gtest/gtest.h>

#include "records/ResultCode.h"

namespace {

struct NameCase {
  // 64 bits wide so that both -1 and literals such as 0x80000000 fit without narrowing.
  int64_t code;
  const char* name;
};

TEST(ResultCodeName, EveryCodeOfTheBlockAndAroundIt) {
  // 0x8000000B is a gap inside the block and 0x8000000F lies just past its last name; both give
  // the fallback.
  const NameCase cases[] = {
      {1, "RC_NG"},
      {0x80000000LL, "RC_Error"},
      {0x80000001LL, "RC_NoImplementation"},
      {0x80000002LL, "RC_NullPointer"},
      {0x80000003LL, "RC_OutOfMemory"},
      {0x80000004LL, "RC_NoEntity"},
      {0x80000005LL, "RC_NoInterface"},
      {0x80000006LL, "RC_Busy"},
      {0x80000007LL, "RC_InvalidArgument"},
      {0x80000008LL, "RC_IndexOutOfRange"},
      {0x80000009LL, "RC_OutOfTime"},
      {0x8000000ALL, "RC_Retry"},
      {0x8000000BLL, "unknow error code"},
      {0x8000000CLL, "RC_OpenFailed"},
      {0x8000000DLL, "RC_RWFailed"},
      {0x8000000ELL, "RC_InitFailed"},
      {0x8000000FLL, "unknow error code"},
      {-1, "unknow error code"},
      {2, "unknow error code"},
      {0x7FFFFFFF, "unknow error code"},
  };
  for (const NameCase& c : cases) {
    // Going through uint32_t keeps the low 32 bits, so -1 is tested as 0xFFFFFFFF.
    EXPECT_STREQ(ResultCodeName(static_cast<ResultCode>(static_cast<uint32_t>(c.code))), c.name)
        << std::hex << c.code;
  }
}

}  // namespace
