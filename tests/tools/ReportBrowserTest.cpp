// The replay report as a person sees it: the demo's report, and one of a
// 3 000-frame clip, opened in Debian's chromium (headless), the rendered
// DOM checked for the timeline, the best-moment markers, every decoded
// thumbnail and the detail view the page's script draws, and screenshots
// kept in the build tree (replay-report/report.png, long-report.png) for a
// person to look at. Runs where chromium is installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "Replay.h"
#include "ReplayTool.h"
#include "common/ToolRunner.h"
#include "common/TestSupport.h"
#ifdef QXAA_REPLAY_HAVE_TRACE
#include "TracePass.h"
#endif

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

// The replay with the decision trace where the build has it.
int ReplayWithTrace(int argc, const char* const* argv) {
#ifdef QXAA_REPLAY_HAVE_TRACE
  return replay::ReplayMainWith(argc, argv, &replay::TraceDecisions);
#else
  return replay::ReplayMain(argc, argv);
#endif
}

// The value of `attribute` in the first tag that has `marker`.
std::string AttributeOf(const std::string& dom, const std::string& marker,
                        const std::string& attribute) {
  const size_t at = dom.find(marker);
  if (at == std::string::npos) return "";
  const size_t tagEnd = dom.find('>', at);
  const size_t value = dom.find(attribute + "=\"", dom.rfind('<', at));
  if (value == std::string::npos || value > tagEnd) return "";
  const size_t begin = value + attribute.size() + 2;
  return dom.substr(begin, dom.find('"', begin) - begin);
}

// The rendered page up to the detail view, and the detail view as its
// script drew it (without the script's own text).
std::string Overview(const std::string& dom) {
  return dom.substr(0, dom.find("<svg id=\"detail\""));
}
std::string DetailDrawn(const std::string& dom) {
  const size_t begin = dom.find("<svg id=\"detail\"");
  if (begin == std::string::npos) return "";
  return dom.substr(begin, dom.find("<script type=\"application/json\"", begin) - begin);
}

TEST(ReportInBrowser, TimelineMarkersAndEveryThumbnailAreRendered) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string dir = QXAA_TEST_REPORT_DIR;
  testsupport::MakeDirectories(dir);
  const std::string report = dir + "/report.html";
  testsupport::TempDir tmp;
  const tooltest::ToolRun run = tooltest::RunTool(
      ReplayWithTrace, "qxaa-replay",
      {"--demo", "--report", report, "--log", dir + "/qxaa-replay.log"}, {"TMPDIR=" + tmp.path()});
  ASSERT_EQ(run.exitStatus, 0) << run.err;

  const std::string domPath = dir + "/report.dom.html";
  ASSERT_EQ(RunChromium(chromium, {"--virtual-time-budget=10000", "--dump-dom"}, "file://" + report,
                        domPath),
            0);
  const std::string dom = testsupport::ReadTextFile(domPath);
  ASSERT_NE(dom.find("<svg id=\"timeline\""), std::string::npos) << dom.substr(0, 2000);
  const std::string overview = Overview(dom);
  const std::string detail = DetailDrawn(dom);
  // Six categories, each line broken twice where stride frames passed
  // unscored (the detector misses the subject while the phone turns).
  EXPECT_EQ(Count(overview, "class=\"category\""), 18u);
  EXPECT_EQ(Count(overview, "class=\"threshold\""), 3u);
  EXPECT_EQ(TagsWith(overview, "class=\"best-moment\"").size(), 3u);
  for (const char* frame : {"data-frame=\"24\"", "data-frame=\"66\"", "data-frame=\"108\""}) {
    EXPECT_NE(dom.find(frame), std::string::npos) << frame;
  }
  EXPECT_GT(Count(overview, "class=\"engine-frame candidate\""), 8u);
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
#ifdef QXAA_REPLAY_HAVE_TRACE
  // The script drew the detail view: the whole clip fits its first window.
  EXPECT_EQ(AttributeOf(dom, "id=\"detail\"", "data-drawn"), "0-131");
  EXPECT_EQ(Count(detail, "class=\"detail-category\""), 18u);
  EXPECT_EQ(TagsWith(detail, "class=\"detail-best-moment\"").size(), 3u);
#endif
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

#ifdef QXAA_REPLAY_HAVE_TRACE
// A 3 000-frame clip (grey frames the demo engine scores by their luma, a
// subject missing now and then, labels every 97 frames): the overview keeps
// its marker labels apart, the detail view opens on a window of the clip,
// and the page is drawn. Its size and the time to the detail's first
// drawing are printed.
TEST(ReportInBrowser, LongClipHasAnOverviewAndADetailWindow) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  const std::string dir = QXAA_TEST_REPORT_DIR;
  testsupport::MakeDirectories(dir);
  testsupport::TempDir tmp;
  const replay::DemoSettings settings;
  std::string error;
  ASSERT_TRUE(replay::WriteDemoSysroot(tmp.File("sysroot"), settings, &error)) << error;
  const int lumas[] = {replay::LumaForScore(settings, 0.6), replay::LumaForScore(settings, 0.85),
                       replay::LumaForScore(settings, 0.95), replay::LumaForScore(settings, 0.9)};
  std::string script;
  std::string labels = "[";
  for (int frame = 0; frame < 3000; ++frame) {
    const int phase = frame % 45;
    const int luma = phase < 30 ? lumas[0] : lumas[1 + (phase + frame / 45) % 3];
    script += std::to_string(frame) + " " + std::to_string(luma) + " 9.8 0 0" +
              (frame % 211 == 5 ? "" : " 0,0,64,64") + "\n";
    if (frame % 97 == 40)
      labels += std::string(labels.size() > 1 ? "," : "") + std::to_string(frame);
  }
  testsupport::WriteTextFile(tmp.File("long.txt"), script);
  testsupport::WriteTextFile(tmp.File("labels.json"), labels + "]");
  const std::string report = dir + "/long-report.html";
  const tooltest::ToolRun run = tooltest::RunTool(
      ReplayWithTrace, "qxaa-replay",
      {"--script", tmp.File("long.txt"), "--size", "64x64", "--sysroot", tmp.File("sysroot"),
       "--report", report, "--labels", tmp.File("labels.json"), "--label-tolerance", "3"},
      {"TMPDIR=" + tmp.path()});
  ASSERT_EQ(run.exitStatus, 0) << run.err;

  const std::string domPath = dir + "/long-report.dom.html";
  ASSERT_EQ(RunChromium(chromium, {"--virtual-time-budget=10000", "--dump-dom"}, "file://" + report,
                        domPath),
            0);
  const std::string page = testsupport::ReadTextFile(domPath);
  const std::string dom = Overview(page);
  EXPECT_EQ(AttributeOf(page, "id=\"detail\"", "data-drawn"), "0-149");
  EXPECT_GT(Count(DetailDrawn(page), "class=\"detail-category\""), 0u);
  const size_t moments = TagsWith(dom, "class=\"best-moment\"").size();
  EXPECT_GT(moments, 20u);
  // Marker labels in one row, at least 90 units apart: fewer labels than
  // markers.
  std::vector<double> labelX;
  for (const std::string& tag : TagsWith(dom, "class=\"marker-label\"")) {
    const size_t at = tag.find("x=\"");
    labelX.push_back(std::stod(tag.substr(at + 3)));
  }
  ASSERT_GT(labelX.size(), 3u);
  EXPECT_LT(labelX.size(), moments);
  for (size_t i = 1; i < labelX.size(); ++i) EXPECT_GE(labelX[i] - labelX[i - 1], 90.0);
  // The sampled strip is bars, not a line a frame.
  EXPECT_EQ(Count(dom, "class=\"sample-frame\""), 0u);
  EXPECT_GT(Count(dom, "class=\"label miss\"") + Count(dom, "class=\"label hit\""), 25u);

  const std::string screenshot = dir + "/long-report.png";
  unlink(screenshot.c_str());
  ASSERT_EQ(
      RunChromium(chromium,
                  {"--hide-scrollbars", "--window-size=1300,1400", "--screenshot=" + screenshot},
                  "file://" + report, dir + "/long-screenshot.out"),
      0);
  EXPECT_GT(testsupport::ReadTextFile(screenshot).size(), 10000u);
  std::printf("screenshot: %s; report %zu bytes, detail drawn %s ms after the page's start\n",
              screenshot.c_str(), testsupport::ReadTextFile(report).size(),
              AttributeOf(page, "id=\"detail\"", "data-drawn-at").c_str());
}
#endif

}  // namespace
