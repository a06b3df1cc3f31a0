#include "ProductionStages.h"

#include "stages/ActionAssessor.h"
#include "stages/ActionPostProcess.h"
#include "stages/ActionPreProcess.h"

using QXActAssessAlgo::ActionMetaData;
using QXActAssessAlgo::AlgoBase;

namespace {
AlgoBase* CreatePreProcess(ActionMetaData* metaData) {
  return QXActAssessAlgo::ActionPreProcess::create(metaData);
}
AlgoBase* CreateAssessor(ActionMetaData* metaData) {
  return QXActAssessAlgo::ActionAssessor::create(metaData);
}
AlgoBase* CreatePostProcess(ActionMetaData* metaData) {
  return QXActAssessAlgo::ActionPostProcess::create(metaData);
}
}  // namespace

QXActAssessAlgo::StageFactory ProductionStages() {
  return QXActAssessAlgo::StageFactory{{CreatePreProcess, CreateAssessor, CreatePostProcess}};
}
