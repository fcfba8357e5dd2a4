/*
 * Times each kernel call sent through ppu_sc_profiled_dispatch and reports the slow ones. The
 * clock is read on both sides of lv2_dispatch_syscall; the difference is added to a total per call
 * number, may produce a line at once, and is summed up when a window runs out. ppu_sc_profile_on
 * belongs before the first dispatch, since it sets the line limit and start delay that dispatches
 * then read as plain fields. Calling threads share one static record, whose counters are relaxed
 * atomics.
 */
#include "runtime/ppu/diag/ppu_syscall_profile.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/diag/ppu_syscall_callers.h"
#include "runtime/ppu/ppu_syscall_internal.h"
#include "runtime/ppu/ppu_syscall_table.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

struct profile_env {
    host_switch block_prof{"PS3_SCBLOCK_PROF", host_switch_kind::integer, host_floor::ppu, "",
                "times every kernel call and reports calls that block; the value caps the reports (40)"};
    host_switch block_from{"PS3_SCBLOCK_FROM", host_switch_kind::text, host_floor::ppu, "",
                "seconds after the first profiled call before blocks are reported"};
};
HOST_SWITCHES(profile_env) s_switches;

} // namespace

namespace {

constexpr uint32_t kProfNumbers = 1024;
constexpr uint64_t kBlockMs = 149;            // longer than this is a block
constexpr uint64_t kQueueBlockMs = 8;         // event-queue receive: this long or longer
constexpr uint32_t kScQueueReceive = 130;
constexpr uint64_t kWindowMs = 2000;
constexpr uint64_t kSumMinMs = 300;
constexpr uint32_t kDefaultBlockLines = 40;

struct block_profile {
    std::atomic<uint64_t> ms[kProfNumbers];
    std::atomic<uint32_t> calls[kProfNumbers];
    // Set by the first profiled call, which then fills start_ms and window_ms from its own
    // starting time.
    std::atomic<bool> started;
    std::atomic<uint64_t> start_ms;
    // Clock reading at which the current window opened, and the value threads compete to replace
    // in block_summary.
    std::atomic<uint64_t> window_ms;
    host_log_first lines{0};   // up to block_max
    // The switches, read when the profile attaches.
    uint32_t block_max;       // PS3_SCBLOCK_PROF as a count
    uint64_t block_from_ms;   // PS3_SCBLOCK_FROM
};

block_profile s_prof;

void block_summary(uint64_t now)
{
    block_profile& p = s_prof;
    uint64_t start = p.window_ms.load(std::memory_order_relaxed);
    // Of the threads that read the same start, only one closes the window: with start at 10000,
    // two calls ending at 12000 both pass the time test, but one exchange succeeds and the other
    // thread returns.
    if (now - start < kWindowMs || !p.window_ms.compare_exchange_strong(start, now, std::memory_order_acq_rel))
        return;
    for (uint32_t n = 0; n < kProfNumbers; ++n) {
        // Reading and zeroing in one step means a concurrent fetch_add lands either in this window
        // or in the next, and is not lost. Numbers below the reporting minimum are zeroed too.
        const uint64_t ms = p.ms[n].exchange(0, std::memory_order_relaxed);
        const uint32_t calls = p.calls[n].exchange(0, std::memory_order_relaxed);
        if (ms >= kSumMinMs)
            host_log_raw(host_log_stream::err, "[BLOCKSUM] syscall %d: %llums total over %u calls (last 2s)\n",
                         static_cast<int>(n), static_cast<unsigned long long>(ms), calls);
    }
}

} // namespace

__attribute__((noinline)) int ppu_sc_profiled_dispatch(uint32_t num, ppu_context* ctx, uintptr_t host_ret,
                                                       uint32_t lr)
{
    block_profile& p = s_prof;
    // The arguments are copied before the dispatch because the handler may put its result in r3,
    // which the line prints separately as ret.
    const uint32_t a3 = lo32(ctx->gpr[3]);
    const uint32_t a4 = lo32(ctx->gpr[4]);
    const uint32_t a5 = lo32(ctx->gpr[5]);
    const uint64_t t0 = host_clock_ms();
    if (!p.started.load(std::memory_order_acquire) && !p.started.exchange(true, std::memory_order_acq_rel)) {
        p.start_ms.store(t0, std::memory_order_relaxed);
        p.window_ms.store(t0, std::memory_order_relaxed);
    }
    const int served = lv2_dispatch_syscall(num, ctx);
    const uint64_t t1 = host_clock_ms();
    const uint64_t took = t1 - t0;
    // Larger numbers have no counter; they are still dispatched, timed and able to produce a line.
    if (num < kProfNumbers) {
        p.ms[num].fetch_add(took, std::memory_order_relaxed);
        p.calls[num].fetch_add(1, std::memory_order_relaxed);
    }
    // Times are whole milliseconds, so an ordinary call counts from 150 ms, while number 130
    // counts from 8 ms.
    const bool blocked = took > kBlockMs || (num == kScQueueReceive && took >= kQueueBlockMs);
    // take() stands last so that short calls, and calls inside the start delay, do not ask for one
    // of the limited lines.
    if (blocked && t1 - p.start_ms.load(std::memory_order_relaxed) >= p.block_from_ms &&
        p.lines.take()) {
        uint32_t guest = 0;
        unsigned long long off = 0;
        ppu_sc_nearest_caller(host_ret, &guest, &off);
        host_log_raw(host_log_stream::err,
                     "[BLOCK] syscall %llu blocked %llums  caller=func_%08X+0x%llX  queue=%08X evbuf=%08X "
                     "timeout=%08X -> ret=%08X tid=%u glr=0x%08X t=%llums\n",
                     static_cast<unsigned long long>(num), static_cast<unsigned long long>(took), guest, off, a3, a4,
                     a5, lo32(ctx->gpr[3]), lo32(ctx->tid), lr, static_cast<unsigned long long>(t0));
    }
    block_summary(t1);
    return served;
}

bool ppu_sc_profile_on()
{
    if (!s_switches.block_prof.on())
        return false;
    const int64_t max = s_switches.block_prof.int_or(10, 0);
    // A value below 2 selects the default: 1 gives 40 lines, 5 gives 5. The upper clamp keeps the
    // cast to 32 bits from wrapping.
    s_prof.block_max = max >= 2 ? static_cast<uint32_t>(std::min<int64_t>(max, UINT32_MAX)) : kDefaultBlockLines;
    const char* from = s_switches.block_from.text();
    const double seconds = from ? std::strtod(from, nullptr) : 0.0;
    // A value of 1.5 becomes 1500 ms; text that strtod cannot read gives 0, so there is no delay.
    s_prof.block_from_ms = seconds > 0 ? static_cast<uint64_t>(seconds * 1000.0) : 0;
    s_prof.lines.set_limit(s_prof.block_max);
    return true;
}

namespace {

void profile_reset()
{
    block_profile& p = s_prof;
    for (uint32_t n = 0; n < kProfNumbers; ++n) {
        p.ms[n].store(0);
        p.calls[n].store(0);
    }
    p.started.store(false);
    p.start_ms.store(0);
    p.window_ms.store(0);
    p.lines.reset();
    p.lines.set_limit(0);
    p.block_max = 0;
    p.block_from_ms = 0;
}

} // namespace

HOST_STATE_UNIT(ppu_syscall_profile, host_floor::ppu, profile_reset);
