/*
 * Makes captured log lines comparable with fixed expectations and maps device paths into a
 * temporary tree. MaskLines strips line numbers and pointers from each captured line, and LogLine
 * builds the expected line with the same ### marks, so the two must change together.
 * LineRepeatsPrefix works on the raw line, since masking removes the numbers it compares. Write
 * and Install both place their files through Host.
 */
#include "ConfigTestSupport.h"

#include <cstdio>

namespace configtest {

const char* const kDetectionPath =
    "/odm/etc/camera/semanticEngine/qxactionassessment/default_config.xml";
const char* const kEnginePath =
    "/odm/etc/camera/semanticEngine/qxactionassessment/action_assessment_config.xml";
const char* const kLibraryPath = "/vendor/lib64/libTessel.so";

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Replaces every "<prefix><digits>:" of `line` by "<prefix>###:".
std::string MaskNumberAfter(const std::string& line, const std::string& prefix) {
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t found = line.find(prefix, at);
    if (found == std::string::npos) break;
    size_t end = found + prefix.size();
    while (end < line.size() && IsDigit(line[end])) ++end;
    out.append(line, at, found + prefix.size() - at);
    if (end > found + prefix.size() && end < line.size() && line[end] == ':') {
      out += "###";
    } else {
      out.append(line, found + prefix.size(), end - found - prefix.size());
    }
    at = end;
  }
  out.append(line, at, std::string::npos);
  return out;
}

// The number that starts at `at`, or -1 when there is none.
long NumberAt(const std::string& text, size_t at) {
  if (at >= text.size() || !IsDigit(text[at])) return -1;
  long value = 0;
  while (at < text.size() && IsDigit(text[at])) value = value * 10 + (text[at++] - '0');
  return value;
}

}  // namespace

std::string MaskPointers(const std::string& line) {
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    if (line.compare(i, 5, "(nil)") == 0) {
      out += "<ptr>";
      i += 5;
    } else if (line.compare(i, 2, "0x") == 0 && i + 2 < line.size() && IsHexDigit(line[i + 2])) {
      i += 2;
      while (i < line.size() && IsHexDigit(line[i])) ++i;
      out += "<ptr>";
    } else {
      out.push_back(line[i++]);
    }
  }
  return out;
}

std::vector<std::string> MaskLines(const std::vector<std::string>& lines) {
  std::vector<std::string> masked;
  for (const std::string& line : lines) {
    masked.push_back(MaskNumberAfter(MaskPointers(testsupport::MaskLineNumber(line)), "Line "));
  }
  return masked;
}

bool LineRepeatsPrefix(const std::string& rawLine) {
  // "[" + 13 characters + ", " + the line number right-aligned in 3 + "] ".
  const size_t open = rawLine.find('[');
  // The prefix up to its closing bracket takes 1 + 13 + 2 + 3 + 1 = 20 characters.
  if (open == std::string::npos || rawLine.size() < open + 20) return false;
  size_t at = open + 16;
  while (at < rawLine.size() && rawLine[at] == ' ') ++at;
  const long prefixLine = NumberAt(rawLine, at);
  const size_t text = rawLine.find("] Line ", open);
  if (text == std::string::npos) return false;
  // NumberAt gives -1 when it finds no digit, so the check for prefixLine >= 0 keeps two missing
  // numbers from counting as equal. The text's number starts 7 characters on, past "] Line ".
  return prefixLine >= 0 && NumberAt(rawLine, text + 7) == prefixLine;
}

std::string LogLine(char level, const std::string& tag, const std::string& function,
                    const std::string& message) {
  char name[16];
  // Pads or cuts the name to 13 characters: "GetXMLConfig" has 12 and gets one blank.
  std::snprintf(name, sizeof(name), "%-13.13s", function.c_str());
  return std::string(1, level) + "/PXM.QxActionAssessment." + tag + ": [" + name + ", ###] " +
         message;
}

std::string Sysroot::Host(const std::string& devicePath) const {
  // Drops the leading slash to make the path relative to the root. The path must not be empty, as
  // substr(1) would throw.
  return mDir.File(devicePath.substr(1));
}

void Sysroot::Write(const std::string& devicePath, const std::string& bytes) const {
  testsupport::WriteTextFile(Host(devicePath), bytes);
}

void Sysroot::Install(const std::string& builtFile, const std::string& devicePath) const {
  testsupport::WriteBinaryFile(Host(devicePath), testsupport::ReadBinaryFile(builtFile));
}

}  // namespace configtest
