// qxaa-check on the demo's sysroot with one thing broken at a time: the
// finding names the file, the line and the element, and the checker's
// verdict agrees with the library's own Init on the same files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "DemoClip.h"
#include "DeviceCheck.h"
#include "LibraryApi.h"
#include "Replay.h"
#include "common/TestSupport.h"
#include "common/ToolRunner.h"
#include "config/ConfigKeys.h"

namespace {

// Device paths start with a slash, so a sysroot can be put in front by plain concatenation. They
// also appear without the sysroot inside expected findings, such as "the model file " + kModel.
// kDir ends in a slash and must stay above the four names built from it, since constants in one
// file are initialised in order.
const std::string kDir = "/odm/etc/camera/semanticEngine/qxactionassessment/";
const std::string kDetection = kDir + "default_config.xml";
const std::string kEngine = kDir + "action_assessment_config.xml";
const std::string kModel = kDir + "action_assessment.qxnn";
const std::string kFeatures = kDir + "text_features.bin";

// Edits only the first occurrence of the text, which matters when a case makes two edits to one
// file. An assertion that fails here leaves this helper but not the calling test: the file stays
// unedited, the failure is recorded and the test goes on.
void Replace(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = testsupport::ReadTextFile(path);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " not in " << path;
  text.replace(at, from.size(), to);
  testsupport::WriteTextFile(path, text);
}

// The old file has to go first, since symlink() fails with EEXIST on an existing path. The unlink
// result needs no check of its own, because a file that is still there makes the symlink assertion
// fail.
void LinkToDevZero(const std::string& path) {
  unlink(path.c_str());
  ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0) << path;
}

// One row of the table: how to damage a fresh demo, and what the checker and the library must then
// say. The last two members have defaults, so only the encrypted rows spell them out.
struct CheckCase {
  CheckCase(const char* name, std::function<void(const std::string& root)> breakIt, int exitStatus,
            std::string finding, bool encrypted = false, std::vector<std::string> properties = {})
      : name(name),
        breakIt(std::move(breakIt)),
        exitStatus(exitStatus),
        finding(std::move(finding)),
        encrypted(encrypted),
        properties(std::move(properties)) {}
  // Becomes part of the gtest test name through the generator at the end of the table, so it must
  // be unique and hold only letters, digits and underscores.
  const char* name;
  // Receives the sysroot that the run will use, the encrypted one if the row asks for it, and
  // edits its files in place.
  std::function<void(const std::string& root)> breakIt;
  // 1 stands for a failed Init. The finding in the same row may still be only a warning, as in
  // UnknownDataType.
  int exitStatus;                       // 0: the library initialises and runs
  // Starts with the device path; the test puts the sysroot in front before it searches the output.
  std::string finding;                  // a part of the expected finding ("" for none)
  bool encrypted;                       // start from the encrypted sysroot
  // An empty list means the demo's own key, so a row without a key has to pass some unrelated
  // property instead, as EncryptedWithoutAKey does with host.other=1.
  std::vector<std::string> properties;  // instead of the demo key (encrypted only)
};
// gtest finds this by argument-dependent lookup and prints the row's name instead of the raw bytes
// of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// gtest builds a new fixture for each test, so every row damages its own copy of the demo in its
// own temporary directory and no damage carries over to the next.
class DeviceCheckTest : public ::testing::TestWithParam<CheckCase> {
 protected:
  void SetUp() override {
    replay::DemoWriteOptions options;
    options.video = false;
    // The encrypted rows need a decryption library; EncryptedWithoutTheDecryptionLibrary deletes
    // it from the sysroot again.
    options.tesselLibrary = QXAA_TEST_TESSEL_LIBRARY;
    std::string error;
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on mFiles
    // being filled.
    ASSERT_TRUE(replay::WriteDemoFiles(mDir.path() + "/demo", options, &mFiles, &error)) << error;
  }

  // Whether the library's Init succeeds on the sysroot.
  bool LibraryInitialises(const std::string& root, const std::string& properties) {
    // The properties are text with one name=value per line, the same pairs the checker gets
    // through --prop. The file is rewritten on each call, so an empty string leaves no property
    // from an earlier call.
    testsupport::WriteTextFile(mDir.File("init.properties"), properties);
    // The library is loaded and initialised in a child with its own environment, so the sysroot
    // and properties of one call don't reach the test process or the next call.
    const int status = testsupport::RunInChild(
        {"QXAA_SYSROOT=" + root, "QXAA_PROPERTIES=" + mDir.File("init.properties"),
         "QXAA_LOG_FILE=" + mDir.File("init.log")},
        [&]() {
          replay::LibraryApi api;
          std::string error;
          // Status 3 keeps a library that doesn't load apart from an Init that refuses the files,
          // which is 1.
          if (!replay::LoadLibraryApi(QXAA_TEST_LIBRARY, &api, &error)) return 3;
          replay::Session session(api);
          return session.Init() == 0 ? 0 : 1;
        });
    // Anything but 0 or 1 fails the test here. Without this check a load failure would return
    // false and pass for the expected refusal in every row whose exit status is 1.
    EXPECT_TRUE(status == 0 || status == 1) << status;
    return status == 0;
  }

  testsupport::TempDir mDir;
  replay::DemoFiles mFiles;
};

// Damages the sysroot, runs the checker on it, then runs the library's Init on the same files with
// the same properties. Both results are held against the row, so a checker and a library that
// disagree can't both pass.
TEST_P(DeviceCheckTest, FindingAndVerdict) {
  const CheckCase& c = GetParam();
  const std::string root = c.encrypted ? mFiles.encryptedSysroot : mFiles.sysroot;
  c.breakIt(root);
  std::vector<std::string> args = {"--sysroot", root};
  std::string properties;
  std::vector<std::string> props = c.properties;
  // Falls back to the demo's key only for encrypted rows that give no properties. A plain row runs
  // without any.
  if (c.encrypted && props.empty()) props.push_back(mFiles.keyProperty);
  // Each property goes to both sides: "host.other=1" becomes the arguments --prop host.other=1 for
  // the checker and the line "host.other=1" for the library.
  for (const std::string& p : props) {
    args.insert(args.end(), {"--prop", p});
    properties += p + "\n";
  }
  // TMPDIR points into the test's own directory, so temporary files end up there. The address
  // space is limited to 1 GiB (1 << 30 bytes), so that a checker reading /dev/zero without end
  // would fail instead of using up the machine's memory.
  const tooltest::ToolRun run =
      tooltest::RunTool(devicecheck::CheckToolMain, "qxaa-check", args, {"TMPDIR=" + mDir.path()},
                        [] { tooltest::LimitAddressSpace(size_t{1} << 30); });
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out << run.err;
  // A row without a finding demands a clean summary, so an unexpected warning on the healthy demo
  // fails too, although the exit status would still be 0.
  if (c.finding.empty()) {
    EXPECT_NE(run.out.find("0 errors, 0 warnings"), std::string::npos) << run.out;
  } else {
    // A substring search: other findings may stand beside the wanted one, but its path, line
    // number and wording must match exactly.
    EXPECT_NE(run.out.find(root + c.finding), std::string::npos)
        << "wanted: " << root << c.finding << "\ngot:\n"
        << run.out;
  }
  EXPECT_EQ(LibraryInitialises(root, properties), c.exitStatus == 0) << run.out;
}

// For rows that need no damage to the files: the healthy demos, and those where only the
// properties are wrong.
const auto kNothing = [](const std::string&) {};

// The line numbers in the findings are those of the demo's files after the edit, so a line added
// to or removed from the demo's XML shifts them. Rows with exit status 0 and a finding are those
// where the library starts but ignores or misuses a value.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceCheckTest,
    ::testing::Values(
        CheckCase{"HealthyDemo", kNothing, 0, ""},
        CheckCase{"HealthyEncryptedDemo", kNothing, 0, "", true},
        CheckCase{"MissingDetectionFile",
                  [](const std::string& r) { unlink((r + kDetection).c_str()); }, 1,
                  kDetection + ": error: missing: cannot read"},
        CheckCase{"MissingEngineFile", [](const std::string& r) { unlink((r + kEngine).c_str()); },
                  1, kEngine + ": error: missing: cannot read"},
        CheckCase{
            "NotWellFormed",
            [](const std::string& r) { Replace(r + kDetection, "</windowSize>", "</windowSise>"); },
            1,
            kDetection + ":5: error: not well-formed XML: XML_ERROR_MISMATCHED_ELEMENT (XMLElement "
                         "name=windowSize)"},
        CheckCase{"RootOfAnotherName",
                  [](const std::string& r) {
                    // Both tags change together; renaming just one would give the
                    // mismatched-element error of NotWellFormed instead.
                    Replace(r + kEngine, "<ORVIK_ALGO_CONFIG>", "<orvik_algo_config>");
                    Replace(r + kEngine, "</ORVIK_ALGO_CONFIG>", "</orvik_algo_config>");
                  },
                  1,
                  kEngine + ":2: error: <orvik_algo_config>: the root element must be "
                            "<ORVIK_ALGO_CONFIG> (exact case); Init fails"},
        CheckCase{"ValueThatDoesNotParse",
                  [](const std::string& r) {
                    Replace(r + kDetection, "<MarginRatio>0<", "<MarginRatio>x<");
                  },
                  1, kDetection + ":6: error: <MarginRatio>: \"x\" is not a number (read with %f)"},
        CheckCase{"EngineValueThatDoesNotParse",
                  [](const std::string& r) {
                    Replace(r + kEngine, "<CatoThreshold>0.5<", "<CatoThreshold>half<");
                  },
                  1, kEngine + ":33: error: <CatoThreshold>: \"half\" is not a number"},
        CheckCase{"ValueWithTrailingText",
                  [](const std::string& r) {
                    // The number in front is still read as 3, the demo's own value, so Init
                    // succeeds and the text behind it earns only a warning.
                    Replace(r + kDetection, "<windowStride>3<", "<windowStride>3 frames<");
                  },
                  0,
                  kDetection + ":4: warning: <windowStride>: \"3 frames\" reads as 3; the rest "
                               "\" frames\" is ignored"},
        CheckCase{"EmptyWeightMap",
                  [](const std::string& r) {
                    // Writes ten zeros, closes the element and opens a comment that swallows the
                    // rest of the old list. The text is not well-formed until the next edit closes
                    // that comment.
                    Replace(r + kDetection, "<gaussWeightMap>1,1,1,",
                            "<gaussWeightMap>0,0,0,0,0,0,0,0,0,0</gaussWeightMap><!--");
                    // The first edit has put a new closing tag in front of the old one. The longer
                    // search text, up to the next element, makes sure that the old tag becomes the
                    // end of the comment.
                    Replace(r + kDetection, "</gaussWeightMap>\n    <gaussConfThresh>",
                            "-->\n    <gaussConfThresh>");
                  },
                  0,
                  kDetection + ":8: warning: <gaussWeightMap>: the weight map is empty (all ten "
                               "weights 0)"},
        CheckCase{"DetectionWithoutModelInfo",
                  [](const std::string& r) {
                    // Renaming the opening and closing tags keeps the file well-formed, with the
                    // values still in it but under a parent the library doesn't look for.
                    Replace(r + kDetection, "<ModelInfo>", "<Other>");
                    Replace(r + kDetection, "</ModelInfo>", "</Other>");
                  },
                  0,
                  kDetection + ":2: warning: <ORVIK_ALGO_CONFIG>: no <ModelInfo>: every value "
                               "keeps its default (windowStride 3, windowSize 1, all weights 0)"},
        CheckCase{"ShortWeightList",
                  [](const std::string& r) {
                    // The fourth and later values move into a comment, and the comma before them
                    // is dropped, so the element's text is exactly "1,1,1". In the list expected
                    // below, 1, 1, 1, 0 repeats until ten places are filled: the unset values are
                    // not simply 0.
                    Replace(r + kDetection, "<gaussWeightMap>1,1,1,", "<gaussWeightMap>1,1,1<!--");
                    Replace(r + kDetection, "</gaussWeightMap>", "--></gaussWeightMap>");
                  },
                  0,
                  kDetection + ":8: warning: <gaussWeightMap>: \"1,1,1\" does not hold exactly "
                               "10 comma-separated values; the library reads [1, 1, 1, 0, 1, 1, "
                               "1, 0, 1, 1]"},
        CheckCase{"MisspelledElement",
                  [](const std::string& r) {
                    // XML names are case-sensitive, so the 2 is never read and windowSize counts
                    // as absent.
                    Replace(r + kDetection, "<windowSize>1</windowSize>",
                            "<windowsize>2</windowsize>");
                  },
                  0, kDetection + ":5: warning: <windowsize>: not an element the library reads"},
        CheckCase{"InputShapeOtherThanTheModels",
                  [](const std::string& r) {
                    Replace(r + kEngine, "<shape>1,64,64,3</shape>", "<shape>1,96,96,3</shape>");
                  },
                  1,
                  kEngine +
                      ":15: error: <input Value=\"input\">: the shape 1,96,96,3 does not "
                      "match the model " +
                      kModel + " (1,64,64,3)"},
        CheckCase{"OutputCountOtherThanTheModels",
                  [](const std::string& r) {
                    // Outputs are compared by their number of values: 1 x 1024 = 1024 against the
                    // model's 512.
                    Replace(r + kEngine, "<shape>1,512</shape>", "<shape>1,1024</shape>");
                  },
                  1,
                  kEngine + ":24: error: <output Value=\"output\">: 1024 values, but the model " +
                      kModel + " has 512 outputs"},
        CheckCase{"ShapeOfThreeValues",
                  [](const std::string& r) {
                    // Still valid integers, but three where four are needed, so the finding is
                    // about the <shape> element itself and not about a mismatch with the model.
                    Replace(r + kEngine, "<shape>1,64,64,3</shape>", "<shape>1,64,64</shape>");
                  },
                  1,
                  kEngine + ":15: error: <shape>: \"1,64,64\" is not 4 comma-separated "
                            "integers"},
        CheckCase{"OutputOfAnotherName",
                  [](const std::string& r) {
                    Replace(r + kEngine, "<output Value=\"output\">", "<output Value=\"logits\">");
                  },
                  1,
                  kEngine + ":19: error: <output Value=\"logits\">: the engine reads the output "
                            "named \"output\""},
        CheckCase{"UnknownDataType",
                  [](const std::string& r) {
                    // The wanted finding is only a warning, yet Init fails: with the unknown type
                    // ignored, the output type stays UINT8, which clashes with the demo's MaxBit
                    // of 65535.
                    Replace(r + kEngine, "<output_data_type Value=\"UINT16\"/>",
                            "<output_data_type Value=\"FP16\"/>");
                  },
                  1,
                  kEngine + ":6: warning: <output_data_type Value=\"FP16\">: \"FP16\" is not one "
                            "of FP32, UINT8, UINT16; the library ignores it and keeps UINT8"},
        CheckCase{"MaxBitThatZeroesEverything",
                  [](const std::string& r) {
                    // The library accepts this value and starts, so the exit status is 0 although
                    // no output would be usable; the warning is the only sign of it.
                    Replace(r + kEngine, "<MaxBit>65535</MaxBit>", "<MaxBit>4095</MaxBit>");
                  },
                  0,
                  kEngine + ":32: warning: <MaxBit>: 4095 is neither 255 nor 65535: every "
                            "output value is dequantised to 0"},
        CheckCase{"UnreachableThreshold",
                  [](const std::string& r) {
                    Replace(r + kEngine, "<BMThreshold>0.649999976<", "<BMThreshold>1.5<");
                  },
                  0, kEngine + ":34: warning: <BMThreshold>: 1.5: confidences are at most 1"},
        CheckCase{"MissingModel", [](const std::string& r) { unlink((r + kModel).c_str()); }, 1,
                  kEngine + ":3: error: <ModelInfo>: the model file " + kModel + " is missing"},
        CheckCase{"ModelPathWithoutSlash",
                  [](const std::string& r) {
                    // The path and the name attribute are joined without a separator, so the
                    // missing slash yields "qxactionassessmentaction_assessment.qxnn". The search
                    // text includes the quote and name= so that it matches the end of the path
                    // attribute.
                    Replace(r + kEngine,
                            "qxactionassessment/\" name=", "qxactionassessment\" name=");
                  },
                  1,
                  kEngine + ":3: error: <ModelInfo>: the model file "
                            "/odm/etc/camera/semanticEngine/qxactionassessmentaction_"
                            "assessment.qxnn is missing (the path attribute does not end "
                            "with '/'"},
        CheckCase{"ModelThatIsNoModel",
                  [](const std::string& r) { testsupport::WriteTextFile(r + kModel, "QXNN1234"); },
                  1, kModel + ": error: not a QXNN model the NN adapter loads"},
        CheckCase{"ShortTextFeatures",
                  [](const std::string& r) {
                    // 4096 bytes hold 1024 floats, a third of the 6 x 512 x 4 = 12288 bytes
                    // needed.
                    testsupport::WriteTextFile(r + kFeatures, std::string(4096, '\0'));
                  },
                  1,
                  kFeatures + ": error: 4096 bytes: the engine reads 6 x 512 float32 values "
                              "(12288 bytes)"},
        // Endless files are refused unread, with the library's verdict: it
        // reads nothing from a "file" of size 0 and the features' first bytes.
        CheckCase{"DetectionFileIsDevZero",
                  [](const std::string& r) { LinkToDevZero(r + kDetection); }, 1,
                  kDetection + ": error: cannot read: not a regular file; Init fails"},
        CheckCase{"ModelIsDevZero", [](const std::string& r) { LinkToDevZero(r + kModel); }, 1,
                  kEngine + ":3: error: <ModelInfo>: the model file " + kModel +
                      " cannot be read: not a regular file; Init fails"},
        CheckCase{"TextFeaturesAreDevZero",
                  [](const std::string& r) { LinkToDevZero(r + kFeatures); }, 0,
                  kFeatures + ": warning: not a regular file: the engine reads its first 12288 "
                              "bytes"},
        CheckCase{"MissingTextFeatures",
                  [](const std::string& r) { unlink((r + kFeatures).c_str()); }, 1,
                  kEngine + ":3: error: <ModelInfo>: the text-features file " + kFeatures +
                      " is missing"},
        CheckCase{"EncryptedWithTheWrongKey",
                  kNothing,
                  1,
                  kDetection + ": error: an encrypted (QXE1) file, but it does not decrypt with "
                               "the configured key",
                  true,
                  {"host.tessel.key=" + std::string(64, '7')}},
        CheckCase{"EncryptedWithoutAKey",
                  kNothing,
                  1,
                  kEngine + ": error: an encrypted (QXE1) file, but no key is configured",
                  true,
                  {"host.other=1"}},
        CheckCase{"EncryptedWithoutTheDecryptionLibrary",
                  [](const std::string& r) { unlink((r + "/vendor/lib64/libTessel.so").c_str()); },
                  1,
                  kDetection + ": error: an encrypted (QXE1) file, but the decryption library "
                               "/vendor/lib64/libTessel.so is not in the sysroot",
                  true}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// Covers the command line rather than the files. Wrong usage exits with 2, apart from the 1 that
// stands for findings, so a script can tell a bad call from a bad sysroot.
TEST(DeviceCheckTool, UsageAndHelp) {
  const tooltest::ToolRun help =
      tooltest::RunTool(devicecheck::CheckToolMain, "qxaa-check", {"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  // rfind with position 0 can match only at the very start, so this checks a prefix and lets the
  // rest of the help text change.
  EXPECT_EQ(help.out.rfind("usage: qxaa-check --sysroot DIR", 0), 0u) << help.out;
  const tooltest::ToolRun none = tooltest::RunTool(devicecheck::CheckToolMain, "qxaa-check", {});
  EXPECT_EQ(none.exitStatus, 2);
  EXPECT_NE(none.err.find("--sysroot DIR is required"), std::string::npos) << none.err;
  const tooltest::ToolRun unknown =
      tooltest::RunTool(devicecheck::CheckToolMain, "qxaa-check", {"--root", "x"});
  EXPECT_EQ(unknown.exitStatus, 2);
  EXPECT_NE(unknown.err.find("unknown option --root"), std::string::npos) << unknown.err;
  // One --prop sets one property, however its value is written.
  const tooltest::ToolRun twoLines = tooltest::RunTool(devicecheck::CheckToolMain, "qxaa-check",
                                                       {"--sysroot", "/", "--prop", "a=1\nb=2"});
  // The sysroot "/" exists, so the complaint can only be about the property. In a file with one
  // property per line, this value would turn into two.
  EXPECT_EQ(twoLines.exitStatus, 2);
  EXPECT_NE(twoLines.err.find("is not name=value"), std::string::npos) << twoLines.err;
  const tooltest::ToolRun missing = tooltest::RunTool(devicecheck::CheckToolMain, "qxaa-check",
                                                      {"--sysroot", "/nonexistent/root"});
  EXPECT_EQ(missing.exitStatus, 2);
  EXPECT_NE(missing.err.find("not a directory"), std::string::npos) << missing.err;
  testsupport::TempDir dir;
  const tooltest::ToolRun endless =
      tooltest::RunTool(devicecheck::CheckToolMain, "qxaa-check",
                        {"--sysroot", dir.path(), "--properties", "/dev/zero"}, {},
                        [] { tooltest::LimitAddressSpace(size_t{1} << 30); });
  EXPECT_EQ(endless.exitStatus, 2);
  // Compares the whole error output, not a part, so nothing else may be printed. The sysroot here
  // is an empty directory, which shows that the properties file is refused before any missing file
  // is reported.
  EXPECT_EQ(endless.err, "qxaa-check: --properties: /dev/zero: not a regular file\n");
}

TEST(DeviceCheckTool, StrictMakesWarningsFail) {
  testsupport::TempDir dir;
  replay::DemoWriteOptions options;
  options.video = false;
  replay::DemoFiles files;
  std::string error;
  ASSERT_TRUE(replay::WriteDemoFiles(dir.path() + "/demo", options, &files, &error)) << error;
  // The edit of the UnreachableThreshold row, chosen because it gives a warning and no error.
  Replace(files.sysroot + kEngine, "<BMThreshold>0.649999976<", "<BMThreshold>1.5<");
  const std::vector<std::string> args = {"--sysroot", files.sysroot};
  // The same sysroot is checked twice, so --strict is the only difference between exit status 0
  // here and 1 below.
  EXPECT_EQ(tooltest::RunTool(devicecheck::CheckToolMain, "qxaa-check", args).exitStatus, 0);
  std::vector<std::string> strict = args;
  strict.push_back("--strict");
  const tooltest::ToolRun run = tooltest::RunTool(devicecheck::CheckToolMain, "qxaa-check", strict);
  EXPECT_EQ(run.exitStatus, 1);
  // Shows that the failure comes from the single warning: --strict changes the exit status but
  // doesn't count the warning as an error.
  EXPECT_NE(run.out.find("0 errors, 1 warning:"), std::string::npos) << run.out;
}

// Every optional element of both files, left out of the healthy demo: a
// warning names it and the default the library takes (with the consequence
// where the default is degenerate), and --strict turns it into a failure.
class MissingElement : public DeviceCheckTest {};

// Uses a derived fixture because gtest doesn't allow TEST_F and TEST_P in one suite. No row is
// attached to this test, so GetParam must not be called in it.
TEST_F(MissingElement, IsAWarningNamingItsDefaultForEveryElementOfBothFiles) {
  struct FileKeys {
    std::string file;
    QXActAssessAlgo::ConfigKeyTable keys;
  };
  // The elements come from the configuration key tables, so a key added there is tested without a
  // change here, provided the demo's file contains it.
  for (const FileKeys& table : {FileKeys{kDetection, QXActAssessAlgo::DetectionConfigKeys()},
                                FileKeys{kEngine, QXActAssessAlgo::EngineConfigKeys()}}) {
    const std::string path = mFiles.sysroot + table.file;
    // Each round starts from this copy, so exactly one element is missing at a time.
    const std::string healthy = testsupport::ReadTextFile(path);
    for (const QXActAssessAlgo::ConfigKeyInfo& key : table.keys) {
      SCOPED_TRACE(table.file + ": " + key.element);
      // The element's line, whichever form it has (<x>..</x> or <x .../>).
      const size_t at = healthy.find(std::string("<") + key.element);
      // The search text has no closing bracket, so that attributes may follow the name. A key that
      // the demo doesn't contain stops the test here, before the file is touched.
      ASSERT_NE(at, std::string::npos);
      // On the first line rfind gives npos, and adding 1 wraps it to 0, the start of the text.
      const size_t lineStart = healthy.rfind('\n', at) + 1;
      // The whole line is cut, so the demo must keep each of these elements complete on one line
      // that ends in a newline.
      const size_t lineEnd = healthy.find('\n', at) + 1;
      testsupport::WriteTextFile(path, healthy.substr(0, lineStart) + healthy.substr(lineEnd));
      std::string expected =
          std::string("<") + key.element + "> is missing: the library uses " + key.defaultValue;
      // whenMissing is null for a key whose default has no consequence worth telling; the message
      // then ends with the default.
      if (key.whenMissing != nullptr) expected += ", so " + std::string(key.whenMissing);
      for (const bool strict : {false, true}) {
        std::vector<std::string> args = {"--sysroot", mFiles.sysroot};
        if (strict) args.push_back("--strict");
        const tooltest::ToolRun run = tooltest::RunTool(devicecheck::CheckToolMain, "qxaa-check",
                                                        args, {"TMPDIR=" + mDir.path()});
        EXPECT_NE(run.out.find(": warning: "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
        if (strict) {
          // With --strict the missing element alone is enough to fail, whatever the library makes
          // of its default.
          EXPECT_EQ(run.exitStatus, 1) << run.out;
        } else {
          // A default can clash with another value (UINT8 output with MaxBit 65535).
          EXPECT_EQ(run.exitStatus == 0, LibraryInitialises(mFiles.sysroot, "")) << run.out;
        }
      }
      // Puts the file back before the next key, and after the last one, so that the engine file is
      // tested beside an intact detection file.
      testsupport::WriteTextFile(path, healthy);
    }
  }
}

}  // namespace
