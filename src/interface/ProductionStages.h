#pragma once
// The stage list of the library's pipelines: orientation, assessor and
// post-stage, in that order.
#include "engine/ActionAssessAPI.h"
#include "pipeline/ActionAlgo.h"

// The stages with the library's engine (ProductionEngineApi) behind the
// assessor: what the entry points drive.
QXActAssessAlgo::StageFactory ProductionStages();
// The same stages with `engine` behind the assessor, for a program that
// links the library's subsystems with an engine of its own (the tuner).
QXActAssessAlgo::StageFactory ProductionStages(const QXActAssessAlgo::EngineApi& engine);

namespace QXActAssessAlgo {
class ActionAssessor;
}
// The assessor stage of a driver built from ProductionStages(), once its
// Init has created the stages; null before.
const QXActAssessAlgo::ActionAssessor* ProductionAssessor(const QXActAssessAlgo::ActionAlgo& algo);
