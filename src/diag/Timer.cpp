/*
 * Times steps on the monotonic clock and brackets them with trace sections, both gated by the
 * cached property switches. A TimedSection opens its trace section first and then starts a
 * millisecond Timer; Succeed prints the time before it closes the section. Stop subtracts the
 * reading stored by Start, so Start has to come first.
 */
#include "diag/Timer.h"

#include <cstdio>
#include <ctime>

#include "diag/Log.h"
#include "diag/PropertySwitches.h"
#include "platform/AndroidTrace.h"

namespace diag {

namespace {
int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005,
  // already close to the 32-bit limit.
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool CameraTraceReady() {
  // The tag mask is read only once the ready flag is seen or setup has been run.
  if (!atrace_is_ready.load(std::memory_order_acquire)) atrace_setup();
  return (atrace_enabled_tags & platform::kTraceTagCamera) != 0;
}
}  // namespace

Timer::Timer(const char* moduleTag, int unitCode) : name(), unit(unitCode) {
  // Only Stop prints the name, and only with the time switch on.
  if (!GetPropertySwitches()->timeEnable) return;
  std::snprintf(name, sizeof(name), "%s.Timer", moduleTag != nullptr ? moduleTag : "");
}

void Timer::Start(const char* stepLabel) {
  if (!GetPropertySwitches()->timeEnable) return;
  std::snprintf(label, sizeof(label), "%s", stepLabel != nullptr ? stepLabel : "");
  start = MonotonicNanoseconds();
}

// Integer division drops the remainder: 2750000 ns gives 2 with "ms" and 2750 with "us".
TimerDuration ConvertTimerDuration(int64_t nanoseconds, int unit) {
  switch (unit) {
    case Timer::kMilliseconds:
      return {static_cast<long long>(nanoseconds / 1000000LL), "ms"};
    case Timer::kMicroseconds:
      return {static_cast<long long>(nanoseconds / 1000LL), "us"};
    case Timer::kNanoseconds:
      return {static_cast<long long>(nanoseconds), "ns"};
    default:
      return {static_cast<long long>(nanoseconds / 1000000000LL), "s"};
  }
}

void Timer::Stop() {
  if (!GetPropertySwitches()->timeEnable) return;
  end = MonotonicNanoseconds();
  const TimerDuration duration = ConvertTimerDuration(end - start, unit);
  LogInfo(name, "[Time] %-40s: %lld %s", label, duration.value, duration.unitText);
}

bool TraceBegin(const char* sectionName) {
  const bool on = GetPropertySwitches()->systraceEnable;
  if (on && CameraTraceReady()) atrace_begin_body(sectionName);
  return on;
}

void TraceEnd(bool opened) {
  if (opened && CameraTraceReady()) atrace_end_body();
}

TimedSection::TimedSection(const char* moduleTag, const char* sectionName)
    : mTraceOpen(true),
      mTraceSwitch(TraceBegin(sectionName)),
      mTimer(moduleTag, Timer::kMilliseconds) {
  mTimer.Start(sectionName);
}

TimedSection::~TimedSection() { Close(); }

void TimedSection::Succeed() {
  if (!mTraceOpen) return;
  mTimer.Stop();
  Close();
}

void TimedSection::Close() {
  if (mTraceOpen) {
    // Cleared before the section ends, so the destructor that follows Succeed or Close finds
    // nothing left to end.
    mTraceOpen = false;
    TraceEnd(mTraceSwitch);
  }
}

}  // namespace diag
