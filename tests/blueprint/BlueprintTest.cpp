// Android.bp against the CMake build of the same library (the CMake side is
// written at configure time into library-build.txt, for both device
// architectures): a difference is a blueprint that builds another library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "blueprint/Blueprint.h"

namespace {

using blueprint::Value;

// A file that cannot be opened reads as "". For the manifest that leaves no sources, for the
// blueprint no modules, and the tests fail on either.
std::string ReadText(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct CmakeBuild {
  // arch -> source -> its instruction-set flag ("" for none)
  std::map<std::string, std::map<std::string, std::string>> sources;
  std::set<std::string> includeDirs;
  std::vector<std::string> cflags;
  std::string cppStd;
  std::string versionScript;
};

// One fact per line, its first word telling the kind. `source x86_64 src/a.cpp -mavx2 -mfma`
// becomes sources["x86_64"]["src/a.cpp"] = "-mavx2 -mfma". Words a line lacks stay empty, so a
// source without flags gets "". Other kinds of line are ignored.
CmakeBuild ReadCmakeBuild() {
  CmakeBuild build;
  std::istringstream lines(ReadText(QXAA_CMAKE_LIBRARY_MANIFEST));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string what, first, second, third;
    words >> what >> first >> second >> third;
    // A source's instruction-set flags are the rest of its line.
    for (std::string more; words >> more;) third += " " + more;
    if (what == "source") build.sources[first][second] = third;
    if (what == "include") build.includeDirs.insert(first);
    if (what == "cflag") build.cflags.push_back(first);
    if (what == "cpp_std") build.cppStd = first;
    if (what == "version_script") build.versionScript = first;
  }
  return build;
}

// Read once, on first use, and then shared by the tests.
const CmakeBuild& Cmake() {
  static const CmakeBuild build = ReadCmakeBuild();
  return build;
}

struct ParsedBlueprint {
  blueprint::File file;
  std::string error;
  bool ok = false;
};

// Parsed once and kept for the whole run, so module pointers taken from the file stay valid. A
// failed parse is kept as well; tests must check `ok` before relying on the modules.
const ParsedBlueprint& Bp() {
  static const ParsedBlueprint parsed = [] {
    ParsedBlueprint p;
    p.ok = blueprint::Parse(ReadText(QXAA_BLUEPRINT_FILE), &p.file, &p.error);
    return p;
  }();
  return parsed;
}

constexpr const char* kLibraryModule = "QxActionAssessment";

// Separates by one space, the form in which ReadCmakeBuild stores a source's flags; the
// instruction-set comparison depends on both sides agreeing.
std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : " ") + item;
  return text;
}

bool Contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// What one architecture's build of the library is made of: the modules
// linked in whole, and each source with the instruction-set flags of the
// module that compiles it.
struct ArchBuild {
  // Runs parallel to `properties`: entry i of both describes the same module, and entry 0 is the
  // library itself.
  std::vector<std::string> modules;
  std::vector<Value> properties;  // of each module, for that architecture
  std::map<std::string, std::string> sourceFlags;
  std::vector<std::string> problems;
};

// Flattens the library and everything linked into it whole. Problems are gathered instead of
// asserted, so that SetUp can show all of them in one message.
void Collect(const std::string& moduleName, const std::string& arch, ArchBuild* build) {
  std::vector<blueprint::ArchModule> modules;
  std::string error;
  if (!blueprint::LinkedInWhole(Bp().file, moduleName, arch, &modules, &error)) {
    build->problems.push_back(error);
    return;
  }
  for (const blueprint::ArchModule& module : modules) {
    const Value& properties = module.properties;
    const Value* enabled = properties.Field("enabled");
    // An absent `enabled` counts as enabled.
    if (enabled != nullptr && !enabled->flag) {
      build->problems.push_back(module.name + " is linked for " + arch + " but not enabled there");
    }
    build->modules.push_back(module.name);
    build->properties.push_back(properties);
    std::vector<std::string> instructionSets;
    for (const std::string& flag : blueprint::Strings(properties, "cflags")) {
      // rfind with position 0 is a prefix test: -mavx2 and -march=... count as instruction-set
      // flags, -O2 does not. Their order in cflags is kept.
      if (flag.rfind("-m", 0) == 0) instructionSets.push_back(flag);
    }
    for (const std::string& src : blueprint::Strings(properties, "srcs")) {
      // Also catches a library that is linked in by two paths, since its sources then come round a
      // second time.
      if (build->sourceFlags.count(src) != 0) build->problems.push_back(src + " is built twice");
      build->sourceFlags[src] = Join(instructionSets);
    }
  }
}

// The two builds name an architecture differently: arm64 in the blueprint is aarch64 in the
// manifest.
struct ArchCase {
  const char* blueprintArch;
  const char* cmakeArch;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ArchCase. Failures then show the architecture's name instead of raw bytes.
void PrintTo(const ArchCase& archCase, std::ostream* out) { *out << archCase.blueprintArch; }

class PerArchitecture : public ::testing::TestWithParam<ArchCase> {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies may take a parsed
  // blueprint and at least one collected module for granted.
  void SetUp() override {
    ASSERT_TRUE(Bp().ok) << Bp().error;
    ASSERT_FALSE(Cmake().sources.empty()) << "no CMake sources in " QXAA_CMAKE_LIBRARY_MANIFEST;
    Collect(kLibraryModule, GetParam().blueprintArch, &mBuild);
    ASSERT_TRUE(mBuild.problems.empty()) << Join(mBuild.problems);
  }
  ArchBuild mBuild;
};

TEST_P(PerArchitecture, SourcesAreTheCMakeBuilds) {
  const auto found = Cmake().sources.find(GetParam().cmakeArch);
  ASSERT_NE(found, Cmake().sources.end());
  const std::map<std::string, std::string>& cmake = found->second;
  // Both directions are gathered in full before anything is reported, so one run names every
  // differing source.
  std::vector<std::string> missing, extra;
  for (const auto& source : cmake) {
    if (mBuild.sourceFlags.count(source.first) == 0) missing.push_back(source.first);
  }
  for (const auto& source : mBuild.sourceFlags) {
    if (cmake.count(source.first) == 0) extra.push_back(source.first);
  }
  EXPECT_TRUE(missing.empty()) << "built by CMake, not by Android.bp: " << Join(missing);
  EXPECT_TRUE(extra.empty()) << "built by Android.bp, not by CMake: " << Join(extra);
}

TEST_P(PerArchitecture, EachSourceHasTheCMakeBuildsInstructionSet) {
  const std::map<std::string, std::string>& cmake = Cmake().sources.at(GetParam().cmakeArch);
  for (const auto& source : mBuild.sourceFlags) {
    const auto expected = cmake.find(source.first);
    if (expected == cmake.end()) continue;  // reported by SourcesAreTheCMakeBuilds
    // Compared as text, so the flags must also come in the same order in both builds.
    EXPECT_EQ(source.second, expected->second) << source.first;
  }
}

// Checks each module, not just the library, because each compiles its own sources. CMake's flags
// must all be present but a module may have more; the include directories must match exactly, in
// any order.
TEST_P(PerArchitecture, EveryModuleHasTheCMakeBuildsFlags) {
  for (size_t i = 0; i < mBuild.modules.size(); ++i) {
    SCOPED_TRACE(mBuild.modules[i]);
    const Value& properties = mBuild.properties[i];
    const std::vector<std::string> cflags = blueprint::Strings(properties, "cflags");
    for (const std::string& flag : Cmake().cflags) {
      EXPECT_TRUE(Contains(cflags, flag)) << "no " << flag << " in " << Join(cflags);
    }
    EXPECT_TRUE(Contains(cflags, "-DQXAA_HOST_PLATFORM=0")) << Join(cflags);
    const Value* cppStd = properties.Field("cpp_std");
    // Fatal because the next line dereferences the pointer; it ends the whole test, so later
    // modules are not checked in that run.
    ASSERT_NE(cppStd, nullptr);
    EXPECT_EQ(cppStd->text, Cmake().cppStd);
    const Value* vendor = properties.Field("vendor");
    ASSERT_NE(vendor, nullptr);
    EXPECT_TRUE(vendor->flag);
    // The public header refuses a 32-bit build.
    const Value* multilib = properties.Field("compile_multilib");
    ASSERT_NE(multilib, nullptr);
    EXPECT_EQ(multilib->text, "64");
    std::set<std::string> includeDirs;
    for (const std::string& dir : blueprint::Strings(properties, "local_include_dirs")) {
      includeDirs.insert(dir);
    }
    EXPECT_EQ(includeDirs, Cmake().includeDirs);
  }
}

// A host stand-in's source, or a test's, has no place in the device library,
// and the libraries it links are the device's own.
TEST_P(PerArchitecture, LinksThePlatformLibrariesAndNoStandIn) {
  // The prefix must sit at position 0: tests/src/a.cpp would be found at npos and fail.
  for (const auto& source : mBuild.sourceFlags) {
    EXPECT_EQ(source.first.rfind("src/", 0), 0u) << source.first << " is not library code";
  }
  std::vector<std::string> shared = blueprint::Strings(mBuild.properties[0], "shared_libs");
  std::sort(shared.begin(), shared.end());
  // Must be written in sorted order, as `shared` is sorted by byte value: the capital Z comes
  // before the small c.
  const std::vector<std::string> expected = {"libZyNNAdapter", "libcutils", "liblog",
                                             "libtinyxml2"};
  EXPECT_EQ(shared, expected);
  // The modules linked in whole bring no libraries of their own.
  for (size_t i = 1; i < mBuild.properties.size(); ++i) {
    EXPECT_EQ(Join(blueprint::Strings(mBuild.properties[i], "shared_libs")), "")
        << mBuild.modules[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Blueprint, PerArchitecture,
                         ::testing::Values(ArchCase{"arm64", "aarch64"},
                                           ArchCase{"x86_64", "x86_64"}),
                         [](const ::testing::TestParamInfo<ArchCase>& info) {
                           // Becomes the end of the test's name, which may hold only letters,
                           // digits and underscores; both architecture names qualify.
                           return std::string(info.param.blueprintArch);
                         });

TEST(Blueprint, OneVendorLibraryNamedAsTheCMakeBuildsWithItsVersionScript) {
  ASSERT_TRUE(Bp().ok) << Bp().error;
  std::vector<std::string> shared;
  for (const blueprint::Module& module : Bp().file.modules) {
    if (module.type == "cc_library_shared") shared.push_back(module.Name());
  }
  // Fatal, since it also guarantees that the Find below yields a module.
  ASSERT_EQ(shared, std::vector<std::string>{kLibraryModule});
  const blueprint::Module& module = *Bp().file.Find(kLibraryModule);
  // Read from the module's own properties without merging defaults, so stem and version_script
  // have to be set in the module itself.
  const Value* stem = module.properties.Field("stem");
  ASSERT_NE(stem, nullptr);
  EXPECT_EQ(stem->text, "libQxActionAssessment");
  const Value* versionScript = module.properties.Field("version_script");
  ASSERT_NE(versionScript, nullptr);
  EXPECT_EQ(versionScript->text, Cmake().versionScript);
}

// What the module exports to its users is the public C headers and nothing
// else: every file of an exported directory, every output of an exported
// genrule (which must copy the header of the same name).
TEST(Blueprint, ExportsThePublicCHeadersOnly) {
  ASSERT_TRUE(Bp().ok) << Bp().error;
  const blueprint::Module& module = *Bp().file.Find(kLibraryModule);
  std::set<std::string> exported;
  for (const std::string& dir : blueprint::Strings(module.properties, "export_include_dirs")) {
    const std::filesystem::path root = std::filesystem::path(QXAA_SOURCE_DIR) / dir;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) {
        // Taken relative to the exported directory, which is how a user would include it. A header
        // in a subdirectory keeps that part, as in sub/a.h, and so cannot pass for a public one.
        exported.insert(std::filesystem::relative(entry.path(), root).string());
      }
    }
  }
  const std::vector<std::string> generated =
      blueprint::Strings(module.properties, "generated_headers");
  for (const std::string& name :
       blueprint::Strings(module.properties, "export_generated_headers")) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Contains(generated, name)) << "exported but not among generated_headers";
    const blueprint::Module* genrule = Bp().file.Find(name);
    // Both checks are fatal, as the rest of the loop reads the genrule's properties.
    ASSERT_NE(genrule, nullptr);
    ASSERT_EQ(genrule->type, "genrule");
    const std::vector<std::string> srcs = blueprint::Strings(genrule->properties, "srcs");
    for (const std::string& out : blueprint::Strings(genrule->properties, "out")) {
      exported.insert(out);
      EXPECT_TRUE(Contains(srcs, "src/records/include/" + out)) << out << " is not copied";
    }
  }
  const std::set<std::string> publicHeaders = {"QxActionAssessment.h",
                                               "QxActionAssessmentResult.h"};
  // Equality of the sets fails on an extra header as well as on a missing one.
  EXPECT_EQ(exported, publicHeaders);
}

// The commented module templates in Android.bp (the vendor's NN adapter and
// the check of its header), uncommented, are modules a vendor tree can take
// as they are.
TEST(Blueprint, TheAdapterTemplatesAreModules) {
  std::istringstream lines(ReadText(QXAA_BLUEPRINT_FILE));
  std::string uncommented;
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    // A template opens with a commented line that starts with a small letter and ends in " {",
    // such as `// cc_prebuilt_library_shared {`. The length test comes first so that the indexing
    // and the compare stay within the line.
    const bool opens = line.rfind("// ", 0) == 0 && line.size() > 5 &&
                       line.compare(line.size() - 2, 2, " {") == 0 &&
                       std::islower(static_cast<unsigned char>(line[3])) != 0;
    if (!inside && opens) inside = true;
    if (!inside) continue;
    // Drops the three characters "// ", keeping the inner indentation; a bare "//" becomes an
    // empty line. The closing "// }" is added before `inside` is cleared, while an indented inner
    // brace does not match it and leaves the template open.
    uncommented += (line.size() > 3 ? line.substr(3) : "") + "\n";
    if (line == "// }") inside = false;
  }
  blueprint::File templates;
  std::string error;
  ASSERT_TRUE(blueprint::Parse(uncommented, &templates, &error)) << error << "\n" << uncommented;

  const blueprint::Module* adapter = templates.Find("libZyNNAdapter");
  ASSERT_NE(adapter, nullptr) << uncommented;
  EXPECT_EQ(adapter->type, "cc_prebuilt_library_shared");
  EXPECT_TRUE(adapter->properties.Field("vendor") != nullptr &&
              adapter->properties.Field("vendor")->flag);
  // The prebuilt file is set per architecture, so the properties are resolved for each: exactly
  // one source must remain.
  for (const char* arch : {"arm64", "x86_64"}) {
    Value properties;
    ASSERT_TRUE(blueprint::EffectiveProperties(templates, *adapter, arch, &properties, &error));
    EXPECT_EQ(blueprint::Strings(properties, "srcs").size(), 1u) << arch;
    EXPECT_EQ(properties.Field("compile_multilib")->text, "64");
  }

  const std::string check = "src/platform/NNAdapterLayoutCheck.c";
  // Found by the source it compiles, not by name, so renaming the template does not break the
  // test.
  const blueprint::Module* checker = nullptr;
  for (const blueprint::Module& module : templates.modules) {
    if (Contains(blueprint::Strings(module.properties, "srcs"), check)) checker = &module;
  }
  ASSERT_NE(checker, nullptr) << "no template compiles " << check;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(QXAA_SOURCE_DIR) / check));
  EXPECT_TRUE(Contains(blueprint::Strings(checker->properties, "shared_libs"), "libZyNNAdapter"));
}

// The reader must refuse what it does not understand, or the checks above
// would compare a blueprint it half read.
struct ParseCase {
  // Names the case in a failure message.
  const char* what;
  const char* text;
  bool accepted;
};

TEST(BlueprintReader, AcceptsTheSyntaxItKnowsAndRefusesTheRest) {
  const ParseCase cases[] = {
      {"module with comments", "// c\ncc_library { /* c */ name: \"a\", srcs: [\"x.cpp\",], }",
       true},
      {"variable and concatenation", "v = [\"a\"]\nv += [\"b\"]\nm { srcs: v + [\"c\"] }", true},
      {"nested maps", "m { arch: { arm64: { srcs: [\"n.cpp\"] } }, enabled: false }", true},
      {"string concatenation", "m { cmd: \"a\" +\n \"b\" }", true},
      {"unterminated list", "m { srcs: [\"a\" }", false},
      {"missing colon", "m { srcs [\"a\"] }", false},
      {"undefined variable", "m { srcs: nothing }", false},
      {"property set twice", "m { name: \"a\", name: \"b\" }", false},
      {"unterminated string", "m { name: \"a }", false},
      {"unterminated comment", "m { } /* ", false},
      {"'+' across kinds", "m { srcs: [\"a\"] + \"b\" }", false},
      {"missing comma", "m { name: \"a\" srcs: [] }", false},
  };
  // Non-fatal, so each case is tried even after one fails, and the reader's own error is printed
  // with it.
  for (const ParseCase& c : cases) {
    blueprint::File file;
    std::string error;
    EXPECT_EQ(blueprint::Parse(c.text, &file, &error), c.accepted) << c.what << ": " << error;
  }
  // Acceptance alone would not show that the values are right. Here v becomes [a], then [a, b],
  // and the module's srcs come out as [a, b, c].
  blueprint::File file;
  std::string error;
  ASSERT_TRUE(blueprint::Parse("v = [\"a\"]\nv += [\"b\"]\nm { name: \"m\", srcs: v + [\"c\"] }",
                               &file, &error));
  EXPECT_EQ(blueprint::Strings(file.Find("m")->properties, "srcs"),
            (std::vector<std::string>{"a", "b", "c"}));
}

TEST(BlueprintReader, ArchBlocksAndDefaultsMergeOverTheModule) {
  blueprint::File file;
  std::string error;
  ASSERT_TRUE(blueprint::Parse(
      "d { name: \"d\", cflags: [\"-Wall\"], vendor: true }\n"
      "m { name: \"m\", defaults: [\"d\"], cflags: [\"-O2\"], enabled: false,\n"
      "    arch: { x86_64: { enabled: true, srcs: [\"x.cpp\"], cflags: [\"-mavx2\"] } } }",
      &file, &error))
      << error;
  // With the x86_64 block, cflags grow from the defaults to the module to the block, `enabled`
  // turns from false to true, and `vendor` comes from the defaults untouched.
  Value x86;
  ASSERT_TRUE(blueprint::EffectiveProperties(file, *file.Find("m"), "x86_64", &x86, &error));
  EXPECT_EQ(blueprint::Strings(x86, "cflags"),
            (std::vector<std::string>{"-Wall", "-O2", "-mavx2"}));
  EXPECT_EQ(blueprint::Strings(x86, "srcs"), std::vector<std::string>{"x.cpp"});
  EXPECT_TRUE(x86.Field("enabled")->flag);
  EXPECT_TRUE(x86.Field("vendor")->flag);
  // There is no arm64 block, so the module's own `enabled: false` stands and no sources appear.
  // This also shows that the x86_64 block does not leak into another architecture.
  Value arm;
  ASSERT_TRUE(blueprint::EffectiveProperties(file, *file.Find("m"), "arm64", &arm, &error));
  EXPECT_FALSE(arm.Field("enabled")->flag);
  EXPECT_TRUE(blueprint::Strings(arm, "srcs").empty());
}

}  // namespace
