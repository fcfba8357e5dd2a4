#pragma once
// Futex words: the one blocking building block under every host lock, event,
// semaphore and condition variable. A futex word is any 32-bit atomic, so the
// records built on it may live in zeroed memory (guest memory, static tables).
// All waits are process-private and measured on the monotonic clock.

#include <atomic>
#include <cstdint>

// A deadline that never passes.
inline constexpr int64_t HOST_FUTEX_NO_DEADLINE = -1;

// Sleeps while *word == expected, at most timeout_us microseconds (negative:
// no limit; 0: only compares). False when the time ran out; true when woken,
// when the word differed, or on a spurious return. Callers re-check their state.
// A signal handler that interrupts the sleep is no return: it sleeps on.
bool host_futex_wait(std::atomic<uint32_t>* word, uint32_t expected, int64_t timeout_us);
// Wakes up to count sleepers of the word; UINT32_MAX wakes all.
void host_futex_wake(std::atomic<uint32_t>* word, uint32_t count);

// Absolute monotonic deadline in nanoseconds for a timeout in microseconds
// (negative: HOST_FUTEX_NO_DEADLINE). Loops that may sleep more than once
// compute it once and use the _until forms.
int64_t host_futex_deadline(int64_t timeout_us);
// True once the deadline has passed (never for HOST_FUTEX_NO_DEADLINE).
bool host_futex_deadline_passed(int64_t deadline_ns);
// host_futex_wait with an absolute deadline.
bool host_futex_wait_until(std::atomic<uint32_t>* word, uint32_t expected, int64_t deadline_ns);
// Sleeps while both words hold their expected values. Uses futex_waitv; on
// kernels without it, waits on the first word in steps of at most 1 ms and
// looks at the second in between. False when the deadline passed.
bool host_futex_wait_either_until(std::atomic<uint32_t>* a, uint32_t expected_a, std::atomic<uint32_t>* b,
                                  uint32_t expected_b, int64_t deadline_ns);

// Test seam: forces the stepped fallback of host_futex_wait_either_until (true)
// or lets it use futex_waitv again when the kernel has it (false).
void host_futex_force_waitv_fallback(bool force);
