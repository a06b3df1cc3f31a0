/*
 * Gives tests scratch files, a controlled environment and forked children to run code in. Paths
 * handed out by a TempDir feed the read and write helpers, which report no errors. Environment
 * changes come in two kinds: RunInChild applies its list after the fork, so the settings end with
 * the child, while ScopedEnv changes the calling process and puts the old state back. LogCapture
 * builds on ScopedEnv, and PlatformSandbox on RunInChild; both keep their files in a TempDir of
 * their own.
 */
#include "common/TestSupport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/qxaa-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated copy of the
  // pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  mPath = buffer.data();
}

TempDir::~TempDir() {
  const std::string command = "rm -rf '" + mPath + "'";
  const int ignored = std::system(command.c_str());
  (void)ignored;
}

std::string TempDir::File(const std::string& relative) const {
  std::string full = mPath + "/" + relative;
  // A slash is always found, because one was just inserted after mPath. For "a/b.txt" this creates
  // mPath/a and leaves b.txt itself uncreated.
  const size_t slash = full.find_last_of('/');
  MakeDirectories(full.substr(0, slash));
  return full;
}

void MakeDirectories(const std::string& path) {
  std::string partial;
  std::stringstream parts(path);
  std::string part;
  if (!path.empty() && path[0] == '/') partial = "/";
  while (std::getline(parts, part, '/')) {
    // Empty parts come from a leading or doubled slash: "/a//b" creates "/a/" and then "/a/b/".
    if (part.empty()) continue;
    partial += part + "/";
    // The result is ignored because leading components normally exist already, and mkdir then
    // fails with no effect.
    mkdir(partial.c_str(), 0755);
  }
}

void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void WriteBinaryFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  // A file that cannot be opened and an empty one both insert nothing, so the result is "" in
  // either case.
  content << in.rdbuf();
  return content.str();
}

std::vector<unsigned char> ReadBinaryFile(const std::string& path) {
  const std::string text = ReadTextFile(path);
  return std::vector<unsigned char>(text.begin(), text.end());
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A plain scan rather than std::regex: GCC 12 reports false uninitialised
// uses inside <regex> under the sanitizers, and warnings are errors.
std::string MaskLineNumber(const std::string& line) {
  // "<P>/<tag>: [" + 13 characters of function name + ", " + at least three
  // blanks or digits + "]"; the tag runs up to the first colon.
  if (line.size() < 2 || line[1] != '/') return line;
  // The search starts after "P/" and stops at the first colon, so a colon inside the function name
  // cannot be taken for the end of the tag.
  const size_t colon = line.find(':', 2);
  if (colon == std::string::npos || line.compare(colon, 3, ": [") != 0) return line;
  // For "W/t: [a:b          ,   7]" the colon is at 3, the name fills 6 to 18, ", " sits at 19 and
  // the number starts at 21.
  const size_t numberStart = colon + 3 + 13 + 2;
  // The size test comes first because compare throws when its start lies beyond the end of the
  // string.
  if (numberStart > line.size() || line.compare(numberStart - 2, 2, ", ") != 0) return line;
  size_t numberEnd = numberStart;
  while (numberEnd < line.size() &&
         (line[numberEnd] == ' ' || (line[numberEnd] >= '0' && line[numberEnd] <= '9'))) {
    ++numberEnd;
  }
  // Wider numbers such as 1234 pass, since %3d only sets a minimum width; a line that ends before
  // the bracket is left alone.
  if (numberEnd - numberStart < 3 || numberEnd >= line.size() || line[numberEnd] != ']') {
    return line;
  }
  return line.substr(0, numberStart) + "###" + line.substr(numberEnd);
}

std::vector<std::string> MaskLineNumbers(const std::vector<std::string>& lines) {
  std::vector<std::string> masked;
  masked.reserve(lines.size());
  for (const std::string& line : lines) masked.push_back(MaskLineNumber(line));
  return masked;
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir gives no fixed order, so sorting makes results comparable between runs.
  std::sort(names.begin(), names.end());
  return names;
}

void ApplyEnvironment(const std::vector<std::string>& env) {
  for (const std::string& entry : env) {
    const size_t eq = entry.find('=');
    // Only the first '=' splits, so a value may contain more of them. Without any '=', the whole
    // entry is the name and the variable is unset.
    const std::string name = entry.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : entry.substr(eq + 1);
    if (value.empty()) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
}

int RunInChild(const std::vector<std::string>& env, const std::function<int()>& body) {
  // Output still buffered at the fork would exist in both processes and be written twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ApplyEnvironment(env);
    int code = 1;
    try {
      code = body();
    } catch (...) {
      // An exception must not unwind into the parent's call stack copied by the fork, so it
      // becomes exit status 99.
      code = 99;
    }
    // _exit skips exit handlers and static destructors inherited from the parent, and also the
    // stdio flush, which is therefore done here.
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : mName(name) {
  const char* old = std::getenv(name.c_str());
  mHadValue = old != nullptr;
  // The text is copied before the variable changes, because a later setenv or unsetenv may
  // invalidate the pointer from getenv. mHadValue keeps "unset" apart from "set but empty", so
  // each is restored as it was.
  if (mHadValue) mOldValue = old;
  if (value.empty()) {
    unsetenv(name.c_str());
  } else {
    setenv(name.c_str(), value.c_str(), 1);
  }
}

ScopedEnv::~ScopedEnv() {
  if (mHadValue) {
    setenv(mName.c_str(), mOldValue.c_str(), 1);
  } else {
    unsetenv(mName.c_str());
  }
}

// Depends on the declaration order mDir, mPath, mEnv: each uses the one before it. Destruction
// runs backwards, so the variable is restored before the directory goes.
LogCapture::LogCapture() : mPath(mDir.File("log.txt")), mEnv("QXAA_LOG_FILE", mPath) {}

PlatformSandbox::PlatformSandbox()
    : mProperties(mDir.File("properties.txt")),
      mLog(mDir.File("log.txt")),
      mTrace(mDir.File("trace.txt")) {}

int PlatformSandbox::Run(const std::string& properties, const std::function<int()>& body,
                         const std::vector<std::string>& extraEnv) {
  WriteTextFile(mProperties, properties);
  std::vector<std::string> env = {"QXAA_PROPERTIES=" + mProperties, "QXAA_LOG_FILE=" + mLog,
                                  "QXAA_TRACE_FILE=" + mTrace, "QXAA_SYSROOT="};
  // Entries are applied in order, so one in extraEnv overrides a default of the same name.
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return RunInChild(env, body);
}

}  // namespace testsupport
