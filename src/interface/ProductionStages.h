#pragma once
// The stage list of the library's pipelines: orientation, assessor and
// post-stage, in that order.
#include "pipeline/ActionAlgo.h"

QXActAssessAlgo::StageFactory ProductionStages();

namespace QXActAssessAlgo {
class ActionAssessor;
}
// The assessor stage of a driver built from ProductionStages(), once its
// Init has created the stages; null before.
const QXActAssessAlgo::ActionAssessor* ProductionAssessor(const QXActAssessAlgo::ActionAlgo& algo);
