#pragma once
// Base of the assessment engine: the model description read from the engine
// model configuration and the lifecycle operations the engine overrides.
#include <cstdint>
#include <string>
#include <utility>

#include "config/EngineConfig.h"

namespace QXActAssessAlgo {

struct AlgoHandle;  // the engine's model-session handle

class OrvikAlgoBase {
 public:
  OrvikAlgoBase() = default;
  // The configuration file is `configPath` instead of kEngineConfigPath.
  explicit OrvikAlgoBase(std::string configPath) : mConfigPath(std::move(configPath)) {}
  virtual ~OrvikAlgoBase() = default;

  virtual int32_t AlgoInit(AlgoHandle** /*handle*/) { return 0; }
  virtual int32_t AlgoReset(AlgoHandle* /*handle*/) { return 0; }
  virtual int32_t AlgoDeInit(AlgoHandle* /*handle*/) { return 0; }

  OrvikAlgoBase(const OrvikAlgoBase&) = delete;
  OrvikAlgoBase& operator=(const OrvikAlgoBase&) = delete;

 protected:
  // Loads the configuration file (decrypted text first, then the plain
  // file) over the defaults. Returns 0 or -1.
  int32_t LoadConfig() { return LoadEngineConfig(mConfigPath.c_str(), mSettings); }
  const EngineModelSettings& Settings() const { return mSettings; }
  const std::string& ConfigPath() const { return mConfigPath; }

 private:
  EngineModelSettings mSettings;
  std::string mConfigPath = kEngineConfigPath;
};

}  // namespace QXActAssessAlgo
