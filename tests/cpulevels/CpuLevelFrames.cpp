// cpulevel_frames OUTPUT [dumps|timed]
//
// Runs the built libQxActionAssessment.so through its exported functions on
// frames that take every model-input path (upright, the quarter and half
// turns, boxes narrower than one 16-column block before and after a turn,
// boxes cut by the frame) and writes, per frame, the caller's record and the
// model input the library handed to the NN adapter to OUTPUT. With "dumps"
// the dump switch is on (the step-by-step path) and the dump files follow;
// with "timed" the step timers are (the steps one by one, each writing
// straight onto the input).
// The cpulevels tests run it natively and under qemu-x86_64 as older CPUs,
// whose outputs must be the same bytes.
//
// The model input is taken at the adapter: this program exports the two NN
// operations it watches, so the library, loaded after it, binds to them, and
// they hand every call on to the stand-in adapter.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "LibraryApi.h"
#include "QxnnWriter.h"
#include "Replay.h"
#include "common/Frames.h"
#include "common/TestSupport.h"
#include "platform/NNAdapter.h"

namespace {

std::map<const NNTensorBuffer*, size_t> gTensorBytes;
std::vector<uint8_t> gModelInput;  // the input of the last model run

size_t ElementBytes(int32_t dataType) {
  switch (dataType) {
    case kNNDataTypeFloat32:
      return 4;
    case kNNDataTypeUint16:
      return 2;
    default:
      return 1;
  }
}

template <typename Fn>
Fn Next(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "cpulevel_frames: no %s after this program\n", name);
    std::exit(2);
  }
  return reinterpret_cast<Fn>(symbol);
}

struct Case {
  const char* name;
  int width;
  int height;
  replay::Box box;
  int angle;  // the turn the gravity vector gives
};

// Frames of 1280 x 720 unless noted, a 224 x 224 model input.
const Case kCases[] = {
    {"upright", 1280, 720, {440, 160, 840, 560, 2}, 0},
    {"upright narrow (13 columns scaled)", 1280, 720, {100, 0, 140, 700, 2}, 0},
    {"upright 4-column box", 1280, 720, {600, 100, 604, 400, 2}, 0},
    {"upright box cut by the frame", 1280, 720, {1100, -200, 1500, 500, 2}, 0},
    {"quarter turn 90", 1920, 1080, {810, 290, 1110, 790, 2}, 90},
    {"quarter turn 270", 1920, 1080, {720, 220, 1200, 860, 2}, 270},
    {"quarter turn 90, narrow upright rows", 1280, 720, {0, 300, 700, 340, 2}, 90},
    {"quarter turn 270, narrow upright rows", 1280, 720, {200, 500, 900, 530, 2}, 270},
    {"half turn", 1280, 720, {440, 160, 840, 560, 2}, 180},
    {"half turn narrow", 1280, 720, {100, 0, 140, 700, 2}, 180},
    {"odd frame 642 x 362", 642, 362, {3, 5, 639, 357, 2}, 0},
};

void GravityFor(int angle, float* gravity) {
  const float g = 9.8f;
  gravity[0] = angle == 0 ? g : (angle == 180 ? -g : 0.0f);
  gravity[1] = angle == 90 ? g : (angle == 270 ? -g : 0.0f);
  gravity[2] = 0.0f;
}

void Append(std::string* out, const void* bytes, size_t count) {
  out->append(static_cast<const char*>(bytes), count);
}

}  // namespace

extern "C" {

NNTensorBuffer* NNTensorBufferCreateWithConfig(NNModelManager* manager,
                                               const TensorBufferDesc* desc) {
  static const auto next =
      Next<decltype(&NNTensorBufferCreateWithConfig)>("NNTensorBufferCreateWithConfig");
  NNTensorBuffer* buffer = next(manager, desc);
  if (buffer != nullptr && desc != nullptr) {
    size_t count = ElementBytes(desc->dataType);
    for (const int32_t dim : desc->dims) count *= static_cast<size_t>(std::max(dim, 1));
    gTensorBytes[buffer] = count;
  }
  return buffer;
}

int32_t NNModelRun(NNModelManager* manager, const char* modelName, NNTensorBuffer* const* inputs,
                   int32_t inputNum, NNTensorBuffer* const* outputs, int32_t outputNum,
                   int32_t timeout) {
  static const auto next = Next<decltype(&NNModelRun)>("NNModelRun");
  gModelInput.clear();
  if (inputs != nullptr && inputNum > 0 && gTensorBytes.count(inputs[0]) != 0) {
    const auto* data = static_cast<const uint8_t*>(NNTensorBufferGetData(inputs[0]));
    if (data != nullptr) gModelInput.assign(data, data + gTensorBytes[inputs[0]]);
  }
  return next(manager, modelName, inputs, inputNum, outputs, outputNum, timeout);
}

}  // extern "C"

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[2] : "";
  if (argc < 2 || argc > 3 || (argc == 3 && mode != "dumps" && mode != "timed")) {
    std::fprintf(stderr, "usage: cpulevel_frames OUTPUT [dumps|timed]\n");
    return 2;
  }
  const bool dumps = mode == "dumps";
  testsupport::TempDir root;
  qxnn::EngineConfig engine;  // 224 x 224, the engine's own normalisation
  engine.windowStride = 1;
  const qxnn::GreyRecipe recipe{0.25f, 0.25f};
  replay::DetectionSettings detection;
  detection.windowStride = 1;
  const std::string xml = replay::DetectionConfigXml(detection);
  if (!qxnn::WriteEngineSysroot(
          root.path(), engine, qxnn::GreyRecipeModel(recipe, engine.inputWidth, engine.inputHeight),
          qxnn::GreyRecipeTextFeatures(recipe)) ||
      !qxnn::WriteBytes(qxnn::PathBelowRoot(root.path(), replay::kDetectionConfigPath),
                        std::vector<uint8_t>(xml.begin(), xml.end()))) {
    std::fprintf(stderr, "cpulevel_frames: cannot write the sysroot\n");
    return 1;
  }
  const std::string dumpDir = root.path() + "/data/vendor/camera/img/actionassess";
  if (dumps) testsupport::MakeDirectories(dumpDir);
  const std::string properties = root.File("properties/properties.txt");
  testsupport::WriteTextFile(
      properties, dumps
                      ? "vendor.camera.pxm.actionassess.dumpfile.enable=1\n"
                      : (mode == "timed" ? "vendor.camera.pxm.actionassess.time.enable=1\n" : ""));
  setenv("QXAA_SYSROOT", root.path().c_str(), 1);
  setenv("QXAA_PROPERTIES", properties.c_str(), 1);
  setenv("QXAA_LOG_FILE", root.File("log/log.txt").c_str(), 1);

  replay::LibraryApi api;
  std::string error;
  if (!replay::LoadLibraryApi(QXAA_TEST_LIBRARY, &api, &error)) {
    std::fprintf(stderr, "cpulevel_frames: %s\n", error.c_str());
    return 1;
  }
  std::string out;
  uint32_t seed = 1;
  for (const Case& c : kCases) {
    replay::Session session(api);
    if (session.Init() != 0) {
      std::fprintf(stderr, "cpulevel_frames: ActionAssessAlgoInit failed\n");
      return 1;
    }
    std::vector<uint8_t> frame = testsupport::RandomFrame(c.width, c.height, seed++);
    replay::FrameSpec spec;
    spec.boxes.push_back(c.box);
    GravityFor(c.angle, spec.gravity);
    for (uint64_t number = 0; number < 2; ++number) {
      spec.timeStamp = 33 * number;
      gModelInput.clear();
      const replay::FrameResult result = session.Process(spec, frame.data(), c.width, c.height);
      out += std::string(c.name) + ": " + replay::FormatResult(result) + "\n";
      out += "model input " + std::to_string(gModelInput.size()) + " bytes\n";
      Append(&out, gModelInput.data(), gModelInput.size());
      if (dumps) {
        for (const std::string& name : testsupport::ListDirectory(dumpDir)) {
          const std::vector<unsigned char> bytes =
              testsupport::ReadBinaryFile(dumpDir + "/" + name);
          out += "dump " + name + " " + std::to_string(bytes.size()) + " bytes\n";
          Append(&out, bytes.data(), bytes.size());
          std::remove((dumpDir + "/" + name).c_str());
        }
      }
      if (gModelInput.empty()) {
        std::fprintf(stderr, "cpulevel_frames: %s: no model run\n", c.name);
        return 1;
      }
    }
    session.Deinit();
  }
  testsupport::WriteBinaryFile(argv[1], std::vector<unsigned char>(out.begin(), out.end()));
  return 0;
}
