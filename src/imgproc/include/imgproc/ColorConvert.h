#pragma once
// NV12 to normalised, quantised 8-bit RGB (log module tag "ImgProcessUtils").
#include <cstdint>

// Converts an imgWidth x imgHeight NV12 image (even width, stride imgWidth)
// to 3 bytes per pixel on a canvasWidth x canvasHeight canvas (row stride
// 3 * canvasWidth). Each channel value v becomes trunc(scale * v - offset)
// saturated to 0..255, with k = pixelMax / rangeSpan, scale = k / channelStd[ch]
// and offset = k * (channelMean[ch] / channelStd[ch] + rangeMin); index 0 is
// red, 1 green, 2 blue. swapRB = 0 stores R, G, B and any other value B, G, R.
// Rows are converted in pairs (an odd last row is left alone) and canvas bytes
// outside the image are not written.
// Returns 0, or -1 (nothing written) for a null image or canvas, an image
// larger than the canvas, an odd width, null normalisation arrays, or parameters that give
// no finite constants (a zero rangeSpan or channelStd entry among them).
int32_t cvtNV12ToRGBNormU8Padding(const uint8_t* pYuv, uint8_t* pRgbU8, int32_t imgWidth,
                                  int32_t imgHeight, int32_t canvasWidth, int32_t canvasHeight,
                                  const float* channelMean, const float* channelStd, float rangeMin,
                                  float rangeSpan, float pixelMax, int32_t swapRB);

// The plain scalar form, kept as the reference that the vector paths are held
// against.
int32_t cvtNV12ToRGBNormU8Padding_C(const uint8_t* pYuv, uint8_t* pRgbU8, int32_t imgWidth,
                                    int32_t imgHeight, int32_t canvasWidth, int32_t canvasHeight,
                                    const float* channelMean, const float* channelStd,
                                    float rangeMin, float rangeSpan, float pixelMax,
                                    int32_t swapRB);
