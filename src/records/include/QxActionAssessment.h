/*
 * libQxActionAssessment.so: the caller's interface.
 *
 * Usable from C (C99 and later) and C++ (C++11 and later). The library follows a subject through a
 * stream of NV12 preview frames and reports the frame of its action's best
 * moment. Call order:
 *
 *   void* handle = NULL;
 *   ActionAssessInitParams init;               (contents are never read)
 *   ActionAssessAlgoInit(&handle, &init, sizeof(init));
 *   per frame:  ActionAssessAlgoProcess(handle, &params, sizeof(params));
 *   optionally: ActionAssessAlgoReset(handle);  (between any two frames)
 *   ActionAssessAlgoDeinit(&handle);            (handle is NULL afterwards)
 *
 * Every function returns 0 on success. Failure codes (signed 32-bit, named
 * in QxActionAssessmentResult.h; ActionAssessResultName gives the name):
 *   RC_Error           0x80000000 the pipeline failed (Process and Reset)
 *   RC_NullPointer     0x80000002 a null handle (Reset and Deinit)
 *   RC_InvalidArgument 0x80000007 Init and Process argument checks
 *   RC_InitFailed      0x8000000E initialisation failed (Init)
 * Calls on one handle must not overlap; different handles are independent.
 */
#ifndef QX_ACTION_ASSESSMENT_H
#define QX_ACTION_ASSESSMENT_H

#include <stddef.h>
#include <stdint.h>

#include "QxActionAssessmentResult.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The layout checks below: a static assertion where the language has one;
   in C99, a typedef of an array whose size is negative when the condition
   fails (the line number keeps the names apart). */
#if defined(__cplusplus)
#define QXAA_LAYOUT_CHECK(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QXAA_LAYOUT_CHECK(condition, message) _Static_assert(condition, message)
#else
#define QXAA_LAYOUT_CHECK_NAME2(line) qxaa_layout_check_##line
#define QXAA_LAYOUT_CHECK_NAME(line) QXAA_LAYOUT_CHECK_NAME2(line)
#define QXAA_LAYOUT_CHECK(condition, message) \
  typedef char QXAA_LAYOUT_CHECK_NAME(__LINE__)[(condition) ? 1 : -1]
#endif

/* Size check only; the library never reads the contents. */
typedef struct ActionAssessInitParams {
  uint8_t reserved[64];
} ActionAssessInitParams;

/* The frame: NV12, a luma plane of imgWidth x imgHeight bytes followed by
   the interleaved U, V plane of half height, both with stride imgWidth. */
typedef struct ActionAssessImage {
  uint8_t* data;
  uint8_t reserved0[8];
  int32_t imgWidth;
  int32_t imgHeight;
  uint8_t reserved1[4];
} ActionAssessImage;

#pragma pack(push, 1)

/* One detected object; only boxes of type 2 are candidates for the subject.
   right and bottom are exclusive. */
typedef struct ActionAssessObjectInfo {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
  uint8_t reserved0[4];
  int32_t type;
  uint8_t reserved1[72];
} ActionAssessObjectInfo;

#define QXAA_MAX_OBJECT_NUM 15

/* The per-frame record, byte-packed and little-endian. Reserved bytes are
   neither read nor written. bmScore, cls, clsConf and bmID are in/out: the
   library echoes the values it finds here when it has nothing new to say. */
typedef struct ActionAssessProcessParams {
  uint8_t reserved0[8];
  /* in: the frame's time stamp, taken as its frame number */
  uint64_t timeStamp;
  /* in: the frame; must be non-null */
  ActionAssessImage* img;
  /* in: the gravity vector x, y, z; must be non-null */
  float* gSensor;
  /* in: detected objects, the first objectNum (0..15) valid */
  ActionAssessObjectInfo objectInfo[QXAA_MAX_OBJECT_NUM];
  int32_t objectNum;
  uint8_t reserved1[72];
  /* in/out: best-moment score, category (-1 for none), confidences */
  float bmScore;
  int32_t cls;
  float clsConf[2];
  uint8_t reserved2[2256];
  /* in/out: best-moment frame, -1 for none */
  int64_t bmID;
  uint8_t reserved3[4];
  /* out: 1 while a best moment is reported, else 0 */
  int32_t actionCount;
  /* out: 1 when this frame is a sample frame, else 0 */
  uint8_t isSampleFrame;
  uint8_t reserved4[128];
} ActionAssessProcessParams;

#pragma pack(pop)

QXAA_LAYOUT_CHECK(sizeof(void*) == 8, "the records are laid out for 64-bit targets");
QXAA_LAYOUT_CHECK(sizeof(ActionAssessInitParams) == 64, "ActionAssessInitParams is 64 bytes");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessImage, data) == 0, "img.data offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessImage, imgWidth) == 16, "img.imgWidth offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessImage, imgHeight) == 20, "img.imgHeight offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessImage, reserved1) == 24, "img reserved offset");
QXAA_LAYOUT_CHECK(sizeof(ActionAssessObjectInfo) == 96, "ActionAssessObjectInfo is 96 bytes");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessObjectInfo, top) == 4, "top offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessObjectInfo, right) == 8, "right offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessObjectInfo, bottom) == 12, "bottom offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessObjectInfo, type) == 20, "type offset");
QXAA_LAYOUT_CHECK(sizeof(ActionAssessProcessParams) == 3965,
                  "ActionAssessProcessParams is 3965 bytes");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessProcessParams, timeStamp) == 8, "timeStamp offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessProcessParams, img) == 16, "img offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessProcessParams, gSensor) == 24, "gSensor offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessProcessParams, objectInfo) == 32, "objectInfo offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessProcessParams, objectNum) == 1472, "objectNum offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessProcessParams, reserved1) == 1476, "reserved offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessProcessParams, bmScore) == 1548, "bmScore offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessProcessParams, cls) == 1552, "cls offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessProcessParams, clsConf) == 1556, "clsConf offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessProcessParams, reserved2) == 1564, "reserved offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessProcessParams, bmID) == 3820, "bmID offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessProcessParams, reserved3) == 3828, "reserved offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessProcessParams, actionCount) == 3832, "actionCount offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessProcessParams, isSampleFrame) == 3836,
                  "isSampleFrame offset");
QXAA_LAYOUT_CHECK(offsetof(ActionAssessProcessParams, reserved4) == 3837, "reserved offset");

/* Creates a pipeline; *handle receives it. sizeofParam must be 64. */
int32_t ActionAssessAlgoInit(void** handle, const ActionAssessInitParams* param,
                             uint64_t sizeofParam);
/* Runs one frame; results are written back into *processParams.
   sizeofParam must be 3965. */
int32_t ActionAssessAlgoProcess(void* handle, ActionAssessProcessParams* processParams,
                                uint64_t sizeofParam);
/* Resets the pipeline's per-sequence state; the handle stays usable. */
int32_t ActionAssessAlgoReset(void* handle);
/* Destroys the pipeline and sets *handle to NULL. */
int32_t ActionAssessAlgoDeinit(void** handle);
/* The library's version text, a static string. */
const char* GetVersion(void);

#undef QXAA_LAYOUT_CHECK
#undef QXAA_LAYOUT_CHECK_NAME
#undef QXAA_LAYOUT_CHECK_NAME2

#ifdef __cplusplus
}
#endif

#endif /* QX_ACTION_ASSESSMENT_H */
