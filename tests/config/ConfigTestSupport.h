#pragma once
// Helpers of the configuration tests: log-line masking and the
// temporary device tree the loaders open.
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "hostsim/Qxe1TestSupport.h"

namespace configtest {

// Replaces every pointer printed with %p ("0x..." or "(nil)") by "<ptr>".
std::string MaskPointers(const std::string& line);

// The lines masked for line numbers (the prefix's and a "Line %d:" text's)
// and pointers.
std::vector<std::string> MaskLines(const std::vector<std::string>& lines);

// True when a raw line's "Line %d:" text repeats the line number of its
// "[function, line] " prefix.
bool LineRepeatsPrefix(const std::string& rawLine);

// The masked form of one expected log line: level letter, module tag (after
// the common tag prefix), function name and message.
std::string LogLine(char level, const std::string& tag, const std::string& function,
                    const std::string& message);

// Device paths of the two configuration files and the decryption library.
extern const char* const kDetectionPath;
extern const char* const kEnginePath;
extern const char* const kLibraryPath;

// A temporary device tree: Install copies a built file to a device path below
// the root, Write writes a file there.
class Sysroot {
 public:
  const std::string& path() const { return mDir.path(); }
  std::string Host(const std::string& devicePath) const;
  void Write(const std::string& devicePath, const std::string& bytes) const;
  void Install(const std::string& builtFile, const std::string& devicePath) const;
  std::string Env() const { return "QXAA_SYSROOT=" + mDir.path(); }

 private:
  testsupport::TempDir mDir;
};

// The QXE1 test key and fixed-nonce encryption of the host-side tests.
using qxe1test::EncryptForTest;
using qxe1test::kTestKey;

}  // namespace configtest
