// The lockstep scheduler: a ring of up to 32 contexts and one token, all under
// one lock with one condition. The token moves only when its holder offers it
// (a quantum of hops, a blocking wait) or leaves the ring; a waiter re-checks
// after every broadcast whether the token is now its own, or nobody's.
//
// Per context (spu_context::lockstep, touched only by the thread running it):
// [0] hops since the context last took or offered the token, [1] the runs of
// the context under way (a nested run counts, so only the outermost run joins
// and leaves the ring), [2] its ring slot + 1 (0: not in the ring).
#include "runtime/spu/spu_lockstep.h"
#include "runtime/spu/spu_lockstep_probe.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/spu/spu_recomp.h"

#include <condition_variable>
#include <mutex>

namespace {

inline constexpr host_log_channel k_log_lockstep{"lockstep", host_log_stream::err};

struct lockstep_switches {
    host_switch on{"SPU_LOCKSTEP", host_switch_kind::flag, host_floor::firmware, "off",
                   "runs the SPU threads one at a time in a fixed ring (set and not 0); keeps the trampoline road"};
    host_switch quantum{"SPU_LOCKSTEP_QUANTUM", host_switch_kind::integer, host_floor::firmware, "65536",
                        "hops a lockstep turn lasts (decimal; 0 is taken as 1)"};
};
HOST_SWITCHES(lockstep_switches) s_sw;

inline constexpr int kRingSlots = 32;
inline constexpr uint64_t kDefaultQuantum = 65536;
inline constexpr uint64_t kStarvationNs = 5000000000ull;
inline constexpr int kHops = 0;
inline constexpr int kRuns = 1;
inline constexpr int kSlot = 2;

struct ring_slot {
    spu_context* ctx;
    uint32_t active;
    uint32_t runnable;
};

struct lockstep_state {
    std::atomic<int> on{-1};
    std::mutex lock;
    std::condition_variable cv;
    uint64_t quantum = kDefaultQuantum;   // set before `on` is published
    ring_slot ring[kRingSlots] = {};
    int32_t ring_count = 0;
    spu_context* holder = nullptr;
    uint64_t acquired_ns = 0;
    uint64_t passes = 0;
    uint32_t waiting = 0;
    host_log_first starvation_lines{10};
    host_log_first full_lines{4};
};
lockstep_state s_ls;

void lockstep_reset()
{
    std::lock_guard<std::mutex> g(s_ls.lock);
    s_ls.on.store(-1, std::memory_order_relaxed);
    s_ls.quantum = kDefaultQuantum;
    for (ring_slot& s : s_ls.ring)
        s = {};
    s_ls.ring_count = 0;
    s_ls.holder = nullptr;
    s_ls.acquired_ns = 0;
    s_ls.passes = 0;
    s_ls.waiting = 0;
    s_ls.starvation_lines.reset();
    s_ls.full_lines.reset();
}
HOST_STATE_UNIT(spu_lockstep, host_floor::firmware, lockstep_reset);

int decide()
{
    const int on = s_ls.on.load(std::memory_order_acquire);
    if (on >= 0) [[likely]]
        return on;
    std::lock_guard<std::mutex> g(s_ls.lock);
    if (s_ls.on.load(std::memory_order_relaxed) >= 0)
        return s_ls.on.load(std::memory_order_relaxed);
    const char c = s_sw.on.first_char();
    const int decided = c != '\0' && c != '0' ? 1 : 0;
    if (decided) {
        const uint64_t q = s_sw.quantum.nonempty() ? s_sw.quantum.uint_or(10, kDefaultQuantum) : kDefaultQuantum;
        s_ls.quantum = q == 0 ? 1 : q;
        host_log(k_log_lockstep, "ARMED quantum=%llu (SPU_LOCKSTEP=1; unset to disable)\n",
                 static_cast<unsigned long long>(s_ls.quantum));
        host_log_flush(host_log_stream::err);
    }
    s_ls.on.store(decided, std::memory_order_release);
    return decided;
}

void set_holder_locked(spu_context* ctx)
{
    s_ls.holder = ctx;
    s_ls.cv.notify_all();
}

// Waits until the token is this context's or nobody's, then takes it.
void acquire_locked(std::unique_lock<std::mutex>& g, spu_context* ctx)
{
    while (s_ls.holder != nullptr && s_ls.holder != ctx) {
        ++s_ls.waiting;
        s_ls.cv.wait(g);
        --s_ls.waiting;
    }
    s_ls.holder = ctx;
    s_ls.acquired_ns = host_clock_ns();
}

// The next active and runnable slot after `slot` in ring order, or -1.
int next_runnable_locked(int slot)
{
    for (int i = 1; i < s_ls.ring_count; ++i) {
        const int j = (slot + i) % s_ls.ring_count;
        if (s_ls.ring[j].active && s_ls.ring[j].runnable)
            return j;
    }
    return -1;
}

// Records the context's runnable flag and, when it holds the token, hands the
// token to the next runnable context (or to nobody); 1 when handed on.
int ls_release_locked(spu_context* ctx, uint32_t runnable)
{
    const int slot = static_cast<int>(ctx->lockstep[kSlot]) - 1;
    if (slot < 0)
        return 0;
    if (s_ls.holder == ctx) {
        int others = 0;
        for (int i = 0; i < s_ls.ring_count; ++i)
            others += i != slot && s_ls.ring[i].active;
        if (others > 0 && host_clock_ns() - s_ls.acquired_ns > kStarvationNs && s_ls.starvation_lines.take()) {
            host_log(k_log_lockstep, "STARVATION token held >5s by spu=%X pc=0x%05X (pass #%llu)\n", ctx->thread_id,
                     ctx->pc & 0x3FFFF, static_cast<unsigned long long>(s_ls.passes));
            host_log_flush(host_log_stream::err);
        }
    }
    s_ls.ring[slot].runnable = runnable;
    if (s_ls.holder != ctx)
        return 0;
    const int next = s_ls.ring_count < 2 ? -1 : next_runnable_locked(slot);
    if (next < 0) {
        set_holder_locked(nullptr);
        return 0;
    }
    ++s_ls.passes;
    set_holder_locked(s_ls.ring[next].ctx);
    return 1;
}

bool in_ring(const spu_context* ctx)
{
    return s_ls.on.load(std::memory_order_acquire) == 1 && ctx->lockstep[kSlot] != 0;
}

}   // namespace

const std::atomic<int>& g_kq_lockstep_on = s_ls.on;

int kq_lockstep_enabled()
{
    return decide();
}

void kq_lockstep_register(spu_context* ctx)
{
    if (decide() != 1)
        return;
    if (ctx->lockstep[kRuns]++ != 0)
        return;   // a nested run: the outer run's place and token serve it
    std::unique_lock<std::mutex> g(s_ls.lock);
    ctx->lockstep[kHops] = 0;
    int slot = -1;
    for (int i = 0; i < s_ls.ring_count && slot < 0; ++i)
        if (!s_ls.ring[i].active)
            slot = i;
    if (slot < 0 && s_ls.ring_count < kRingSlots)
        slot = s_ls.ring_count++;
    if (slot < 0) {
        ctx->lockstep[kSlot] = 0;
        if (s_ls.full_lines.take()) {
            host_log(k_log_lockstep, "WARNING ring full -- spu=%X runs UNGATED\n", ctx->thread_id);
            host_log_flush(host_log_stream::err);
        }
        return;
    }
    s_ls.ring[slot] = {ctx, 1, 1};
    ctx->lockstep[kSlot] = static_cast<uint64_t>(slot) + 1;
    if (s_ls.holder == ctx)
        return;
    acquire_locked(g, ctx);
}

void kq_lockstep_unregister(spu_context* ctx)
{
    if (s_ls.on.load(std::memory_order_acquire) != 1 || ctx->lockstep[kRuns] == 0)
        return;
    if (--ctx->lockstep[kRuns] != 0)
        return;   // the outer run goes on holding the token
    const int slot = static_cast<int>(ctx->lockstep[kSlot]) - 1;
    if (slot < 0)
        return;
    std::lock_guard<std::mutex> g(s_ls.lock);
    ctx->lockstep[kSlot] = 0;
    if (s_ls.holder == ctx) {
        const int next = next_runnable_locked(slot);
        s_ls.ring[slot].active = 0;
        if (next >= 0) {
            s_ls.acquired_ns = host_clock_ns();
            set_holder_locked(s_ls.ring[next].ctx);
        } else {
            set_holder_locked(nullptr);
        }
        return;
    }
    s_ls.ring[slot].active = 0;
}

void kq_lockstep_tick(spu_context* ctx)
{
    if (decide() != 1 || ctx->lockstep[kSlot] == 0)
        return;
    if (++ctx->lockstep[kHops] < s_ls.quantum)
        return;
    ctx->lockstep[kHops] = 0;
    std::unique_lock<std::mutex> g(s_ls.lock);
    ls_release_locked(ctx, 1);
    acquire_locked(g, ctx);
}

void kq_lockstep_block_begin(spu_context* ctx)
{
    if (!in_ring(ctx))
        return;
    std::lock_guard<std::mutex> g(s_ls.lock);
    ls_release_locked(ctx, 0);
}

void kq_lockstep_block_end(spu_context* ctx)
{
    if (!in_ring(ctx))
        return;
    std::unique_lock<std::mutex> g(s_ls.lock);
    s_ls.ring[ctx->lockstep[kSlot] - 1].runnable = 1;
    acquire_locked(g, ctx);
}

const host_switch& spu_lockstep_switch_lockstep()
{
    return s_sw.on;
}

spu_lockstep_view spu_lockstep_view_for_tests()
{
    std::lock_guard<std::mutex> g(s_ls.lock);
    return {s_ls.holder, s_ls.passes, s_ls.waiting, s_ls.ring_count};
}
