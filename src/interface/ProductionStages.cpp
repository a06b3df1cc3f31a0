/*
 * Builds the factory from which the driver's Init creates its stages, and finds the assessor again
 * in the finished list by its position.
 */
#include "ProductionStages.h"

#include <iterator>

#include "stages/ActionAssessor.h"
#include "stages/ActionPostProcess.h"
#include "stages/ActionPreProcess.h"

using QXActAssessAlgo::ActionMetaData;
using QXActAssessAlgo::AlgoBase;
using QXActAssessAlgo::EngineApi;

namespace {
// Orientation and post-stage do not run the engine.
AlgoBase* CreatePreProcess(ActionMetaData* metaData, const EngineApi& /*engine*/) {
  return QXActAssessAlgo::ActionPreProcess::create(metaData);
}
// The driver owns the returned stage; a null from any creator makes its Init fail.
AlgoBase* CreateAssessor(ActionMetaData* metaData, const EngineApi& engine) {
  return QXActAssessAlgo::ActionAssessor::create(metaData, engine);
}
AlgoBase* CreatePostProcess(ActionMetaData* metaData, const EngineApi& /*engine*/) {
  return QXActAssessAlgo::ActionPostProcess::create(metaData);
}
}  // namespace

QXActAssessAlgo::StageFactory ProductionStages() {
  return ProductionStages(QXActAssessAlgo::ProductionEngineApi());
}

QXActAssessAlgo::StageFactory ProductionStages(const EngineApi& engine) {
  // Array order is run order, and ProductionAssessor relies on the assessor being at index 1.
  return QXActAssessAlgo::StageFactory{{CreatePreProcess, CreateAssessor, CreatePostProcess},
                                       engine};
}

const QXActAssessAlgo::ActionAssessor* ProductionAssessor(const QXActAssessAlgo::ActionAlgo& algo) {
  // The second of the list above.
  const QXActAssessAlgo::ActionAlgo::StageList& stages = algo.AlgoList();
  // Before Init the list has 0 nodes, not 3. After Deinit the nodes remain but hold null, so the
  // cast below yields null.
  if (stages.size() != QXActAssessAlgo::StageFactory::kStageNum) return nullptr;
  return static_cast<const QXActAssessAlgo::ActionAssessor*>(std::next(stages.begin())->get());
}
