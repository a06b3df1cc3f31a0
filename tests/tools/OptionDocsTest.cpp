// The tools' option tables against their usage text and the documentation:
// every option a table knows is in the tool's --help and in its document,
// and every option a document names is one its tools (or the scripts it
// runs) know.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CaptureSet.h"
#include "DeviceCheck.h"
#include "FeaturesTool.h"
#include "ReplayOptions.h"
#include "TuneTool.h"
#include "common/ToolRunner.h"

namespace {

std::string ReadDoc(const std::string& name) {
  std::ifstream in(std::string(QXAA_TEST_SOURCE_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The --options a text names: "--", a letter, then letters, digits and '-'.
std::set<std::string> OptionsIn(const std::string& text) {
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto inName = [&lower](char c) { return lower(c) || (c >= '0' && c <= '9') || c == '-'; };
  std::set<std::string> found;
  for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 1)) {
    if (at + 2 >= text.size() || !lower(text[at + 2])) continue;
    size_t end = at + 2;
    while (end < text.size() && inName(text[end])) ++end;
    found.insert(text.substr(at, end - at));
    at = end - 1;
  }
  return found;
}

// The options of the scripts a document runs ("bash path/x.sh"), from the
// usage line each script prints.
std::set<std::string> ScriptOptionsIn(const std::string& doc) {
  std::set<std::string> found;
  for (size_t at = doc.find("bash "); at != std::string::npos; at = doc.find("bash ", at + 1)) {
    const size_t end = doc.find_first_of(" `\n", at + 5);
    const std::string script = doc.substr(at + 5, end - (at + 5));
    if (script.size() < 4 || script.compare(script.size() - 3, 3, ".sh") != 0) continue;
    std::istringstream lines(ReadDoc(script));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("usage:") == std::string::npos) continue;
      const std::set<std::string> options = OptionsIn(line);
      found.insert(options.begin(), options.end());
    }
  }
  return found;
}

struct Tool {
  const char* name;
  std::vector<std::string> options;
  std::string help;
  const char* doc;  // the document that describes its options
};

std::vector<Tool> Tools() {
  const auto help = [](tooltest::ToolMain main, const char* name) {
    return tooltest::RunTool(main, name, {"--help"}).out;
  };
  return {
      {"qxaa-replay", replay::ReplayOptionNames(), replay::ReplayUsage(), "docs/workbench.md"},
      {"qxaa-check", devicecheck::CheckOptionNames(),
       help(devicecheck::CheckToolMain, "qxaa-check"), "docs/workbench.md"},
      {"qxaa-capture-set", tune::CaptureSetOptionNames(),
       help(tune::CaptureSetMain, "qxaa-capture-set"), "docs/tuning.md"},
      {"qxaa-tune", tune::TuneOptionNames(), help(tune::TuneToolMain, "qxaa-tune"),
       "docs/tuning.md"},
      {"qxaa-features", features::FeaturesOptionNames(),
       help(features::FeaturesToolMain, "qxaa-features"), "docs/features.md"},
  };
}

TEST(OptionDocs, EveryOptionIsInTheHelpAndTheDocument) {
  for (const Tool& tool : Tools()) {
    const std::set<std::string> inHelp = OptionsIn(tool.help);
    const std::set<std::string> inDoc = OptionsIn(ReadDoc(tool.doc));
    for (const std::string& option : tool.options) {
      if (option == "--help") continue;  // every tool's, described once
      EXPECT_EQ(inHelp.count(option), 1u) << tool.name << " --help does not mention " << option;
      EXPECT_EQ(inDoc.count(option), 1u)
          << tool.doc << " does not describe " << tool.name << " " << option;
    }
  }
}

TEST(OptionDocs, EveryDocumentedOptionExists) {
  std::map<std::string, std::set<std::string>> known;  // by document
  for (const Tool& tool : Tools()) known[tool.doc].insert(tool.options.begin(), tool.options.end());
  // The tuning document starts from the replay's demo set.
  const std::vector<std::string> replayOptions = replay::ReplayOptionNames();
  known["docs/tuning.md"].insert(replayOptions.begin(), replayOptions.end());
  for (auto& doc : known) {
    const std::set<std::string> scripts = ScriptOptionsIn(ReadDoc(doc.first));
    doc.second.insert(scripts.begin(), scripts.end());
    for (const std::string& option : OptionsIn(ReadDoc(doc.first))) {
      EXPECT_EQ(doc.second.count(option), 1u)
          << doc.first << " names " << option << ", which none of its tools knows";
    }
  }
}

}  // namespace
