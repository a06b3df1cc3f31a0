#pragma once
// Step timing on the monotonic clock, printed as an info line by Stop when
// the time switch is on. With the switch off, the constructor, Start and
// Stop test it and return: no clock read, no string copy. Neither allocates: a Timer brackets
// the steps that fail for want of memory too.
#include <cstddef>
#include <cstdint>

namespace diag {

class Timer {
 public:
  enum Unit : int { kSeconds = 0, kMilliseconds = 1, kMicroseconds = 2, kNanoseconds = 3 };

  Timer(const char* moduleTag, int unit);
  void Start(const char* label);
  void Stop();

 private:
  // Texts longer than the fields are cut; the system's tags and labels are
  // far shorter.
  static constexpr size_t kTextSize = 64;
  char name[kTextSize];
  char label[kTextSize] = {};
  int64_t start = 0;
  int64_t end = 0;
  int unit;
};

// A nanosecond difference expressed in a Timer unit: the value, truncated
// toward zero, and the unit's text. Unknown unit codes count as seconds.
struct TimerDuration {
  long long value;
  const char* unitText;
};
TimerDuration ConvertTimerDuration(int64_t nanoseconds, int unit);

// Opens a trace section when the trace switch is on; returns that switch
// value, which the matching TraceEnd takes.
bool TraceBegin(const char* name);
void TraceEnd(bool opened);

// A trace section and a Timer of the same name around one step. Succeed()
// stops the Timer (printing its line) and closes the section; a bracket left
// without Succeed() closes the section on destruction and prints nothing.
// The section closes exactly once: Succeed() after Close() or a second
// Succeed() does nothing.
class TimedSection {
 public:
  TimedSection(const char* moduleTag, const char* name);
  ~TimedSection();
  void Succeed();
  // Closes the section without a time line (for failure paths that must end
  // the section before logging on).
  void Close();

  TimedSection(const TimedSection&) = delete;
  TimedSection& operator=(const TimedSection&) = delete;

 private:
  bool mTraceOpen;
  bool mTraceSwitch;
  Timer mTimer;
};

// A trace section alone, closed exactly once.
class TraceSection {
 public:
  explicit TraceSection(const char* name) : mSwitch(TraceBegin(name)) {}
  ~TraceSection() { Close(); }
  void Close() {
    if (mOpen) {
      mOpen = false;
      TraceEnd(mSwitch);
    }
  }
  TraceSection(const TraceSection&) = delete;
  TraceSection& operator=(const TraceSection&) = delete;

 private:
  bool mSwitch;
  bool mOpen = true;
};

}  // namespace diag
