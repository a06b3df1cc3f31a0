// The library's five exported functions. Each checks the bypass switch, then
// its arguments, brackets its work with a trace section and a Timer, and
// folds every failure of the pipeline into its own result code. Nothing is
// thrown across this boundary.
#include <memory>
#include <new>

#include "ProductionStages.h"
#include "QxActionAssessment.h"
#include "Version.h"
#include "diag/Log.h"
#include "diag/PropertySwitches.h"
#include "diag/Timer.h"
#include "records/ResultCode.h"

using QXActAssessAlgo::ActionAlgo;

namespace {
constexpr const char* kTag = "Interface";
constexpr uint64_t kInitParamsSize = sizeof(ActionAssessInitParams);
constexpr uint64_t kProcessParamsSize = sizeof(ActionAssessProcessParams);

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
ActionAlgo* CreateActionAlgo() {
  try {
    return new (std::nothrow) ActionAlgo(ProductionStages());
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
  std::unique_ptr<ActionAlgo> algo(CreateActionAlgo());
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
  section.Succeed();
  QXLOGI(kTag, "ActionAssessAlgoInit", "Exit ActionAssessAlgoInit! *handle = %p",
         static_cast<void*>(algo.get()));
  // Handed out last: nothing after this point can fail.
  *handle = algo.release();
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
  const ResultCode checked = CheckProcessParam(*processParams);
  if (checked != RC_Success) {
    QXLOGE(kTag, "ActionAssessAlgoProcess", "CheckProcessParam Failed! ret = %s",
           ResultCodeName(checked));
    return RC_InvalidArgument;
  }

  diag::TimedSection section(kTag, "ActionAssessProcess");
  ActionAlgo* algo = static_cast<ActionAlgo*>(handle);
  const ResultCode ret =
      OutOfMemoryAsResult([algo, processParams] { return algo->Process(processParams); });
  if (ret != RC_Success) {
    QXLOGE(kTag, "ActionAssessAlgoProcess", "algo process failed! ret = %s", ResultCodeName(ret));
    return RC_Error;
  }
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
  ActionAlgo* algo = static_cast<ActionAlgo*>(handle);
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
  IAlgo* algo = static_cast<ActionAlgo*>(*handle);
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
