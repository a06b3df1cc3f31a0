#pragma once
// Small RGB images for the report: made from an NV12 frame, marked with
// boxes, encoded as PNG (libpng) and as a data: URL.
#include <cstdint>
#include <string>
#include <vector>

namespace replay {

struct RgbImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // R, G, B, rows top to bottom
};

// The frame scaled down to `width` pixels across (the height keeps the
// aspect ratio), each pixel the mean of up to 2 x 2 frame pixels in the
// middle of the block it covers, converted with BT.601 limited-range
// coefficients.
RgbImage Nv12Thumbnail(const uint8_t* nv12, int32_t frameWidth, int32_t frameHeight, int32_t width);

// The rectangle [left, right) x [top, bottom) of the frame, drawn on an
// image of it `thickness` pixels wide (clipped to the image).
void DrawFrameBox(RgbImage* image, int32_t frameWidth, int32_t frameHeight, int32_t left,
                  int32_t top, int32_t right, int32_t bottom, const uint8_t colour[3],
                  int thickness);

// The part [left, right) x [top, bottom) of the frame at `size` x `size`
// pixels (the longer side; the shorter keeps the aspect ratio), turned by
// `rotation` degrees clockwise as the library turns its model input.
RgbImage Nv12Crop(const uint8_t* nv12, int32_t frameWidth, int32_t frameHeight, int32_t left,
                  int32_t top, int32_t right, int32_t bottom, int32_t size, int32_t rotation);

// PNG file bytes; empty when libpng fails.
std::vector<uint8_t> EncodePng(const RgbImage& image);

std::string Base64(const std::vector<uint8_t>& bytes);
// "data:image/png;base64,..." for the image.
std::string PngDataUrl(const RgbImage& image);

}  // namespace replay
