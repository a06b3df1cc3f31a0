// The device platform's own headers and the library's declarations of the
// same functions and variables in one translation unit: a declaration of the
// library's that disagrees with the platform's (a parameter, a return type,
// a variable's type, the language linkage) does not compile, and neither
// does a constant with another value. Linked against the platform's
// libraries, so that every declared name exists there too.
#include <android/log.h>
#include <cutils/trace.h>
#if __has_include(<sys/system_properties.h>)
// Bionic's header; the workstation's C library has none.
#include <cutils/properties.h>
#include <sys/system_properties.h>
#define QXAA_PLATFORM_HAS_PROPERTY_HEADERS 1
#else
#define QXAA_PLATFORM_HAS_PROPERTY_HEADERS 0
#endif

#include <cstdio>

#include "platform/AndroidLog.h"
#include "platform/AndroidTrace.h"
#include "platform/SystemProperties.h"

static_assert(platform::kLogPriorityDebug == ANDROID_LOG_DEBUG, "debug priority");
static_assert(platform::kLogPriorityInfo == ANDROID_LOG_INFO, "info priority");
static_assert(platform::kLogPriorityWarn == ANDROID_LOG_WARN, "warning priority");
static_assert(platform::kLogPriorityError == ANDROID_LOG_ERROR, "error priority");
static_assert(platform::kTraceTagCamera == ATRACE_TAG_CAMERA, "camera trace tag");
#if QXAA_PLATFORM_HAS_PROPERTY_HEADERS
static_assert(platform::kPropertyValueMax == PROP_VALUE_MAX, "property value size");
#endif

int main() {
  // Each address taken through the merged declarations must resolve in the
  // platform's libraries.
  const void* const symbols[] = {
      reinterpret_cast<const void*>(&__android_log_vprint),
      reinterpret_cast<const void*>(&atrace_setup),
      reinterpret_cast<const void*>(&atrace_begin_body),
      reinterpret_cast<const void*>(&atrace_end_body),
      static_cast<const void*>(&atrace_is_ready),
      static_cast<const void*>(&atrace_enabled_tags),
  };
  for (const void* symbol : symbols) {
    if (symbol == nullptr) return 1;
  }
  std::printf("platform headers: %s\n", QXAA_PLATFORM_HAS_PROPERTY_HEADERS
                                            ? "log, trace and properties agree"
                                            : "log and trace agree (no property headers)");
  return 0;
}
