#pragma once
// Counting semaphore with a maximum, in the manner of a Win32 semaphore, in two
// 32-bit words. The count is at most HOST_SEM_COUNT_MAX (the largest count a
// Win32 semaphore can hold); the top bit of the count word marks sleepers.
// All-zero is a valid semaphore with count 0 and no maximum of its own (that is,
// HOST_SEM_COUNT_MAX).

#include <atomic>
#include <cstdint>

inline constexpr uint32_t HOST_SEM_COUNT_MAX = 0x7FFFFFFF;

struct host_semaphore {
    std::atomic<uint32_t> count;     // futex word: count in the low 31 bits, sleeper mark on top
    std::atomic<uint32_t> maximum;   // 0: HOST_SEM_COUNT_MAX
};

// (Re)initialises; must not race with other uses. A maximum of 0 or above
// HOST_SEM_COUNT_MAX means HOST_SEM_COUNT_MAX; the initial count is cut to the maximum.
void host_sem_init(host_semaphore* sem, uint32_t initial, uint32_t maximum);
// Adds n and wakes up to n waiters. False (and no change) when the count would exceed the maximum.
bool host_sem_post(host_semaphore* sem, uint32_t n);
// Takes one unit, waiting at most timeout_us microseconds (negative: no limit; 0: only tries).
bool host_sem_wait(host_semaphore* sem, int64_t timeout_us);
bool host_sem_try_wait(host_semaphore* sem);
uint32_t host_sem_count(const host_semaphore* sem);

// Building blocks for waits on several objects (runtime/host/host_wait.h): before
// it sleeps a waiter marks the word and gets the value to sleep on (false: a unit
// is there, try again); a wait that slept ends with host_sem_after_sleep.
bool host_sem_prepare_sleep(host_semaphore* sem, uint32_t* sleep_value);
void host_sem_after_sleep(host_semaphore* sem);
