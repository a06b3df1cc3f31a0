// The replay report as a person sees it: the demo's report opened in
// Debian's chromium (headless), its rendered DOM checked for the timeline,
// the best-moment markers and every decoded thumbnail, and a screenshot
// kept in the build tree (replay-report/report.png) for a person to look
// at. Runs where chromium is installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "ReplayTool.h"
#include "common/TestSupport.h"
#include "tools/ToolRunner.h"

namespace {

std::string FindChromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// Runs chromium headless with `extra` arguments on `url`; its standard
// output goes to `outPath`. Returns its exit status, -1 on a timeout.
int RunChromium(const std::string& chromium, const std::vector<std::string>& extra,
                const std::string& url, const std::string& outPath) {
  testsupport::TempDir profile;
  std::vector<std::string> args = {chromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile.path()};
  if (geteuid() == 0) args.push_back("--no-sandbox");
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int devnull = open("/dev/null", O_WRONLY);
    if (out < 0 || devnull < 0) _exit(126);
    dup2(out, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The opening tags in `html` that contain `marker`.
std::vector<std::string> TagsWith(const std::string& html, const std::string& marker) {
  std::vector<std::string> tags;
  size_t at = 0;
  while ((at = html.find(marker, at)) != std::string::npos) {
    const size_t start = html.rfind('<', at);
    const size_t end = html.find('>', at);
    if (start == std::string::npos || end == std::string::npos) break;
    tags.push_back(html.substr(start, end - start + 1));
    at = end;
  }
  return tags;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(ReportInBrowser, TimelineMarkersAndEveryThumbnailAreRendered) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string dir = QXAA_TEST_REPORT_DIR;
  testsupport::MakeDirectories(dir);
  const std::string report = dir + "/report.html";
  testsupport::TempDir tmp;
  const tooltest::ToolRun run = tooltest::RunTool(
      replay::ReplayMain, "qxaa-replay",
      {"--demo", "--report", report, "--log", dir + "/qxaa-replay.log"}, {"TMPDIR=" + tmp.path()});
  ASSERT_EQ(run.exitStatus, 0) << run.err;

  const std::string domPath = dir + "/report.dom.html";
  ASSERT_EQ(RunChromium(chromium, {"--virtual-time-budget=10000", "--dump-dom"}, "file://" + report,
                        domPath),
            0);
  const std::string dom = testsupport::ReadTextFile(domPath);
  ASSERT_NE(dom.find("<svg id=\"timeline\""), std::string::npos) << dom.substr(0, 2000);
  // Six categories, each line broken twice where stride frames passed
  // unscored (the detector misses the subject while the phone turns).
  EXPECT_EQ(Count(dom, "class=\"category\""), 18u);
  EXPECT_EQ(Count(dom, "class=\"threshold\""), 3u);
  EXPECT_EQ(TagsWith(dom, "class=\"best-moment\"").size(), 3u);
  for (const char* frame : {"data-frame=\"24\"", "data-frame=\"66\"", "data-frame=\"108\""}) {
    EXPECT_NE(dom.find(frame), std::string::npos) << frame;
  }
  EXPECT_GT(Count(dom, "class=\"engine-frame candidate\""), 8u);
  EXPECT_NE(dom.find("OK: the published best moments are the expected ones"), std::string::npos);
  const std::vector<std::string> thumbnails = TagsWith(dom, "class=\"thumbnail\"");
  ASSERT_EQ(thumbnails.size(), 3u);
  for (const std::string& tag : thumbnails) {
    // Set by the image's onload: the browser decoded the PNG.
    EXPECT_NE(tag.find("data-decoded=\"yes\""), std::string::npos) << tag.substr(0, 200);
    EXPECT_NE(tag.find("src=\"data:image/png;base64,"), std::string::npos);
  }
  for (const std::string& tag : TagsWith(dom, "class=\"crop\"")) {
    EXPECT_NE(tag.find("data-decoded=\"yes\""), std::string::npos) << tag.substr(0, 200);
  }
  // The report loads nothing from elsewhere.
  EXPECT_EQ(dom.find("http://"), dom.find("http://www.w3.org/2000/svg"));
  EXPECT_EQ(dom.find("https://"), std::string::npos);

  const std::string screenshot = dir + "/report.png";
  unlink(screenshot.c_str());
  ASSERT_EQ(
      RunChromium(chromium,
                  {"--hide-scrollbars", "--window-size=1300,2300", "--screenshot=" + screenshot},
                  "file://" + report, dir + "/screenshot.out"),
      0);
  const std::string png = testsupport::ReadTextFile(screenshot);
  ASSERT_GT(png.size(), 10000u);
  EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  std::printf("screenshot: %s\n", screenshot.c_str());
}

}  // namespace
