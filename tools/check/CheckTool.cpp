/*
 * Runs the device check as a command-line program. CheckToolMain parses the options, gathers the
 * properties into one temporary file, and publishes that file and the sysroot through environment
 * variables. It then calls CheckDeviceFiles, prints the findings with a summary line, and turns
 * the counts into the exit status. The environment has to be set before the check starts, and both
 * temporary files must live until it has finished.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceCheck.h"
#include "toolcommon/FileIO.h"
#include "toolcommon/Options.h"

namespace devicecheck {

namespace {

// A properties file holds a few name=value lines of at most a hundred bytes.
constexpr size_t kMaxPropertiesFileBytes = size_t{1} << 20;

constexpr const char* kUsageBefore =
    "usage: qxaa-check --sysroot DIR [--prop name=value ...] [--properties FILE] [--strict]\n"
    "Reads the device files of libQxActionAssessment.so below DIR as the library reads\n"
    "them (both configurations, plain or encrypted, the model and the text features)\n"
    "and reports each problem with its file, line and element.\n";
constexpr const char* kUsageAfter =
    "exit status: 0 the library would initialise and run; 1 it would not (or --strict\n"
    "and a warning); 2 bad usage.\n";
constexpr size_t kHelpColumn = 22;

struct Options {
  std::string sysroot;
  std::string propertiesFile;
  std::vector<std::string> properties;
  bool strict = false;
};

// The table holds pointers into `*o`, so the Options object must outlive it; parsing writes the
// values through them.
toolcommon::OptionTable OptionTableFor(Options* o) {
  return toolcommon::OptionTable(
      kUsageBefore, kHelpColumn,
      {
          toolcommon::ValueOption("--sysroot", "DIR", &o->sysroot, ""),
          toolcommon::PropertyOption(&o->properties,
                                     "a system property (repeatable), for example the decryption\n"
                                     "key host.tessel.key=<64 hex digits>"),
          toolcommon::ValueOption("--properties", "FILE", &o->propertiesFile,
                                  "a properties file (name=value lines) read before --prop"),
          toolcommon::FlagOption("--strict", &o->strict, true, "warnings fail too"),
      },
      kUsageAfter);
}

// A file removed on destruction.
class TemporaryFile {
 public:
  ~TemporaryFile() {
    if (!mPath.empty()) unlink(mPath.c_str());
  }
  // Returns false when the file cannot be created, fully written or closed. A short write counts
  // as a failure.
  bool Create(const std::string& text) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/qxaa-check-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkstemp replaces the six X characters in place, so it needs a writable, null-terminated
    // buffer and not the string's c_str().
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0) return false;
    // Set before the write, so that the destructor removes the file even when the write fails.
    mPath = buffer.data();
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && written;
  }
  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
};

}  // namespace

// The Options object serves just to build the table; nothing is parsed into it.
std::vector<std::string> CheckOptionNames() {
  Options options;
  return OptionTableFor(&options).Names();
}

int CheckToolMain(int argc, const char* const* argv) {
  Options options;
  std::string error;
  const toolcommon::OptionTable table = OptionTableFor(&options);
  switch (table.Parse(toolcommon::ArgumentsOf(argc, argv), &error)) {
    case toolcommon::ParseResult::kHelp:
      std::fputs(table.Usage().c_str(), stdout);
      return 0;
    case toolcommon::ParseResult::kUsageError:
      std::fprintf(stderr, "qxaa-check: %s (see --help)\n", error.c_str());
      return 2;
    case toolcommon::ParseResult::kRun:
      break;
  }
  const std::string& sysroot = options.sysroot;
  if (sysroot.empty()) {
    std::fprintf(stderr, "qxaa-check: --sysroot DIR is required (see --help)\n");
    return 2;
  }
  struct stat info;
  if (stat(sysroot.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "qxaa-check: --sysroot %s: not a directory\n", sysroot.c_str());
    return 2;
  }

  std::string propertyText;
  if (!options.propertiesFile.empty()) {
    if (!toolcommon::ReadFileBounded(options.propertiesFile, kMaxPropertiesFileBytes, &propertyText,
                                     &error)) {
      std::fprintf(stderr, "qxaa-check: --properties: %s\n", error.c_str());
      return 2;
    }
    // Ends the last line of the file. Without this, a file holding "a=1" followed by --prop b=2
    // would give the single line "a=1b=2".
    if (!propertyText.empty() && propertyText.back() != '\n') propertyText += '\n';
  }
  for (const std::string& property : options.properties) propertyText += property + "\n";
  TemporaryFile propertyFile;
  TemporaryFile readerLog;
  // The second file starts empty; its path goes to CheckDeviceFiles as the place for the readers'
  // messages.
  if (!propertyFile.Create(propertyText) || !readerLog.Create("")) {
    std::fprintf(stderr, "qxaa-check: cannot create a temporary file: %s\n", std::strerror(errno));
    return 2;
  }
  // Both variables stay set after the return, which matters to a caller that goes on running in
  // the same process.
  setenv("QXAA_SYSROOT", sysroot.c_str(), 1);
  setenv("QXAA_PROPERTIES", propertyFile.Path().c_str(), 1);

  const CheckResult result = CheckDeviceFiles(readerLog.Path());
  for (const Finding& finding : result.findings) {
    std::printf("%s\n", FormatFinding(finding).c_str());
  }
  const int errors = result.Errors();
  const int warnings = result.Warnings();
  std::printf("qxaa-check: %s: %d error%s, %d warning%s: %s\n", sysroot.c_str(), errors,
              errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s",
              errors > 0 ? "the library would not initialise" : "the library initialises and runs");
  // The condition groups as (errors or strict warnings) ? 1 : 0. Two warnings alone give 0, and
  // with --strict they give 1.
  return errors > 0 || (options.strict && warnings > 0) ? 1 : 0;
}

}  // namespace devicecheck
