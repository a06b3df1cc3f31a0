/*
 * Runs ActionAlgo over three scripted stages and checks which stage calls it makes, in what order,
 * what it returns and what it leaves behind. The fixture writes a configuration below a temporary
 * sysroot and sends the log to a file, then each test builds a driver from the kScripted factory.
 * A test sets the wanted results in the global gScript, and the stages read them there and append
 * their calls to its event list. The script therefore has to be set before the call it steers, and
 * cleared between phases whose events are compared separately. Stage destructors record too, so
 * destroying a driver also shows up in the events.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "QxActionAssessment.h"
#include "common/TestSupport.h"
#include "pipeline/ActionAlgo.h"

namespace {

using QXActAssessAlgo::ActionAlgo;
using QXActAssessAlgo::ActionMetaData;
using QXActAssessAlgo::AlgoBase;
using QXActAssessAlgo::EngineApi;
using QXActAssessAlgo::StageFactory;

// Used both as the path the driver must report and, below the temporary root, as the place where
// the fixture writes the file.
constexpr const char* kConfigDevicePath =
    "/odm/etc/camera/semanticEngine/qxactionassessment/default_config.xml";
constexpr int kStageNum = StageFactory::kStageNum;
const char* const kStageNames[kStageNum] = {"A", "B", "C"};

// What the test stages do and what they saw, shared by the three of them.
struct StageScript {
  // Each array is indexed by stage. The zero of an untouched result counts as success, so a fresh
  // script describes three stages that all work.
  bool failCreate[kStageNum] = {};
  ResultCode initResult[kStageNum] = {};
  bool throwOnInit[kStageNum] = {};
  ResultCode processResult[kStageNum] = {};
  ResultCode resetResult[kStageNum] = {};
  ResultCode deInitResult[kStageNum] = {};
  std::vector<std::string> events;
  // Taken from the most recently built stage, to be compared with the driver's own metadata.
  ActionMetaData* metaData = nullptr;
  // The engine each stage was created with.
  EngineApi engines[kStageNum] = {};
};
// Global because a creation function is given only the metadata and the engine, which leaves no
// way to pass a script in.
StageScript gScript;

// A stage that does no work: its calls return the result scripted for its index and leave an event
// such as "B.Process".
class ScriptedStage : public AlgoBase {
 public:
  ScriptedStage(int index, ActionMetaData* metaData) : mIndex(index) {
    gScript.metaData = metaData;
  }
  ~ScriptedStage() override { Record("destroy"); }
  ResultCode Init() override {
    // Throws before Record, so a stage whose Init throws leaves no Init event.
    if (gScript.throwOnInit[mIndex]) throw std::bad_alloc();
    return Record("Init", gScript.initResult[mIndex]);
  }
  ResultCode Process() override { return Record("Process", gScript.processResult[mIndex]); }
  ResultCode Reset() override { return Record("Reset", gScript.resetResult[mIndex]); }
  ResultCode DeInit() override { return Record("DeInit", gScript.deInitResult[mIndex]); }

 private:
  // The default result serves the destructor, which has nothing to return.
  ResultCode Record(const char* what, ResultCode result = RC_Success) {
    gScript.events.push_back(std::string(kStageNames[mIndex]) + "." + what);
    return result;
  }
  int mIndex;
};

// The index is a template argument so that each stage gets its own function with the same
// signature, and so knows which script entries are its own.
template <int kIndex>
AlgoBase* CreateScripted(ActionMetaData* metaData, const EngineApi& engine) {
  // Stored before the failure check, so the engine is recorded even for a stage that is then not
  // created.
  gScript.engines[kIndex] = engine;
  if (gScript.failCreate[kIndex]) return nullptr;
  return new ScriptedStage(kIndex, metaData);
}

// An engine the driver only passes on: its functions are never called.
int32_t ScriptedEngineInit(void** /*out*/) { return -1; }
int32_t ScriptedEngineProcess(void* /*container*/, const uint8_t* /*imageData*/, int32_t /*width*/,
                              int32_t /*height*/, int32_t /*left*/, int32_t /*top*/,
                              int32_t /*right*/, int32_t /*bottom*/, int32_t /*angle*/,
                              int32_t /*frameNum*/, QXActAssessAlgo::ActionResult* /*result*/) {
  return -1;
}
int32_t ScriptedEngineReset(void* /*container*/) { return -1; }
int32_t ScriptedEngineDeInit(void* /*container*/) { return -1; }

// The order of the creation functions fixes the stage order A, B, C that the expected events rely
// on.
const StageFactory kScripted = {
    {CreateScripted<0>, CreateScripted<1>, CreateScripted<2>},
    {ScriptedEngineInit, ScriptedEngineProcess, ScriptedEngineReset, ScriptedEngineDeInit}};

// A sysroot with a detection configuration, the log in a file, and a driver
// over the three test stages.
class ActionAlgoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script outlives a single test, so it is replaced here to keep results and events of one
    // test out of the next.
    gScript = StageScript();
    mLog = mRoot.File("log.txt");
    // 4 and 2 differ from the defaults 3 and 1, so a test can tell loaded values from untouched
    // ones.
    WriteConfig("<windowStride>4</windowStride><windowSize>2</windowSize>");
    // The root and the log path have to be in the environment before a test calls Init on its
    // driver.
    setenv("QXAA_SYSROOT", mRoot.path().c_str(), 1);
    setenv("QXAA_LOG_FILE", mLog.c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so it is cleared for the tests that follow.
    unsetenv("QXAA_SYSROOT");
    unsetenv("QXAA_LOG_FILE");
  }

  void WriteConfig(const std::string& modelInfo) {
    // substr(1) drops the leading slash, which turns the absolute device path into one relative to
    // the temporary root.
    testsupport::WriteTextFile(mRoot.File(std::string(kConfigDevicePath).substr(1)),
                               "<?xml version=\"1.0\"?>\n<ORVIK_ALGO_CONFIG><ModelInfo>" +
                                   modelInfo + "</ModelInfo></ORVIK_ALGO_CONFIG>\n");
  }

  std::vector<std::string> Log() const {
    // Line numbers are masked as ###, so the expected messages stay valid when code moves in the
    // driver's source.
    return testsupport::MaskLineNumbers(testsupport::ReadLines(mLog));
  }
  bool Logged(const std::string& line) const {
    // Kept in a variable because Log() returns a new vector on each call, and begin and end must
    // come from the same one.
    const auto lines = Log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Turns a brace list into a vector that EXPECT_EQ can compare; the macro cannot take the bare
  // list.
  std::vector<std::string> StageEvents(std::initializer_list<const char*> events) {
    return std::vector<std::string>(events.begin(), events.end());
  }

  testsupport::TempDir mRoot;
  std::string mLog;
};

// Both buffers hang off the metadata as pointers, so null in both means the driver no longer
// refers to either of them.
void ExpectNoBuffers(const ActionMetaData& meta) {
  EXPECT_EQ(meta.orvikActionResult, nullptr);
  EXPECT_EQ(meta.preFrameData, nullptr);
}

void ExpectOnlyNullStages(const ActionAlgo& algo) {
  // An empty list passes as well, so this says that no stage is alive, not how many entries
  // remain.
  for (const std::unique_ptr<AlgoBase>& stage : algo.AlgoList()) EXPECT_EQ(stage, nullptr);
}

TEST_F(ActionAlgoTest, InitLoadsTheConfigurationAndBringsUpTheStagesInOrder) {
  ActionAlgo algo(kScripted);
  EXPECT_EQ(algo.ConfigPath(), kConfigDevicePath);
  // Before Init the metadata holds the defaults, which also shows that constructing the driver
  // does not read the file.
  EXPECT_EQ(algo.MetaData().detection.windowStride, 3);
  EXPECT_EQ(algo.MetaData().detection.windowSize, 1);
  ASSERT_EQ(algo.Init(), RC_Success);

  EXPECT_EQ(gScript.events, StageEvents({"A.Init", "B.Init", "C.Init"}));
  // Compares addresses: the stages must be given the driver's own metadata and not a copy, since
  // they share data through it.
  EXPECT_EQ(gScript.metaData, &algo.MetaData());
  EXPECT_EQ(algo.AlgoList().size(), 3u);
  const ActionMetaData& meta = algo.MetaData();
  EXPECT_EQ(meta.detection.windowStride, 4);
  EXPECT_EQ(meta.detection.windowSize, 2);
  // The shared result starts as zero bytes; the previous-frame record as
  // 0, a zero-filled result and -1.
  ASSERT_NE(meta.orvikActionResult, nullptr);
  // Comparing raw bytes covers the whole result, including fields this test does not name.
  const std::vector<uint8_t> zeros(sizeof(QXActAssessAlgo::ActionResult), 0);
  EXPECT_EQ(std::memcmp(meta.orvikActionResult, zeros.data(), zeros.size()), 0);
  ASSERT_NE(meta.preFrameData, nullptr);
  EXPECT_EQ(meta.preFrameData->frameIndex, 0);
  EXPECT_EQ(meta.preFrameData->frameId, -1);
  // The previous-frame record points to a result of its own, which is checked in the same way as
  // the shared one.
  ASSERT_NE(meta.preFrameData->orvikActionResult, nullptr);
  EXPECT_EQ(std::memcmp(meta.preFrameData->orvikActionResult, zeros.data(), zeros.size()), 0);
  EXPECT_TRUE(Logged("I/PXM.QxActionAssessment.ActionAlgo: [Init         , ###] XML path:" +
                     std::string(kConfigDevicePath)));
  EXPECT_TRUE(Logged(
      "I/PXM.QxActionAssessment.ActionAlgo: [Init         , ###] Load default xml success!"));

  EXPECT_EQ(algo.Deinit(), RC_Success);
  ExpectNoBuffers(algo.MetaData());
  ExpectOnlyNullStages(algo);
}

TEST_F(ActionAlgoTest, HandsEveryStageTheFactorysEngine) {
  ActionAlgo algo(kScripted);
  ASSERT_EQ(algo.Init(), RC_Success);
  for (int i = 0; i < kStageNum; ++i) {
    SCOPED_TRACE(kStageNames[i]);
    // Comparing function addresses is enough to prove that the table arrived whole, with each
    // entry in its own slot.
    EXPECT_EQ(gScript.engines[i].init, &ScriptedEngineInit);
    EXPECT_EQ(gScript.engines[i].process, &ScriptedEngineProcess);
    EXPECT_EQ(gScript.engines[i].reset, &ScriptedEngineReset);
    EXPECT_EQ(gScript.engines[i].deInit, &ScriptedEngineDeInit);
  }
  EXPECT_EQ(algo.Deinit(), RC_Success);
}

TEST_F(ActionAlgoTest, KeysTheConfigurationDoesNotNameKeepTheirDefaults) {
  WriteConfig("<MarginRatio>0.25</MarginRatio>");
  ActionAlgo algo(kScripted);
  ASSERT_EQ(algo.Init(), RC_Success);
  EXPECT_EQ(algo.MetaData().detection.windowStride, 3);
  EXPECT_EQ(algo.MetaData().detection.windowSize, 1);
  // 0.25 is exact in binary, so the parsed float can be compared without a tolerance.
  EXPECT_EQ(algo.MetaData().detection.MarginRatio, 0.25f);
  EXPECT_EQ(algo.Deinit(), RC_Success);
}

// For a failure in stage 1, A and B see Init, only A sees DeInit, and then all three are
// destroyed. The failing stage itself gets no DeInit. C is destroyed without having seen Init
// because the stages are all created before the first Init. DeInit runs backwards, the destruction
// forwards.
TEST_F(ActionAlgoTest, AStageInitFailureUndoesTheEarlierStagesInReverse) {
  struct InitCase {
    int failing;
    std::vector<std::string> events;
  };
  const InitCase cases[] = {
      {0, {"A.Init", "A.destroy", "B.destroy", "C.destroy"}},
      {1, {"A.Init", "B.Init", "A.DeInit", "A.destroy", "B.destroy", "C.destroy"}},
      {2,
       {"A.Init", "B.Init", "C.Init", "B.DeInit", "A.DeInit", "A.destroy", "B.destroy",
        "C.destroy"}},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.failing);
    gScript = StageScript();
    // The stage's own code does not reach the caller: Init returns RC_InitFailed, and RC_Busy
    // appears only in the log.
    gScript.initResult[c.failing] = RC_Busy;
    {
      ActionAlgo algo(kScripted);
      EXPECT_EQ(algo.Init(), RC_InitFailed);
      EXPECT_EQ(gScript.events, c.events);
      ExpectNoBuffers(algo.MetaData());
      EXPECT_TRUE(algo.AlgoList().empty());
      // The configuration's values are taken only by an Init that succeeds.
      EXPECT_EQ(algo.MetaData().detection.windowStride, 3);
      EXPECT_EQ(algo.MetaData().detection.windowSize, 1);
    }
    EXPECT_EQ(gScript.events, c.events);  // the destructor has nothing left to do
  }
  EXPECT_TRUE(
      Logged("E/PXM.QxActionAssessment.ActionAlgo: [Init         , ###] "
             "mAlgoList *it Init() failed! ret = RC_Busy"));
}

TEST_F(ActionAlgoTest, AStageInitThatThrowsLeavesTheDriverAsItWas) {
  // Stage B throws, and as it does so before recording, A.Init is the only Init event to expect.
  gScript.throwOnInit[1] = true;
  {
    ActionAlgo algo(kScripted);
    EXPECT_THROW(algo.Init(), std::bad_alloc);
    // The stages are destroyed by the unwinding, the first without DeInit:
    // its destructor is what releases a stage that was not taken down.
    EXPECT_EQ(gScript.events, StageEvents({"A.Init", "A.destroy", "B.destroy", "C.destroy"}));
    ExpectNoBuffers(algo.MetaData());
    EXPECT_TRUE(algo.AlgoList().empty());
    EXPECT_EQ(algo.MetaData().detection.windowStride, 3);
  }
  // Still the four events from the unwinding, so the driver's destructor did not release a stage a
  // second time.
  EXPECT_EQ(gScript.events.size(), 4u);
}

TEST_F(ActionAlgoTest, AStageThatCannotBeCreatedFailsInitWithNothingLeft) {
  for (int failing = 0; failing < kStageNum; ++failing) {
    SCOPED_TRACE(failing);
    gScript = StageScript();
    gScript.failCreate[failing] = true;
    ActionAlgo algo(kScripted);
    EXPECT_EQ(algo.Init(), RC_InitFailed);
    std::vector<std::string> destroyed;
    for (int i = 0; i < kStageNum; ++i) {
      // One failed creation does not stop the others: with stage 0 failing, B and C are still
      // created and then destroyed. No Init event is expected in any case, not even when the last
      // stage is the one that fails.
      if (i != failing) destroyed.push_back(std::string(kStageNames[i]) + ".destroy");
    }
    EXPECT_EQ(gScript.events, destroyed);
    EXPECT_TRUE(algo.AlgoList().empty());
    ExpectNoBuffers(algo.MetaData());
  }
  EXPECT_TRUE(
      Logged("E/PXM.QxActionAssessment.ActionAlgo: [Init         , ###] "
             "CreateAlgoList failed! ret = RC_NullPointer"));
}

TEST_F(ActionAlgoTest, AConfigurationThatCannotBeLoadedFailsBeforeAnyStage) {
  // Removes the file that SetUp wrote. The result is then RC_Error, unlike the RC_InitFailed that
  // stage failures give.
  std::remove(mRoot.File(std::string(kConfigDevicePath).substr(1)).c_str());
  ActionAlgo algo(kScripted);
  EXPECT_EQ(algo.Init(), RC_Error);
  EXPECT_TRUE(gScript.events.empty());
  EXPECT_TRUE(algo.AlgoList().empty());
  ExpectNoBuffers(algo.MetaData());
  EXPECT_TRUE(Logged("E/PXM.QxActionAssessment.ActionAlgo: [Init         , ###] Load xml error!"));
}

TEST_F(ActionAlgoTest, AStrideOfZeroOrLessIsAnnouncedOnce) {
  // Neither value makes Init fail; the driver comes up and only warns.
  for (const char* stride : {"0", "-2"}) {
    SCOPED_TRACE(stride);
    gScript = StageScript();
    WriteConfig(std::string("<windowStride>") + stride + "</windowStride>");
    ActionAlgo algo(kScripted);
    ASSERT_EQ(algo.Init(), RC_Success);
    EXPECT_EQ(algo.Deinit(), RC_Success);
    const std::string warning =
        "W/PXM.QxActionAssessment.ActionAlgo: [Init         , ###] windowStride = " +
        std::string(stride) + ": no frame is sampled, the assessment is off!";
    const auto lines = Log();
    // The warning contains the stride, so the two rounds look for different lines even though they
    // share one log file.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1);
  }
}

TEST_F(ActionAlgoTest, ProcessStopsAtTheFirstFailingStageForThatFrameOnly) {
  struct ProcessCase {
    int failing;
    std::vector<std::string> events;
  };
  const ProcessCase cases[] = {
      {0, {"A.Process"}},
      {1, {"A.Process", "B.Process"}},
      {2, {"A.Process", "B.Process", "C.Process"}},
  };
  // Two separate objects, so that the pointer kept in the metadata shows which call set it last.
  ActionAssessProcessParams first{};
  ActionAssessProcessParams second{};
  for (const ProcessCase& c : cases) {
    SCOPED_TRACE(c.failing);
    gScript = StageScript();
    ActionAlgo algo(kScripted);
    ASSERT_EQ(algo.Init(), RC_Success);
    // Drops the Init events so that the comparison sees the Process calls alone.
    gScript.events.clear();
    gScript.processResult[c.failing] = RC_OutOfTime;
    EXPECT_EQ(algo.Process(&first), RC_Error);
    EXPECT_EQ(gScript.events, c.events);
    // The parameters are stored even though a stage failed, and as the caller's own pointer.
    EXPECT_EQ(algo.MetaData().processParams, &first);

    // The same driver goes on with a new frame without Reset or Init in between, and all three
    // stages run again.
    gScript.events.clear();
    gScript.processResult[c.failing] = RC_Success;
    EXPECT_EQ(algo.Process(&second), RC_Success);
    EXPECT_EQ(gScript.events, StageEvents({"A.Process", "B.Process", "C.Process"}));
    EXPECT_EQ(algo.MetaData().processParams, &second);  // kept after the call

    gScript.events.clear();
    // A null frame is refused before the first stage is called.
    EXPECT_EQ(algo.Process(nullptr), RC_NullPointer);
    EXPECT_TRUE(gScript.events.empty());
    EXPECT_EQ(algo.Deinit(), RC_Success);
  }
  EXPECT_TRUE(
      Logged("E/PXM.QxActionAssessment.ActionAlgo: [Process      , ###] "
             "mAlgoList *it Process() failed! ret = RC_OutOfTime"));
  EXPECT_TRUE(
      Logged("E/PXM.QxActionAssessment.ActionAlgo: [Process      , ###] "
             "GetMetaData error: actionHandle is nullptr!"));
}

TEST_F(ActionAlgoTest, ResetStopsAtTheFirstFailingStage) {
  ActionAlgo algo(kScripted);
  ASSERT_EQ(algo.Init(), RC_Success);
  gScript.events.clear();
  // A value that has no name of its own, so the log must show the fallback text, spelled as the
  // driver prints it.
  gScript.resetResult[1] = 0x7FFFFFFF;
  EXPECT_EQ(algo.Reset(), RC_Error);
  EXPECT_EQ(gScript.events, StageEvents({"A.Reset", "B.Reset"}));
  gScript.events.clear();
  gScript.resetResult[1] = RC_Success;
  // A failed Reset can be repeated, and the repeat starts again from stage A.
  EXPECT_EQ(algo.Reset(), RC_Success);
  EXPECT_EQ(gScript.events, StageEvents({"A.Reset", "B.Reset", "C.Reset"}));
  EXPECT_EQ(algo.Deinit(), RC_Success);
  EXPECT_TRUE(
      Logged("E/PXM.QxActionAssessment.ActionAlgo: [Reset        , ###] "
             "mAlgoList *it Reset() failed! ret = unknow error code"));
}

// Unlike Process and Reset, Deinit does not stop at a failing stage. A and C report failures here,
// yet all three get DeInit, in forward order, before the first one is destroyed, and the call
// still returns RC_Success. The failures are visible only in the log, one line for each.
TEST_F(ActionAlgoTest, DeinitReachesEveryStageThroughTheBaseInterface) {
  std::unique_ptr<ActionAlgo> algo(new ActionAlgo(kScripted));
  ASSERT_EQ(algo->Init(), RC_Success);
  gScript.events.clear();
  gScript.deInitResult[0] = RC_Error;
  gScript.deInitResult[2] = RC_NG;
  IAlgo* base = algo.get();
  EXPECT_EQ(base->Deinit(), RC_Success);
  EXPECT_EQ(gScript.events, StageEvents({"A.DeInit", "B.DeInit", "C.DeInit", "A.destroy",
                                         "B.destroy", "C.destroy"}));
  ExpectNoBuffers(algo->MetaData());
  ExpectOnlyNullStages(*algo);
  gScript.events.clear();
  // release() gives up ownership so that the object is deleted once, here, through the base
  // pointer. No event may follow because Deinit already destroyed the stages.
  delete static_cast<IAlgo*>(algo.release());
  EXPECT_TRUE(gScript.events.empty());
  EXPECT_TRUE(
      Logged("E/PXM.QxActionAssessment.ActionAlgo: [Deinit       , ###] "
             "mAlgoList *it DeInit() failed! ret = RC_Error"));
  EXPECT_TRUE(
      Logged("E/PXM.QxActionAssessment.ActionAlgo: [Deinit       , ###] "
             "mAlgoList *it DeInit() failed! ret = RC_NG"));
}

// Without a Deinit first, the destructor destroys the stages but does not call DeInit on them, so
// a stage's own destructor has to free what it holds.
TEST_F(ActionAlgoTest, DestroyingAReadyDriverThroughTheBaseReleasesItsStages) {
  IAlgo* base = nullptr;
  {
    auto* algo = new ActionAlgo(kScripted);
    ASSERT_EQ(algo->Init(), RC_Success);
    base = algo;
  }
  gScript.events.clear();
  delete base;
  EXPECT_EQ(gScript.events, StageEvents({"A.destroy", "B.destroy", "C.destroy"}));
}

}  // namespace
