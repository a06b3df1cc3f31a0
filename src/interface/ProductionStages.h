#pragma once
// The stage list of the library's pipelines: orientation, assessor and
// post-stage, in that order.
#include "pipeline/ActionAlgo.h"

QXActAssessAlgo::StageFactory ProductionStages();
