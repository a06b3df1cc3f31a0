// Runs the engine on a sysroot that the qxnn tool wrote with the grey recipe
// at a 64 x 64 input: one grey frame must come back as a best-moment
// candidate with the recipe's score. Usage: qxnn_sysroot_check SYSROOT
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "QxnnWriter.h"
#include "engine/ActionAssessAPI.h"
#include "records/ActionResult.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qxnn_sysroot_check SYSROOT\n");
    return 2;
  }
  setenv("QXAA_SYSROOT", argv[1], 1);
  void* container = nullptr;
  if (QXActionAssessInit(&container) != 0) {
    std::fprintf(stderr, "the engine did not start on %s\n", argv[1]);
    return 1;
  }
  const int luma = 200;
  std::vector<uint8_t> frame(128 * 128 * 3 / 2, 128);
  for (int i = 0; i < 128 * 128; ++i) frame[i] = luma;
  QXActAssessAlgo::ActionResult result{};
  const int32_t ret =
      QXActionAssessProcess(container, frame.data(), 128, 128, 0, 0, 128, 128, 0, 77, &result);
  QXActionAssessDeInit(container);
  const int64_t bmID = result.entries[0].bmID;
  const double score = result.entries[0].bmScore;
  const double expected =
      qxnn::GreyRecipeScore(qxnn::GreyRecipe(), qxnn::GreyFrameGreen(luma) / 255.0);
  if (ret != 0 || bmID != 77 || std::fabs(score - expected) > 2e-4) {
    std::fprintf(stderr, "ret %d, bmID %lld, score %f (expected %f)\n", ret,
                 static_cast<long long>(bmID), score, expected);
    return 1;
  }
  return 0;
}
