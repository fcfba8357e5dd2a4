#pragma once
// A fake monotonic clock for tests. Constructing one installs it as the clock
// source of runtime/host/host_clock.h; destroying it puts the previous source
// back. Time moves only through advance() and through sleeps, which return at
// once after moving the fake time forward by the requested span. All members may
// be used from any thread.

#include "runtime/host/host_clock.h"

#include <atomic>
#include <cstdint>

struct FakeClock {
    explicit FakeClock(uint64_t start_ns = 1000000000ull);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void advance(uint64_t ns) { ns_.fetch_add(ns, std::memory_order_acq_rel); }
    void advance_us(uint64_t us) { advance(us * 1000); }
    void advance_ms(uint64_t ms) { advance(ms * 1000000); }
    uint64_t now_ns() const { return ns_.load(std::memory_order_acquire); }

    // Sleeps seen so far and the fake time they consumed.
    uint64_t sleep_calls() const { return sleep_calls_.load(std::memory_order_acquire); }
    uint64_t slept_ns() const { return slept_ns_.load(std::memory_order_acquire); }

private:
    static uint64_t source_now(void* ctx);
    static void source_sleep(void* ctx, uint64_t ns);

    std::atomic<uint64_t> ns_;
    std::atomic<uint64_t> sleep_calls_{0};
    std::atomic<uint64_t> slept_ns_{0};
    host_clock_source source_;
    const host_clock_source* previous_;
};
