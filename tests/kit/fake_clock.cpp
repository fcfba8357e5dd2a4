/*
 * Feeds the host clock from an atomic counter, with the object itself passed as context to the
 * static callbacks.
 */
#include "tests/kit/fake_clock.h"

FakeClock::FakeClock(uint64_t start_ns)
    : ns_(start_ns), source_{&FakeClock::source_now, &FakeClock::source_sleep, this},
      previous_(host_clock_get_source())
{
    host_clock_set_source(&source_);
}

// Reinstalls the source found at construction, so nested clocks must be destroyed in reverse
// order.
FakeClock::~FakeClock()
{
    host_clock_set_source(previous_);
}

uint64_t FakeClock::source_now(void* ctx)
{
    return static_cast<FakeClock*>(ctx)->now_ns();
}

void FakeClock::source_sleep(void* ctx, uint64_t ns)
{
    FakeClock* self = static_cast<FakeClock*>(ctx);
    self->sleep_calls_.fetch_add(1, std::memory_order_acq_rel);
    self->slept_ns_.fetch_add(ns, std::memory_order_acq_rel);
    self->advance(ns);
}
