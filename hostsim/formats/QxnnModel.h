#pragma once
// QXNN, the small model format the host NN adapter runs on the CPU. All
// numbers little-endian:
//
//   offset  type                                   field
//   0       4 bytes                                magic "QXNN"
//   4       u32                                    version, 1
//   8       u32                                    inHeight
//   12      u32                                    inWidth
//   16      u32                                    inChannels (3)
//   20      u32                                    gridH (1 or more)
//   24      u32                                    gridW (1 or more)
//   28      u32                                    outCount
//   32      f32                                    inScale
//   36      i32                                    inZeroPoint
//   40      f32                                    weightScale
//   44      i8[outCount][gridH*gridW*inChannels]   weights, row-major
//   then    f32[outCount]                          bias
//
// The file is exactly that long. A run on an input of inHeight rows of
// inWidth interleaved pixels of inChannels bytes:
//   1. x = inScale * (q - inZeroPoint) for every input byte q;
//   2. the input is cut into gridH x gridW cells, cell (gy, gx) covering rows
//      gy*inHeight/gridH up to (gy+1)*inHeight/gridH and columns
//      gx*inWidth/gridW up to (gx+1)*inWidth/gridW (end exclusive);
//      p[(gy*gridW + gx)*inChannels + c] is the mean of x over the cell's
//      pixels of channel c;
//   3. y[j] = weightScale * (sum over i of weights[j][i] * p[i]) + bias[j].
// Means and sums are evaluated in double precision (integer byte sums per
// cell, so the means are exact up to the final division).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxnn {

constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 44;

struct Model {
  uint32_t inHeight = 0;
  uint32_t inWidth = 0;
  uint32_t inChannels = 3;
  uint32_t gridH = 1;
  uint32_t gridW = 1;
  uint32_t outCount = 0;
  float inScale = 1.0f;
  int32_t inZeroPoint = 0;
  float weightScale = 1.0f;
  std::vector<int8_t> weights;  // outCount rows of CellFeatureCount() values
  std::vector<float> bias;      // outCount values

  // Number of cell means p, the length of one weight row.
  size_t CellFeatureCount() const { return static_cast<size_t>(gridH) * gridW * inChannels; }
  size_t InputBytes() const { return static_cast<size_t>(inHeight) * inWidth * inChannels; }
};

// Checks that the fields describe a runnable model: every size at least 1, no
// empty cell (grid not finer than the input), weights and bias of the right
// lengths, finite scales and bias. On failure `why` says what is wrong.
bool Validate(const Model& model, std::string* why);

// The file bytes of a valid model (an invalid one gives an empty vector).
std::vector<uint8_t> Encode(const Model& model);

// Reads a complete version-1 file of exactly its length into `model`.
bool Decode(const uint8_t* data, size_t size, Model* model, std::string* why);

// Steps 1 and 2 of a run: the cell means p of an input of InputBytes() bytes.
std::vector<double> CellMeans(const Model& model, const uint8_t* input);

// A whole run: the outCount outputs y.
std::vector<double> Evaluate(const Model& model, const uint8_t* input);

}  // namespace qxnn
