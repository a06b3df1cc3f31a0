#pragma once
// Test support for the engine: a sysroot holding an engine configuration, its
// QXNN model and text features, with the property and log files the host
// platform reads; NV12 frames; and an engine object prepared for PreProcess
// without a model session.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QxnnWriter.h"
#include "common/TestSupport.h"
#include "engine/ActionAssessment.h"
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

// An NV12 frame of exactly width * height * 3 / 2 bytes, so that a read past
// its end is caught by the address sanitizer.
std::vector<uint8_t> RandomFrame(int width, int height, uint32_t seed);
std::vector<uint8_t> GreyFrame(int width, int height, int luma);

// An engine with the image buffers, the input tensor description and the
// normalisation values PreProcess reads, and no model session.
class PreparedEngine {
 public:
  PreparedEngine(int inputWidth, int inputHeight, float inputMin = -2.0f, float inputMax = 2.5f);
  ~PreparedEngine();
  QXActAssessAlgo::ActionAssessment& engine() { return *mEngine; }
  QXActAssessAlgo::ActionAssessment* operator->() { return mEngine.get(); }

 private:
  std::unique_ptr<QXActAssessAlgo::ActionAssessment> mEngine;
};

// The specified input preparation composed from the image utilities' plain
// reference forms, with a crop buffer as large as the box: the model input
// for a box inside the frame.
std::vector<uint8_t> ReferenceInput(const uint8_t* frame, int width, int height, int left, int top,
                                    int right, int bottom, int angle, int inputWidth,
                                    int inputHeight, const float mean[3], const float stdDev[3],
                                    float inputMin, float inputMax);

}  // namespace enginetest
