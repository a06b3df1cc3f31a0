// qxaa-replay: replays a sequence of NV12 frames through the five entry
// points of libQxActionAssessment.so and prints, per frame, the fields the
// library writes back into the caller's record.
//
//   qxaa-replay                         the demo: a temporary sysroot with a
//                                       known engine, a scripted sequence,
//                                       exit 1 unless the published best
//                                       moments are the expected ones
//   qxaa-replay --script FILE           synthetic grey frames from a script
//   qxaa-replay --frames FILE.nv12 --width W --height H [--box l,t,r,b]
//               [--gravity x,y,z] [--start N]
//                                       raw NV12 frames read from a file
// Options: --lib PATH (the library; by default the one in the library
// directory of the tool's own installation or build), --sysroot DIR
// (use DIR, which must hold the configuration; with --write-demo-sysroot the
// demo's is written there), --properties FILE, --log FILE ("-": standard error; default: a file in
// the sysroot), --keep (keep a temporary sysroot).
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LibraryApi.h"
#include "Replay.h"

namespace {

// The library beside the tool: QXAA_REPLAY_LIBRARY_NAME in the first of the
// QXAA_REPLAY_LIBRARY_DIRS (relative to the tool's folder) that holds it;
// else the bare name, for the dynamic loader to find.
std::string DefaultLibrary() {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length > 0) {
    self[length] = '\0';
    const std::string tool(self);
    const std::string folder = tool.substr(0, tool.rfind('/') + 1);
    std::stringstream dirs(QXAA_REPLAY_LIBRARY_DIRS);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      const std::string candidate = folder + dir + "/" + QXAA_REPLAY_LIBRARY_NAME;
      if (access(candidate.c_str(), F_OK) == 0) return candidate;
    }
  }
  return QXAA_REPLAY_LIBRARY_NAME;
}

struct Options {
  std::string library = DefaultLibrary();
  std::string sysroot;
  bool writeDemoSysroot = false;
  std::string properties;
  std::string log;
  bool keep = false;
  std::string script;
  std::string frames;
  int32_t width = 0;
  int32_t height = 0;
  replay::Box box = {0, 0, 0, 0, 2};
  bool haveBox = false;
  float gravity[3] = {0.0f, 9.8f, 0.0f};
  uint64_t start = 0;
};

void Usage() {
  std::fprintf(stderr,
               "usage: qxaa-replay [--lib PATH] [--sysroot DIR [--write-demo-sysroot]]\n"
               "                   [--properties FILE] [--log FILE|-] [--keep]\n"
               "                   [--script FILE | --frames FILE --width W --height H\n"
               "                    [--box l,t,r,b] [--gravity x,y,z] [--start N]]\n"
               "script lines: <timeStamp> <luma> <gx> <gy> <gz> [l,t,r,b,type ...]\n"
               "              or 'reset' (before the next frame); '#' starts a comment\n");
}

bool ParseInts(const std::string& text, std::vector<long long>* values) {
  std::stringstream in(text);
  std::string item;
  values->clear();
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    const long long value = std::strtoll(item.c_str(), &end, 10);
    if (end == item.c_str() || *end != '\0') return false;
    values->push_back(value);
  }
  return true;
}

bool ParseFloats(const std::string& text, float* values, size_t count) {
  std::stringstream in(text);
  std::string item;
  size_t n = 0;
  while (std::getline(in, item, ',')) {
    if (n == count) return false;
    char* end = nullptr;
    values[n++] = std::strtof(item.c_str(), &end);
    if (end == item.c_str() || *end != '\0') return false;
  }
  return n == count;
}

bool ParseBox(const std::string& text, replay::Box* box) {
  std::vector<long long> v;
  if (!ParseInts(text, &v) || (v.size() != 4 && v.size() != 5)) return false;
  *box = {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
          static_cast<int32_t>(v[3]), v.size() == 5 ? static_cast<int32_t>(v[4]) : 2};
  return true;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--lib") {
      if (!value(&o->library)) return false;
    } else if (arg == "--sysroot") {
      if (!value(&o->sysroot)) return false;
    } else if (arg == "--write-demo-sysroot") {
      o->writeDemoSysroot = true;
    } else if (arg == "--properties") {
      if (!value(&o->properties)) return false;
    } else if (arg == "--log") {
      if (!value(&o->log)) return false;
    } else if (arg == "--keep") {
      o->keep = true;
    } else if (arg == "--script") {
      if (!value(&o->script)) return false;
    } else if (arg == "--frames") {
      if (!value(&o->frames)) return false;
    } else if (arg == "--width" || arg == "--height" || arg == "--start") {
      std::vector<long long> v;
      if (!value(&text) || !ParseInts(text, &v) || v.size() != 1) return false;
      if (arg == "--width") o->width = static_cast<int32_t>(v[0]);
      if (arg == "--height") o->height = static_cast<int32_t>(v[0]);
      if (arg == "--start") o->start = static_cast<uint64_t>(v[0]);
    } else if (arg == "--box") {
      if (!value(&text) || !ParseBox(text, &o->box)) return false;
      o->haveBox = true;
    } else if (arg == "--gravity") {
      if (!value(&text) || !ParseFloats(text, o->gravity, 3)) return false;
    } else {
      return false;
    }
  }
  if (!o->script.empty() && !o->frames.empty()) return false;
  if (!o->frames.empty() && (o->width <= 0 || o->height <= 0)) return false;
  return true;
}

bool ReadScript(const std::string& path, std::vector<replay::FrameSpec>* frames,
                std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::string line;
  bool reset = false;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::stringstream words(line);
    std::string first;
    if (!(words >> first)) continue;
    if (first == "reset") {
      reset = true;
      continue;
    }
    replay::FrameSpec frame;
    char* end = nullptr;
    frame.timeStamp = std::strtoull(first.c_str(), &end, 10);
    bool ok = *end == '\0' && static_cast<bool>(words >> frame.luma >> frame.gravity[0] >>
                                                frame.gravity[1] >> frame.gravity[2]);
    std::string boxText;
    while (ok && words >> boxText) {
      replay::Box box{};
      ok = ParseBox(boxText, &box);
      frame.boxes.push_back(box);
    }
    if (!ok || frame.luma < 0 || frame.luma > 255) {
      *error = path + ":" + std::to_string(number) + ": cannot read the frame";
      return false;
    }
    frame.resetBefore = reset;
    reset = false;
    frames->push_back(frame);
  }
  return true;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/qxaa-replay-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    Usage();
    return 2;
  }
  const bool demo = options.script.empty() && options.frames.empty();
  replay::DemoSettings settings;

  // The sysroot: given, or a temporary one holding the demo configuration.
  bool temporary = false;
  std::string root = options.sysroot;
  if (root.empty()) {
    root = MakeTempDir();
    if (root.empty()) {
      std::fprintf(stderr, "qxaa-replay: cannot create a temporary directory\n");
      return 2;
    }
    temporary = true;
  }
  std::string error;
  if ((temporary || options.writeDemoSysroot) &&
      !replay::WriteDemoSysroot(root, settings, &error)) {
    std::fprintf(stderr, "qxaa-replay: %s\n", error.c_str());
    return 2;
  }
  std::string log = options.log.empty() ? root + "/qxaa-replay.log" : options.log;
  setenv("QXAA_SYSROOT", root.c_str(), 1);
  if (log == "-") {
    unsetenv("QXAA_LOG_FILE");
    log = "standard error";
  } else {
    setenv("QXAA_LOG_FILE", log.c_str(), 1);
  }
  if (!options.properties.empty()) setenv("QXAA_PROPERTIES", options.properties.c_str(), 1);

  std::vector<replay::FrameSpec> frames;
  if (demo) {
    frames = replay::DemoFrames(settings);
  } else if (!options.script.empty() && !ReadScript(options.script, &frames, &error)) {
    std::fprintf(stderr, "qxaa-replay: %s\n", error.c_str());
    return 2;
  }

  replay::LibraryApi api;
  if (!replay::LoadLibraryApi(options.library, &api, &error)) {
    std::fprintf(stderr, "qxaa-replay: %s: %s\n", options.library.c_str(), error.c_str());
    return 2;
  }
  std::printf("%s, %s\nsysroot %s, log %s\n", api.getVersion(),
              replay::LoadedLibraryPath(api).c_str(), root.c_str(), log.c_str());

  int status = 0;
  std::vector<replay::FrameResult> results;
  {
    replay::Session session(api);
    const int32_t initCode = session.Init();
    if (initCode != 0 || !session.Open()) {
      std::fprintf(stderr, "qxaa-replay: ActionAssessAlgoInit returned %d (see %s)\n",
                   static_cast<int>(initCode), log.c_str());
      return 2;
    }
    std::vector<uint8_t> nv12;
    int32_t width = replay::kDemoWidth;
    int32_t height = replay::kDemoHeight;
    int64_t lastBest = -1;
    auto report = [&](const replay::FrameResult& result) {
      std::string line = replay::FormatResult(result);
      if (result.bmID != -1 && result.bmID != lastBest) {
        line += "  <- best moment: frame " + std::to_string(result.bmID);
      }
      lastBest = result.bmID;
      std::printf("%s\n", line.c_str());
      results.push_back(result);
    };
    if (!options.frames.empty()) {
      std::ifstream in(options.frames, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "qxaa-replay: cannot read %s\n", options.frames.c_str());
        return 2;
      }
      width = options.width;
      height = options.height;
      nv12.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2);
      replay::FrameSpec frame;
      std::memcpy(frame.gravity, options.gravity, sizeof(frame.gravity));
      frame.boxes.push_back(options.haveBox ? options.box : replay::Box{0, 0, width, height, 2});
      frame.timeStamp = options.start;
      while (in.read(reinterpret_cast<char*>(nv12.data()),
                     static_cast<std::streamsize>(nv12.size()))) {
        report(session.Process(frame, nv12.data(), width, height));
        ++frame.timeStamp;
      }
    } else {
      int filled = -1;
      for (const replay::FrameSpec& frame : frames) {
        if (frame.resetBefore) {
          const int32_t resetCode = session.Reset();
          std::printf("reset  rc %d\n", static_cast<int>(resetCode));
          if (resetCode != 0) status = 1;
        }
        if (frame.luma != filled) {
          replay::FillGreyNv12(frame.luma, width, height, &nv12);
          filled = frame.luma;
        }
        report(session.Process(frame, nv12.data(), width, height));
      }
    }
    const int32_t deinitCode = session.Deinit();
    if (deinitCode != 0) {
      std::fprintf(stderr, "qxaa-replay: ActionAssessAlgoDeinit returned %d\n",
                   static_cast<int>(deinitCode));
      status = 1;
    }
  }

  if (demo) {
    const std::vector<std::string> failures = replay::CheckDemo(settings, frames, results);
    for (const std::string& failure : failures) {
      std::printf("MISMATCH %s\n", failure.c_str());
    }
    std::printf("%s: the published best moments %s the expected ones (frames 33, 48, 60)\n",
                failures.empty() ? "OK" : "FAILED", failures.empty() ? "are" : "are not");
    if (!failures.empty()) status = 1;
  }
  if (temporary && !options.keep) {
    nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  } else if (temporary) {
    std::printf("kept %s\n", root.c_str());
  }
  return status;
}
