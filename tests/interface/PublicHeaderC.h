/* Sizes and offsets of the public records as a C translation unit sees them. */
#ifndef QXAA_TEST_PUBLIC_HEADER_C_H
#define QXAA_TEST_PUBLIC_HEADER_C_H
#include <stddef.h>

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

#ifdef __cplusplus
}
#endif
#endif
