/*
 * What a camera vendor layer does with libQxActionAssessment.so, in C: one
 * Init, then every preview frame with the detector's boxes and the gravity
 * sensor, a Reset when the session ends, and Deinit. The frames come from a
 * text file (frames.txt beside this file says the format); each is a uniform
 * grey 1920 x 1080 NV12 image. Prints the published best moments and every
 * result code by name.
 *
 *   qxaa-vendor-example FRAMES
 *
 * Exit status: 0 when Init, Reset and Deinit succeed (a frame that fails is
 * reported and the stream goes on, as a camera's would), 1 when one of them
 * fails, 2 for a file that cannot be read.
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "QxActionAssessment.h"

enum { kWidth = 1920, kHeight = 1080, kLineLength = 1024 };

/* Success has no name of its own in the library's table. */
static const char* CodeName(int32_t code) {
  return code == RC_Success ? "RC_Success" : ActionAssessResultName(code);
}

typedef struct Frame {
  uint64_t timeStamp;
  int luma;
  float gravity[3];
  int32_t objectNum;
  ActionAssessObjectInfo objects[QXAA_MAX_OBJECT_NUM];
} Frame;

static const char* SkipSpaces(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

static int AtLineEnd(const char* text) {
  return *text == '\0' || *text == '\n' || *text == '\r' || *text == '#';
}

/* "left,top,right,bottom[,type]"; the type defaults to 2 (a subject). */
static const char* ParseBox(const char* text, ActionAssessObjectInfo* box) {
  long values[5] = {0, 0, 0, 0, 2};
  int count = 0;
  char* end = NULL;
  while (count < 5) {
    values[count++] = strtol(text, &end, 10);
    if (end == text) return NULL;
    text = end;
    if (*text != ',') break;
    ++text;
  }
  if (count < 4) return NULL;
  memset(box, 0, sizeof(*box));
  box->left = (int32_t)values[0];
  box->top = (int32_t)values[1];
  box->right = (int32_t)values[2];
  box->bottom = (int32_t)values[3];
  box->type = (int32_t)values[4];
  return text;
}

/* 1 for a frame, 0 for a blank or comment line, -1 for a malformed line. */
static int ParseFrame(const char* line, Frame* frame) {
  char* end = NULL;
  int i;
  memset(frame, 0, sizeof(*frame));
  line = SkipSpaces(line);
  if (AtLineEnd(line)) return 0;
  frame->timeStamp = strtoull(line, &end, 10);
  if (end == line) return -1;
  line = end;
  frame->luma = (int)strtol(line, &end, 10);
  if (end == line || frame->luma < 0 || frame->luma > 255) return -1;
  line = end;
  for (i = 0; i < 3; ++i) {
    frame->gravity[i] = strtof(line, &end);
    if (end == line) return -1;
    line = end;
  }
  for (;;) {
    line = SkipSpaces(line);
    if (AtLineEnd(line)) return 1;
    if (frame->objectNum == QXAA_MAX_OBJECT_NUM) return -1;
    line = ParseBox(line, &frame->objects[frame->objectNum]);
    if (line == NULL) return -1;
    ++frame->objectNum;
  }
}

static void FillGreyNv12(uint8_t* nv12, int luma) {
  const size_t lumaSize = (size_t)kWidth * (size_t)kHeight;
  memset(nv12, luma, lumaSize);
  memset(nv12 + lumaSize, 128, lumaSize / 2);
}

int main(int argc, char** argv) {
  FILE* in = NULL;
  uint8_t* nv12 = NULL;
  void* handle = NULL;
  ActionAssessInitParams init;
  ActionAssessImage image;
  ActionAssessProcessParams params;
  float gravity[3] = {0.0f, 0.0f, 0.0f};
  char line[kLineLength];
  Frame frame;
  int lineNumber = 0;
  int filledLuma = -1;
  int frames = 0;
  int failedFrames = 0;
  int status = 0;
  int64_t lastBest = -1;
  int32_t rc;

  if (argc != 2) {
    fprintf(stderr, "usage: %s FRAMES\n", argv[0]);
    return 2;
  }
  in = fopen(argv[1], "r");
  nv12 = malloc((size_t)kWidth * (size_t)kHeight * 3 / 2);
  if (in == NULL || nv12 == NULL) {
    fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    if (in != NULL) fclose(in);
    free(nv12);
    return 2;
  }

  printf("%s\n", GetVersion());
  memset(&init, 0, sizeof(init));
  rc = ActionAssessAlgoInit(&handle, &init, sizeof(init));
  printf("ActionAssessAlgoInit: %s\n", CodeName(rc));
  if (rc != RC_Success) {
    fclose(in);
    free(nv12);
    return 1;
  }

  /* One record for the whole stream: bmID, bmScore, cls and clsConf are
     handed back unchanged on frames that decide nothing. */
  memset(&image, 0, sizeof(image));
  image.data = nv12;
  image.imgWidth = kWidth;
  image.imgHeight = kHeight;
  memset(&params, 0, sizeof(params));
  params.bmID = -1;
  params.cls = -1;
  params.img = &image;
  params.gSensor = gravity;

  while (fgets(line, sizeof(line), in) != NULL) {
    const int parsed = ParseFrame(line, &frame);
    ++lineNumber;
    if (parsed == 0) continue;
    if (parsed < 0) {
      fprintf(stderr, "%s: %s:%d: not a frame line\n", argv[0], argv[1], lineNumber);
      status = 2;
      break;
    }
    if (frame.luma != filledLuma) {
      FillGreyNv12(nv12, frame.luma);
      filledLuma = frame.luma;
    }
    memcpy(gravity, frame.gravity, sizeof(gravity));
    params.timeStamp = frame.timeStamp;
    params.objectNum = frame.objectNum;
    memcpy(params.objectInfo, frame.objects, sizeof(params.objectInfo));

    rc = ActionAssessAlgoProcess(handle, &params, sizeof(params));
    ++frames;
    if (rc != RC_Success) {
      ++failedFrames;
      printf("frame %" PRIu64 ": ActionAssessAlgoProcess: %s\n", frame.timeStamp, CodeName(rc));
      continue;
    }
    if (params.bmID != -1 && params.bmID != lastBest) {
      printf("frame %" PRIu64 ": best moment frame %" PRId64
             ", score %.3f, category %d, action count %d\n",
             frame.timeStamp, params.bmID, (double)params.bmScore, (int)params.cls,
             (int)params.actionCount);
    }
    lastBest = params.bmID;
  }
  fclose(in);
  printf("%d frames, %d failed\n", frames, failedFrames);

  rc = ActionAssessAlgoReset(handle);
  printf("ActionAssessAlgoReset: %s\n", CodeName(rc));
  if (rc != RC_Success && status == 0) status = 1;
  rc = ActionAssessAlgoDeinit(&handle);
  printf("ActionAssessAlgoDeinit: %s\n", CodeName(rc));
  if (rc != RC_Success && status == 0) status = 1;
  free(nv12);
  return status;
}
