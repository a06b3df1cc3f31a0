/*
 * Runs the assessment model on camera frames and passes its output to a window classifier.
 * AlgoInit loads and checks the configuration, allocates the working images and opens the model
 * session last; the other calls rely on that state. For each frame, AlgoProcess has PreProcess
 * write straight into the session's input tensor, runs the model, and gives the vector stored in
 * mOutputResultMap to mClassifier. The image buffers and the classifier belong to this object,
 * while the session handle is kept by the caller and passed in each time.
 */
#include "engine/ActionAssessment.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "diag/Log.h"
#include "diag/PropertySwitches.h"
#include "diag/Timer.h"
#include "records/ResultCode.h"
#include "safemem/SafeMem.h"

namespace QXActAssessAlgo {

namespace {

constexpr const char* kTag = "ActionAssessment";
constexpr const char* kEngineOutputName = "output";

// Gives null instead of throwing when memory runs out, so callers have to test the result. The
// bytes are uninitialised.
std::unique_ptr<uint8_t[]> AllocateImage(size_t size) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

}  // namespace

ActionAssessment::ActionAssessment()
    : mOutputNames{kEngineOutputName},
      mNormMean{122.770935f, 116.746010f, 104.093735f},
      mNormStd{68.5005341f, 66.6321564f, 70.3231659f} {}

ActionAssessment::~ActionAssessment() = default;

// Runs right after LoadConfig, before anything is allocated, so a refusal needs no cleanup. Each
// count test comes before the first element is read. Later code relies on these checks:
// InputFormat reads inputInfos[0] without testing again.
int32_t ActionAssessment::CheckModelConfig() const {
  constexpr const char* kFn = "AlgoInit";
  const EngineModelSettings& settings = Settings();
  if (settings.inputInfos.size() != 1) {
    QXLOGE(kTag, kFn, "the model needs exactly one input tensor, the configuration has %zu!",
           settings.inputInfos.size());
    return -1;
  }
  const TensorInfo& input = settings.inputInfos[0];
  // The shape is read with height at index 1, width at index 2 and channels at index 3.
  if (input.shape[3] != 3) {
    QXLOGE(kTag, kFn, "input tensor %s has %d channels, the engine writes 3!", input.name,
           input.shape[3]);
    return -1;
  }
  // The product is formed in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
  // The sides are also tested one by one, because two negative ones give a positive product, such
  // as -10 x -10 = 100. Only the area is limited, so a side may be longer than 640 if the other is
  // short enough.
  const int64_t inputPixels = static_cast<int64_t>(input.shape[1]) * input.shape[2];
  if (input.shape[1] < 1 || input.shape[2] < 1 || inputPixels > imgproc::kMaxImagePixels) {
    QXLOGE(kTag, kFn,
           "input tensor %s is %d x %d pixels, the image buffers hold at most %d pixels!",
           input.name, input.shape[2], input.shape[1], imgproc::kMaxImagePixels);
    return -1;
  }
  if (settings.outputInfos.size() != 1) {
    QXLOGE(kTag, kFn, "the model needs exactly one output tensor, the configuration has %zu!",
           settings.outputInfos.size());
    return -1;
  }
  const TensorInfo& output = settings.outputInfos[0];
  // Compares the text of the names. AlgoProcess later looks up the result under mOutputNames[0],
  // so a tensor with another name would never be found.
  if (mOutputNames[0] != output.name) {
    QXLOGE(kTag, kFn, "output tensor is named %s, the engine reads \"%s\"!", output.name,
           mOutputNames[0].c_str());
    return -1;
  }
  // A larger tensor is accepted; only one with fewer than 512 values is refused.
  if (output.size < kFeatureDim) {
    QXLOGE(kTag, kFn, "output tensor %s holds %d values, the classification needs %d!", output.name,
           output.size, kFeatureDim);
    return -1;
  }
  // The quantisation offset is used as a 32-bit integer.
  if (!(std::fabs(output.offset) < 2147483520.0f)) {
    // The negated comparison also brings NaN here, since a comparison with NaN is false. The bound
    // is the largest float below 2147483648, and it is itself refused.
    QXLOGE(kTag, kFn, "output tensor %s offset %f is not a 32-bit integer value!", output.name,
           static_cast<double>(output.offset));
    return -1;
  }
  // Dequantisation reads 2 bytes per element for MaxBit 65535.
  if (settings.maxBit == 65535 && settings.outputDataType == 4) {
    // With 512 elements, 16-bit reads cover 1024 bytes, twice what an 8-bit tensor of that length
    // holds.
    QXLOGE(kTag, kFn, "MaxBit %d reads 16-bit values, the output data type %d holds 8-bit ones!",
           settings.maxBit, settings.outputDataType);
    return -1;
  }
  if (settings.windowSize < 1) {
    QXLOGE(kTag, kFn, "windowSize %d refused: a window holds at least 1 frame!",
           settings.windowSize);
    return -1;
  }
  return 0;
}

// Resetting an empty pointer does nothing, so this also suits a partly allocated set and repeated
// calls.
void ActionAssessment::FreeImageBuffers() {
  mCropImage.reset();
  mResizedNV12Image.reset();
  mRGBImage.reset();
  mRotateImage.reset();
}

// The session is created as the last step, so an earlier failure has no handle to release, and a
// failed HandleCreate leaves only the image buffers to free here.
int32_t ActionAssessment::AlgoInit(AlgoHandle** handle) {
  constexpr const char* kFn = "AlgoInit";
  QXLOGI(kTag, kFn, "XML path:%s", ConfigPath().c_str());
  if (LoadConfig() != 0) return -1;
  if (CheckModelConfig() != 0) return -1;
  const EngineModelSettings& settings = Settings();

  const int meanCopy = memcpy_s(mNormMean, sizeof(mNormMean), settings.mean, sizeof(settings.mean));
  const int stdCopy = memcpy_s(mNormStd, sizeof(mNormStd), settings.std, sizeof(settings.std));
  if (meanCopy != 0 || stdCopy != 0) {
    QXLOGE(kTag, kFn, "memcpy failed !");
    return RC_Error;
  }

  mInputWidth = settings.inputInfos[0].shape[2];
  mInputHeight = settings.inputInfos[0].shape[1];

  // Scaling reads the frame itself: the cut-out crop is made only for its
  // dump, and the dump switch is read once per process.
  const bool dumps = diag::GetPropertySwitches()->dumpFileEnable;
  if (dumps) mCropImage = AllocateImage(imgproc::kNV12BufferSize);
  mResizedNV12Image = AllocateImage(imgproc::kNV12BufferSize);
  mRGBImage = AllocateImage(imgproc::kRGBBufferSize);
  mRotateImage = AllocateImage(imgproc::kRGBBufferSize);
  // A missing crop buffer counts as a failure only when dumps are on; with dumps off it is null by
  // design.
  if ((dumps && !mCropImage) || !mResizedNV12Image || !mRGBImage || !mRotateImage) {
    QXLOGE(kTag, kFn, "Malloc failed!");
    FreeImageBuffers();
    return -1;
  }

  for (const TensorInfo& output : settings.outputInfos) {
    // An entry already present keeps its vector; a new one gets output.size zeros, so the lookup
    // in AlgoProcess finds a vector of full length.
    if (mOutputResultMap.find(output.name) == mOutputResultMap.end()) {
      mOutputResultMap[output.name] = std::vector<float>(static_cast<size_t>(output.size), 0.0f);
    }
    QXLOGD(kTag, kFn, "Init mOutputResultMap: %s : %d", output.name, output.size);
  }
  ClassifierSettings classifier;
  classifier.windowSize = settings.windowSize;
  classifier.catoThreshold = settings.catoThreshold;
  classifier.bmThreshold = settings.bmThreshold;
  // The assignment replaces the whole classifier, so the window length and both thresholds take
  // effect together.
  mClassifier = WindowClassifier(classifier);

  if (HandleCreate(handle) != 0) {
    QXLOGE(kTag, kFn, "HandleCreate error\n");
    FreeImageBuffers();
    return -1;
  }
  return 0;
}

// All pointers are checked before any work starts, so a bad argument leaves the tensor and the
// classifier's window untouched. A frame whose preparation or model run fails returns before
// AddFrame and doesn't enter the window.
int32_t ActionAssessment::AlgoProcess(AlgoHandle* handle, const EngineFrame& frame,
                                      ActionResult* result) {
  constexpr const char* kFn = "AlgoProcess";
  if (frame.nv12 == nullptr) {
    QXLOGE(kTag, kFn, "%s, %d: input parms error! pRgbU8(%p)", kFn, __LINE__,
           static_cast<const void*>(frame.nv12));
    return -1;
  }
  if (handle == nullptr) {
    QXLOGE(kTag, kFn, "%s input algoHandle is nullptr, error! \n", kFn);
    return -1;
  }
  if (handle->modelManager == nullptr) {
    QXLOGE(kTag, kFn, "%s input algoHandle->modelManager is %p, error! \n", kFn,
           static_cast<void*>(handle->modelManager));
    return -1;
  }
  if (handle->inputTensorBuffer == nullptr || handle->outputTensorBuffer == nullptr) {
    QXLOGE(kTag, kFn, "%s tensor buffer failed! [%p, %p]\n", kFn,
           static_cast<void*>(handle->inputTensorBuffer),
           static_cast<void*>(handle->outputTensorBuffer));
    return -1;
  }
  // The model reads its input from this memory, so PreProcess fills the tensor in place and no
  // further copy is needed.
  uint8_t* ipuInputData = static_cast<uint8_t*>(NNTensorBufferGetData(handle->inputTensorBuffer));
  if (ipuInputData == nullptr) {
    QXLOGE(kTag, kFn, "%s ipuInputData is nullptr!", kFn);
    return -1;
  }
  if (result == nullptr) {
    QXLOGE(kTag, kFn, "%s result is nullptr!", kFn);
    return -1;
  }

  {
    // The braces end this bracket before the next one begins, so preparation and model run get
    // separate time lines.
    diag::TimedSection section(kTag, "_PreProcess");
    const int32_t ret = PreProcess(frame, ipuInputData);
    if (ret != 0) {
      section.Close();
      QXLOGE(kTag, kFn, "%s PreProcess Fail! ret=%d", kFn, ret);
      // The preparation code goes back unchanged, whereas a failed model run below is reported as
      // -1.
      return ret;
    }
    section.Succeed();
  }
  {
    diag::TimedSection section(kTag, "_IpuProcessRun");
    const int32_t ret = IpuProcessRun(handle);
    if (ret != 0) {
      section.Close();
      QXLOGE(kTag, kFn, "%s ipuProcessRace Fail! ret=%d", kFn, ret);
      return -1;
    }
    section.Succeed();
  }
  // find is used because operator[] would insert an empty vector under a missing name and hand
  // that to the classifier.
  const auto output = mOutputResultMap.find(mOutputNames[0]);
  if (output == mOutputResultMap.end()) return -1;
  mClassifier.AddFrame(output->second, frame.number, *result);
  return 0;
}

// The pointer refers to the vector inside the map: the caller must not free it, and its values can
// change with the next frame. Null means there is no entry for the output name.
const std::vector<float>* ActionAssessment::LastOutput() const {
  if (mOutputNames.empty()) return nullptr;
  const auto output = mOutputResultMap.find(mOutputNames[0]);
  return output == mOutputResultMap.end() ? nullptr : &output->second;
}

// Needs a loaded configuration with at least one input. Size, mean and deviation come from the
// members set by AlgoInit, the value range from the configuration itself.
imgproc::InputFormat ActionAssessment::InputFormat() const {
  const TensorInfo& input = Settings().inputInfos[0];
  imgproc::InputFormat format{};
  format.width = mInputWidth;
  format.height = mInputHeight;
  for (int ch = 0; ch < 3; ++ch) {
    format.mean[ch] = mNormMean[ch];
    format.std[ch] = mNormStd[ch];
  }
  format.rangeMin = input.min;
  format.rangeMax = input.max;
  format.pixelMax = static_cast<float>(mPixelMax);
  return format;
}

int32_t ActionAssessment::PreProcess(const EngineFrame& frame, uint8_t* inputTensorData) {
  constexpr const char* kFn = "PreProcess";
  QXLOGD(kTag, kFn, "%s: Input image info: [width = %d | height = %d | rotate = %d]", kFn,
         frame.width, frame.height, frame.angle);
  // Without dumps the crop buffer is not made; a missing crop buffer beside
  // missing others still means the buffers were never made (or are freed).
  const bool dumps = diag::GetPropertySwitches()->dumpFileEnable;
  // With dumps off and the resized buffer present, a null crop passes this test. With dumps on, or
  // with both buffers null, it is an error.
  if (mCropImage == nullptr && (dumps || mResizedNV12Image == nullptr)) {
    QXLOGE(kTag, kFn, "[%s] mCropImage is nullptr", kFn);
    return -1;
  }
  if (mResizedNV12Image == nullptr) {
    QXLOGE(kTag, kFn, "[%s] mResizedNV12Image is nullptr", kFn);
    return -1;
  }
  if (mRGBImage == nullptr) {
    QXLOGE(kTag, kFn, "[%s] mRGBImage is nullptr", kFn);
    return -1;
  }
  if (mRotateImage == nullptr) {
    QXLOGE(kTag, kFn, "[%s] mRotateImage is nullptr", kFn);
    return -1;
  }
  // The workspace only borrows the buffers, which stay owned by this object. Its crop pointer may
  // be null, and the dumps flag passed along with it is true only when the crop exists.
  const imgproc::Workspace workspace{mCropImage.get(), mResizedNV12Image.get(), mRGBImage.get(),
                                     mRotateImage.get()};
  // The step timers and trace sections bracket each step on its own.
  const diag::PropertySwitches* switches = diag::GetPropertySwitches();
  const bool observeSteps = switches->timeEnable || switches->systraceEnable;
  return imgproc::PrepareModelInput(frame, InputFormat(), workspace, inputTensorData, dumps,
                                    observeSteps);
}

int32_t ActionAssessment::PostProcess(ActionResult* result, int32_t frameNum,
                                      const std::vector<std::vector<float>>& window) const {
  // A null result counts as success here and nothing is scored, while AlgoProcess refuses one with
  // -1.
  if (result == nullptr) return 0;
  return mClassifier.PostProcess(*result, frameNum, window);
}

// Clears the working images in place and reloads the input size; nothing is reallocated. The
// handle is only tested for null, and the session behind it isn't touched.
int32_t ActionAssessment::AlgoReset(AlgoHandle* handle) {
  constexpr const char* kFn = "AlgoReset";
  if (handle == nullptr) {
    QXLOGE(kTag, kFn, "handle is nullptr");
    return -1;
  }
  // Without a loaded configuration the list may be empty, and reading element 0 would be
  // undefined.
  if (!Settings().inputInfos.empty()) {
    mInputWidth = Settings().inputInfos[0].shape[2];
    mInputHeight = Settings().inputInfos[0].shape[1];
  }
  // The crop buffer is cleared unless it was left out on purpose (no dumps).
  const bool cropLeftOut = mCropImage == nullptr && mResizedNV12Image != nullptr;
  // If all the buffers are missing, cropLeftOut is false, so the crop isn't skipped. The skip
  // applies only when the resized buffer shows that AlgoInit left the crop out.
  if (!cropLeftOut &&
      memset_s(mCropImage.get(), imgproc::kNV12BufferSize, 0, imgproc::kNV12BufferSize) != 0) {
    QXLOGE(kTag, kFn, "memset_s mCropImage fail");
    return -1;
  }
  if (memset_s(mResizedNV12Image.get(), imgproc::kNV12BufferSize, 0, imgproc::kNV12BufferSize) !=
      0) {
    QXLOGE(kTag, kFn, "memset_s mResizedNV12Image fail");
    return -1;
  }
  if (memset_s(mRGBImage.get(), imgproc::kRGBBufferSize, 0, imgproc::kRGBBufferSize) != 0) {
    QXLOGE(kTag, kFn, "memset_s mRGBImage fail");
    return -1;
  }
  if (memset_s(mRotateImage.get(), imgproc::kRGBBufferSize, 0, imgproc::kRGBBufferSize) != 0) {
    QXLOGE(kTag, kFn, "memset_s mRotateImage fail");
    return -1;
  }
  return 0;
}

int32_t ActionAssessment::AlgoDeInit(AlgoHandle* handle) {
  constexpr const char* kFn = "AlgoDeInit";
  // Done before the handle is checked, so the images are released even when no session was ever
  // created.
  FreeImageBuffers();
  if (handle == nullptr) {
    QXLOGE(kTag, kFn, "%s input error: handle[%p]", kFn, static_cast<void*>(handle));
    return -1;
  }
  // The record is freed on this path too, so -1 doesn't mean the handle is still usable: the
  // caller must drop it and not call again with it.
  if (handle->modelManager == nullptr) {
    QXLOGE(kTag, "HandleDestroy", "%s input algoHandle->modelManager is %p, error! \n",
           "HandleDestroy", static_cast<void*>(handle->modelManager));
    QXLOGE(kTag, kFn, "HandleDestroy error");
    // A record without a manager holds no session; only the record is left.
    std::free(handle);
    return -1;
  }
  // Receives the address of the local parameter, so the caller's own pointer isn't cleared;
  // ContainerDeInit sets its copy to null itself.
  FreeAlgoHandle(&handle);
  return 0;
}

}  // namespace QXActAssessAlgo
