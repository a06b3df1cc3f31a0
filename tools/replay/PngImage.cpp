/*
 * Turns NV12 frames into small RGB pictures and those into text a report can embed. Nv12Thumbnail
 * and Nv12Crop read the full-size luma plane and the interleaved U, V plane behind it, and both
 * convert with the same integer formula. DrawFrameBox takes frame coordinates and scales them to
 * whatever size the picture has. PngDataUrl chains EncodePng and Base64. Rows are packed without
 * padding throughout, so a frame's stride must equal its width.
 */
#include "PngImage.h"

#include <png.h>

#include <algorithm>

namespace replay {

namespace {

uint8_t ClampByte(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }

// libpng hands over output in pieces; the io pointer is the vector given to png_set_write_fn.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Needed because libpng replaces a null flush function with its default, which treats the io
// pointer as a FILE*.
void FlushNothing(png_structp) {}

}  // namespace

RgbImage Nv12Thumbnail(const uint8_t* nv12, int32_t frameWidth, int32_t frameHeight,
                       int32_t width) {
  RgbImage image;
  // Never scales up, and keeps both sides at least 1. A 1920 x 1080 frame at width 360 gives 1080
  // * 360 / 1920 = 202 rows, the half being cut off.
  image.width = std::max(1, std::min(width, frameWidth));
  image.height = std::max(
      1, static_cast<int32_t>(static_cast<int64_t>(frameHeight) * image.width / frameWidth));
  image.pixels.resize(static_cast<size_t>(image.width) * image.height * 3);
  const uint8_t* chroma = nv12 + static_cast<size_t>(frameWidth) * frameHeight;
  for (int32_t y = 0; y < image.height; ++y) {
    // Output row y covers frame rows y0 up to but not including y1. With 1080 rows on 202, row 0
    // covers 0 to 4. The 64-bit product avoids overflow, and y0 + 1 keeps a block from being
    // empty.
    const int32_t y0 = static_cast<int32_t>(static_cast<int64_t>(y) * frameHeight / image.height);
    const int32_t y1 = std::max(
        y0 + 1, static_cast<int32_t>(static_cast<int64_t>(y + 1) * frameHeight / image.height));
    for (int32_t x = 0; x < image.width; ++x) {
      const int32_t x0 = static_cast<int32_t>(static_cast<int64_t>(x) * frameWidth / image.width);
      const int32_t x1 = std::max(
          x0 + 1, static_cast<int32_t>(static_cast<int64_t>(x + 1) * frameWidth / image.width));
      // At most 2 x 2 samples from the middle of the block: cheap, and
      // smooth enough for a thumbnail.
      const int32_t ym = (y0 + y1) / 2;
      const int32_t xm = (x0 + x1) / 2;
      // For a block of columns 0 to 4 the middle is 2, so columns 1 and 2 are sampled. A block one
      // pixel wide yields one sample, which is why the divisor is counted below and not fixed at
      // 4.
      const int32_t sy0 = std::max(y0, ym - 1);
      const int32_t sx0 = std::max(x0, xm - 1);
      const int32_t sy1 = std::min(y1, sy0 + 2);
      const int32_t sx1 = std::min(x1, sx0 + 2);
      int64_t sums[3] = {0, 0, 0};
      for (int32_t sy = sy0; sy < sy1; ++sy) {
        for (int32_t sx = sx0; sx < sx1; ++sx) {
          const int luma = nv12[static_cast<size_t>(sy) * frameWidth + sx] - 16;
          // One U, V pair serves 2 x 2 luma pixels: halving sy picks the chroma row, and (sx / 2)
          // * 2 the even byte where the pair starts.
          const uint8_t* uv = chroma + static_cast<size_t>(sy / 2) * frameWidth + (sx / 2) * 2;
          const int u = uv[0] - 128;
          const int v = uv[1] - 128;
          // Coefficients are scaled by 256, and 128 rounds before the shift. Luma 235 with neutral
          // chroma gives (298 * 219 + 128) >> 8 = 255; luma below 16 goes negative, hence the
          // clamp.
          sums[0] += ClampByte((298 * luma + 409 * v + 128) >> 8);
          sums[1] += ClampByte((298 * luma - 100 * u - 208 * v + 128) >> 8);
          sums[2] += ClampByte((298 * luma + 516 * u + 128) >> 8);
        }
      }
      const int64_t count = static_cast<int64_t>(sy1 - sy0) * (sx1 - sx0);
      uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
      // Adding half the count rounds to nearest: a sum of 10 over 4 samples gives 3, not 2.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((sums[c] + count / 2) / count);
    }
  }
  return image;
}

void DrawFrameBox(RgbImage* image, int32_t frameWidth, int32_t frameHeight, int32_t left,
                  int32_t top, int32_t right, int32_t bottom, const uint8_t colour[3],
                  int thickness) {
  auto scaleX = [&](int64_t v) {
    return static_cast<int32_t>(v * image->width / std::max(1, frameWidth));
  };
  auto scaleY = [&](int64_t v) {
    return static_cast<int32_t>(v * image->height / std::max(1, frameHeight));
  };
  const int32_t x0 = scaleX(left);
  const int32_t y0 = scaleY(top);
  // The right and bottom edges are exclusive, so the last pixel drawn is one before them. With a
  // 1920-wide frame on 360 pixels, 896 to 1024 becomes columns 168 to 191.
  const int32_t x1 = scaleX(right) - 1;
  const int32_t y1 = scaleY(bottom) - 1;
  auto plot = [&](int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= image->width || y >= image->height) return;
    uint8_t* p = &image->pixels[(static_cast<size_t>(y) * image->width + x) * 3];
    p[0] = colour[0];
    p[1] = colour[1];
    p[2] = colour[2];
  };
  // Each pass moves one pixel inward, so a thicker line stays inside the box. The loops clip the
  // running coordinate, which also bounds the work for a box far outside; plot checks the other
  // one.
  for (int t = 0; t < thickness; ++t) {
    for (int32_t x = std::max(x0, 0); x <= std::min(x1, image->width - 1); ++x) {
      plot(x, y0 + t);
      plot(x, y1 - t);
    }
    for (int32_t y = std::max(y0, 0); y <= std::min(y1, image->height - 1); ++y) {
      plot(x0 + t, y);
      plot(x1 - t, y);
    }
  }
}

RgbImage Nv12Crop(const uint8_t* nv12, int32_t frameWidth, int32_t frameHeight, int32_t left,
                  int32_t top, int32_t right, int32_t bottom, int32_t size, int32_t rotation) {
  // Forces the rectangle inside the frame and at least one pixel wide and high, so the divisions
  // below never see zero.
  left = std::max(0, std::min(left, frameWidth - 1));
  top = std::max(0, std::min(top, frameHeight - 1));
  right = std::max(left + 1, std::min(right, frameWidth));
  bottom = std::max(top + 1, std::min(bottom, frameHeight));
  const int32_t w = right - left;
  const int32_t h = bottom - top;
  RgbImage crop;
  // The longer side becomes exactly `size`: a 100 x 50 rectangle at size 128 gives 128 x 64.
  // Smaller rectangles are enlarged.
  crop.width =
      w >= h ? size : std::max(1, static_cast<int32_t>(static_cast<int64_t>(size) * w / h));
  crop.height =
      h >= w ? size : std::max(1, static_cast<int32_t>(static_cast<int64_t>(size) * h / w));
  crop.pixels.resize(static_cast<size_t>(crop.width) * crop.height * 3);
  const uint8_t* chroma = nv12 + static_cast<size_t>(frameWidth) * frameHeight;
  for (int32_t y = 0; y < crop.height; ++y) {
    // Takes the single frame pixel at or before the scaled position, without averaging, unlike the
    // thumbnail.
    const int32_t sy = top + static_cast<int32_t>(static_cast<int64_t>(y) * h / crop.height);
    for (int32_t x = 0; x < crop.width; ++x) {
      const int32_t sx = left + static_cast<int32_t>(static_cast<int64_t>(x) * w / crop.width);
      const int luma = nv12[static_cast<size_t>(sy) * frameWidth + sx] - 16;
      const uint8_t* uv = chroma + static_cast<size_t>(sy / 2) * frameWidth + (sx / 2) * 2;
      const int u = uv[0] - 128;
      const int v = uv[1] - 128;
      uint8_t* p = &crop.pixels[(static_cast<size_t>(y) * crop.width + x) * 3];
      p[0] = ClampByte((298 * luma + 409 * v + 128) >> 8);
      p[1] = ClampByte((298 * luma - 100 * u - 208 * v + 128) >> 8);
      p[2] = ClampByte((298 * luma + 516 * u + 128) >> 8);
    }
  }
  // Any other value, 0 included, returns the crop unturned.
  if (rotation != 90 && rotation != 180 && rotation != 270) return crop;
  RgbImage turned;
  const bool quarter = rotation != 180;
  turned.width = quarter ? crop.height : crop.width;
  turned.height = quarter ? crop.width : crop.height;
  turned.pixels.resize(crop.pixels.size());
  for (int32_t y = 0; y < crop.height; ++y) {
    for (int32_t x = 0; x < crop.width; ++x) {
      int32_t tx = 0;
      int32_t ty = 0;
      // The source's top-left pixel lands top right for 90 degrees, bottom left for 270 and bottom
      // right for 180.
      if (rotation == 90) {  // clockwise
        tx = crop.height - 1 - y;
        ty = x;
      } else if (rotation == 270) {
        tx = y;
        ty = crop.width - 1 - x;
      } else {
        tx = crop.width - 1 - x;
        ty = crop.height - 1 - y;
      }
      const uint8_t* from = &crop.pixels[(static_cast<size_t>(y) * crop.width + x) * 3];
      uint8_t* to = &turned.pixels[(static_cast<size_t>(ty) * turned.width + tx) * 3];
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
    }
  }
  return turned;
}

std::vector<uint8_t> EncodePng(const RgbImage& image) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return out;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return out;
  }
  // Built before setjmp, so that a jump back on error does not skip the destructor of an object
  // created after it. The row pointers refer into image.pixels, which must stay unchanged until
  // the write ends.
  std::vector<png_bytep> rows(static_cast<size_t>(image.height));
  for (int32_t y = 0; y < image.height; ++y) {
    rows[static_cast<size_t>(y)] = const_cast<png_bytep>(
        &image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) * 3]);
  }
  // libpng reports errors by longjmp; nothing here needs unwinding.
  if (setjmp(png_jmpbuf(png))) {
    // An error in any libpng call below lands here; bytes already appended are discarded so no
    // half-written PNG gets out.
    png_destroy_write_struct(&png, &info);
    out.clear();
    return out;
  }
  png_set_write_fn(png, &out, AppendBytes, FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  // Three bytes become four digits, and missing bytes at the end count as zero and show as '='.
  // The two bytes of "Ma" give "TWE=".
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t b0 = bytes[i];
    const uint32_t b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const uint32_t b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    const uint32_t group = (b0 << 16) | (b1 << 8) | b2;
    text.push_back(kDigits[(group >> 18) & 63]);
    text.push_back(kDigits[(group >> 12) & 63]);
    text.push_back(i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=');
    text.push_back(i + 2 < bytes.size() ? kDigits[group & 63] : '=');
  }
  return text;
}

std::string PngDataUrl(const RgbImage& image) {
  const std::vector<uint8_t> png = EncodePng(image);
  // A failed encoding gives an empty string and not a bare prefix, so callers can test for it.
  return png.empty() ? std::string() : "data:image/png;base64," + Base64(png);
}

}  // namespace replay
