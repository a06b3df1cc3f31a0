// AArch64 block gather of the NV12 resize: each block of 16 destination
// bytes is one table lookup over up to four 16-byte source loads.
#if defined(__aarch64__)
#include <arm_neon.h>

#include <cstddef>

#include "imgproc/CropResizeKernels.h"

namespace imgproc {

template <int32_t kLoads>
void GatherBlocks_NEON(const uint8_t* srcRow, uint8_t* dstRow, const int32_t* base,
                       const uint8_t* rel, int32_t blocks) {
  for (int32_t b = 0; b < blocks; ++b) {
    const uint8_t* s = srcRow + base[b];
    const uint8x16_t index = vld1q_u8(rel + ptrdiff_t{kGatherBlockBytes} * b);
    uint8x16_t out;
    if constexpr (kLoads == 1) {
      out = vqtbl1q_u8(vld1q_u8(s), index);
    } else if constexpr (kLoads == 2) {
      const uint8x16x2_t table = {{vld1q_u8(s), vld1q_u8(s + 16)}};
      out = vqtbl2q_u8(table, index);
    } else if constexpr (kLoads == 3) {
      const uint8x16x3_t table = {{vld1q_u8(s), vld1q_u8(s + 16), vld1q_u8(s + 32)}};
      out = vqtbl3q_u8(table, index);
    } else {
      const uint8x16x4_t table = {
          {vld1q_u8(s), vld1q_u8(s + 16), vld1q_u8(s + 32), vld1q_u8(s + 48)}};
      out = vqtbl4q_u8(table, index);
    }
    vst1q_u8(dstRow + ptrdiff_t{kGatherBlockBytes} * b, out);
  }
}

QXAA_GATHER_BLOCKS_INSTANCES(GatherBlocks_NEON);

}  // namespace imgproc
#endif
