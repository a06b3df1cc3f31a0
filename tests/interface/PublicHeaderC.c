/* The public header compiled as C11: its layout checks run here as well. */
#include "PublicHeaderC.h"

#include "QxActionAssessment.h"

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
