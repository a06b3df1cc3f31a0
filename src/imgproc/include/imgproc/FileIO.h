#pragma once
// Debug dumps of intermediate images (log tag "FileIO"). Files are opened by
// their device path through platform::OpenDeviceFile; messages print the
// device path. The dump directory is not created here.
#include <cstdint>
#include <string>
#include <string_view>

#include "records/ResultCode.h"

namespace imgproc {

// Every dump file name is this directory followed by the file's name. A
// view of a literal: nothing is allocated when the library is loaded, where a
// failed allocation could not be reported.
inline constexpr std::string_view DumpDirectory = "/data/vendor/camera/img/actionassess/";

// The dump path rule: true (after an error message) when `path` is null or
// contains "./" anywhere, which takes in "../" and absolute paths such as
// "/data/./x".
bool IsRelativePath(const char* path);

// Writes `size` bytes of `data` to `path` (created or truncated) when the dump
// switch is on; with the switch off it returns 0 and writes nothing. Failures:
// RC_OpenFailed for a refused path or a failed open, RC_RWFailed when fewer
// than `size` bytes reach the file (the partial file stays) or the file
// cannot take its name. A null `data` or
// a negative `size` writes nothing and so counts as a short write.
ResultCode WriteFile(const char* path, const void* data, int32_t size);

// Writes an 8-bit grey (channel 1) or 3-channel image as an uncompressed
// 24-bit BMP file, last row first, blue-green-red. `path` is extended in place
// by the decimal `number` and ".bmp" to the file's full name. imgType 0: R, G,
// B pixels interleaved; 1: an R, a G and a B plane of width * height bytes
// each (ignored for grey). No dump switch is consulted. Returns 0, or RC_Error
// for refused arguments (also a negative height or an image whose file size
// does not fit in 32 bits), a failed open, a missing row buffer or a failed
// write.
ResultCode SaveBmpFile(std::string& path, const void* buf, uint32_t number, uint32_t width,
                       int32_t height, int32_t channel, uint32_t imgType);

}  // namespace imgproc
