#pragma once
// The system trace interface the library marks its sections with.
#include <atomic>
#include <cstdint>

extern "C" {
extern std::atomic<bool> atrace_is_ready;
extern uint64_t atrace_enabled_tags;
void atrace_setup();
void atrace_begin_body(const char* name);
void atrace_end_body();
}

namespace platform {
constexpr uint64_t kTraceTagCamera = 1ull << 10;
}  // namespace platform
