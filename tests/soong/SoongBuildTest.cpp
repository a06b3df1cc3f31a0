// Android.bp's library built as Soong builds a vendor module for arm64 and
// x86-64: the modules linked in whole, their sources, flags, include
// directories and generated headers as the blueprint gives them, compiled
// and linked with command lines in Soong's order under Soong's own global
// flags (soong-flags.txt, read at configure time). A failure here is a
// module that does not build in a vendor tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "blueprint/Blueprint.h"
#include "common/TestSupport.h"

extern char** environ;

namespace {

using blueprint::Value;
using Strings = std::vector<std::string>;

constexpr const char* kLibraryModule = "QxActionAssessment";

void Append(Strings* to, const Strings& more) { to->insert(to->end(), more.begin(), more.end()); }

std::string Join(const Strings& items, const char* separator = " ") {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

// Soong's flag lists by name (common_cflags, arm64_ldflags, ...).
const std::map<std::string, Strings>& SoongLists() {
  static const std::map<std::string, Strings> lists = [] {
    std::map<std::string, Strings> read;
    std::istringstream lines(testsupport::ReadTextFile(QXAA_SOONG_FLAGS_FILE));
    for (std::string line; std::getline(lines, line);) {
      const size_t space = line.find(' ');
      if (space != std::string::npos) read[line.substr(0, space)].push_back(line.substr(space + 1));
    }
    return read;
  }();
  return lists;
}

Strings List(const std::string& name) {
  const auto found = SoongLists().find(name);
  return found == SoongLists().end() ? Strings() : found->second;
}

// The flags of Soong's lists that a glibc sysroot cannot take:
//   -nostdlibinc   drops the C and C++ libraries' include directories, which
//                  Soong then names from bionic and libc++; here clang's own
//                  search list names Debian's glibc and libstdc++ headers.
// Soong itself drops the flags clang does not know (clang_unknown_cflags).
const std::set<std::string>& NotApplied() {
  static const std::set<std::string> flags = {"-nostdlibinc"};
  return flags;
}

Strings Applicable(const Strings& flags) {
  const Strings unknown = List("clang_unknown_cflags");
  Strings kept;
  for (const std::string& flag : flags) {
    if (NotApplied().count(flag) != 0) continue;
    if (std::find(unknown.begin(), unknown.end(), flag) != unknown.end()) continue;
    kept.push_back(flag);
  }
  return kept;
}

// One device architecture: its blueprint name, the triple (Soong's are
// *-linux-android, bionic's; the sysroot here is glibc's) and the
// multiarch library directory.
struct Target {
  const char* arch;
  const char* triple;
  const char* libDir;
};

void PrintTo(const Target& target, std::ostream* out) { *out << target.arch; }

const Target kTargets[] = {
    {"arm64", "aarch64-linux-gnu", "/usr/lib/aarch64-linux-gnu"},
    {"x86_64", "x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu"},
};

// The architecture's toolchain flags (cc/config/<arch>_device.go): the
// armv8-a variant without a CPU variant on arm64, the default variant and
// default features on x86-64.
Strings ArchCflags(const Target& target) {
  const std::string arch = target.arch;
  Strings flags = List(arch + "_cflags");
  if (arch == "x86_64") Append(&flags, List("x86_64_toolchain_cflags"));
  Append(&flags, List(arch + "_variant_cflags"));
  if (arch == "x86_64") Append(&flags, List("x86_64_feature_cflags"));
  return Applicable(flags);
}

Strings ArchLdflags(const Target& target) {
  const std::string arch = target.arch;
  Strings flags = List(arch + "_ldflags");
  Append(&flags, List(arch + "_lldflags"));
  // The x86-64 toolchain links with -m64 as it compiles.
  if (arch == "x86_64") Append(&flags, List("x86_64_toolchain_cflags"));
  return flags;
}

bool IsC(const std::string& source) {
  return source.size() > 2 && source.compare(source.size() - 2, 2, ".c") == 0;
}

std::string Field(const Value& properties, const char* name, const std::string& otherwise) {
  const Value* value = properties.Field(name);
  return value != nullptr && value->kind == Value::Kind::kString ? value->text : otherwise;
}

// A compile command's flags in the order Soong's builder joins them: the
// global common flags, the global C or C++ flags, the module's include
// directories, cflags and conlyflags or cppflags, and the flags no module
// may override last. `includeFlags` are the module's -I flags.
Strings CompileFlags(const Target& target, const Value& module, bool c,
                     const Strings& includeFlags) {
  Strings flags = {std::string("--target=") + target.triple};
  Append(&flags, ArchCflags(target));
  Append(&flags, Applicable(List("common_cflags")));
  Append(&flags, List("clang_extra_cflags"));
  Append(&flags, Applicable(List("device_cflags")));
  Append(&flags, Applicable(List("clang_extra_target_cflags")));
  flags.push_back("-fPIC");
  if (!c) {
    Append(&flags, Applicable(List("common_cppflags")));
    Append(&flags, List("clang_extra_cppflags"));
    Append(&flags, List("device_cppflags"));
    Append(&flags, List(std::string(target.arch) + "_cppflags"));
  }
  Append(&flags, includeFlags);
  Append(&flags, blueprint::Strings(module, "cflags"));
  if (c) {
    const Strings cStd = List("c_std");
    flags.push_back("-std=" + Field(module, "c_std", cStd.empty() ? "gnu99" : cStd[0]));
    Append(&flags, blueprint::Strings(module, "conlyflags"));
  } else {
    flags.push_back("-std=" + Field(module, "cpp_std", "gnu++17"));
    Append(&flags, blueprint::Strings(module, "cppflags"));
    const Value* rtti = module.Field("rtti");
    flags.push_back(rtti != nullptr && rtti->flag ? "-frtti" : "-fno-rtti");
  }
  Append(&flags, Applicable(List("no_override_cflags")));
  Append(&flags, List("clang_extra_no_override_cflags"));
  return flags;
}

// A shared library's link flags: Soong's device linker flags for lld, then
// what it adds to every device shared library (no undefined symbols, the
// SONAME, section garbage collection), the architecture's linker flags and
// the version script. glibc's start files and libraries stand in for the
// bionic ones Soong names after -nostdlib.
Strings LinkFlags(const Target& target, const std::string& soname) {
  const Strings unknownLld = List("clang_unknown_lldflags");
  Strings flags = {std::string("--target=") + target.triple, "--ld-path=" QXAA_SOONG_LLD};
  for (const std::string& flag : List("device_ldflags")) {
    if (std::find(unknownLld.begin(), unknownLld.end(), flag) == unknownLld.end()) {
      flags.push_back(flag);
    }
  }
  Append(&flags, List("device_lldflags"));
  flags.push_back("-Wl,--no-undefined");
  Append(&flags, ArchLdflags(target));
  Append(&flags, {"-shared", "-Wl,-soname," + soname, "-Wl,--gc-sections"});
  return flags;
}

// Runs argv with stdout and stderr into `logPath`; the exit status, or -1.
int RunProcess(const Strings& argv, const std::string& logPath) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string Tail(const std::string& text, size_t count = 12000) {
  return text.size() <= count ? text : "..." + text.substr(text.size() - count);
}

// Ninja's escaping of a path or flag in a build line.
std::string NinjaEscape(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '$' || c == ' ' || c == ':') escaped += '$';
    escaped += c;
  }
  return escaped;
}

// A shell word for a ninja command line.
std::string ShellWord(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return NinjaEscape(quoted + "'");
}

std::string ShellWords(const Strings& words) {
  Strings quoted;
  for (const std::string& word : words) quoted.push_back(ShellWord(word));
  return Join(quoted);
}

const blueprint::File& Blueprint() {
  static const blueprint::File file = [] {
    blueprint::File parsed;
    std::string error;
    if (!blueprint::Parse(testsupport::ReadTextFile(QXAA_SOURCE_DIR "/Android.bp"), &parsed,
                          &error)) {
      ADD_FAILURE() << "Android.bp: " << error;
    }
    return parsed;
  }();
  return file;
}

// A build, written as a ninja file under `out`.
class NinjaBuild {
 public:
  explicit NinjaBuild(const std::string& out) : mOut(out) {
    mText =
        "rule cc\n"
        "  command = $compiler -MD -MF $out.d $flags -c $in -o $out\n"
        "  depfile = $out.d\n  deps = gcc\n  description = CC $out\n"
        "rule link\n  command = $compiler $flags -o $out $in $libs\n  description = LINK $out\n"
        "rule genrule\n  command = bash $in\n  description = GEN $out\n";
  }

  // The genrule module `name` (a generated_headers entry): its command with
  // $(in), $(out) and $(genDir) replaced, run by bash as Soong runs it. The
  // directory its headers are included from.
  std::string Genrule(const std::string& name, std::string* problem) {
    const blueprint::Module* module = Blueprint().Find(name);
    if (module == nullptr || module->type != "genrule") {
      *problem = name + " is not a genrule";
      return "";
    }
    const std::string genDir = mOut + "/gen/" + name;
    testsupport::MakeDirectories(genDir);
    Strings ins, outs;
    for (const std::string& src : blueprint::Strings(module->properties, "srcs")) {
      ins.push_back(std::string(QXAA_SOURCE_DIR) + "/" + src);
    }
    for (const std::string& out : blueprint::Strings(module->properties, "out")) {
      outs.push_back(genDir + "/" + out);
    }
    std::string command = Field(module->properties, "cmd", "");
    Substitute(&command, "$(in)", Join(ins));
    Substitute(&command, "$(out)", Join(outs));
    Substitute(&command, "$(genDir)", genDir);
    const std::string script = mOut + "/gen/" + name + ".sh";
    testsupport::WriteTextFile(script, "set -e\n" + command + "\n");
    mText += "build " + NinjaPaths(outs) + ": genrule " + NinjaEscape(script) + " | " +
             NinjaPaths(ins) + "\n";
    Append(&mGenerated, outs);
    return genDir;
  }

  // Compiles `source` (a path under the source tree, or absolute) with the
  // module's flags; the object's path.
  std::string Compile(const std::string& module, const std::string& source, const Strings& flags) {
    const std::string path =
        source[0] == '/' ? source : std::string(QXAA_SOURCE_DIR) + "/" + source;
    std::string object = source;
    std::replace(object.begin(), object.end(), '/', '_');
    object = mOut + "/obj/" + module + "/" + object + ".o";
    mText += "build " + NinjaEscape(object) + ": cc " + NinjaEscape(path);
    if (!mGenerated.empty()) mText += " || " + NinjaPaths(mGenerated);
    mText += "\n  compiler = " + std::string(IsC(source) ? QXAA_SOONG_CLANG : QXAA_SOONG_CLANGXX) +
             "\n  flags = " + ShellWords(flags) + "\n";
    return object;
  }

  // Links `objects` into `output`; `after` are built first (the libraries
  // that `libs` name).
  void Link(const std::string& output, const Strings& objects, const Strings& flags,
            const Strings& libs, const Strings& after = {}) {
    mText += "build " + NinjaEscape(output) + ": link " + NinjaPaths(objects) +
             (after.empty() ? "" : " | " + NinjaPaths(after)) +
             "\n  compiler = " QXAA_SOONG_CLANGXX "\n  flags = " + ShellWords(flags) +
             "\n  libs = " + ShellWords(libs) + "\n";
  }

  // The genrules' outputs.
  const Strings& Generated() const { return mGenerated; }

  // Writes the ninja file and builds; false with ninja's output.
  bool Build(std::string* log) {
    testsupport::WriteTextFile(mOut + "/build.ninja", mText);
    const std::string logPath = mOut + "/ninja.log";
    const int status = RunProcess({QXAA_SOONG_NINJA, "-C", mOut, "-j", "2", "-k", "0"}, logPath);
    *log = testsupport::ReadTextFile(logPath);
    return status == 0;
  }

 private:
  static void Substitute(std::string* text, const std::string& from, const std::string& to) {
    for (size_t at = text->find(from); at != std::string::npos;
         at = text->find(from, at + to.size())) {
      text->replace(at, from.size(), to);
    }
  }
  static std::string NinjaPaths(const Strings& paths) {
    Strings escaped;
    for (const std::string& path : paths) escaped.push_back(NinjaEscape(path));
    return Join(escaped);
  }

  std::string mOut;
  std::string mText;
  Strings mGenerated;
};

std::string WorkDir(const Target& target) {
  const std::string dir = std::string(QXAA_SOONG_WORK_DIR) + "/" + target.arch;
  testsupport::MakeDirectories(dir);
  return dir;
}

class SoongBuild : public ::testing::TestWithParam<Target> {};

// The library module for the architecture, every module it links in whole,
// and a C caller that sees only what the module exports, built under
// Soong's flags and linked against the platform libraries it names (the NN
// adapter and bionic's property lookup as link stubs).
TEST_P(SoongBuild, TheLibraryModuleCompilesAndLinks) {
  const Target& target = GetParam();
  ASSERT_FALSE(List("common_cflags").empty()) << "no Soong flags in " QXAA_SOONG_FLAGS_FILE;
  std::vector<blueprint::ArchModule> modules;
  std::string error;
  ASSERT_TRUE(blueprint::LinkedInWhole(Blueprint(), kLibraryModule, target.arch, &modules, &error))
      << error;
  const std::string out = WorkDir(target);
  NinjaBuild build(out);

  const Value& library = modules[0].properties;
  Strings generatedIncludes, exportedIncludes;
  for (const std::string& name : blueprint::Strings(library, "generated_headers")) {
    std::string problem;
    const std::string dir = build.Genrule(name, &problem);
    ASSERT_TRUE(problem.empty()) << problem;
    generatedIncludes.push_back("-I" + dir);
    const Strings exported = blueprint::Strings(library, "export_generated_headers");
    if (std::find(exported.begin(), exported.end(), name) != exported.end()) {
      exportedIncludes.push_back("-I" + dir);
    }
  }
  for (const std::string& dir : blueprint::Strings(library, "export_include_dirs")) {
    exportedIncludes.push_back("-I" QXAA_SOURCE_DIR "/" + dir);
  }

  Strings objects;
  for (const blueprint::ArchModule& module : modules) {
    Strings includes;
    for (const std::string& dir : blueprint::Strings(module.properties, "local_include_dirs")) {
      includes.push_back("-I" QXAA_SOURCE_DIR "/" + dir);
    }
    Append(&includes, generatedIncludes);
    includes.push_back("-I" QXAA_SOURCE_DIR);  // the module's own directory
    for (const std::string& src : blueprint::Strings(module.properties, "srcs")) {
      objects.push_back(build.Compile(module.name, src,
                                      CompileFlags(target, module.properties, IsC(src), includes)));
    }
  }

  // Link stubs of what the vendor tree and bionic provide.
  const std::string stubs = out + "/stubs";
  const Strings stubCompile = {std::string("--target=") + target.triple, "-fPIC",
                               "-I" QXAA_SOURCE_DIR "/src/platform/include"};
  const Strings stubLink = {std::string("--target=") + target.triple, "--ld-path=" QXAA_SOONG_LLD,
                            "-shared"};
  build.Link(stubs + "/libZyNNAdapter.so",
             {build.Compile("stubs", QXAA_SOURCE_DIR "/tests/soong/NNAdapterStub.c", stubCompile)},
             stubLink, {});
  build.Link(
      stubs + "/libc_property_stub.so",
      {build.Compile("stubs", QXAA_SOURCE_DIR "/tests/device/shim/LibcShim.cpp", stubCompile)},
      stubLink, {});

  Strings linkFlags = LinkFlags(target, Field(library, "stem", kLibraryModule) + ".so");
  const std::string versionScript = Field(library, "version_script", "");
  if (!versionScript.empty()) {
    linkFlags.push_back("-Wl,--version-script," QXAA_SOURCE_DIR "/" + versionScript);
  }
  Append(&linkFlags, blueprint::Strings(library, "ldflags"));
  Strings libs = {"-L" + stubs, "-L" + std::string(target.libDir) + "/android",
                  "-L" + std::string(target.libDir)};
  for (const std::string& lib : blueprint::Strings(library, "shared_libs")) {
    libs.push_back("-l" + lib.substr(lib.rfind("lib", 0) == 0 ? 3 : 0));
  }
  libs.push_back("-lc_property_stub");
  build.Link(out + "/" + Field(library, "stem", kLibraryModule) + ".so", objects, linkFlags, libs,
             {stubs + "/libZyNNAdapter.so", stubs + "/libc_property_stub.so"});

  // A caller of the library in C, with only the exported directories.
  const std::string caller = out + "/caller.c";
  testsupport::WriteTextFile(caller,
                             "#include \"QxActionAssessment.h\"\n"
                             "int32_t CallerReset(void* handle) {\n"
                             "  return ActionAssessAlgoReset(handle);\n}\n");
  Value callerModule;
  callerModule.kind = Value::Kind::kMap;
  build.Compile("caller", caller, CompileFlags(target, callerModule, true, exportedIncludes));

  std::string log;
  EXPECT_TRUE(build.Build(&log)) << Tail(log);
  // A genrule that leaves a placeholder of its template still compiles.
  for (const std::string& header : build.Generated()) {
    EXPECT_EQ(testsupport::ReadTextFile(header).find("@QXAA_"), std::string::npos) << header;
  }
}

INSTANTIATE_TEST_SUITE_P(Blueprint, SoongBuild, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.arch);
                         });

// The flags are live: what Soong refuses in a vendor module is refused
// here, with the library module's own flags (a list read wrong or left out
// would let each through).
struct Probe {
  const char* what;
  const char* source;
  bool link;                  // also link it as a shared library
  const char* versionScript;  // "" for none
  const char* diagnostic;     // expected in the failure's output
};

TEST(SoongFlags, RefuseWhatAVendorBuildRefuses) {
  const Probe probes[] = {
      {"a build date in the code", "const char* when = __DATE__;\n", false, "", "-Wdate-time"},
      {"a build time in the code", "const char* when = __TIME__;\n", false, "", "-Wdate-time"},
      {"run-time type information", "#include <typeinfo>\nconst char* n = typeid(int).name();\n",
       false, "", "requires -frtti"},
      {"a fall-through without annotation",
       "int f(int x) { switch (x) { case 0: x++;\n case 1: return x; } return 0; }\n", false, "",
       "-Wimplicit-fallthrough"},
      {"an undefined symbol", "extern \"C\" int missing();\nint f() { return missing(); }\n", true,
       "", "undefined symbol"},
      {"a version script naming what is not defined", "extern \"C\" int f() { return 0; }\n", true,
       "{ global: f; absent; local: *; };\n", "absent"},
  };
  const Target& target = kTargets[0];
  const blueprint::Module* module = Blueprint().Find(kLibraryModule);
  ASSERT_NE(module, nullptr);
  Value properties;
  std::string error;
  ASSERT_TRUE(
      blueprint::EffectiveProperties(Blueprint(), *module, target.arch, &properties, &error))
      << error;
  testsupport::TempDir dir;
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.what);
    const std::string source = dir.File("probe.cpp");
    testsupport::WriteTextFile(source, probe.source);
    Strings argv = {QXAA_SOONG_CLANGXX};
    Append(&argv, CompileFlags(target, properties, false, {}));
    Append(&argv, {"-c", source, "-o", dir.File("probe.o")});
    int status = RunProcess(argv, dir.File("probe.log"));
    if (probe.link) {
      ASSERT_EQ(status, 0) << testsupport::ReadTextFile(dir.File("probe.log"));
      argv = {QXAA_SOONG_CLANGXX};
      Append(&argv, LinkFlags(target, "libprobe.so"));
      if (probe.versionScript[0] != '\0') {
        testsupport::WriteTextFile(dir.File("probe.map"), probe.versionScript);
        argv.push_back("-Wl,--version-script," + dir.File("probe.map"));
      }
      Append(&argv, {dir.File("probe.o"), "-o", dir.File("libprobe.so")});
      status = RunProcess(argv, dir.File("probe.log"));
    }
    const std::string log = testsupport::ReadTextFile(dir.File("probe.log"));
    EXPECT_NE(status, 0) << "accepted";
    EXPECT_NE(log.find(probe.diagnostic), std::string::npos) << log;
  }
}

// The adapter layout check against headers that differ from the library's
// declarations as a chip vendor's might: each difference stops the compile
// with the record, field or constant it concerns; a header whose names
// differ passes through a mapping header of the team's own.
struct HeaderCase {
  const char* what;
  const char* from;  // text of the library's header replaced ("" for none)
  const char* to;
  const char* mapping;     // the header QXAA_NN_ADAPTER_HEADER names ("" for the vendor's)
  const char* diagnostic;  // "" when the check must pass
};

TEST(AdapterLayoutCheck, RefusesAHeaderThatDiffersAndTakesMappedNames) {
  const HeaderCase cases[] = {
      {"the library's own declarations", "", "", "", ""},
      {"two fields swapped", "int32_t layout;   // 0\n  int32_t dataType;",
       "int32_t dataType;\n  int32_t layout;", "", "TensorBufferDesc.layout: offset is not 16"},
      {"a field of another width", "int32_t modelSize;", "int64_t modelSize;", "",
       "ModelLoadDesc.modelSize: size is not 4"},
      {"a record of another size", "uint8_t reserved[40];", "uint8_t reserved[48];", "",
       "RequestCmdDesc: size is not 56"},
      {"another tag", "kNNModelLoadTag = 0x43414645", "kNNModelLoadTag = 0x43414646", "",
       "kNNModelLoadTag is not 0x43414645"},
      {"a prototype with another type", "const ModelLoadDesc* descs, int32_t count);",
       "const ModelLoadDesc* descs, int64_t count);", "",
       "conflicting types for 'NNModelLoadFromBuffer'"},
      {"names of its own, mapped", "int32_t mode;       // 1", "int32_t zyMode;",
       "#include \"ZyNNAdapter.h\"\n#define mode zyMode\n", ""},
  };
  const std::string declarations =
      testsupport::ReadTextFile(QXAA_SOURCE_DIR "/src/platform/include/platform/NNAdapter.h");
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string header = declarations;
    if (c.from[0] != '\0') {
      const size_t at = header.find(c.from);
      ASSERT_NE(at, std::string::npos) << c.from;
      header.replace(at, std::string(c.from).size(), c.to);
    }
    testsupport::TempDir dir;
    testsupport::WriteTextFile(dir.File("ZyNNAdapter.h"), header);
    std::string named = "ZyNNAdapter.h";
    if (c.mapping[0] != '\0') {
      testsupport::WriteTextFile(dir.File("Mapping.h"), c.mapping);
      named = "Mapping.h";
    }
    for (const Target& target : kTargets) {
      const Strings argv = {QXAA_SOONG_CLANG,
                            std::string("--target=") + target.triple,
                            "-std=c11",
                            "-Wall",
                            "-Wextra",
                            "-Wpedantic",
                            "-Werror",
                            "-fsyntax-only",
                            "-fno-color-diagnostics",
                            "-DQXAA_NN_ADAPTER_HEADER=\"" + named + "\"",
                            "-I" + dir.path(),
                            QXAA_SOURCE_DIR "/src/platform/NNAdapterLayoutCheck.c"};
      const int status = RunProcess(argv, dir.File("check.log"));
      const std::string log = testsupport::ReadTextFile(dir.File("check.log"));
      if (c.diagnostic[0] == '\0') {
        EXPECT_EQ(status, 0) << target.arch << ": " << log;
      } else {
        EXPECT_NE(status, 0) << target.arch << ": accepted";
        EXPECT_NE(log.find(c.diagnostic), std::string::npos) << target.arch << ": " << log;
      }
    }
  }
}

}  // namespace
