/* The public header compiled as C11 with -Wpedantic: its layout checks run
   here as well, and the result codes are read back as C sees them. */
#include "PublicHeaderC.h"

#include "QxActionAssessment.h"

/* Reports the public header as a C compiler sees it, for C++ tests to compare with their own view.
   QxaaCLayout and QxaaCResultCodes write into storage the caller owns, and QxaaCResultName passes
   a single code through. The functions keep no state of their own and can be called in any order. */
void QxaaCLayout(QxaaLayout* layout) {
  layout->initParamsSize = sizeof(ActionAssessInitParams);
  layout->processParamsSize = sizeof(ActionAssessProcessParams);
  layout->objectInfoSize = sizeof(ActionAssessObjectInfo);
  layout->timeStamp = offsetof(ActionAssessProcessParams, timeStamp);
  layout->objectNum = offsetof(ActionAssessProcessParams, objectNum);
  layout->bmScore = offsetof(ActionAssessProcessParams, bmScore);
  layout->bmID = offsetof(ActionAssessProcessParams, bmID);
  layout->actionCount = offsetof(ActionAssessProcessParams, actionCount);
  layout->isSampleFrame = offsetof(ActionAssessProcessParams, isSampleFrame);
  layout->imgHeight = offsetof(ActionAssessImage, imgHeight);
}

/* The # operator takes the argument unexpanded, so the spelling is the constant's name even if
   that is a macro. The NULL is replaced in the copy loop below. */
#define QXAA_C_CODE(name) \
  { name, #name, NULL }

size_t QxaaCResultCodes(QxaaCResultCode* codes, size_t capacity) {
  const QxaaCResultCode all[] = {
      QXAA_C_CODE(RC_Success),
      QXAA_C_CODE(RC_NG),
      QXAA_C_CODE(RC_Error),
      QXAA_C_CODE(RC_NoImplementation),
      QXAA_C_CODE(RC_NullPointer),
      QXAA_C_CODE(RC_OutOfMemory),
      QXAA_C_CODE(RC_NoEntity),
      QXAA_C_CODE(RC_NoInterface),
      QXAA_C_CODE(RC_Busy),
      QXAA_C_CODE(RC_InvalidArgument),
      QXAA_C_CODE(RC_IndexOutOfRange),
      QXAA_C_CODE(RC_OutOfTime),
      QXAA_C_CODE(RC_Retry),
      QXAA_C_CODE(RC_OpenFailed),
      QXAA_C_CODE(RC_RWFailed),
      QXAA_C_CODE(RC_InitFailed),
  };
  size_t count = sizeof(all) / sizeof(all[0]);
  size_t i;
  /* A short array gets the leading codes only: capacity 2 yields RC_Success and RC_NG and returns
     2. */
  if (count > capacity) count = capacity;
  for (i = 0; i < count; ++i) {
    codes[i] = all[i];
    codes[i].printed = ActionAssessResultName(all[i].value);
  }
  return count;
}

const char* QxaaCResultName(int32_t code) { return ActionAssessResultName(code); }
