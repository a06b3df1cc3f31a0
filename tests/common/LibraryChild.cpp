/*
 * Runs a test body against a library loaded inside a child process, so that a crash there becomes
 * a failed expectation in the parent. Settings reach the child as environment-style strings and
 * files in the temporary directory. Failed checks come back as lines of a report file, which the
 * parent turns into test failures before it judges the exit status.
 */
#include "common/LibraryChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace librarychild {

std::vector<std::string> Child::NewLogLines() {
  const auto lines = testsupport::ReadLines(logPath);
  // The clamp keeps the start iterator in range if the log has shrunk. With logRead 5, a log of 7
  // lines yields the last 2 and a log of 3 yields none.
  std::vector<std::string> fresh(lines.begin() + static_cast<long>(std::min(logRead, lines.size())),
                                 lines.end());
  logRead = lines.size();
  return testsupport::MaskLineNumbers(fresh);
}

void RunWithLibrary(const char* libraryPath, const testsupport::TempDir& dir,
                    const std::string& root, const std::string& properties,
                    const std::function<void(Child&)>& body) {
  const std::string propertiesPath = dir.File("properties.txt");
  const std::string logPath = dir.File("log.txt");
  const std::string reportPath = dir.File("report.txt");
  testsupport::WriteTextFile(propertiesPath, properties);
  testsupport::WriteTextFile(logPath, "");
  // A child that dies early leaves this report empty, so only the status check speaks.
  testsupport::WriteTextFile(reportPath, "");
  const int status = testsupport::RunInChild(
      {"QXAA_SYSROOT=" + root, "QXAA_PROPERTIES=" + propertiesPath, "QXAA_LOG_FILE=" + logPath,
       "QXAA_TRACE_FILE=" + dir.File("trace.txt")},
      [&]() {
        Child child;
        child.logPath = logPath;
        child.propertiesPath = propertiesPath;
        std::string error;
        if (!replay::LoadLibraryApi(libraryPath, &child.api, &error)) {
          child.checks.That(false, "cannot load the library: " + error, __LINE__);
        } else {
          try {
            body(child);
          } catch (const std::exception& e) {
            // Recording the exception as a failed check lets the leak check and the report still
            // run.
            child.checks.That(false, std::string("exception: ") + e.what(), __LINE__);
          }
        }
#if defined(__SANITIZE_ADDRESS__)
        // Must come before the report is written, or a leak would be missing from it and from the
        // exit status.
        if (child.leakCheck && __lsan_do_recoverable_leak_check() != 0) {
          child.checks.That(false, "memory leaked (see the leak report above)", __LINE__);
        }
#endif
        std::string report;
        for (const std::string& failure : child.checks.Failures()) report += failure + "\n";
        testsupport::WriteTextFile(reportPath, report);
        return child.checks.Failures().empty() ? 0 : 1;
      });
  for (const std::string& failure : testsupport::ReadLines(reportPath)) ADD_FAILURE() << failure;
  EXPECT_EQ(status, 0) << (status < 0 ? "the child did not exit normally (crashed or killed)"
                                      : "the child exited with a failure status (its checks, or "
                                        "a sanitizer report on its standard error)");
}

}  // namespace librarychild
