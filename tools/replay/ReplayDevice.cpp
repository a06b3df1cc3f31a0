/*
 * Makes ready what a replay runs on, from the parsed options and the input already opened.
 * PrepareDevice first calls SetUpSysroot, which picks or writes the sysroot, writes the properties
 * file, creates the log and exports their paths as environment variables. The trace pass, the
 * reading of the device files and the loading of the library follow, and they depend on that
 * environment. Results collect in the caller's ReplayDevice; a step that fails says why and ends
 * the preparation with kExitUsage.
 */
#include "ReplayDevice.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FrameMeta.h"
#include "InstalledFiles.h"
#include "LogTail.h"
#include "ReplayStatus.h"
#include "Scratch.h"
#include "toolcommon/FileIO.h"

namespace replay {

namespace {

// "1" or "true" at the start, any case: the library's reading of a switch.
bool SwitchOn(const std::string& value) {
  // Only the first character is looked at, so "10" and "1x" are on too, while "01" and " 1" are
  // off.
  if (!value.empty() && value[0] == '1') return true;
  if (value.size() < 4) return false;
  std::string head = value.substr(0, 4);
  // The cast through unsigned char is needed because tolower is undefined for negative values
  // other than EOF, which a signed char can hold.
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head == "true";
}

// The last entry for a name wins: name=1 followed by name=0 is off. A name that does not occur is
// off as well.
bool PropertyOn(const std::vector<std::string>& properties, const std::string& name) {
  bool on = false;
  for (const std::string& property : properties) {
    // The compared length includes the '=', so a longer property name that merely begins with
    // `name` does not match.
    if (property.compare(0, name.size() + 1, name + "=") == 0) {
      on = SwitchOn(property.substr(name.size() + 1));
    }
  }
  return on;
}

// The default log is named after the first output file and sits beside it
// (report.html: report.log), so that replays into one folder keep one log
// each and a report links to its own.
std::string LogPathFor(const ReplayOptions& options) {
  if (!options.logPath.empty()) return options.logPath;
  // The order of this list decides which output names the log: the report first, then the frame
  // lines, the trace and the summary.
  const std::vector<const std::string*> outputs = {&options.reportPath, &options.jsonlPath,
                                                   &options.tracePath, &options.summaryPath};
  for (const std::string* output : outputs) {
    // "-" stands for standard output, which has no folder or name to borrow.
    if (output->empty() || *output == "-") continue;
    const size_t slash = output->find_last_of('/');
    const size_t dot = output->find_last_of('.');
    // A dot starts an extension only inside the last path component and not as its first
    // character: "out/report.html" has one, "out.d/report" and "out/.hidden" have none.
    const bool extension =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    std::string log = (extension ? output->substr(0, dot) : *output) + ".log";
    // The derived name may be one of the outputs itself. With --report run.log the candidate is
    // run.log again, so the log becomes run.log.log instead of sharing the report's file.
    for (const std::string* other : outputs) {
      if (*other == log) log = *output + ".log";
    }
    return log;
  }
  return "qxaa-replay.log";
}

}  // namespace

// The environment is set last, after the steps that can fail, so a nonzero status leaves it as it
// was.
int SetUpSysroot(const ReplayOptions& options, const std::string& scratchDir, ReplaySetup* setup,
                 ReplayDevice* device) {
  // The device: the given sysroot, or the demo's in the scratch directory
  // (its encrypted variant for the demo itself, where the decryption
  // stand-in exists); a capture brings its own configuration and needs none.
  std::string error;
  std::string& sysroot = device->sysroot;
  std::vector<std::string>& properties = device->properties;
  sysroot = options.sysroot;
  properties = options.properties;
  const bool noDevice = sysroot.empty() && options.input == InputKind::kCapture;
  if (noDevice) {
    sysroot = scratchDir + "/no-device";
    // mkdir also fails on a directory that exists, so the scratch directory must not have served
    // an earlier capture replay.
    if (mkdir(sysroot.c_str(), 0700) != 0) {
      Say("cannot create " + sysroot + ": " + std::strerror(errno));
      return kExitUsage;
    }
  } else if (sysroot.empty()) {
    // For the demo, SetUpInput has already written these files; another input without --sysroot
    // gets them here.
    if (!setup->demo &&
        !WriteDemoFiles(scratchDir + "/demo", DemoOptionsFor(false), &setup->demoFiles, &error)) {
      Say(error);
      return kExitUsage;
    }
    const DemoFiles& files = setup->demoFiles;
    sysroot =
        setup->demo && !files.encryptedSysroot.empty() ? files.encryptedSysroot : files.sysroot;
    // The encrypted sysroot comes with a key property. It goes in front, so the caller's own
    // properties keep their order behind it.
    if (sysroot == files.encryptedSysroot) properties.insert(properties.begin(), files.keyProperty);
  } else {
    struct stat info;
    if (stat(sysroot.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      Say("--sysroot " + sysroot + ": not a directory");
      return kExitUsage;
    }
  }
  device->sysrootName = noDevice                  ? "none (the capture's configuration)"
                        : options.sysroot.empty() ? "the demo's (temporary)"
                                                  : sysroot;
  std::string propertyText;
  for (const std::string& property : properties) propertyText += property + "\n";
  const std::string propertiesPath = scratchDir + "/properties";
  if (!toolcommon::WriteFileAtomic(propertiesPath, propertyText, &error)) {
    Say(error);
    return kExitUsage;
  }
  device->logPath = LogPathFor(options);
  if (!CreateEmptyLog(device->logPath, &error)) {
    Say("--log: " + error);
    return kExitUsage;
  }
  // The final 1 replaces values inherited from the calling shell, which would otherwise point the
  // run at another device.
  setenv("QXAA_SYSROOT", sysroot.c_str(), 1);
  setenv("QXAA_PROPERTIES", propertiesPath.c_str(), 1);
  setenv("QXAA_LOG_FILE", device->logPath.c_str(), 1);
  return 0;
}

namespace {

// The decision trace's pass; false only when it cannot start. A pass that
// fails leaves its reason in `traceProblem`.
bool RunTracePass(const ReplayOptions& options, DecisionTracer tracer,
                  const std::string& scratchDir, const ReplaySetup& setup, ReplayDevice* device,
                  std::string* traceProblem) {
  std::string error;
  TraceInput traceInput;
  // The pass reads frames from a source of its own, so that setup.source is not consumed before
  // the replay starts.
  std::unique_ptr<FrameSource> traceSource = ReopenInput(options, setup, &error);
  if (traceSource == nullptr) {
    Say(error);
    return false;
  }
  traceInput.source = traceSource.get();
  // Metadata comes through FrameAt, so the trace sees the same time stamps, gravity and boxes that
  // FrameAt gives for the replay.
  traceInput.frameAt = [&setup](uint64_t index, FrameSpec* frame) {
    return FrameAt(setup, index, frame);
  };
  traceInput.properties = device->properties;
  traceInput.scratchDir = scratchDir;
  traceInput.stop = [] { return StopSignal() != 0; };
  device->haveDecisions = tracer(traceInput, &device->decisions, &error);
  // Without the trace the replay goes on (a failed Init is explained
  // below); --trace itself fails.
  if (!device->haveDecisions) {
    Say("warning: " + error + "; no decision trace");
    *traceProblem = error;
  }
  return true;
}

}  // namespace

int PrepareDevice(const ReplayOptions& options, DecisionTracer tracer,
                  const std::string& scratchDir, ReplaySetup* setup, ReplayDevice* device) {
  const int status = SetUpSysroot(options, scratchDir, setup, device);
  if (status != 0) return status;

  // The decision trace's pass comes first, before anything of the library
  // linked here reads its switches.
  const bool wantTrace =
      !options.tracePath.empty() || !options.jsonlPath.empty() || !options.reportPath.empty();
  // A missing tracer is an error only for --trace itself; with --jsonl or --report alone the
  // replay goes on without decisions.
  if (!options.tracePath.empty() && tracer == nullptr) {
    Say("--trace: this build has no trace pass (it needs the host platform)");
    return kExitUsage;
  }
  std::string traceProblem;
  if (wantTrace && tracer != nullptr &&
      !RunTracePass(options, tracer, scratchDir, *setup, device, &traceProblem)) {
    return kExitUsage;
  }
  std::string error;
  if (!device->lines.OpenTrace(options.tracePath, &error)) {
    Say(error);
    return kExitUsage;
  }
  device->readerLog = scratchDir + "/device-files.log";
  // This must follow SetUpSysroot, whose environment leads the readers to the sysroot. Their
  // messages go to a separate log in the scratch directory, apart from the library's.
  device->deviceFiles = devicecheck::ReadDeviceFiles(device->readerLog);
  const devicecheck::DeviceFiles& deviceFiles = device->deviceFiles;
  const int32_t stride = deviceFiles.detectionRead
                             ? deviceFiles.detection.windowStride
                             : QXActAssessAlgo::DetectionSettings{}.windowStride;
  device->stride = stride;
  if (setup->haveMetadata) {
    const std::string advice = TimeStampAdvice(setup->metadata, stride);
    if (!advice.empty()) Say("warning: " + advice);
  }
  // Reading the options' own list is enough: the one entry device->properties can have beyond it
  // is the demo's key property.
  device->infoOff = PropertyOn(options.properties, "vendor.camera.pxm.actionassess.logi.disable");

  if (!device->lines.OpenJsonl(options.jsonlPath, &error)) {
    Say(error);
    return kExitUsage;
  }

  const std::string libraryPath = options.library.empty() ? DefaultLibrary() : options.library;
  if (!LoadLibraryApi(libraryPath, &device->api, &error)) {
    Say("--lib " + libraryPath + ": " + error);
    return kExitUsage;
  }

  ReplaySummary& summary = device->summary;
  summary.library = std::string(device->api.getVersion()) + ", " + libraryPath;
  summary.input = setup->inputName + (setup->metaName.empty() ? "" : ", meta " + setup->metaName) +
                  ", sysroot " + device->sysrootName;
  // The source must be open here. SetUpInput leaves it null for a capture, so this function is for
  // the other inputs.
  summary.width = setup->source->Width();
  summary.height = setup->source->Height();
  summary.logPath = device->logPath;
  summary.jsonlPath = options.jsonlPath == "-" ? "standard output" : options.jsonlPath;
  summary.summaryPath = options.summaryPath;
  summary.tracePath = options.tracePath == "-" ? "standard output" : options.tracePath;
  // FinishReplay decides from this text whether the trace problem fails the run.
  summary.traceProblem = traceProblem;
  return 0;
}

}  // namespace replay
