// The library's five exported functions. Each checks the bypass switch, then
// its arguments, brackets its work with a trace section and a Timer, and
// folds every failure of the pipeline into its own result code. Nothing is
// thrown across this boundary. With the capture switch on at Init, the
// handle also records its session (capture::CaptureWriter); a capture that
// fails is reported once and stops, and never changes a frame.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ProductionStages.h"
#include "QxActionAssessment.h"
#include "Version.h"
#include "capture/CaptureWriter.h"
#include "diag/ErrorText.h"
#include "diag/Log.h"
#include "diag/PropertySwitches.h"
#include "diag/Timer.h"
#include "engine/AlgoContainer.h"
#include "imgproc/FileIO.h"
#include "records/ResultCode.h"
#include "stages/ActionAssessor.h"

using QXActAssessAlgo::ActionAlgo;
using QXActAssessAlgo::ActionAssessment;

namespace {
constexpr const char* kTag = "Interface";
constexpr uint64_t kInitParamsSize = sizeof(ActionAssessInitParams);
constexpr uint64_t kProcessParamsSize = sizeof(ActionAssessProcessParams);
constexpr uint64_t kDefaultCaptureMaxMb = 64;
// 1 TiB: far past any device's free space, and no overflow in bytes.
constexpr uint64_t kLargestCaptureMaxMb = uint64_t{1} << 20;

// Numbers the handles of the process whose capture is switched on, for
// their files' names.
std::atomic<uint32_t> gCaptureSequence{0};

// What the handle points at: the driver, with the capture of its session
// beside it. The handle given out is the address of the driver part, so a
// tool that links the library still reads the driver through it; the entry
// points turn it back into the whole object.
class HandleAlgo final : public ActionAlgo {
 public:
  HandleAlgo() : ActionAlgo(ProductionStages()) {}
  ~HandleAlgo() override { StopCapture(); }

  static HandleAlgo* FromHandle(void* handle) {
    return static_cast<HandleAlgo*>(static_cast<ActionAlgo*>(handle));
  }
  void* Handle() { return static_cast<ActionAlgo*>(this); }

  // After a successful Init: opens the capture when its switch is on.
  void StartCapture();
  // Around one frame; `driverRan` says whether the driver saw the frame.
  void BeginCapture(const ActionAssessProcessParams* params) { mCapture.BeginFrame(params); }
  void EndCapture(const ActionAssessProcessParams* params, int32_t resultCode, bool driverRan);
  void CaptureReset() { Report("ActionAssessAlgoReset", mCapture.Reset()); }
  // Writes the final record and closes the file.
  void StopCapture() { Report("ActionAssessAlgoDeinit", mCapture.Close()); }

  HandleAlgo(const HandleAlgo&) = delete;
  HandleAlgo& operator=(const HandleAlgo&) = delete;

 private:
  // The engine of the assessor stage, whose output a capture records.
  const ActionAssessment* FindEngine() const;
  // Logs a status that stopped the capture; the writer is off after it, so
  // each capture logs at most once.
  void Report(const char* function, capture::CaptureStatus status) const;

  capture::CaptureWriter mCapture;
  const ActionAssessment* mEngine = nullptr;
  // The classifier's frame count after the last recorded frame: a frame
  // that raises it gave the classifier a new model output.
  uint64_t mClassifiedFrames = 0;
};

const ActionAssessment* HandleAlgo::FindEngine() const {
  const QXActAssessAlgo::ActionAssessor* assessor = ProductionAssessor(*this);
  if (assessor == nullptr) return nullptr;
  // The assessor's engine handle is the library's own container.
  const auto* container =
      static_cast<const QXActAssessAlgo::AlgoContainer*>(assessor->EngineHandle());
  return container != nullptr ? container->Engine() : nullptr;
}

// The capture directory: absolute, and without "./" anywhere (so no "../"
// either), as for the dump files; the writer never follows a link at the
// file itself.
bool IsSafeCaptureDirectory(const char* directory) {
  return directory[0] == '/' && std::strstr(directory, "./") == nullptr;
}

// The byte bound in MB from its property's `text`: a whole number from 1 to
// kLargestCaptureMaxMb; 0 for anything else.
uint64_t ParseCaptureMaxMb(const char* text) {
  if (text[0] < '0' || text[0] > '9') return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || value > kLargestCaptureMaxMb) return 0;
  return value;
}

void HandleAlgo::StartCapture() {
  if (!diag::GetProperty(diag::kPropCaptureEnable)) return;
  char directory[diag::kPropertyValueSize];
  if (!diag::GetPropertyText(diag::kPropCaptureDir, directory)) {
    const std::string_view dump = imgproc::DumpDirectory;
    std::memcpy(directory, dump.data(), dump.size());
    directory[dump.size()] = '\0';
  }
  if (!IsSafeCaptureDirectory(directory)) {
    QXLOGW(kTag, "ActionAssessAlgoInit",
           "property %s = %s is not an absolute path without \"./\": capture is off!",
           diag::kPropCaptureDir, directory);
    return;
  }
  char maxMbText[diag::kPropertyValueSize];
  const uint64_t maxMb = diag::GetPropertyText(diag::kPropCaptureMaxMb, maxMbText)
                             ? ParseCaptureMaxMb(maxMbText)
                             : kDefaultCaptureMaxMb;
  if (maxMb == 0) {
    QXLOGW(kTag, "ActionAssessAlgoInit",
           "property %s = %s is not a size in MB from 1 to %llu: capture is off!",
           diag::kPropCaptureMaxMb, maxMbText,
           static_cast<unsigned long long>(kLargestCaptureMaxMb));
    return;
  }
  mEngine = FindEngine();
  const std::vector<QXActAssessAlgo::TensorInfo>* outputs =
      mEngine != nullptr ? &mEngine->ModelSettings().outputInfos : nullptr;
  if (outputs == nullptr || outputs->empty() || outputs->front().size < 0) {
    QXLOGW(kTag, "ActionAssessAlgoInit", "no engine output to capture: capture is off!");
    return;
  }

  capture::CaptureIdentity identity;
  identity.pid = static_cast<uint32_t>(getpid());
  identity.handleSequence = ++gCaptureSequence;
  identity.startTime = static_cast<int64_t>(std::time(nullptr));
  identity.libraryVersion = VersionText();
  capture::CaptureTextFeatures features;
  features.values = mEngine->Classifier().TextFeatures();
  features.categories = QXActAssessAlgo::kCategoryNum;
  features.dimension = QXActAssessAlgo::kFeatureDim;
  const capture::CaptureStatus status =
      mCapture.Open(directory, identity, maxMb << 20, MetaData().detection,
                    mEngine->ModelSettings(), static_cast<uint32_t>(outputs->front().size),
                    features);
  if (status != capture::CaptureStatus::kOk) {
    char buffer[128];
    const int error = mCapture.LastErrno();
    QXLOGW(kTag, "ActionAssessAlgoInit", "capture in %s failed: %s (%s)! capture is off", directory,
           capture::CaptureStatusText(status),
           error != 0 ? diag::SystemErrorText(error, buffer, sizeof(buffer)) : "no system error");
    return;
  }
  mClassifiedFrames = mEngine->Classifier().LastDecision().addedFrames;
}

void HandleAlgo::EndCapture(const ActionAssessProcessParams* params, int32_t resultCode,
                            bool driverRan) {
  if (!mCapture.Active()) return;
  if (driverRan && mEngine != nullptr) {
    const uint64_t classified = mEngine->Classifier().LastDecision().addedFrames;
    if (classified != mClassifiedFrames) {
      mClassifiedFrames = classified;
      const std::vector<float>* output = mEngine->LastOutput();
      if (output != nullptr) mCapture.SetModelOutput(output->data(), output->size());
    }
  }
  Report("ActionAssessAlgoProcess",
         mCapture.EndFrame(params, resultCode, driverRan ? MetaData().rotationAngle : 0));
}

void HandleAlgo::Report(const char* function, capture::CaptureStatus status) const {
  if (status == capture::CaptureStatus::kOk || status == capture::CaptureStatus::kInactive) return;
  char buffer[128];
  const int error = mCapture.LastErrno();
  QXLOGW(kTag, function, "capture %s stopped: %s (%s)!", mCapture.Path().c_str(),
         capture::CaptureStatusText(status),
         status == capture::CaptureStatus::kWriteFailed
             ? diag::SystemErrorText(error, buffer, sizeof(buffer))
             : "no system error");
}

bool Bypassed(const char* function) {
  if (!diag::GetProperty(diag::kPropBypass)) return false;
  QXLOGI(kTag, function, "property = %s has set", diag::kPropBypass);
  return true;
}

// Runs one pipeline operation. An allocation through the C++ runtime that
// fails inside it (a container, a string, the XML parser's nodes) unwinds the
// operation, whose objects release what they hold, and ends it with
// RC_OutOfMemory; the entry point reports that like any other failure.
template <typename Operation>
ResultCode OutOfMemoryAsResult(Operation operation) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return RC_OutOfMemory;
  }
}

// The driver, or null when it cannot be allocated or constructed.
HandleAlgo* CreateActionAlgo() {
  try {
    return new (std::nothrow) HandleAlgo();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

ResultCode CheckProcessParam(const ActionAssessProcessParams& params) {
  const ActionAssessImage* img = params.img;
  if (img == nullptr || params.gSensor == nullptr) {
    QXLOGE(kTag, "CheckProcessParam", "img = %p, gSensor = %p", static_cast<const void*>(img),
           static_cast<const void*>(params.gSensor));
    return RC_NullPointer;
  }
  if (img->data == nullptr) {
    QXLOGE(kTag, "CheckProcessParam", "img.data = %p", static_cast<const void*>(img->data));
    return RC_NullPointer;
  }
  if (img->imgWidth == 0 || img->imgHeight == 0) {
    QXLOGE(kTag, "CheckProcessParam", "img->imgWidth = %d, img->imgHeight = %d", img->imgWidth,
           img->imgHeight);
    return RC_Error;
  }
  return RC_Success;
}

int32_t Init(void** handle, const ActionAssessInitParams* param, uint64_t sizeofParam) {
  if (Bypassed("ActionAssessAlgoInit")) return RC_Success;
  QXLOGI(kTag, "ActionAssessAlgoInit", "Enter ActionAssessAlgoInit!");
  if (handle == nullptr || param == nullptr || sizeofParam != kInitParamsSize) {
    QXLOGE(kTag, "ActionAssessAlgoInit",
           "handle = %p, param = %p, sizeofParam = %lu, sizeof(ActionAssessInitParams) = %lu",
           static_cast<void*>(handle), static_cast<const void*>(param),
           static_cast<unsigned long>(sizeofParam), static_cast<unsigned long>(kInitParamsSize));
    return RC_InvalidArgument;
  }
  *handle = nullptr;

  diag::TimedSection section(kTag, "ActionAssessInit");
  ShowVersion();
  std::unique_ptr<HandleAlgo> algo(CreateActionAlgo());
  if (!algo) {
    QXLOGE(kTag, "ActionAssessAlgoInit", "%s create ActionAlgo gets nullptr!",
           "ActionAssessAlgoInit");
    return RC_InitFailed;
  }
  const ResultCode ret = OutOfMemoryAsResult([&algo] { return algo->Init(); });
  if (ret != RC_Success) {
    QXLOGE(kTag, "ActionAssessAlgoInit", "algo Init failed! ret = %s", ResultCodeName(ret));
    // Destroyed through its virtual destructor, without Deinit.
    delete static_cast<IAlgo*>(algo.release());
    return RC_InitFailed;
  }
  // A capture that cannot start is reported and left off: Init goes on.
  try {
    algo->StartCapture();
  } catch (const std::bad_alloc&) {
    QXLOGW(kTag, "ActionAssessAlgoInit", "capture failed: %s! capture is off",
           capture::CaptureStatusText(capture::CaptureStatus::kNoMemory));
  }
  section.Succeed();
  QXLOGI(kTag, "ActionAssessAlgoInit", "Exit ActionAssessAlgoInit! *handle = %p", algo->Handle());
  // Handed out last: nothing after this point can fail.
  *handle = algo.release()->Handle();
  return RC_Success;
}

int32_t Process(void* handle, ActionAssessProcessParams* processParams, uint64_t sizeofParam) {
  if (Bypassed("ActionAssessAlgoProcess")) return RC_Success;
  QXLOGD(kTag, "ActionAssessAlgoProcess", "Enter ActionAssessAlgoProcess!");
  if (handle == nullptr || processParams == nullptr || sizeofParam != kProcessParamsSize) {
    QXLOGE(kTag, "ActionAssessAlgoProcess",
           "handle = %p, processParams = %p, sizeofParam = %lu, "
           "sizeof(ActionAssessProcessParams) = %lu",
           handle, static_cast<void*>(processParams), static_cast<unsigned long>(sizeofParam),
           static_cast<unsigned long>(kProcessParamsSize));
    return RC_InvalidArgument;
  }
  HandleAlgo* algo = HandleAlgo::FromHandle(handle);
  algo->BeginCapture(processParams);
  const ResultCode checked = CheckProcessParam(*processParams);
  if (checked != RC_Success) {
    QXLOGE(kTag, "ActionAssessAlgoProcess", "CheckProcessParam Failed! ret = %s",
           ResultCodeName(checked));
    algo->EndCapture(processParams, RC_InvalidArgument, false);
    return RC_InvalidArgument;
  }

  diag::TimedSection section(kTag, "ActionAssessProcess");
  const ResultCode ret =
      OutOfMemoryAsResult([algo, processParams] { return algo->Process(processParams); });
  if (ret != RC_Success) {
    QXLOGE(kTag, "ActionAssessAlgoProcess", "algo process failed! ret = %s", ResultCodeName(ret));
    algo->EndCapture(processParams, RC_Error, true);
    return RC_Error;
  }
  algo->EndCapture(processParams, RC_Success, true);
  section.Succeed();
  QXLOGD(kTag, "ActionAssessAlgoProcess", "Exit ActionAssessAlgoProcess! handle = %p", handle);
  return RC_Success;
}

int32_t Reset(void* handle) {
  if (Bypassed("ActionAssessAlgoReset")) return RC_Success;
  QXLOGI(kTag, "ActionAssessAlgoReset", "Enter ActionAssessAlgoReset!");
  if (handle == nullptr) {
    QXLOGE(kTag, "ActionAssessAlgoReset", "%s handle is nullptr!", "ActionAssessAlgoReset");
    return RC_NullPointer;
  }
  QXLOGD(kTag, "ActionAssessAlgoReset", "ActionAssessAlgoReset Enter. handle=%p", handle);

  diag::TimedSection section(kTag, "ActionAssessReset");
  HandleAlgo* algo = HandleAlgo::FromHandle(handle);
  algo->CaptureReset();
  const ResultCode ret = OutOfMemoryAsResult([algo] { return algo->Reset(); });
  if (ret != RC_Success) {
    QXLOGE(kTag, "ActionAssessAlgoReset", "algo reset failed! ret = %s", ResultCodeName(ret));
    return RC_Error;
  }
  section.Succeed();
  QXLOGI(kTag, "ActionAssessAlgoReset", "Exit ActionAssessAlgoReset! handle = %p", handle);
  return RC_Success;
}

int32_t Deinit(void** handle) {
  if (Bypassed("ActionAssessAlgoDeinit")) return RC_Success;
  QXLOGI(kTag, "ActionAssessAlgoDeinit", "Enter ActionAssessAlgoDeInit!");
  if (handle == nullptr || *handle == nullptr) {
    QXLOGE(kTag, "ActionAssessAlgoDeinit", "%s handle is nullptr!", "ActionAssessAlgoDeinit");
    return RC_NullPointer;
  }

  diag::TimedSection section(kTag, "ActionAssessDeinit");
  HandleAlgo* handleAlgo = HandleAlgo::FromHandle(*handle);
  handleAlgo->StopCapture();
  IAlgo* algo = handleAlgo;
  const ResultCode ret = OutOfMemoryAsResult([algo] { return algo->Deinit(); });
  if (ret != RC_Success) {
    QXLOGE(kTag, "ActionAssessAlgoDeinit", "algo deinit failed! ret = %s", ResultCodeName(ret));
  }
  delete algo;
  *handle = nullptr;
  section.Succeed();
  QXLOGI(kTag, "ActionAssessAlgoDeinit", "Exit ActionAssessAlgoDeinit! *handle = %p", *handle);
  return RC_Success;
}
}  // namespace

extern "C" {

int32_t ActionAssessAlgoInit(void** handle, const ActionAssessInitParams* param,
                             uint64_t sizeofParam) {
  try {
    return Init(handle, param, sizeofParam);
  } catch (...) {
    return RC_InitFailed;
  }
}

int32_t ActionAssessAlgoProcess(void* handle, ActionAssessProcessParams* processParams,
                                uint64_t sizeofParam) {
  try {
    return Process(handle, processParams, sizeofParam);
  } catch (...) {
    return RC_Error;
  }
}

int32_t ActionAssessAlgoReset(void* handle) {
  try {
    return Reset(handle);
  } catch (...) {
    return RC_Error;
  }
}

int32_t ActionAssessAlgoDeinit(void** handle) {
  try {
    return Deinit(handle);
  } catch (...) {
    return RC_Error;
  }
}

const char* GetVersion(void) { return VersionText(); }

}  // extern "C"
