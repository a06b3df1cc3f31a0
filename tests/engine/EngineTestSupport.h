#pragma once
// Test support for the engine: a sysroot holding an engine configuration, its
// QXNN model and text features, with the property and log files the host
// platform reads.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QxnnWriter.h"
#include "common/Frames.h"
#include "common/TestSupport.h"
#include "records/ActionResult.h"

namespace enginetest {

// The fields the engine writes in a result's first entry, copied out of the
// packed record (whose 64-bit fields are not aligned).
struct FirstEntry {
  explicit FirstEntry(const QXActAssessAlgo::ActionResult& result);
  float bmScore;
  int64_t bmID;
  int64_t cls;
  float clsConf[2];
};

// While alive, QXAA_SYSROOT, QXAA_PROPERTIES and QXAA_LOG_FILE point into a
// temporary directory that holds the engine configuration, model and text
// features. The property file starts empty (all switches off).
class EngineSysroot {
 public:
  EngineSysroot(const qxnn::EngineConfig& config, const qxnn::Model& model,
                const std::vector<float>& textFeatures);
  // The grey recipe at the given input size (see QxnnWriter.h).
  static std::unique_ptr<EngineSysroot> Grey(int inputWidth, int inputHeight, int windowSize = 1,
                                             float catoThreshold = 0.0f, float bmThreshold = 0.0f);

  const std::string& root() const { return mDir.path(); }
  // The host file behind a device path, parent directories created.
  std::string HostPath(const std::string& devicePath) const;
  // NN adapter operations that fail from now on ("" for none).
  void FailOperations(const std::string& operations) const;
  void WriteProperties(const std::string& lines) const;
  std::vector<std::string> LogLines() const { return testsupport::ReadLines(mLog); }
  bool LogContains(const std::string& text) const;
  void ClearLog() const;

  EngineSysroot(const EngineSysroot&) = delete;
  EngineSysroot& operator=(const EngineSysroot&) = delete;

 private:
  testsupport::TempDir mDir;
  std::string mProperties;
  std::string mLog;
  testsupport::ScopedEnv mSysrootEnv;
  testsupport::ScopedEnv mPropertiesEnv;
  testsupport::ScopedEnv mLogEnv;
};

using testsupport::GreyFrame;
using testsupport::RandomFrame;

}  // namespace enginetest
