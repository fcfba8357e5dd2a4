// The drain profile (RSX_PROF): what the drains cost since the renderer last
// took it, for its profile report.
#include "runtime/gcm/gcm_fifo_diag.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"

#include <atomic>

namespace {

// Adds up, drain by drain, the time spent walking, waiting for the lock and idle between drains,
// with a tally of stop reasons. The draining side adds with a note after each drain, and the
// report takes the sums and zeroes them in one go. Everything is a relaxed atomic, so a take that
// meets a note may split that drain between two reports, but loses none of it.
struct drain_profile {
    std::atomic<uint64_t> drain_ns, lock_ns, gap_ns;
    std::atomic<uint32_t> drains;
    std::atomic<uint32_t> stops[GCM_PROF_STOPS];
    std::atomic<uint64_t> last_end_ns;   // the previous drain's end, 0 before the first
};
drain_profile s_prof;

} // namespace

void gcm_fifo_prof_note(uint64_t lock_wait_ns, uint64_t drain_ns, int stop_reason)
{
    const uint64_t end = host_clock_ns();
    // Works back from now: end 100, lock 5 and drain 20 give start 75, and a previous end of 60
    // makes a gap of 15.
    const uint64_t start = end - lock_wait_ns - drain_ns;
    const uint64_t last = s_prof.last_end_ns.exchange(end, std::memory_order_relaxed);
    // A drain that queued for the lock during the previous one starts before that one's end; it
    // has no gap, and the unsigned difference would wrap.
    if (last != 0 && start > last)
        s_prof.gap_ns.fetch_add(start - last, std::memory_order_relaxed);
    s_prof.lock_ns.fetch_add(lock_wait_ns, std::memory_order_relaxed);
    s_prof.drain_ns.fetch_add(drain_ns, std::memory_order_relaxed);
    s_prof.drains.fetch_add(1, std::memory_order_relaxed);
    // The last slot collects each reason outside the range, negative ones included.
    const uint32_t slot = stop_reason >= 0 && stop_reason < static_cast<int>(GCM_PROF_STOPS) - 1
                              ? static_cast<uint32_t>(stop_reason)
                              : GCM_PROF_STOPS - 1;
    s_prof.stops[slot].fetch_add(1, std::memory_order_relaxed);
}

void cellGcm_prof_take(double* drain_s, double* lock_s, double* gap_s, int32_t* drains, uint32_t* stops)
{
    // The exchange reads and clears in one step; last_end_ns stays, so the next gap is still
    // measured across a take.
    const double d = static_cast<double>(s_prof.drain_ns.exchange(0, std::memory_order_relaxed)) / 1e9;
    const double l = static_cast<double>(s_prof.lock_ns.exchange(0, std::memory_order_relaxed)) / 1e9;
    const double g = static_cast<double>(s_prof.gap_ns.exchange(0, std::memory_order_relaxed)) / 1e9;
    const int32_t n = static_cast<int32_t>(s_prof.drains.exchange(0, std::memory_order_relaxed));
    // A null pointer skips the result only, as the counter is already cleared; the reset relies on
    // this.
    if (drain_s)
        *drain_s = d;
    if (lock_s)
        *lock_s = l;
    if (gap_s)
        *gap_s = g;
    if (drains)
        *drains = n;
    for (uint32_t i = 0; i < GCM_PROF_STOPS; ++i) {
        const uint32_t c = s_prof.stops[i].exchange(0, std::memory_order_relaxed);
        if (stops)
            stops[i] = c;
    }
}

namespace {

// Nothing profiled yet: the first drain afterwards has no gap before it.
void fifo_prof_reset()
{
    cellGcm_prof_take(nullptr, nullptr, nullptr, nullptr, nullptr);
    s_prof.last_end_ns.store(0);
}

} // namespace

HOST_STATE_UNIT(gcm_fifo_prof, host_floor::firmware, fifo_prof_reset);
