#pragma once
// The replay tool's command line.
#include <cstdint>
#include <string>
#include <vector>

#include "FrameMeta.h"
#include "Replay.h"
#include "toolcommon/Options.h"

namespace replay {

enum class InputKind { kDemo, kNv12, kY4m, kVideo, kScript, kCapture };

struct ReplayOptions {
  InputKind input = InputKind::kDemo;
  std::string inputPath;  // the file of --nv12, --y4m, --video, --script or --capture
  int32_t width = 0;      // --size (required with --nv12; optional with --script)
  int32_t height = 0;

  std::string metaPath;
  TimeStampMode timeStamps = TimeStampMode::kGiven;  // --ts
  float gravity[3] = {9.8f, 0.0f, 0.0f};
  bool haveGravity = false;
  Box box = {0, 0, 0, 0, 2};
  bool haveBox = false;

  std::string library;
  std::string sysroot;
  std::vector<std::string> properties;  // name=value, in command-line order
  std::string logPath;

  std::string jsonlPath;  // "-": standard output
  std::string tracePath;  // "-": standard output
  std::string reportPath;
  std::string summaryPath;
  std::string labelsPath;       // labelled frames for the report
  int32_t labelTolerance = -1;  // --label-tolerance; -1: the file's, else 0
  std::string expectPath;       // best moments the replay must publish
  int32_t expectSlack = 0;      // frames by which each may be off
  std::string writeDemoDir;
  // The tuner's labelled demo set.
  std::string writeTuneDemoDir;
  // The grey-frame sysroot that --script files and the C example run on.
  std::string writeScriptSysroot;
  bool keep = false;
  bool progress = true;
};

using ParseOutcome = toolcommon::ParseResult;

// Parses argv[1..]; on kUsageError `error` names the option at fault.
ParseOutcome ParseReplayOptions(const std::vector<std::string>& args, ReplayOptions* options,
                                std::string* error);

std::string ReplayUsage();
// Every option ParseReplayOptions knows.
std::vector<std::string> ReplayOptionNames();

// "x,y,z" into three finite floats; "l,t,r,b" into a box of type 2.
bool ParseGravityText(const std::string& text, float gravity[3]);
bool ParseBoxText(const std::string& text, Box* box);

}  // namespace replay
