// Hand-offs between a guest thread and the frame clock, each against the bare
// mechanism beneath it:
// - a fence's round trip: the draining thread queues and publishes a fence, a
//   polling thread reads it from the ref word (the slow-path read that polls
//   the publisher) and answers; against a std::atomic store/load pair;
// - a flip's latency: a guest thread requests a flip and kicks, the frame-clock
//   thread wakes from its kick wait and ticks, the guest thread pumps until the
//   status reads done; against a thread woken from the same kind of event wait
//   that answers through an atomic word the asking thread spins on.
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_fifo_kick.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_pump.h"
#include "runtime/gcm/gcm_sync.h"
#include "runtime/host/host_event.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

// --- fence round trip ---

void BM_FencePublishPollRoundTrip(benchmark::State& state)
{
    if (!vm_base && !alloc_guest_vm()) {
        state.SkipWithError("no guest space");
        return;
    }
    const uint32_t ref = gcm_area_ea(GCM_CONTROL_REF);
    std::atomic<uint32_t> seen{0};
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        uint32_t last = 0;
        while (!stop.load(std::memory_order_acquire)) {
            const uint32_t v = vm_read32(ref);
            if (v != last) {
                last = v;
                seen.store(v, std::memory_order_release);
            }
        }
    });
    uint32_t value = vm_read32(ref);
    for (auto _ : state) {
        ++value;
        gcm_ref_push_at(value, 0);
        gcm_ref_publish_at_drain_end();
        while (seen.load(std::memory_order_acquire) != value)
            ;
    }
    stop.store(true, std::memory_order_release);
    poller.join();
}
BENCHMARK(BM_FencePublishPollRoundTrip)->UseRealTime();

void BM_AtomicStoreLoadRoundTrip(benchmark::State& state)
{
    std::atomic<uint32_t> word{0};
    std::atomic<uint32_t> seen{0};
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        uint32_t last = 0;
        while (!stop.load(std::memory_order_acquire)) {
            const uint32_t v = word.load(std::memory_order_acquire);
            if (v != last) {
                last = v;
                seen.store(v, std::memory_order_release);
            }
        }
    });
    uint32_t value = 0;
    for (auto _ : state) {
        word.store(++value, std::memory_order_release);
        while (seen.load(std::memory_order_acquire) != value)
            ;
    }
    stop.store(true, std::memory_order_release);
    poller.join();
}
BENCHMARK(BM_AtomicStoreLoadRoundTrip)->UseRealTime();

// --- flip latency ---

void BM_FlipRequestToCompletion(benchmark::State& state)
{
    if (!vm_base && !alloc_guest_vm()) {
        state.SkipWithError("no guest space");
        return;
    }
    cellGcmSetDisplayBuffer(0, 0, 5120, 1280, 720);
    std::atomic<bool> stop{false};
    std::thread frame_clock([&] {
        while (!stop.load(std::memory_order_acquire)) {
            cellGcm_fifo_kick_wait(4);
            cellGcmTickFlip();
        }
    });
    for (auto _ : state) {
        cellGcmSetFlipCommand(0);
        gcm_fifo_kick_signal();
        while (cellGcmGetFlipStatus() != 0)
            ppu_gcm_pump();
    }
    stop.store(true, std::memory_order_release);
    gcm_fifo_kick_signal();
    frame_clock.join();
}
BENCHMARK(BM_FlipRequestToCompletion)->UseRealTime();

// The same shape as the flip: the other thread sleeps on an auto-reset event
// with the frame clock's 4 ms limit, wakes when it is set and answers through
// an atomic word, which the asking thread spins on.
void BM_EventWakeSpinRoundTrip(benchmark::State& state)
{
    host_event ev{};
    host_event_init(&ev, false, false);
    std::atomic<uint64_t> asked{0}, answered{0};
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop.load(std::memory_order_acquire)) {
            host_event_wait(&ev, 4 * 1000);
            answered.store(asked.load(std::memory_order_acquire), std::memory_order_release);
        }
    });
    uint64_t n = 0;
    for (auto _ : state) {
        asked.store(++n, std::memory_order_release);
        host_event_set(&ev);
        while (answered.load(std::memory_order_acquire) != n)
            ;
    }
    stop.store(true, std::memory_order_release);
    host_event_set(&ev);
    other.join();
}
BENCHMARK(BM_EventWakeSpinRoundTrip)->UseRealTime();

} // namespace
