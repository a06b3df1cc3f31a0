#pragma once
// The per-frame outputs of a replay: --jsonl (a line per frame, from its
// record) and --trace (a line per frame, from the decision trace), each a
// file written whole or standard output ("-"), streamed.
#include <cstdint>
#include <cstdio>
#include <string>

#include "DecisionTrace.h"
#include "ReplaySummary.h"
#include "toolcommon/FileIO.h"

namespace replay {

// One JSON Lines output; without a path it takes every line and writes
// nothing.
class JsonLinesOutput {
 public:
  // `option` names the output in messages ("--jsonl").
  explicit JsonLinesOutput(const char* option) : mOption(option) {}
  ~JsonLinesOutput() { Close(nullptr); }
  bool Open(const std::string& path, std::string* error);
  // False when the line could not be written; `closedPipe` tells a reader
  // that went away (standard output piped into head) from a real error.
  bool Write(const std::string& line, bool* closedPipe);
  // Publishes the file (standard output: flushes it); without `error` the
  // file is dropped.
  bool Close(std::string* error);

  JsonLinesOutput(const JsonLinesOutput&) = delete;
  JsonLinesOutput& operator=(const JsonLinesOutput&) = delete;

 private:
  const char* mOption;
  toolcommon::OutputFile mOutput;
  FILE* mFile = nullptr;
  bool mToStdout = false;
};

// Both outputs, written frame by frame.
class FrameLines {
 public:
  bool OpenTrace(const std::string& path, std::string* error) { return mTrace.Open(path, error); }
  bool OpenJsonl(const std::string& path, std::string* error) { return mJsonl.Open(path, error); }
  // The frame's --jsonl line and, with its decision, its --trace line. When
  // they cannot be written, false with why the replay stops there
  // (`stopped`): a stop signal, standard output closed (noted for the exit
  // by the signal), or a failed write, which raises `status` to 2.
  bool Write(const FrameRecord& record, const FrameDecision* decision, std::string* stopped,
             int* status);
  // Publishes both outputs; a failure is reported, and raises a `status` of
  // 0 to 2, unless the replay already ends by a closed pipe.
  void Close(int* status);

 private:
  JsonLinesOutput mJsonl{"--jsonl"};
  JsonLinesOutput mTrace{"--trace"};
};

}  // namespace replay
