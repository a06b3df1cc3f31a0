/*
 * Feeds deliberately broken pixel kernels to the resize, row-pair and plane-rotation testers and
 * checks that the damage is reported. Each broken kernel does the reference work and then alters
 * one byte, so the expected difference count follows from how often the kernel runs. FailuresOf
 * runs a tester with gtest's reporting intercepted, turning the failures it raises into strings
 * without failing the surrounding test. The tests then require exactly two messages, each
 * containing the expected text.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KernelTesters.h"
#include "imgproc/ColorConvertKernels.h"
#include "imgproc/CropResizeKernels.h"
#include "imgproc/RotateKernels.h"

// The testers themselves: a variant that differs from its reference in one
// byte per row, inside the image or in the gap after a row, fails the
// comparison in both buffer placements and says where.
namespace {

using kerneltest::PlaneRotateTester;
using kerneltest::ResizeKernelTester;
using kerneltest::RowPairKernelTester;
using kerneltest::Turn;

// The correct gather that the broken variants build on. base holds one source offset per block,
// while rel is indexed across the whole row and not restarted for each block.
void GatherBlocks(const uint8_t* srcRow, uint8_t* dstRow, const int32_t* base, const uint8_t* rel,
                  int32_t blocks) {
  for (int32_t b = 0; b < blocks; ++b) {
    for (int32_t i = 0; i < imgproc::kGatherBlockBytes; ++i) {
      const int32_t at = imgproc::kGatherBlockBytes * b + i;
      dstRow[at] = srcRow[base[b] + rel[at]];
    }
  }
}

void FlipsTheLastByte(const uint8_t* srcRow, uint8_t* dstRow, const int32_t* base,
                      const uint8_t* rel, int32_t blocks) {
  GatherBlocks(srcRow, dstRow, base, rel, blocks);
  // XOR with 1 changes the byte whatever its value, so the difference can't vanish on some pixel
  // data.
  dstRow[imgproc::kGatherBlockBytes * blocks - 1] ^= 1;
}

void WritesOneByteMore(const uint8_t* srcRow, uint8_t* dstRow, const int32_t* base,
                       const uint8_t* rel, int32_t blocks) {
  GatherBlocks(srcRow, dstRow, base, rel, blocks);
  // This is the first byte past the last block. The zero is noticed because the gap holds a
  // different value, 165.
  dstRow[imgproc::kGatherBlockBytes * blocks] = 0;
}

// The failure messages `test` reports, one per buffer placement here.
std::vector<std::string> FailuresOf(const std::function<void()>& test) {
  testing::TestPartResultArray results;
  {
    // The inner scope ends the interception before the results are read, so later assertions reach
    // the real reporter. Only failures raised on the calling thread are captured.
    const testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    test();
  }
  std::vector<std::string> messages;
  for (int i = 0; i < results.size(); ++i)
    messages.push_back(results.GetTestPartResult(i).message());
  return messages;
}

struct BrokenKernelCase {
  const char* name;
  imgproc::GatherBlocksFn blocks;
  int32_t dstStride;
  const char* message;
};

TEST(KernelTesters, ADifferingByteFailsTheComparison) {
  // A 32 x 4 image with half-height chroma has six rows: 6 * 32 = 192 bytes, or 6 * 40 = 240 with
  // an 8-byte gap. One wrong byte per row gives the 6 in both messages.
  const BrokenKernelCase cases[] = {
      {"last byte of a row flipped", FlipsTheLastByte, 32,
       "6 of 192 destination bytes differ from the reference's; the first is byte 31 (row 0, "
       "byte 31)"},
      // Byte 32 of each 40-byte row is in the gap after the image and must stay.
      {"one byte more", WritesOneByteMore, 40,
       "6 of 240 destination bytes differ from the reference's; the first is byte 32 (row 0, "
       "byte 32): reference 165, variant 0"},
  };
  for (const BrokenKernelCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All four slots hold the broken function, so it runs whichever slot the tester's sizes
    // select.
    const imgproc::GatherKernel kernel{c.name, 0, {c.blocks, c.blocks, c.blocks, c.blocks}};
    const std::vector<std::string> failures = FailuresOf([&] {
      ResizeKernelTester()
          .src_width(32)
          .src_height(4)
          .dst_width(32)
          .dst_height(4)
          .dst_stride(c.dstStride)
          .Test(kernel);
    });
    ASSERT_EQ(failures.size(), 2u);
    for (const std::string& failure : failures) {
      EXPECT_NE(failure.find(c.message), std::string::npos) << failure;
    }
  }
}

// The reference's blocks with the last byte of the second row's last block
// flipped, and a vector tail kernel that a row of whole blocks never runs (its
// presence makes ConvertUprightRowPair run the blocks).
void FlipsTheSecondRowsLastBlockByte(const imgproc::RowPair& rows, int32_t blocks,
                                     const imgproc::NormConstants& norm) {
  imgproc::ConvertBlocks_C<false>(rows, blocks, norm);
  // With 32 pixels the blocks fill 96 bytes per row, so this is byte 95 of the second row and byte
  // 96 + 95 = 191 of the pair.
  rows.out1[3 * imgproc::kConvertBlockColumns * blocks - 1] ^= 1;
}

void NoTail(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*,
            const imgproc::NormConstants&) {
  // Inside FailuresOf this failure is intercepted too, so it would appear as an extra message and
  // break the expected count of two.
  ADD_FAILURE() << "the tail kernel ran";
}

TEST(KernelTesters, ARowPairKernelDifferingInOneByteFails) {
  const imgproc::ConvertKernel kernel{
      "flips a byte", 0, {FlipsTheSecondRowsLastBlockByte, nullptr}, {NoTail, nullptr}, false};
  for (const char* entry : {"ConvertRowPair", "ConvertUprightRowPair"}) {
    SCOPED_TRACE(entry);
    const std::vector<std::string> failures = FailuresOf([&] {
      const RowPairKernelTester tester = RowPairKernelTester().width(32);
      if (std::string(entry) == "ConvertRowPair") {
        tester.Test(kernel);
      } else {
        tester.TestUpright(kernel, kerneltest::Formula::kBlock);
      }
    });
    ASSERT_EQ(failures.size(), 2u);
    for (const std::string& failure : failures) {
      EXPECT_NE(failure.find("1 of 192 destination bytes differ from the reference's; the first "
                             "is byte 191 (row 1, byte 95)"),
                std::string::npos)
          << failure;
    }
  }
}

// The reference's transpose with the strip's first destination byte flipped.
void FlipsTheFirstByte(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                       int32_t blocks) {
  imgproc::TransposeStrip1_C(src, srcStride, dst, dstStride, blocks);
  dst[0] ^= 1;
}

TEST(KernelTesters, APlaneTurnDifferingInOneByteFails) {
  // The other three functions are reference ones, so a reported difference can come only from
  // FlipsTheFirstByte.
  const imgproc::RotateKernel kernels{"flips a byte",
                                      0,
                                      imgproc::TransposeStrip3_C,
                                      imgproc::ReversePixels3_C,
                                      FlipsTheFirstByte,
                                      imgproc::TransposeStrip2_C};
  for (Turn turn : {Turn::k90, Turn::k270}) {
    SCOPED_TRACE(kerneltest::TurnName(turn));
    // 8 x 8 pixels of one byte make 64 bytes, covered by a single strip, hence one flipped byte.
    // Its position isn't part of the match.
    const std::vector<std::string> failures = FailuresOf(
        [&] { PlaneRotateTester().bytes_per_pixel(1).width(8).height(8).Test(kernels, turn); });
    ASSERT_EQ(failures.size(), 2u);
    for (const std::string& failure : failures) {
      EXPECT_NE(failure.find("1 of 64 destination bytes differ from the reference's"),
                std::string::npos)
          << failure;
    }
  }
}

}  // namespace
