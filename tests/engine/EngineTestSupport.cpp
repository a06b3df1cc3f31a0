/*
 * Gives engine tests a temporary directory holding a configuration, a model and text features, and
 * points the environment variables into it. Tests then steer the host side by rewriting the
 * property file and observe it through the log file, so those two files are the state the methods
 * share.
 */
#include "EngineTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <random>


namespace enginetest {

FirstEntry::FirstEntry(const QXActAssessAlgo::ActionResult& result)
    : bmScore(result.entries[0].bmScore),
      bmID(result.entries[0].bmID),
      cls(result.entries[0].cls),
      clsConf{result.entries[0].clsConf[0], result.entries[0].clsConf[1]} {}

// Members initialise in declaration order, so the directory and both paths exist before the
// environment variables take them.
EngineSysroot::EngineSysroot(const qxnn::EngineConfig& config, const qxnn::Model& model,
                             const std::vector<float>& textFeatures)
    : mProperties(mDir.File("host/properties.txt")),
      mLog(mDir.File("host/log.txt")),
      mSysrootEnv("QXAA_SYSROOT", mDir.path()),
      mPropertiesEnv("QXAA_PROPERTIES", mProperties),
      mLogEnv("QXAA_LOG_FILE", mLog) {
  WriteProperties("");
  ClearLog();
  // A constructor cannot return a failure, so the process ends rather than testing against a
  // partial sysroot.
  if (!qxnn::WriteEngineSysroot(mDir.path(), config, model, textFeatures)) std::abort();
}

std::unique_ptr<EngineSysroot> EngineSysroot::Grey(int inputWidth, int inputHeight, int windowSize,
                                                   float catoThreshold, float bmThreshold) {
  qxnn::EngineConfig config = qxnn::GreyRecipeConfig(inputWidth, inputHeight);
  config.windowSize = windowSize;
  config.catoThreshold = catoThreshold;
  config.bmThreshold = bmThreshold;
  const qxnn::GreyRecipe recipe;
  return std::make_unique<EngineSysroot>(
      config,
      qxnn::GreyRecipeModel(recipe, static_cast<uint32_t>(inputWidth),
                            static_cast<uint32_t>(inputHeight)),
      qxnn::GreyRecipeTextFeatures(recipe));
}

std::string EngineSysroot::HostPath(const std::string& devicePath) const {
  // Dropping one leading slash keeps the path under the directory: "/data/a" becomes "data/a".
  return mDir.File(devicePath.substr(devicePath[0] == '/' ? 1 : 0));
}

void EngineSysroot::FailOperations(const std::string& operations) const {
  // Replaces the whole file, so lines from an earlier WriteProperties call are lost.
  WriteProperties(operations.empty() ? "" : "host.nnadapter.fail=" + operations + "\n");
}

void EngineSysroot::WriteProperties(const std::string& lines) const {
  testsupport::WriteTextFile(mProperties, lines);
}

bool EngineSysroot::LogContains(const std::string& text) const {
  for (const std::string& line : LogLines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

void EngineSysroot::ClearLog() const { testsupport::WriteTextFile(mLog, ""); }

}  // namespace enginetest
