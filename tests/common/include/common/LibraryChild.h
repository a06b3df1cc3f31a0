#pragma once
// The built libQxActionAssessment.so driven in a forked child: the library's
// switches are cached per process, so every run starts from a fresh process
// under a temporary sysroot. Checks made in the child come back to the
// parent as test failures, and so does a child that crashes.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "LibraryApi.h"
#include "common/TestSupport.h"

namespace librarychild {

// Checks made inside the child; the parent reports them as failures.
class ChildChecks {
 public:
  void That(bool ok, const std::string& what, int line) {
    if (!ok) mFailures.push_back("line " + std::to_string(line) + ": " + what);
  }
  template <typename A, typename B>
  void Equal(const A& actual, const B& expected, const std::string& what, int line) {
    if (actual == expected) return;
    std::ostringstream text;
    text << what << ": got " << actual << ", expected " << expected;
    That(false, text.str(), line);
  }
  const std::vector<std::string>& Failures() const { return mFailures; }

 private:
  std::vector<std::string> mFailures;
};
#define CHECK_THAT(checks, condition) (checks).That((condition), #condition, __LINE__)
#define CHECK_EQ(checks, actual, expected) (checks).Equal((actual), (expected), #actual, __LINE__)

// One caller's view of the library inside a child: the loaded entry points,
// the log read back, and the property file it may rewrite between calls.
struct Child {
  replay::LibraryApi api;
  ChildChecks checks;
  std::string logPath;
  std::string propertiesPath;
  size_t logRead = 0;
  // Off for a case in which a platform stand-in keeps memory on purpose (a
  // destroy operation failed by fault injection).
  bool leakCheck = true;

  // The log lines written since the last call, line numbers masked.
  std::vector<std::string> NewLogLines();
  void SetProperties(const std::string& text) { testsupport::WriteTextFile(propertiesPath, text); }
};

// Runs `body` in a forked child with the library at `libraryPath` loaded,
// QXAA_SYSROOT at `root` and the property, log, trace and report files in
// `dir` (the log starts empty). The child's checks, a leak found at its end
// (under AddressSanitizer), an exception out of `body` and a child that does
// not exit normally fail the current test.
void RunWithLibrary(const char* libraryPath, const testsupport::TempDir& dir,
                    const std::string& root, const std::string& properties,
                    const std::function<void(Child&)>& body);

}  // namespace librarychild
