#pragma once
// Base of the assessment engine: the model description read from the engine
// model configuration, its defaults, and the lifecycle operations the engine
// overrides.
#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace QXActAssessAlgo {

struct AlgoHandle;  // the engine's model-session handle

constexpr const char* kEngineConfigPath =
    "/odm/etc/camera/semanticEngine/qxactionassessment/action_assessment_config.xml";

constexpr int kTensorNameSize = 52;
constexpr int kTensorShapeNum = 4;
constexpr int kConfigPathSize = 100;

// One model input or output. The record begins with the name: the model
// session's tensor description points at the record itself.
struct TensorInfo {
  char name[kTensorNameSize];
  float min;
  float max;
  float offset;
  float scale;
  int32_t shape[kTensorShapeNum];
  int32_t size;
};
static_assert(sizeof(TensorInfo) == 88, "TensorInfo is 88 bytes");
static_assert(offsetof(TensorInfo, name) == 0, "TensorInfo begins with the name");
static_assert(offsetof(TensorInfo, shape) == 68, "TensorInfo shape offset");
static_assert(offsetof(TensorInfo, size) == 84, "TensorInfo size offset");

class OrvikAlgoBase {
 public:
  OrvikAlgoBase();
  // Releases the members; the image buffers belong to AlgoDeInit.
  virtual ~OrvikAlgoBase();

  virtual int32_t AlgoInit(AlgoHandle** handle);
  virtual int32_t AlgoReset(AlgoHandle* handle);
  virtual int32_t AlgoDeInit(AlgoHandle* handle);

  // Reads the engine model values of a parsed document into the members
  // below. Returns 0, or -1 (with a message) on the first value that is
  // missing or does not convert; what was stored before stays stored, except
  // the tensor lists, which every read starts empty.
  int32_t GetXMLConfig(tinyxml2::XMLDocument& document);

  // Loads mConfigPath (decrypted text first, then the plain file) inside the
  // "LoadConfig" trace section and Timer, with the engine's messages (tag
  // "ActionAssessment", function "AlgoInit"). Returns 0 or -1.
  int32_t LoadConfig();

  OrvikAlgoBase(const OrvikAlgoBase&) = delete;
  OrvikAlgoBase& operator=(const OrvikAlgoBase&) = delete;

  std::vector<TensorInfo> mInputInfos;
  std::vector<TensorInfo> mOutputInfos;
  std::map<std::string, std::vector<float>> mOutputResultMap;
  char mModelPath[kConfigPathSize];
  char mModelName[kConfigPathSize];
  char mTextFeatPath[kConfigPathSize];
  float mMean[3];
  float mStd[3];
  int32_t mInputNum;
  int32_t mOutputNum;
  int32_t mWindowStride;
  int32_t mWindowSize;
  int32_t mMaxBit;
  float mImgRange;
  float mCatoThreshold;
  float mBMThreshold;
  int32_t mDumpOn;
  int32_t mLogOn;
  int32_t mInputWidth;
  int32_t mInputHeight;
  int32_t mCropX;
  int32_t mCropY;
  int32_t mResizeWidth;
  int32_t mResizeHeight;
  uint8_t* mCropImage;
  uint8_t* mResizedNV12Image;
  uint8_t* mRGBImage;
  uint8_t* mRotateImage;
  int32_t mInputDataType;
  int32_t mOutputDataType;
  int32_t mRuntime;
  std::map<std::string, int32_t> mDataTypeTable;
  std::map<std::string, int32_t> mRuntimeTable;
  std::string mConfigPath;
};

}  // namespace QXActAssessAlgo
