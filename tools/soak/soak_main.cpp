// qxaa-soak [--frames N] [--reset-every N] [--width W --height H] [--lib PATH]
//
// One handle through N frames (default 100 000) of W x H (default 1920 x
// 1080) in a demo sysroot, with a Reset every 1 000 frames: the subject box
// walks and grows across the frame, the phone turns through the four
// rotations, a bystander comes and goes and the grey level changes, so that
// every path of a frame is taken within the first thousand frames. After the
// first Reset and after the last frame it reads the process's resident
// memory, the heap in use and the open file descriptors; the two readings
// must be equal (resident memory within 64 KiB). Exit status 0 when they
// are, 1 when not, 2 when it cannot set up.
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "LibraryApi.h"
#include "Replay.h"
#include "toolcommon/Options.h"

namespace {

struct Reading {
  long residentKiB = 0;
  size_t heapInUse = 0;
  int descriptors = 0;
};

Reading Read() {
  Reading reading;
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(statm);
  }
  reading.residentKiB = resident * (sysconf(_SC_PAGESIZE) / 1024);
  reading.heapInUse = mallinfo2().uordblks;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(fds)) {
      if (entry->d_name[0] != '.') ++reading.descriptors;
    }
    closedir(fds);
    --reading.descriptors;  // the one opendir holds
  }
  return reading;
}

void Print(const char* when, long frame, const Reading& r) {
  std::printf("%-5s (frame %7ld): resident %ld KiB, heap in use %zu bytes, descriptors %d\n", when,
              frame, r.residentKiB, r.heapInUse, r.descriptors);
}

// Frame `n` of the walk.
replay::FrameSpec FrameAt(long n, int32_t width, int32_t height) {
  replay::FrameSpec frame;
  frame.timeStamp = static_cast<uint64_t>(n);
  frame.luma = 120 + static_cast<int>(n % 97);
  static const float kGravity[4][3] = {
      {0.0f, 9.8f, 0.0f}, {9.8f, 0.0f, 0.0f}, {0.0f, -9.8f, 0.0f}, {-9.8f, 0.0f, 0.0f}};
  const float* g = kGravity[(n / 50) % 4];
  frame.gravity[0] = g[0];
  frame.gravity[1] = g[1];
  frame.gravity[2] = g[2];
  const int32_t side = 64 + static_cast<int32_t>((n * 7) % 537);
  const int32_t left = static_cast<int32_t>((n * 13) % std::max<int32_t>(1, width - side));
  const int32_t top = static_cast<int32_t>((n * 11) % std::max<int32_t>(1, height - side));
  if (n % 10 != 9) frame.boxes.push_back({left, top, left + side, top + side, 2});
  if (n % 5 == 0) frame.boxes.push_back({0, 0, width / 3, height / 3, 1});
  return frame;
}

}  // namespace

int main(int argc, char** argv) {
  long frames = 100000;
  long resetEvery = 1000;
  int32_t width = 1920;
  int32_t height = 1080;
  std::string library = QXAA_SOAK_DEFAULT_LIBRARY;
  const auto number = [](const char* name, auto* target) {
    return toolcommon::ValueOption(
        name, "N",
        [target](const std::string& value, std::string*) {
          *target = static_cast<std::remove_pointer_t<decltype(target)>>(std::atol(value.c_str()));
          return true;
        },
        "");
  };
  const toolcommon::OptionTable table(
      std::string("usage: ") + argv[0] +
          " [--frames N] [--reset-every N] [--width W --height H] [--lib PATH]\n",
      0,
      {number("--frames", &frames), number("--reset-every", &resetEvery), number("--width", &width),
       number("--height", &height), toolcommon::ValueOption("--lib", "PATH", &library, "")});
  std::string error;
  switch (table.Parse(toolcommon::ArgumentsOf(argc, argv), &error)) {
    case toolcommon::ParseResult::kHelp:
      std::fputs(table.Usage().c_str(), stdout);
      return 0;
    case toolcommon::ParseResult::kUsageError:
      std::fprintf(stderr, "qxaa-soak: %s\n%s", error.c_str(), table.Usage().c_str());
      return 2;
    case toolcommon::ParseResult::kRun:
      break;
  }
  if (frames < 2 * resetEvery || resetEvery < 1 || width < 640 || height < 640 || width % 2 != 0 ||
      height % 2 != 0) {
    std::fprintf(stderr,
                 "qxaa-soak: at least two resets' worth of frames, and an even frame of "
                 "at least 640 x 640\n");
    return 2;
  }

  char root[] = "/tmp/qxaa-soak-XXXXXX";
  if (mkdtemp(root) == nullptr) {
    std::perror("qxaa-soak: mkdtemp");
    return 2;
  }
  replay::DemoSettings settings;
  if (!replay::WriteDemoSysroot(root, settings, &error)) {
    std::fprintf(stderr, "qxaa-soak: %s\n", error.c_str());
    return 2;
  }
  const std::string log = std::string(root) + "/soak.log";
  setenv("QXAA_SYSROOT", root, 1);
  setenv("QXAA_LOG_FILE", log.c_str(), 1);
  replay::LibraryApi api;
  if (!replay::LoadLibraryApi(library, &api, &error)) {
    std::fprintf(stderr, "qxaa-soak: %s\n", error.c_str());
    return 2;
  }

  // A few grey levels, filled once.
  std::vector<std::vector<uint8_t>> images(4);
  for (size_t i = 0; i < images.size(); ++i) {
    replay::FillGreyNv12(120 + 30 * static_cast<int>(i), width, height, &images[i]);
  }
  replay::Session session(api);
  if (session.Init() != 0) {
    std::fprintf(stderr, "qxaa-soak: Init failed (log: %s)\n", log.c_str());
    return 2;
  }
  Reading start;
  long failed = 0;
  long published = 0;
  int64_t lastBest = -1;
  for (long n = 0; n < frames; ++n) {
    if (n > 0 && n % resetEvery == 0) {
      if (session.Reset() != 0) ++failed;
      if (n == resetEvery) start = Read();
    }
    const replay::FrameSpec frame = FrameAt(n, width, height);
    const replay::FrameResult result =
        session.Process(frame, images[n % images.size()].data(), width, height);
    if (result.rc != 0) ++failed;
    if (result.bmID != -1 && result.bmID != lastBest) ++published;
    lastBest = result.bmID;
  }
  const Reading end = Read();
  // Printed only now: the first output allocates the stream's buffer.
  Print("start", resetEvery, start);
  Print("end", frames, end);
  session.Deinit();
  std::remove(log.c_str());
  const std::string cleanup = std::string("rm -rf ") + root;
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "qxaa-soak: %s left\n", root);

  const bool same = end.heapInUse == start.heapInUse && end.descriptors == start.descriptors &&
                    end.residentKiB <= start.residentKiB + 64;
  std::printf("%ld frames, %ld best moments published, %ld failed calls: %s\n", frames, published,
              failed, same && failed == 0 ? "OK" : "MISMATCH");
  return same && failed == 0 ? 0 : 1;
}
