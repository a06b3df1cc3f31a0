// The stage list the entry points build their pipelines from.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ProductionStages.h"
#include "Replay.h"
#include "common/TestSupport.h"
#include "stages/ActionAssessor.h"
#include "stages/ActionPostProcess.h"
#include "stages/ActionPreProcess.h"

namespace {

using QXActAssessAlgo::ActionMetaData;
using QXActAssessAlgo::AlgoBase;
using QXActAssessAlgo::StageFactory;

// Checks the factory that pipelines are built from: which stage class each slot creates, which
// engine function table reaches the assessor, and that destroying a pipeline releases the engine.
// The first two tests call the factory's create functions directly, with a metadata record and the
// factory's own engine table, and identify the results by dynamic_cast. The last runs a whole
// ActionAlgo on a demo sysroot and judges it by its log file.
TEST(ProductionStages, AreOrientationAssessorAndPostStageInThatOrder) {
  ActionMetaData meta = QXActAssessAlgo::DefaultActionMetaData();
  const StageFactory factory = ProductionStages();
  // Declared after meta, so the stages are destroyed while the record they were given still
  // exists.
  std::unique_ptr<AlgoBase> stages[StageFactory::kStageNum];
  for (int i = 0; i < StageFactory::kStageNum; ++i) {
    stages[i].reset(factory.create[i](&meta, factory.engine));
  }
  EXPECT_NE(dynamic_cast<QXActAssessAlgo::ActionPreProcess*>(stages[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<QXActAssessAlgo::ActionAssessor*>(stages[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<QXActAssessAlgo::ActionPostProcess*>(stages[2].get()), nullptr);
}

// The entry points' stage list drives the library's engine; a program's
// own engine goes to the assessor in its place.
TEST(ProductionStages, PutTheLibrarysEngineOrTheGivenOneBehindTheAssessor) {
  const QXActAssessAlgo::EngineApi production = QXActAssessAlgo::ProductionEngineApi();
  EXPECT_EQ(production.init, &QXActionAssessInit);
  EXPECT_EQ(production.process, &QXActionAssessProcess);
  EXPECT_EQ(production.reset, &QXActionAssessReset);
  EXPECT_EQ(production.deInit, &QXActionAssessDeInit);

  struct Case {
    const char* name;
    StageFactory factory;
    QXActAssessAlgo::EngineApi engine;
  };
  // The test itself only compares these pointers. Being null, they differ from the library's
  // functions, so a factory that ignored its argument would fail the second case.
  const QXActAssessAlgo::EngineApi own = {nullptr, nullptr, nullptr, nullptr};
  const Case cases[] = {
      {"library's", ProductionStages(), production},
      {"given", ProductionStages(own), own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionMetaData meta = QXActAssessAlgo::DefaultActionMetaData();
    std::unique_ptr<AlgoBase> stage(c.factory.create[1](&meta, c.factory.engine));
    const auto* assessor = dynamic_cast<QXActAssessAlgo::ActionAssessor*>(stage.get());
    ASSERT_NE(assessor, nullptr);
    EXPECT_EQ(assessor->Engine().init, c.engine.init);
    EXPECT_EQ(assessor->Engine().process, c.engine.process);
    EXPECT_EQ(assessor->Engine().reset, c.engine.reset);
    EXPECT_EQ(assessor->Engine().deInit, c.engine.deInit);
  }
}

// A pipeline destroyed after a successful Init, without Deinit, still
// releases the engine and its model session.
TEST(ProductionStages, APipelineDestroyedWithoutDeinitReleasesTheEngine) {
  testsupport::TempDir root;
  std::string error;
  ASSERT_TRUE(replay::WriteDemoSysroot(root.path(), replay::DemoSettings(), &error)) << error;
  // Both variables stay set until the pipeline in the inner block is gone, because the line
  // checked below is logged during its destruction.
  testsupport::ScopedEnv sysroot("QXAA_SYSROOT", root.path());
  testsupport::ScopedEnv log("QXAA_LOG_FILE", root.File("log.txt"));
  {
    QXActAssessAlgo::ActionAlgo algo(ProductionStages());
    ASSERT_EQ(algo.Init(), RC_Success);
    // Empties the log after Init, so that the lines read below come from the destruction at the
    // end of this block.
    testsupport::WriteTextFile(root.File("log.txt"), "");
  }
  const std::vector<std::string> lines =
      testsupport::MaskLineNumbers(testsupport::ReadLines(root.File("log.txt")));
  // Stops the test here on an empty log, since back() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "I/PXM.QxActionAssessment.ActionAssessment: [FreeAlgoHandl, ###] Exit FreeAlgoHandle "
            "!!!");
}

}  // namespace
