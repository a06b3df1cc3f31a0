/* Includes the public headers as a caller does and uses what they define;
   compiled as C and as C++ by check_public_headers.sh. With
   QXAA_WIDEN_INT32 every int32_t field of the records is 8 bytes wide, so
   the headers' own layout checks must stop the compile. */
#ifdef QXAA_WIDEN_INT32
#include <stdint.h>
#define int32_t int64_t
#endif

#include "QxActionAssessment.h"

int qxaa_header_use(void);
int qxaa_header_use(void) {
  ActionAssessProcessParams params;
  const char* name = ActionAssessResultName(RC_InitFailed);
  params.objectNum = QXAA_MAX_OBJECT_NUM;
  return name[0] == 'R' && params.objectNum == 15 && sizeof(params) == 3965 ? 0 : 1;
}
