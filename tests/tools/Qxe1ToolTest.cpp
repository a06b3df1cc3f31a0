// The qxe1 command line: what it writes decrypts back, and what it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Qxe1Tool.h"
#include "common/TestSupport.h"
#include "formats/Qxe1Format.h"
#include "hostsim/Qxe1TestSupport.h"

namespace {

// Calls the tool's main function directly, with a temporary file in place of its error stream, and
// checks exit status, messages and output. RunTool builds the argument array and collects the
// error text. DecryptWithTestKey opens an output again through the format library, so the success
// test covers the whole way from plain text to file and back. The refusal test needs only the
// status and the start of the message.
struct ToolRun {
  int status;
  std::string err;
};

ToolRun RunTool(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"qxe1"};
  // The array borrows the strings' memory, so args must stay unchanged until the tool returns.
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  FILE* err = std::tmpfile();
  EXPECT_NE(err, nullptr);
  ToolRun run{Qxe1ToolMain(static_cast<int>(argv.size()), argv.data(), err), ""};
  // Writing left the position at the end; going back to the start is also what allows a switch
  // from writing to reading on the same stream.
  std::rewind(err);
  char chunk[256];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof(chunk), err)) > 0) run.err.append(chunk, got);
  // Closing a tmpfile stream also deletes the file.
  std::fclose(err);
  return run;
}

std::string DecryptWithTestKey(const std::string& path, const std::string& identifier) {
  qxe1::Key key;
  EXPECT_TRUE(qxe1::ParseKey(qxe1test::kTestKey, key));
  std::vector<unsigned char> file;
  std::vector<unsigned char> plain;
  EXPECT_TRUE(qxe1::ReadFile(path, file));
  EXPECT_TRUE(qxe1::Decrypt(key, identifier, file, plain));
  return std::string(plain.begin(), plain.end());
}

TEST(Qxe1Tool, WritesFilesThatDecryptBack) {
  testsupport::TempDir dir;
  const std::string plain = dir.File("plain.xml");
  const std::string text = "<ORVIK_ALGO_CONFIG><ModelInfo/></ORVIK_ALGO_CONFIG>\n";
  testsupport::WriteTextFile(plain, text);
  const std::string first = dir.File("first.qxe1");
  const std::string second = dir.File("second.qxe1");
  // Key, identifier and text are the same for both runs, so any difference between the two files
  // comes from the tool itself.
  for (const std::string& out : {first, second}) {
    const ToolRun run = RunTool({qxe1test::kTestKey, "QxActionAssessment", plain, out});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(DecryptWithTestKey(out, "QxActionAssessment"), text);
  }
  const std::string a = testsupport::ReadTextFile(first);
  const std::string b = testsupport::ReadTextFile(second);
  // The encrypted part is as long as the text, so only header and tag add to the size. This stops
  // the test before the substr calls if the file is too short.
  ASSERT_EQ(a.size(), qxe1::kHeaderSize + text.size() + qxe1::kTagSize);
  EXPECT_EQ(a.substr(0, 4), "QXE1");
  // Every run draws a fresh nonce.
  EXPECT_NE(a.substr(4, qxe1::kNonceSize), b.substr(4, qxe1::kNonceSize));
}

TEST(Qxe1Tool, RefusesBadArguments) {
  testsupport::TempDir dir;
  const std::string plain = dir.File("plain.xml");
  testsupport::WriteTextFile(plain, "x");
  const std::string out = dir.File("out.qxe1");
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
    // Only a prefix is compared, as the rest depends on the temporary path or on the system.
    std::string errStart;
  };
  // A wrong number of arguments ends with status 2 and the usage text; a bad key or a file that
  // cannot be opened ends with 1 and a reason. Each row has a single fault, so the expected
  // message cannot be hidden by another one.
  const Case cases[] = {
      {"too few arguments", {qxe1test::kTestKey, "id", plain}, 2, "usage: qxe1 "},
      {"short key", {"0123", "id", plain, out}, 1, "qxe1: the key must be 64 hexadecimal digits"},
      {"missing input",
       {qxe1test::kTestKey, "id", dir.File("none.xml"), out},
       1,
       "qxe1: cannot read "},
      {"output in a missing folder",
       {qxe1test::kTestKey, "id", plain, dir.path() + "/no/x"},
       1,
       "qxe1: cannot write "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.substr(0, c.errStart.size()), c.errStart);
  }
}

}  // namespace
