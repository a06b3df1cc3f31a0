// The stage list the entry points build their pipelines from.
#include <gtest/gtest.h>

#include <memory>

#include "ProductionStages.h"
#include "stages/ActionAssessor.h"
#include "stages/ActionPostProcess.h"
#include "stages/ActionPreProcess.h"

namespace {

using QXActAssessAlgo::ActionMetaData;
using QXActAssessAlgo::AlgoBase;
using QXActAssessAlgo::StageFactory;

TEST(ProductionStages, AreOrientationAssessorAndPostStageInThatOrder) {
  ActionMetaData meta = QXActAssessAlgo::DefaultActionMetaData();
  const StageFactory factory = ProductionStages();
  std::unique_ptr<AlgoBase> stages[StageFactory::kStageNum];
  for (int i = 0; i < StageFactory::kStageNum; ++i) stages[i].reset(factory.create[i](&meta));
  EXPECT_NE(dynamic_cast<QXActAssessAlgo::ActionPreProcess*>(stages[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<QXActAssessAlgo::ActionAssessor*>(stages[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<QXActAssessAlgo::ActionPostProcess*>(stages[2].get()), nullptr);
}

}  // namespace
