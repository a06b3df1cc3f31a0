// The QXNN model and the text-features files. The first byte picks the
// reader: the NN adapter stand-in's decoder and validation of a model held
// in memory, or the engine reading the bytes as its model file or as its
// text-features file, followed by Init, frames and Deinit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "FuzzSysroot.h"
#include "QxnnWriter.h"
#include "formats/QxnnModel.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsysroot::SetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Reader input(data, size);
  const uint8_t selector = input.Byte();
  const std::string bytes = input.Rest();
  switch (selector % 3) {
    case 0: {
      qxnn::Model model;
      std::string why;
      if (qxnn::Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &model,
                       &why)) {
        qxnn::Validate(model, &why);
      }
      break;
    }
    case 1:
      fuzzsysroot::Replace(std::string(qxnn::kDefaultModelDir) + qxnn::kDefaultModelName, bytes);
      fuzzsysroot::RunShortSession();
      break;
    default:
      fuzzsysroot::Replace(qxnn::kDefaultTextFeatPath, bytes);
      fuzzsysroot::RunShortSession();
      break;
  }
  fuzzsysroot::Restore();
  return 0;
}
