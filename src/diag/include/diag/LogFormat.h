#pragma once
// The message convention every log call follows: the format starts with
// "[%-13.13s, %3d] " and the first two arguments are the calling function's
// name and the source line.

#define QXAA_LOG_PREFIX "[%-13.13s, %3d] "
#define QXAA_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
