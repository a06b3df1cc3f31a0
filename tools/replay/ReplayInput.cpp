/*
 * Opens the frames a replay feeds to the library and gathers what belongs to them: metadata,
 * labels and expected best moments. SetUpInput runs once and stores everything in a ReplaySetup.
 * From that and the options, ReopenInput builds a second, independent source of the same input,
 * and FrameAt looks up the metadata of one frame. Both need a setup that SetUpInput completed.
 */
#include "ReplayInput.h"

#include <cstring>

#include "InstalledFiles.h"
#include "Script.h"

namespace replay {

bool SetUpInput(const ReplayOptions& options, const std::string& scratch, ReplaySetup* setup,
                std::string* error) {
  // The defaults are settled first, because ReadMetaFile below is handed them along with the file.
  if (options.haveGravity) {
    std::memcpy(setup->defaults.gravity, options.gravity, sizeof(options.gravity));
  }
  if (options.haveBox) setup->defaults.objects.push_back(options.box);
  if (!options.labelsPath.empty()) {
    if (!ReadLabelFile(options.labelsPath, &setup->labels, error)) return false;
    // A tolerance from the command line, 0 included, replaces the file's; a negative value means
    // none was given.
    if (options.labelTolerance >= 0) setup->labels.tolerance = options.labelTolerance;
    setup->haveLabels = true;
  }
  if (!options.expectPath.empty()) {
    if (!ReadExpectedBestMoments(options.expectPath, &setup->expected, error)) return false;
    setup->haveExpected = true;
    setup->expectSlack = options.expectSlack;
  }
  switch (options.input) {
    case InputKind::kDemo: {
      setup->demo = true;
      // The files are kept in `setup` because SetUpSysroot later takes the sysroot from them and
      // ReopenInput the clip.
      if (!WriteDemoFiles(scratch + "/demo", DemoOptionsFor(true), &setup->demoFiles, error)) {
        return false;
      }
      const DemoFiles& files = setup->demoFiles;
      setup->source =
          files.video.empty() ? OpenY4mFile(files.y4m, error) : OpenVideoFile(files.video, error);
      if (setup->source == nullptr) return false;
      if (!ReadMetaFile(files.meta, setup->defaults, &setup->metadata, error) ||
          !ReadExpectedBestMoments(files.expected, &setup->expected, error)) {
        return false;
      }
      setup->haveMetadata = true;
      setup->haveExpected = true;
      setup->inputName = std::string("the demo clip (") +
                         (files.video.empty() ? "YUV4MPEG2" : "FFV1 video through FFmpeg") + ")";
      return true;
    }
    case InputKind::kScript: {
      std::vector<FrameSpec> frames;
      if (!ReadScript(options.inputPath, &frames, error)) return false;
      std::vector<int> lumas;
      for (const FrameSpec& frame : frames) lumas.push_back(frame.luma);
      // A script has no pixels of its own: the source gets one grey level per scripted frame, and
      // the frames themselves become the metadata, so both have the same length.
      setup->source = MakeGreySource(lumas, options.width, options.height);
      ApplyTimeStampMode(options.timeStamps, &frames);
      setup->metadata = frames;
      setup->haveMetadata = true;
      setup->inputName = options.inputPath;
      return true;
    }
    case InputKind::kNv12:
      setup->source = OpenNv12File(options.inputPath, options.width, options.height, error);
      break;
    case InputKind::kY4m:
      setup->source = OpenY4mFile(options.inputPath, error);
      break;
    case InputKind::kVideo:
      setup->source = OpenVideoFile(options.inputPath, error);
      break;
    case InputKind::kCapture:
      // Read by the capture replay, which refuses it if it must.
      setup->inputName = options.inputPath;
      return true;
  }
  // The three inputs that break out of the switch meet here. They hold only pixels, so --meta
  // applies to them.
  if (setup->source == nullptr) return false;
  setup->inputName = options.inputPath;
  if (!options.metaPath.empty()) {
    if (!ReadMetaFile(options.metaPath, setup->defaults, &setup->metadata, error)) return false;
    ApplyTimeStampMode(options.timeStamps, &setup->metadata);
    setup->haveMetadata = true;
    setup->metaName = options.metaPath;
    const int64_t frames = setup->source->FrameCount();
    // A known length must match exactly: 10 lines for 12 frames is refused. A negative count skips
    // the check, and a metadata file that is too short then shows when FrameAt returns false.
    if (frames >= 0 && static_cast<uint64_t>(frames) != setup->metadata.size()) {
      *error = options.metaPath + " has " + std::to_string(setup->metadata.size()) +
               " lines, one per frame, but " + options.inputPath + " has " +
               std::to_string(frames) + " frames";
      return false;
    }
  }
  return true;
}

std::unique_ptr<FrameSource> ReopenInput(const ReplayOptions& options, const ReplaySetup& setup,
                                         std::string* error) {
  switch (options.input) {
    case InputKind::kDemo: {
      const DemoFiles& files = setup.demoFiles;
      return files.video.empty() ? OpenY4mFile(files.y4m, error)
                                 : OpenVideoFile(files.video, error);
    }
    case InputKind::kScript: {
      std::vector<int> lumas;
      // SetUpInput stored the script's frames as metadata, so the grey levels come from there and
      // the script is not read again.
      for (const FrameSpec& frame : setup.metadata) lumas.push_back(frame.luma);
      return MakeGreySource(lumas, options.width, options.height);
    }
    case InputKind::kNv12:
      return OpenNv12File(options.inputPath, options.width, options.height, error);
    case InputKind::kY4m:
      return OpenY4mFile(options.inputPath, error);
    case InputKind::kVideo:
      return OpenVideoFile(options.inputPath, error);
    // A capture has no FrameSource, so the result is null and `error` stays as it was.
    case InputKind::kCapture:
      break;
  }
  return nullptr;
}

bool FrameAt(const ReplaySetup& setup, uint64_t index, FrameSpec* frame) {
  // Without metadata there is no last line, so this succeeds for any index and the source alone
  // ends the replay.
  if (!setup.haveMetadata) {
    *frame = DefaultFrame(index, setup.defaults);
    return true;
  }
  if (index >= setup.metadata.size()) return false;
  *frame = setup.metadata[index];
  return true;
}

}  // namespace replay
