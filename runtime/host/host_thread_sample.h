#pragma once
// Stack samples of another thread for diagnostics (a watchdog naming where a
// thread is stuck). Linux has no call that suspends a thread and reads its
// registers, so the sampled thread is interrupted by a signal and captures its
// own return addresses in the handler; it runs on as soon as the handler ends.

#include <cstdint>

// Captures up to `max` return addresses of thread `tid` (host_thread_current_id
// of that thread), innermost first, waiting at most `timeout_ms` for it to
// answer. Returns how many were stored; 0 when the thread did not answer or
// cannot be signalled. One sample at a time: concurrent callers wait in turn.
uint32_t host_thread_sample_stack(uint64_t tid, uintptr_t* out, uint32_t max, uint32_t timeout_ms);
