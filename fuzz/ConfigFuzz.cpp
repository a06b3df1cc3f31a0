// The detection and the engine configuration readers. The first byte picks
// the reader (bit 0: engine) and the way in (bit 1: the decrypted path, the
// document parsed from a buffer of its length; else the plain path, the
// document read from its file by the whole loading sequence). A document a
// reader accepts is then installed and run through Init, frames and Deinit.
#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "FuzzSysroot.h"
#include "config/ConfigLoader.h"
#include "config/DetectionConfig.h"
#include "config/EngineConfig.h"

using namespace QXActAssessAlgo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsysroot::SetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Reader input(data, size);
  const uint8_t selector = input.Byte();
  const bool engine = (selector & 1) != 0;
  const bool decrypted = (selector & 2) != 0;
  const std::string document = input.Rest();
  const char* path = engine ? kEngineConfigPath : kDetectionConfigPath;

  int32_t result = -1;
  if (decrypted) {
    ConfigLoaderProfile profile;
    profile.loaderTag = engine ? "OrvikAlgoBase" : "ActionAlgo";
    DetectionSettings detection;
    EngineModelSettings engineSettings;
    const ConfigDocumentReader reader = [&](const tinyxml2::XMLDocument& parsed) {
      return engine ? GetXMLConfig(parsed, engineSettings) : GetXMLConfig(parsed, detection);
    };
    result = GetXMLConfigDecrypt(profile, reader,
                                 reinterpret_cast<const unsigned char*>(document.data()),
                                 static_cast<uint32_t>(document.size()));
    if (result == 0) fuzzsysroot::Replace(path, document);
  } else {
    fuzzsysroot::Replace(path, document);
    DetectionSettings detection;
    EngineModelSettings engineSettings;
    result = engine ? LoadEngineConfig(path, engineSettings) : LoadDetectionConfig(path, detection);
  }
  if (result == 0) fuzzsysroot::RunShortSession();
  fuzzsysroot::Restore();
  return 0;
}
