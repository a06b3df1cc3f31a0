/*
 * Produces ONNX models for tests by running a Python script and reading back the file it writes.
 * Twin and NchwFloatGraph each build an argument list and an output path in the given directory,
 * then pass both to Written, which runs the script and loads the result. A failed run is recorded
 * as a test failure and gives an empty vector.
 */
#include "common/OnnxModels.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "common/TestSupport.h"

extern char** environ;

namespace onnxmodels {

namespace {

// Runs the script with `args`; its exit status (-1 when it did not start).
int RunScript(const std::vector<std::string>& args) {
#ifdef QXAA_TEST_ONNX_PYTHON
  std::vector<std::string> words = {QXAA_TEST_ONNX_PYTHON, QXAA_TEST_ONNX_SCRIPT};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of words, which must not be changed or resized until the
  // spawn is done.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the interpreter has to be given as a path.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A script killed by a signal also gives -1, so it cannot pass for a clean exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
  (void)args;
  return -1;
#endif
}

std::vector<unsigned char> Written(const std::vector<std::string>& args, const std::string& out) {
  const int status = RunScript(args);
  EXPECT_EQ(status, 0) << "qxnn_onnx.py " << args.front() << " failed";
  return status == 0 ? testsupport::ReadBinaryFile(out) : std::vector<unsigned char>();
}

}  // namespace

std::string WhyUnavailable() {
#ifndef QXAA_TEST_ONNX_BACKEND
  // Tested first, so this reason is the one given when Python is missing too.
  return "the NN adapter stand-in was built without its ONNX backend (no ONNX Runtime at "
         "configure time)";
#elif !defined(QXAA_TEST_ONNX_PYTHON)
  return "no python3 with the onnx package (python3-onnx) was found at configure time";
#else
  return "";
#endif
}

std::vector<unsigned char> Twin(const std::vector<unsigned char>& qxnn, const std::string& dir,
                                bool floatOutput) {
  const std::string in = dir + "/twin-source.qxnn";
  const std::string out = dir + "/twin.onnx";
  // The script reads its source from disk, so the file must exist before Written starts it.
  testsupport::WriteBinaryFile(in, qxnn);
  std::vector<std::string> args = {"twin", in, out};
  if (floatOutput) args.emplace_back("--float-output");
  return Written(args, out);
}

std::vector<unsigned char> NchwFloatGraph(int width, int height, int outputs,
                                          const std::string& dir) {
  const std::string out = dir + "/nchw-float.onnx";
  return Written({"mismatch", out, "--input", std::to_string(width) + "x" + std::to_string(height),
                  "--outputs", std::to_string(outputs)},
                 out);
}

}  // namespace onnxmodels
