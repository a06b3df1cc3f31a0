/* Sizes and offsets of the public records as a C translation unit sees them. */
#ifndef QXAA_TEST_PUBLIC_HEADER_C_H
#define QXAA_TEST_PUBLIC_HEADER_C_H
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QxaaLayout {
  size_t initParamsSize;
  size_t processParamsSize;
  size_t objectInfoSize;
  size_t timeStamp;
  size_t objectNum;
  size_t bmScore;
  size_t bmID;
  size_t actionCount;
  size_t isSampleFrame;
  size_t imgHeight;
} QxaaLayout;

void QxaaCLayout(QxaaLayout* layout);

/* One result-code constant as C sees it: its value, its spelling in the
   source and the name ActionAssessResultName gives it. */
typedef struct QxaaCResultCode {
  int32_t value;
  const char* spelling;
  const char* printed;
} QxaaCResultCode;

/* Every named constant of the public header, in value order; returns the
   count written (at most capacity). */
size_t QxaaCResultCodes(QxaaCResultCode* codes, size_t capacity);
/* ActionAssessResultName called from C. */
const char* QxaaCResultName(int32_t code);

#ifdef __cplusplus
}
#endif
#endif
