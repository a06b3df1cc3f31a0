/*
 * Checks the base algorithm through the IAlgo interface: Init copies a block of bytes that Info()
 * exposes, and each operation returns success and logs its name. The logging test runs in a child
 * process, whose environment turns debug messages on and names the log file that the parent then
 * reads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "pipeline/BaseAlgo.h"

namespace {

TEST(CBaseAlgo, KeepsACopyOfTheInformationBlock) {
  uint8_t info[40];
  // Distinct non-zero bytes make a shifted, short or missing copy visible.
  for (int i = 0; i < 40; ++i) info[i] = static_cast<uint8_t>(i + 1);
  CBaseAlgo algo;
  for (int i = 0; i < CBaseAlgo::kInfoSize; ++i) EXPECT_EQ(algo.Info()[i], 0);
  IAlgo& base = algo;
  EXPECT_EQ(base.Init(info), RC_Success);
  for (int i = 0; i < CBaseAlgo::kInfoSize; ++i) EXPECT_EQ(algo.Info()[i], i + 1);
  // A null block is accepted and clears the earlier copy instead of keeping it.
  EXPECT_EQ(base.Init(nullptr), RC_Success);
  for (int i = 0; i < CBaseAlgo::kInfoSize; ++i) EXPECT_EQ(algo.Info()[i], 0);
}

TEST(CBaseAlgo, EveryOperationSucceedsWithItsDebugMessage) {
  testsupport::TempDir dir;
  const std::string properties = dir.File("props.txt");
  const std::string log = dir.File("log.txt");
  testsupport::WriteTextFile(properties, "vendor.camera.pxm.actionassess.debuglog.enable=1\n");
  const int status =
      testsupport::RunInChild({"QXAA_PROPERTIES=" + properties, "QXAA_LOG_FILE=" + log}, []() {
        CBaseAlgo algo;
        IAlgo& base = algo;
        const uint8_t info[32] = {};
        const bool ok = base.Init(info) == RC_Success && base.Process() == RC_Success &&
                        base.Deinit() == RC_Success && base.PostProcess() == RC_Success;
        // The child reports through its status, where 0 means that all four calls succeeded.
        return ok ? 0 : 1;
      });
  ASSERT_EQ(status, 0);
  const std::vector<std::string> lines = testsupport::ReadLines(log);
  const char* const names[] = {"Init", "Process", "Deinit", "PostProcess"};
  // One line per call, so the index into names also checks the order.
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string prefix =
        "D/PXM.QxActionAssessment.CBaseAlgo: Enter Func: " + std::string(names[i]) + " line: ";
    ASSERT_EQ(lines[i].compare(0, prefix.size(), prefix), 0) << lines[i];
    // What follows the prefix must be digits alone, since the line number itself is not fixed.
    const std::string line = lines[i].substr(prefix.size());
    EXPECT_TRUE(!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
        << lines[i];
  }
}

}  // namespace
