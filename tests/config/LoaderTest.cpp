// The loading sequence of both configurations: the decryption library first,
// the plain file as the fallback, with its exact messages, under a temporary
// device tree.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/ConfigLoader.h"
#include "config/DetectionConfig.h"
#include "config/EngineConfig.h"

namespace {

using configtest::LogLine;

// A document both readers accept: the engine's required parts plus the two
// window keys the readers share.
std::string Config(const std::string& windowElements,
                   const std::string& root = "ORVIK_ALGO_CONFIG") {
  // The root name is a parameter so that a case can build a document the readers reject for its
  // root alone. The single "in" and single "out" entry are what a complete engine read later
  // reports as "1/1". The window elements are read after the tensor lists, so a bad window value
  // fails with those lists already filled.
  return "<" + root +
         "><ModelInfo path=\"/odm/m.qxnn\" name=\"m\" textFeatPath=\"/odm/f.bin\"><Manager/>"
         "<InputInfo><in Value=\"images\"><min>0</min><max>1</max><offset>0</offset>"
         "<scale>1</scale><shape>1,224,224,3</shape></in></InputInfo>"
         "<OutputInfo><out Value=\"feat\"><min>0</min><max>0</max><offset>0</offset>"
         "<scale>1</scale><shape>1,512</shape></out></OutputInfo>" +
         windowElements + "</ModelInfo></" + root + ">";
}

std::string Window(int stride, int size) {
  return "<windowStride>" + std::to_string(stride) + "</windowStride><windowSize>" +
         std::to_string(size) + "</windowSize>";
}

// One of the two callers of the loading sequence, with its messages.
struct Caller {
  // Used only in the trace text of a failing case, so that a mismatch can be told apart between
  // the two callers.
  const char* name;
  const char* path;
  // The tag of messages from the shared loading steps. It is separate from callerTag because the
  // engine logs those steps under another tag than its own fallback and result messages.
  const char* loaderTag;
  const char* callerTag;
  const char* callerFunction;
  const char* readerTag;
  const char* rootFailure;
  // True if the message for an unreadable plain file ends with the parser's error code, false if
  // it names just the file. Render picks the wording from this.
  bool openFailureHasCode;
  // Final error once decryption worked but its text was unusable. When decryption itself failed,
  // both callers print the same text, so that one is a literal in Render.
  const char* errorAfterParse;
  const char* success;
  // The return code of a failed load, which differs between the callers: RC_Error for the driver
  // and -1 for the engine.
  int32_t failure;
  // Runs the load in the child and describes the outcome.
  std::function<std::string()> load;
};

// Used on both sides of the comparison: the child describes what it loaded, and the test builds
// the expected text from the case. A change of format therefore stays consistent, for example
// "rc=0 stride=2 size=4".
std::string Describe(int32_t result, int32_t stride, int32_t size) {
  return "rc=" + std::to_string(result) + " stride=" + std::to_string(stride) +
         " size=" + std::to_string(size);
}

const Caller kDriver = {"driver",
                        configtest::kDetectionPath,
                        "ActionAlgo",
                        "ActionAlgo",
                        "Init",
                        "ActionAlgo",
                        "Get config rootElement fail!",
                        true,
                        "Load default xml error!",
                        "Load default xml success!",
                        RC_Error,
                        [] {
                          // Starts from default settings, so a load that stores nothing reports
                          // stride 3 and size 1, the values the failing cases expect.
                          QXActAssessAlgo::DetectionSettings meta;
                          const ResultCode result = QXActAssessAlgo::LoadDetectionConfig(
                              configtest::kDetectionPath, meta);
                          return Describe(result, meta.windowStride, meta.windowSize);
                        }};

const Caller kEngine = {"engine",
                        configtest::kEnginePath,
                        "OrvikAlgoBase",
                        "ActionAssessment",
                        "AlgoInit",
                        "OrvikAlgoBase",
                        "get config rootElement fail!",
                        false,
                        "Load xml error!",
                        "Load xml success!",
                        -1,
                        [] {
                          QXActAssessAlgo::EngineModelSettings engine;
                          const int32_t result = QXActAssessAlgo::LoadEngineConfig(
                              QXActAssessAlgo::kEngineConfigPath, engine);
                          // Adds the sizes of both tensor lists, inputs before outputs, as in
                          // "tensors=1/1". They show whether entries of a failed decrypted read
                          // were dropped before the plain file was read, since leftovers would
                          // give 2/2.
                          return Describe(result, engine.windowStride, engine.windowSize) +
                                 " tensors=" + std::to_string(engine.inputInfos.size()) + "/" +
                                 std::to_string(engine.outputInfos.size());
                        }};

// One expected message of the sequence; `arg` is a size or an error code.
struct Step {
  // The messages in roughly the order a load can reach them: library, decryption, decrypted text,
  // fallback, plain file, final result. The AfterCall and AfterParse pairs differ in where the
  // decrypted path gave up: before a buffer was obtained, or while its content was being read. A
  // case lists just the steps it expects, and both their order and their number are checked.
  enum Kind {
    kDlopen,
    kDlsym,
    kInterface,
    kRefused,
    kDecrypted,
    kBadInput,
    kBufferParse,
    kDecryptRead,
    kFallbackAfterCall,
    kFallbackAfterParse,
    kOpenFailure,
    kOriginRead,
    kErrorAfterCall,
    kErrorAfterParse,
    kSuccess,
    kReaderRoot,
    kReaderScan,
  } kind;
  // Used by the steps that print a size or a code and ignored by the others, so most cases leave
  // it at 0.
  long arg = 0;
};

// Turns a step into the log line expected for one caller, which lets both callers share a single
// table of cases. The "<ptr>" and "###" marks stand where MaskLines replaces parts that vary, so
// these texts have to match the masked log and not the raw one.
std::string Render(const Caller& c, const Step& step) {
  const std::string path = c.path;
  const std::string arg = std::to_string(step.arg);
  switch (step.kind) {
    case Step::kDlopen:
      return LogLine('W', c.loaderTag, "GetDecryptBuffer", "dlopen failed: libTessel.so ");
    case Step::kDlsym:
      return LogLine('W', c.loaderTag, "GetDecryptBuffer", "dlsym failed: DecryptFile ");
    case Step::kInterface:
      return LogLine('I', c.loaderTag, "GetDecryptBuffer", "GetrTesselInterface Sucess.");
    case Step::kRefused:
      return LogLine('W', c.loaderTag, "GetDecryptBuffer", "DecryptFile " + path + " Failed!,");
    case Step::kDecrypted:
      return LogLine('I', c.loaderTag, "GetDecryptBuffer",
                     "Decrypt " + path + " Sucess. Ptr:<ptr> Size:" + arg);
    case Step::kBadInput:
      return LogLine(
          'W', c.loaderTag, "GetXMLConfigDecrypt",
          "GetXMLConfigDecrypt Fail. Please check Input. xmlBuffer:<ptr>, bufferLen:" + arg);
    case Step::kBufferParse:
      return LogLine('W', c.loaderTag, "GetXMLConfigDecrypt", "xml open failed! Error code " + arg);
    case Step::kDecryptRead:
      return LogLine('W', c.loaderTag, "GetXMLConfigDecrypt", "GetXMLConfigDecrypt Fail.");
    case Step::kFallbackAfterCall:
      return LogLine('W', c.callerTag, c.callerFunction,
                     "GetDecryptBuffer Fail! Load noEncypt xml");
    case Step::kFallbackAfterParse:
      return LogLine('W', c.callerTag, c.callerFunction,
                     "GetXMLConfigDecrypt Fail! Load noEncypt xml");
    case Step::kOpenFailure:
      // The driver's message carries the error code and the engine's doesn't, so for the engine
      // the step's arg has no effect.
      return LogLine('E', c.loaderTag, "GetXMLConfigOrigin",
                     c.openFailureHasCode ? "xml open " + path + " failed! Error code " + arg
                                          : "load config file " + path + " fail!");
    case Step::kOriginRead:
      return LogLine('E', c.loaderTag, "GetXMLConfigOrigin", "GetXMLConfig Fail.");
    case Step::kErrorAfterCall:
      return LogLine('E', c.callerTag, c.callerFunction, "Load xml error!");
    case Step::kErrorAfterParse:
      return LogLine('E', c.callerTag, c.callerFunction, c.errorAfterParse);
    case Step::kSuccess:
      return LogLine('I', c.callerTag, c.callerFunction, c.success);
    case Step::kReaderRoot:
      return LogLine('E', c.readerTag, "GetXMLConfig", c.rootFailure);
    case Step::kReaderScan:
      return LogLine('E', c.readerTag, "GetXMLConfig", "Line ###: sscanf_s failed!");
  }
  // Reached by no enumerator, as each one returns from the switch; it gives the function a value
  // on every path. A new step without its own branch would end up here and fail the comparison
  // with an empty line.
  return "";
}

enum class Library { kNone, kStandIn, kFake, kNoSymbol };

// Returns null for kNone, which callers take to mean that nothing is to be installed, so that
// dlopen fails in the child.
const char* BuiltLibrary(Library library) {
  switch (library) {
    case Library::kStandIn:
      return QXAA_TEST_TESSEL_LIBRARY;
    case Library::kFake:
      return QXAA_TEST_FAKE_TESSEL_LIBRARY;
    case Library::kNoSymbol:
      return QXAA_TEST_NOSYMBOL_TESSEL_LIBRARY;
    case Library::kNone:
      break;
  }
  return nullptr;
}

// One starting state of the device tree with the messages and values it must lead to. In
// handedOver an absent value and an empty string mean different things: absent makes the fake
// library's DecryptFile return false, while an empty string becomes an empty file and so a
// successful call with length 0.
struct LoaderCase {
  const char* label;
  Library library;
  bool key;                               // host.tessel.key holds the test key
  std::optional<std::string> file;        // bytes at the configuration path
  std::optional<std::string> handedOver;  // what the fake library returns
  std::vector<Step> steps;
  bool succeeds;
  int32_t stride;
  int32_t size;
  // Compared for the engine alone, as the driver's summary has no tensor part.
  const char* tensors;  // the engine's tensor lists after the load
};

const std::string kId = "QxActionAssessment";
// Declared as long to fit Step::arg without a narrowing conversion inside the braced steps.
constexpr long kNotText = tinyxml2::XML_ERROR_PARSING_TEXT;
constexpr long kNoFile = tinyxml2::XML_ERROR_FILE_NOT_FOUND;

// Works on its own copy and flips one bit, so the length stays the same and only the content
// differs. The input needs at least 21 bytes.
std::string Tampered(std::string bytes) {
  bytes[20] = static_cast<char>(bytes[20] ^ 0x01);
  return bytes;
}

std::vector<LoaderCase> Cases() {
  // The two documents carry different window values, so the result shows which one was loaded: 2
  // and 4 come from the plain file, 6 and 8 from the encrypted one.
  const std::string good = Config(Window(2, 4));
  const std::string secret = Config(Window(6, 8));
  const std::string encrypted = configtest::EncryptForTest(secret, kId);
  // The text has 15 characters, the size that the matching case expects in its kDecrypted step.
  const std::string notXml = configtest::EncryptForTest("this is not xml", kId);
  using S = Step;
  // The last case shows that a failed load doesn't reset the settings. The decrypted document
  // fills both tensor lists and then fails at windowSize, and with no plain file to replace them
  // the engine still reports "1/1", next to the default stride 3 and size 1. Cases that fail
  // before a document gets that far report "0/0".
  return {
      {"no library, plain file",
       Library::kNone,
       false,
       good,
       {},
       {{S::kDlopen}, {S::kFallbackAfterCall}, {S::kSuccess}},
       true,
       2,
       4,
       "1/1"},
      {"no library, no file",
       Library::kNone,
       false,
       {},
       {},
       {{S::kDlopen}, {S::kFallbackAfterCall}, {S::kOpenFailure, kNoFile}, {S::kErrorAfterCall}},
       false,
       3,
       1,
       "0/0"},
      {"no library, plain file with another root",
       Library::kNone,
       false,
       Config(Window(2, 4), "orvik_algo_config"),
       {},
       {{S::kDlopen},
        {S::kFallbackAfterCall},
        {S::kReaderRoot},
        {S::kOriginRead},
        {S::kErrorAfterCall}},
       false,
       3,
       1,
       "0/0"},
      {"library without the entry point",
       Library::kNoSymbol,
       false,
       good,
       {},
       {{S::kDlsym}, {S::kFallbackAfterCall}, {S::kSuccess}},
       true,
       2,
       4,
       "1/1"},
      {"DecryptFile refuses a plain file",
       Library::kStandIn,
       true,
       good,
       {},
       {{S::kInterface}, {S::kRefused}, {S::kFallbackAfterCall}, {S::kSuccess}},
       true,
       2,
       4,
       "1/1"},
      {"encrypted file without a key",
       Library::kStandIn,
       false,
       encrypted,
       {},
       {{S::kInterface},
        {S::kRefused},
        {S::kFallbackAfterCall},
        {S::kOpenFailure, kNotText},
        {S::kErrorAfterCall}},
       false,
       3,
       1,
       "0/0"},
      {"good encrypted file",
       Library::kStandIn,
       true,
       encrypted,
       {},
       {{S::kInterface}, {S::kDecrypted, static_cast<long>(secret.size())}, {S::kSuccess}},
       true,
       6,
       8,
       "1/1"},
      {"tampered encrypted file",
       Library::kStandIn,
       true,
       Tampered(encrypted),
       {},
       {{S::kInterface},
        {S::kRefused},
        {S::kFallbackAfterCall},
        {S::kOpenFailure, kNotText},
        {S::kErrorAfterCall}},
       false,
       3,
       1,
       "0/0"},
      {"file encrypted for another identifier",
       Library::kStandIn,
       true,
       configtest::EncryptForTest(secret, "QxOther"),
       {},
       {{S::kInterface},
        {S::kRefused},
        {S::kFallbackAfterCall},
        {S::kOpenFailure, kNotText},
        {S::kErrorAfterCall}},
       false,
       3,
       1,
       "0/0"},
      {"decrypted text is not XML",
       Library::kStandIn,
       true,
       notXml,
       {},
       {{S::kInterface},
        {S::kDecrypted, 15},
        {S::kBufferParse, kNotText},
        {S::kFallbackAfterParse},
        {S::kOpenFailure, kNotText},
        {S::kErrorAfterParse}},
       false,
       3,
       1,
       "0/0"},
      {"decrypted buffer of length 0",
       Library::kFake,
       false,
       good,
       std::string(),
       {{S::kInterface},
        {S::kDecrypted, 0},
        {S::kBadInput, 0},
        {S::kFallbackAfterParse},
        {S::kSuccess}},
       true,
       2,
       4,
       "1/1"},
      {"decrypted text with another root",
       Library::kFake,
       false,
       good,
       Config(Window(7, 7), "Orvik"),
       {{S::kInterface},
        {S::kDecrypted, static_cast<long>(Config(Window(7, 7), "Orvik").size())},
        {S::kReaderRoot},
        {S::kDecryptRead},
        {S::kFallbackAfterParse},
        {S::kSuccess}},
       true,
       2,
       4,
       "1/1"},
      // The decrypted read stores windowStride before windowSize fails; the
      // plain file has no windowStride, so the value stays, and the tensor
      // lists hold the plain file's entries only.
      {"decrypted read fails part-way, plain file completes",
       Library::kFake,
       false,
       Config("<windowSize>9</windowSize>"),
       Config("<windowStride>7</windowStride><windowSize>x</windowSize>"),
       {{S::kInterface},
        {S::kDecrypted,
         static_cast<long>(
             Config("<windowStride>7</windowStride><windowSize>x</windowSize>").size())},
        {S::kReaderScan},
        {S::kDecryptRead},
        {S::kFallbackAfterParse},
        {S::kSuccess}},
       true,
       7,
       9,
       "1/1"},
      {"decrypted read fails, plain file missing",
       Library::kFake,
       false,
       {},
       Config("<windowSize>x</windowSize>"),
       {{S::kInterface},
        {S::kDecrypted, static_cast<long>(Config("<windowSize>x</windowSize>").size())},
        {S::kReaderScan},
        {S::kDecryptRead},
        {S::kFallbackAfterParse},
        {S::kOpenFailure, kNoFile},
        {S::kErrorAfterParse}},
       false,
       3,
       1,
       "1/1"},
  };
}

// What a run leaves behind: the masked log lines in order, and the text the child wrote about its
// return code and settings.
struct Outcome {
  std::vector<std::string> log;
  std::string summary;
};

// Builds a fresh device tree and sandbox for one case, runs the caller's load in the child and
// collects the log and the summary. Both objects live until the results have been read, and
// nothing carries over to the next case.
Outcome RunLoad(const Caller& caller, const LoaderCase& c) {
  configtest::Sysroot sysroot;
  if (const char* built = BuiltLibrary(c.library)) sysroot.Install(built, configtest::kLibraryPath);
  // An absent file is simply not written, which is how a case gets XML_ERROR_FILE_NOT_FOUND. The
  // path is the caller's own, so the same bytes serve the driver and the engine.
  if (c.file) sysroot.Write(caller.path, *c.file);
  testsupport::PlatformSandbox sandbox;
  const std::string summaryFile = sandbox.File("summary.txt");
  // Passed in every case, even with nothing after the equals sign. The fake library treats an
  // empty value like an unset one and returns false.
  std::string bufferEnv = "QXAA_TEST_TESSEL_BUFFER=";
  if (c.handedOver) {
    const std::string bufferFile = sandbox.File("handed-over.bin");
    testsupport::WriteTextFile(bufferFile, *c.handedOver);
    bufferEnv += bufferFile;
  }
  const std::string properties =
      c.key ? std::string("host.tessel.key=") + configtest::kTestKey + "\n" : "";
  const int status = sandbox.Run(properties,
                                 [&] {
                                   // Settings changed in the child aren't visible to the test, so
                                   // the description travels back through a file.
                                   testsupport::WriteTextFile(summaryFile, caller.load());
                                   return 0;
                                 },
                                 {sysroot.Env(), bufferEnv});
  // A fatal assertion can't be used here, because it returns without a value and this function has
  // to return an Outcome.
  EXPECT_EQ(status, 0);
  return {configtest::MaskLines(sandbox.LogLines()), testsupport::ReadTextFile(summaryFile)};
}

TEST(ConfigLoader, FallbackSequencesOfBothCallers) {
  for (const Caller* caller : {&kDriver, &kEngine}) {
    for (const LoaderCase& c : Cases()) {
      SCOPED_TRACE(std::string(caller->name) + ": " + c.label);
      const Outcome outcome = RunLoad(*caller, c);
      std::vector<std::string> expected;
      for (const Step& step : c.steps) expected.push_back(Render(*caller, step));
      // Compares the whole log, so an extra, missing or reordered message fails the case.
      EXPECT_EQ(outcome.log, expected);
      // A successful load must return 0 for either caller; a failed one returns that caller's
      // code. For the engine without library or file the full text becomes "rc=-1 stride=3 size=1
      // tensors=0/0".
      std::string summary = Describe(c.succeeds ? 0 : caller->failure, c.stride, c.size);
      if (caller == &kEngine) summary += std::string(" tensors=") + c.tensors;
      EXPECT_EQ(outcome.summary, summary);
    }
  }
}

// The library is opened for each call and closed exactly once again, on the
// success path and on the failure paths alike.
TEST(ConfigLoader, LibraryIsClosedOncePerCall) {
  struct Case {
    const char* label;
    Library library;
    bool handsOver;
    std::vector<std::string> events;
  };
  // Has the form the fake library writes for a call: the word, the identifier and the path,
  // separated by blanks. It therefore also checks which identifier and path the loader passes to
  // DecryptFile.
  const std::string call = std::string("call QxActionAssessment ") + configtest::kDetectionPath;
  const Case cases[] = {
      {"buffer handed over",
       Library::kFake,
       true,
       {"load", call, "unload", "load", call, "unload"}},
      {"DecryptFile false",
       Library::kFake,
       false,
       {"load", call, "unload", "load", call, "unload"}},
      {"entry point missing", Library::kNoSymbol, false, {"load", "unload", "load", "unload"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    configtest::Sysroot sysroot;
    sysroot.Install(BuiltLibrary(c.library), configtest::kLibraryPath);
    // Lets the load succeed through the fallback in the rows where the library yields nothing, so
    // the child returns 0 in all rows.
    sysroot.Write(configtest::kDetectionPath, Config(Window(2, 4)));
    testsupport::PlatformSandbox sandbox;
    const std::string events = sandbox.File("events.txt");
    const std::string buffer = sandbox.File("buffer.xml");
    testsupport::WriteTextFile(buffer, Config(Window(5, 5)));
    const int status = sandbox.Run(
        "",
        [] {
          // Two loads are needed to show a missing dlclose. A library still held from the first
          // load would not run its constructor again, so the second "load" event would be absent;
          // the first "unload" would also not come before it.
          for (int i = 0; i < 2; ++i) {
            QXActAssessAlgo::DetectionSettings meta;
            if (QXActAssessAlgo::LoadDetectionConfig(configtest::kDetectionPath, meta) != 0) {
              return 1;
            }
          }
          return 0;
        },
        {sysroot.Env(), "QXAA_TEST_TESSEL_EVENTS=" + events,
         std::string("QXAA_TEST_TESSEL_BUFFER=") + (c.handsOver ? buffer : "")});
    EXPECT_EQ(status, 0);
    // The events are written by the library's constructor, destructor and DecryptFile, so their
    // order in the file is the order in which they happened.
    EXPECT_EQ(testsupport::ReadLines(events), c.events);
  }
}

// The section and the Timer bracket the whole load; only a load that
// succeeds prints a time line.
TEST(ConfigLoader, TraceSectionAndTimer) {
  struct Case {
    const Caller* caller;
    bool file;
    const char* section;
    const char* timerTag;
  };
  const Case cases[] = {
      {&kDriver, true, "LoadDetectionConfig", "ActionAlgo"},
      {&kDriver, false, "LoadDetectionConfig", "ActionAlgo"},
      {&kEngine, true, "LoadConfig", "ActionAssessment"},
      {&kEngine, false, "LoadConfig", "ActionAssessment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.caller->name) + (c.file ? " loads" : " fails"));
    configtest::Sysroot sysroot;
    // No library is installed, so each load takes the fallback, and the plain file alone decides
    // between success and failure.
    if (c.file) sysroot.Write(c.caller->path, Config(Window(2, 4)));
    testsupport::PlatformSandbox sandbox;
    const Caller* caller = c.caller;
    const int status = sandbox.Run(
        "vendor.camera.pxm.actionassess.time.enable=1\n"
        "vendor.camera.pxm.actionassess.systrace.enable=1\n"
        "debug.atrace.tags.enableflags=0x400\n",
        [caller] {
          // The return code is left out on purpose: the failing rows must get through the run as
          // well, and what counts is the trace and the log.
          caller->load();
          return 0;
        },
        {sysroot.Env()});
    ASSERT_EQ(status, 0);
    // Trace lines without the process id ("B|<pid>|<name>", "E|<pid>").
    std::vector<std::string> trace;
    for (std::string line : sandbox.TraceLines()) {
      // The search starts after the letter and its bar. In "B|123|LoadConfig" the next bar is at
      // index 5, so three characters go and "B||LoadConfig" remains. "E|123" has no second bar, so
      // everything from index 2 is erased and "E|" remains.
      const size_t end = line.find('|', 2);
      line.erase(2, end == std::string::npos ? std::string::npos : end - 2);
      trace.push_back(line);
    }
    // Exactly one begin and one end are accepted, for failing loads too, so the section must be
    // closed on the error path as well.
    EXPECT_EQ(trace, (std::vector<std::string>{std::string("B||") + c.section, "E|"}));
    std::vector<std::string> timeLines;
    // The system log keeps the first 40 characters of a tag.
    const std::string timerTag =
        "/" + (std::string("PXM.QxActionAssessment.") + c.timerTag + ".Timer").substr(0, 40) + ":";
    // The cut matters for the engine: its tag is longer than 40 characters and ends right after
    // "ActionAssessment.", losing the word Timer. The driver's tag has 39 characters and stays
    // whole.
    for (const std::string& line : sandbox.LogLines()) {
      if (line.find(timerTag) != std::string::npos) timeLines.push_back(line);
    }
    if (c.file) {
      // Fatal, because the next lines index the first entry.
      ASSERT_EQ(timeLines.size(), 1u);
      EXPECT_NE(timeLines[0].find(std::string("[Time] ") + c.section), std::string::npos);
      EXPECT_NE(timeLines[0].find(" ms"), std::string::npos);
      // The time line comes just before the success message.
      const std::vector<std::string> lines = sandbox.LogLines();
      // Guards the subtraction below, which would wrap around on a log of fewer than two lines.
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2], timeLines[0]);
    } else {
      EXPECT_TRUE(timeLines.empty());
    }
  }
}

// A decrypted buffer is parsed by its length: no terminating NUL is needed
// and bytes after it are never read.
TEST(ConfigLoader, DecryptedBufferIsParsedByItsLength) {
  // Carries the stride out of the callback, since the settings it fills are local to each call.
  struct Reader {
    int32_t stride = 0;
  } reader;
  const QXActAssessAlgo::ConfigDocumentReader read = [&reader](
                                                         const tinyxml2::XMLDocument& document) {
    QXActAssessAlgo::DetectionSettings settings;
    const int32_t result = QXActAssessAlgo::GetXMLConfig(document, settings);
    reader.stride = settings.windowStride;
    return result;
  };
  QXActAssessAlgo::ConfigLoaderProfile profile;
  profile.loaderTag = "Test";
  // Differs from refusalValue so that the expected -5 also shows which of the two values is
  // returned, both for a parse error and for a null buffer.
  profile.failureValue = -5;
  profile.refusalValue = -6;
  const std::string text = Config(Window(4, 4));
  // The XML text followed by bytes that would break it if they were read.
  std::vector<unsigned char> bytes(text.begin(), text.end());
  // An element that is never closed: it does no harm while the length stops before it, but makes
  // the document invalid once it is counted in.
  const std::string trailer = "<unclosed";
  bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  testsupport::LogCapture log;
  EXPECT_EQ(QXActAssessAlgo::GetXMLConfigDecrypt(profile, read, bytes.data(),
                                                 static_cast<uint32_t>(text.size())),
            0);
  EXPECT_EQ(reader.stride, 4);
  // The same bytes in a heap block of exactly the text's length: a read past
  // the end would be reported by the address sanitizer.
  std::unique_ptr<unsigned char[]> exact(new unsigned char[text.size()]);
  std::copy(text.begin(), text.end(), exact.get());
  // Clears the result of the first call, so the check below can't pass on the old 4.
  reader.stride = 0;
  EXPECT_EQ(QXActAssessAlgo::GetXMLConfigDecrypt(profile, read, exact.get(),
                                                 static_cast<uint32_t>(text.size())),
            0);
  EXPECT_EQ(reader.stride, 4);
  // The counterpart of the first call: the same bytes with the trailer included in the length must
  // fail, which proves that the trailer really would break the parse.
  EXPECT_EQ(QXActAssessAlgo::GetXMLConfigDecrypt(profile, read, bytes.data(),
                                                 static_cast<uint32_t>(bytes.size())),
            -5);
  EXPECT_EQ(QXActAssessAlgo::GetXMLConfigDecrypt(profile, read, nullptr, 10), -5);
  // Two lines for four calls: the two successful parses log nothing, and the two failures log one
  // warning each.
  EXPECT_EQ(configtest::MaskLines(log.Lines()),
            (std::vector<std::string>{
                LogLine('W', "Test", "GetXMLConfigDecrypt",
                        "xml open failed! Error code " +
                            std::to_string(tinyxml2::XML_ERROR_PARSING_ELEMENT)),
                LogLine('W', "Test", "GetXMLConfigDecrypt",
                        "GetXMLConfigDecrypt Fail. Please check Input. xmlBuffer:<ptr>, "
                        "bufferLen:10")}));
}

TEST(ConfigLoader, DriverRefusesANullPath) {
  testsupport::PlatformSandbox sandbox;
  const int status = sandbox.Run("", [] {
    QXActAssessAlgo::DetectionSettings meta;
    // The comparison happens inside the child, which reports it as its exit status: 0 if the null
    // path was refused with RC_Error.
    return QXActAssessAlgo::LoadDetectionConfig(nullptr, meta) == RC_Error ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  const std::vector<std::string> log = configtest::MaskLines(sandbox.LogLines());
  ASSERT_FALSE(log.empty());
  // Looks at the end of the log only: first the message about the null path, then the driver's
  // final error. The lines before them belong to the decryption attempt and are left unchecked.
  EXPECT_EQ(log.back(), LogLine('E', "ActionAlgo", "Init", "Load xml error!"));
  EXPECT_EQ(log[log.size() - 2],
            LogLine('E', "ActionAlgo", "GetXMLConfigOrigin", "xml path is null"));
}

}  // namespace
