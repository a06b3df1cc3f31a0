#pragma once
// The FFmpeg libraries' text for one of their error codes.
#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace replay {

inline std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

}  // namespace replay
