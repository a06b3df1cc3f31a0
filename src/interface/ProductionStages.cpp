#include "ProductionStages.h"

#include <iterator>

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

const QXActAssessAlgo::ActionAssessor* ProductionAssessor(const QXActAssessAlgo::ActionAlgo& algo) {
  // The second of the list above.
  const QXActAssessAlgo::ActionAlgo::StageList& stages = algo.AlgoList();
  if (stages.size() != QXActAssessAlgo::StageFactory::kStageNum) return nullptr;
  return static_cast<const QXActAssessAlgo::ActionAssessor*>(std::next(stages.begin())->get());
}
