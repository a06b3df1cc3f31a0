#include "ConfigTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "Qxe1Format.h"

namespace configtest {

const char* const kDetectionPath =
    "/odm/etc/camera/semanticEngine/qxactionassessment/default_config.xml";
const char* const kEnginePath =
    "/odm/etc/camera/semanticEngine/qxactionassessment/action_assessment_config.xml";
const char* const kLibraryPath = "/vendor/lib64/libTessel.so";
const char* const kTestKey = "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F";

LogCapture::LogCapture() : mPath(mDir.File("log.txt")), mEnv("QXAA_LOG_FILE", mPath) {}

std::vector<std::string> LogCapture::Lines() const {
  return MaskLines(testsupport::ReadLines(mPath));
}

std::string MaskPointers(const std::string& line) {
  static const std::regex pointer("0x[0-9a-fA-F]+|\\(nil\\)");
  return std::regex_replace(line, pointer, "<ptr>");
}

std::vector<std::string> MaskLines(const std::vector<std::string>& lines) {
  static const std::regex lineText("Line [0-9]+:");
  std::vector<std::string> masked;
  for (const std::string& line : lines) {
    masked.push_back(
        std::regex_replace(MaskPointers(testsupport::MaskLineNumber(line)), lineText, "Line ###:"));
  }
  return masked;
}

bool LineRepeatsPrefix(const std::string& rawLine) {
  static const std::regex numbers("\\[.{13}, *([0-9]+)\\] Line ([0-9]+):");
  std::smatch match;
  return std::regex_search(rawLine, match, numbers) && match[1] == match[2];
}

std::string LogLine(char level, const std::string& tag, const std::string& function,
                    const std::string& message) {
  char name[16];
  std::snprintf(name, sizeof(name), "%-13.13s", function.c_str());
  return std::string(1, level) + "/PXM.QxActionAssessment." + tag + ": [" + name + ", ###] " +
         message;
}

std::string Sysroot::Host(const std::string& devicePath) const {
  return mDir.File(devicePath.substr(1));
}

void Sysroot::Write(const std::string& devicePath, const std::string& bytes) const {
  testsupport::WriteTextFile(Host(devicePath), bytes);
}

void Sysroot::Install(const std::string& builtFile, const std::string& devicePath) const {
  testsupport::WriteBinaryFile(Host(devicePath), testsupport::ReadBinaryFile(builtFile));
}

std::string EncryptForTest(const std::string& plain, const std::string& identifier,
                           const std::string& keyHex) {
  qxe1::Key key;
  EXPECT_TRUE(qxe1::ParseKey(keyHex, key));
  const qxe1::Nonce nonce = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
  std::vector<unsigned char> file;
  EXPECT_TRUE(qxe1::Encrypt(key, nonce, identifier,
                            std::vector<unsigned char>(plain.begin(), plain.end()), file));
  return std::string(file.begin(), file.end());
}

}  // namespace configtest
