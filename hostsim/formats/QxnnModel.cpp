/*
 * Converts QXNN models between their file bytes and the Model struct, and runs them on 8-bit
 * input. Decode and Encode both go through Validate, so a model they accept has consistent sizes
 * and finite scales and bias. Evaluate first reduces the input to cell means with CellMeans, then
 * applies one weight row and one bias value per output. Neither of these two checks its arguments:
 * they rely on a validated model and an input of InputBytes() bytes.
 */
#include "formats/QxnnModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qxnn {

namespace {
constexpr char kMagic[4] = {'Q', 'X', 'N', 'N'};

// Lowest byte first whatever the host's byte order: 0x01020304 is written as 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutF32(std::vector<uint8_t>& out, float value) {
  uint32_t bits = 0;
  // Copies the bit pattern instead of converting the number: 1.0f becomes 0x3F800000.
  std::memcpy(&bits, &value, sizeof(bits));
  PutU32(out, bits);
}

uint32_t GetU32(const uint8_t* p) {
  // The casts widen each byte before shifting; otherwise a top byte of 0x80 or more would be
  // shifted as a signed int.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

float GetF32(const uint8_t* p) {
  const uint32_t bits = GetU32(p);
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// Returns false so that a check can record its reason and leave in one statement. `why` may be
// null when the caller wants no reason.
bool Fail(std::string* why, const char* text) {
  if (why != nullptr) *why = text;
  return false;
}

// The file length a header announces, or 0 when it does not fit in size_t.
size_t FileLength(const Model& model) {
  size_t cells = 0;
  size_t features = 0;
  size_t weightBytes = 0;
  size_t total = 0;
  // For a 2 x 2 grid, 3 channels and 5 outputs: 4 cells, 12 features, 60 weight bytes, then 44 +
  // 60 + 5 * 4 = 124. A real length is at least the header's 44, so 0 is free to mean overflow.
  if (__builtin_mul_overflow(static_cast<size_t>(model.gridH), model.gridW, &cells) ||
      __builtin_mul_overflow(cells, static_cast<size_t>(model.inChannels), &features) ||
      __builtin_mul_overflow(features, static_cast<size_t>(model.outCount), &weightBytes) ||
      __builtin_add_overflow(kHeaderSize, weightBytes, &total) ||
      __builtin_add_overflow(total, static_cast<size_t>(model.outCount) * 4, &total)) {
    return 0;
  }
  return total;
}

// Covers just the fields stored in the header, so Decode can call it before it allocates the
// weights and bias.
bool ValidateHeader(const Model& model, std::string* why) {
  if (model.inHeight == 0 || model.inWidth == 0 || model.inChannels == 0) {
    return Fail(why, "input size has a zero dimension");
  }
  if (model.gridH == 0 || model.gridW == 0) return Fail(why, "grid has a zero dimension");
  if (model.gridH > model.inHeight || model.gridW > model.inWidth) {
    return Fail(why, "grid is finer than the input: a cell would hold no pixel");
  }
  if (model.outCount == 0) return Fail(why, "model has no output");
  if (!std::isfinite(model.inScale) || !std::isfinite(model.weightScale)) {
    return Fail(why, "scale is not finite");
  }
  if (FileLength(model) == 0) return Fail(why, "model sizes overflow");
  return true;
}
}  // namespace

bool Validate(const Model& model, std::string* why) {
  if (!ValidateHeader(model, why)) return false;
  // This product cannot overflow here, because ValidateHeader has already checked the same
  // multiplication through FileLength.
  if (model.weights.size() != model.CellFeatureCount() * model.outCount) {
    return Fail(why, "weights do not hold outCount x gridH*gridW*inChannels values");
  }
  if (model.bias.size() != model.outCount) return Fail(why, "bias does not hold outCount values");
  for (float b : model.bias) {
    if (!std::isfinite(b)) return Fail(why, "bias is not finite");
  }
  return true;
}

std::vector<uint8_t> Encode(const Model& model) {
  std::vector<uint8_t> out;
  if (!Validate(model, nullptr)) return out;
  out.reserve(FileLength(model));
  out.insert(out.end(), kMagic, kMagic + 4);
  PutU32(out, kVersion);
  PutU32(out, model.inHeight);
  PutU32(out, model.inWidth);
  PutU32(out, model.inChannels);
  PutU32(out, model.gridH);
  PutU32(out, model.gridW);
  PutU32(out, model.outCount);
  PutF32(out, model.inScale);
  // The cast keeps the two's complement bits, so -1 is stored as FF FF FF FF and Decode's cast
  // turns it back into -1.
  PutU32(out, static_cast<uint32_t>(model.inZeroPoint));
  PutF32(out, model.weightScale);
  for (int8_t w : model.weights) out.push_back(static_cast<uint8_t>(w));
  for (float b : model.bias) PutF32(out, b);
  return out;
}

bool Decode(const uint8_t* data, size_t size, Model* model, std::string* why) {
  if (data == nullptr || model == nullptr) return Fail(why, "no buffer");
  if (size < kHeaderSize) return Fail(why, "shorter than the header");
  if (std::memcmp(data, kMagic, 4) != 0) return Fail(why, "no QXNN magic");
  if (GetU32(data + 4) != kVersion) return Fail(why, "unsupported version");
  Model read;
  read.inHeight = GetU32(data + 8);
  read.inWidth = GetU32(data + 12);
  read.inChannels = GetU32(data + 16);
  read.gridH = GetU32(data + 20);
  read.gridW = GetU32(data + 24);
  read.outCount = GetU32(data + 28);
  read.inScale = GetF32(data + 32);
  read.inZeroPoint = static_cast<int32_t>(GetU32(data + 36));
  read.weightScale = GetF32(data + 40);
  if (!ValidateHeader(read, why)) return false;
  // The announced sizes must add up to the buffer's real size before anything is allocated or
  // copied from them. This bounds the reads below, and trailing bytes are refused too.
  if (FileLength(read) != size) return Fail(why, "file length does not match its header");

  const size_t weightCount = read.CellFeatureCount() * read.outCount;
  const uint8_t* cursor = data + kHeaderSize;
  read.weights.resize(weightCount);
  std::memcpy(read.weights.data(), cursor, weightCount);
  cursor += weightCount;
  read.bias.resize(read.outCount);
  for (uint32_t j = 0; j < read.outCount; ++j, cursor += 4) read.bias[j] = GetF32(cursor);
  // Needed again after the header check because the bias values were not known then; a NaN or
  // infinite one is refused here. `model` is not touched before this passes.
  if (!Validate(read, why)) return false;
  *model = std::move(read);
  return true;
}

std::vector<double> CellMeans(const Model& model, const uint8_t* input) {
  const size_t channels = model.inChannels;
  std::vector<double> means(model.CellFeatureCount(), 0.0);
  std::vector<uint64_t> sums(channels);
  for (uint64_t gy = 0; gy < model.gridH; ++gy) {
    // Neighbouring cells share a border, so a row belongs to exactly one cell: 5 rows in 2 cells
    // give rows 0 to 1 and 2 to 4. The 64-bit loop variables keep the products from wrapping at 32
    // bits.
    const uint64_t row0 = gy * model.inHeight / model.gridH;
    const uint64_t row1 = (gy + 1) * model.inHeight / model.gridH;
    for (uint64_t gx = 0; gx < model.gridW; ++gx) {
      const uint64_t col0 = gx * model.inWidth / model.gridW;
      const uint64_t col1 = (gx + 1) * model.inWidth / model.gridW;
      std::fill(sums.begin(), sums.end(), 0);
      for (uint64_t r = row0; r < row1; ++r) {
        const uint8_t* pixel = input + (r * model.inWidth + col0) * channels;
        for (uint64_t c = col0; c < col1; ++c) {
          for (size_t ch = 0; ch < channels; ++ch) sums[ch] += *pixel++;
        }
      }
      // Not zero for a validated model, since the grid is no finer than the input and a cell holds
      // at least one pixel.
      const double count = static_cast<double>((row1 - row0) * (col1 - col0));
      double* cell = &means[(gy * model.gridW + gx) * channels];
      for (size_t ch = 0; ch < channels; ++ch) {
        // Scaling the mean once equals averaging scaled pixels, as the mapping is linear. A sum of
        // 600 over 4 pixels with scale 0.5 and zero point 128 gives 0.5 * (150 - 128) = 11.
        cell[ch] = static_cast<double>(model.inScale) *
                   (static_cast<double>(sums[ch]) / count - static_cast<double>(model.inZeroPoint));
      }
    }
  }
  return means;
}

std::vector<double> Evaluate(const Model& model, const uint8_t* input) {
  const std::vector<double> p = CellMeans(model, input);
  const size_t features = p.size();
  std::vector<double> y(model.outCount);
  for (size_t j = 0; j < model.outCount; ++j) {
    const int8_t* row = &model.weights[j * features];
    double sum = 0.0;
    for (size_t i = 0; i < features; ++i) sum += static_cast<double>(row[i]) * p[i];
    // The common weight scale is applied once to the finished sum. Weights 2 and -1 on means 11
    // and 4 sum to 18; with weightScale 0.5 and bias 1 the output is 10.
    y[j] = static_cast<double>(model.weightScale) * sum + static_cast<double>(model.bias[j]);
  }
  return y;
}

}  // namespace qxnn
