#pragma once
// Loading of a configuration file that is stored either encrypted or plain
// under the same path: the decryption library is asked for the plain text
// first, and the file is parsed from disk when that is impossible or fails.
// The driver and the engine run the same sequence; a ConfigLoaderProfile
// holds every point in which their loads differ.
#include <tinyxml2.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace QXActAssessAlgo {

// The decryption library, its entry point and the identifier it is given.
constexpr const char* kDecryptLibraryPath = "/vendor/lib64/libTessel.so";
constexpr const char* kDecryptLibraryName = "libTessel.so";
constexpr const char* kDecryptSymbol = "DecryptFile";
constexpr const char* kDecryptIdentifier = "QxActionAssessment";

using DecryptFileFunction = bool (*)(const char* identifier, const char* path,
                                     unsigned char** buffer, uint32_t* length);

// A decrypted file's bytes, owned from the moment the library hands them
// over. The library allocates them with new[]; the holder releases them with
// delete[], after wiping the text.
using DecryptedBuffer = std::shared_ptr<unsigned char>;

// Reads the values a caller keeps out of a parsed document; returns 0 or the
// caller's failure value.
using ConfigDocumentReader = std::function<int32_t(const tinyxml2::XMLDocument& document)>;

// The points in which the driver's and the engine's loads differ. The two
// loads share everything else: the library, its entry point and identifier,
// the message texts and levels, and the order of the steps.
struct ConfigLoaderProfile {
  // How a plain file that cannot be loaded is reported.
  enum OpenFailureReport {
    kReportPathAndErrorCode,  // "xml open %s failed! Error code %d"
    kReportPath,              // "load config file %s fail!"
  };

  const char* loaderTag = "";  // module tag of the loader operations' messages
  int32_t failureValue = -1;   // result of every failed loader operation ...
  int32_t refusalValue = -1;   // ... except DecryptFile returning false
  OpenFailureReport openFailureReport = kReportPath;

  const char* sectionName = "";     // trace section and Timer label of the load
  const char* callerTag = "";       // Timer tag and module tag of the sequence's messages
  const char* callerFunction = "";  // function name printed by them
  // Error when the plain file fails after the decrypted text did not load.
  const char* plainFailedAfterDecryptParse = "";
  const char* loadSucceeded = "";
};

// The three loader operations; messages carry profile.loaderTag.
int32_t GetDecryptBuffer(const ConfigLoaderProfile& profile, const char* path,
                         DecryptedBuffer& holder, uint32_t& length);
int32_t GetXMLConfigDecrypt(const ConfigLoaderProfile& profile, const ConfigDocumentReader& reader,
                            const unsigned char* buffer, uint32_t length);
int32_t GetXMLConfigOrigin(const ConfigLoaderProfile& profile, const ConfigDocumentReader& reader,
                           const char* path);

// The whole sequence inside its trace section and Timer: decrypted text
// first, the plain file as the fallback. Returns 0 or profile.failureValue.
int32_t LoadConfigFile(const ConfigLoaderProfile& profile, const char* path,
                       const ConfigDocumentReader& reader);

}  // namespace QXActAssessAlgo
