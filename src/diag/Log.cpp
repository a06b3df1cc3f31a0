/*
 * Forwards each level's variadic arguments to PXM::PrintMessage, whose level mask can still drop a
 * message that passed the property switch here.
 */
#include "diag/Log.h"

#include <cstdarg>

#include "diag/LogPrinter.h"
#include "diag/PropertySwitches.h"

namespace diag {

void LogDebug(const char* moduleTag, const char* format, ...) {
  // The switches are read once per process, so a property changed later has no effect.
  if (!GetPropertySwitches()->debugLogEnable) return;
  va_list args;
  va_start(args, format);
  PXM::PrintMessage(PXM::kLevelDebug, "D ", moduleTag, format, args);
  va_end(args);
}

void LogInfo(const char* moduleTag, const char* format, ...) {
  // Opposite sense to the debug switch: info prints unless this one is set.
  if (GetPropertySwitches()->logiDisable) return;
  va_list args;
  va_start(args, format);
  PXM::PrintMessage(PXM::kLevelInfo, "I ", moduleTag, format, args);
  va_end(args);
}

void LogWarning(const char* moduleTag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PXM::PrintMessage(PXM::kLevelWarning, "W ", moduleTag, format, args);
  va_end(args);
}

void LogError(const char* moduleTag, const char* format, ...) {
  // No switch is consulted, so disabling info leaves errors printing.
  va_list args;
  va_start(args, format);
  PXM::PrintMessage(PXM::kLevelError, "E ", moduleTag, format, args);
  va_end(args);
}

}  // namespace diag
