// Spin locks of the sysPrxForUser library: one guest word, exchanged in place
// with a host atomic exchange (0 free, the big-endian 1 held). The holder of
// each lock is kept on the host only for the report of a lock that spins far
// too long.
#include "runtime/lv2/sysprx/lv2_spinlock.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_thread.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/lv2/sysprx/lv2_lwmutex_internal.h"
#include "runtime/vm/vm.h"

#include <atomic>
#include <cstdio>

namespace {

constexpr uint32_t SPIN_OWNERS = 64;
constexpr uint32_t SPIN_PAUSES = 64;           // attempts separated by a pause; later ones yield
constexpr uint64_t SPIN_STUCK_ATTEMPT = 200000;
constexpr uint32_t SPIN_STUCK_REPORTS = 8;
const uint32_t SPIN_HELD = __builtin_bswap32(1);   // the big-endian 1 as the host reads it

struct spin_owner {
    std::atomic<uint32_t> addr;   // 0 = empty
    std::atomic<uint32_t> tid;    // host thread id of the holder
};

spin_owner s_spin_owner[SPIN_OWNERS];
host_log_first s_spin_reports{SPIN_STUCK_REPORTS};

// The lock word in host memory; null for 0 and for a word that leaves the space.
uint32_t* spin_word(const ppu_context* ctx)
{
    const uint32_t w = static_cast<uint32_t>(ctx->gpr[3]);
    return w ? reinterpret_cast<uint32_t*>(vm_span(w, 4)) : nullptr;
}

uint32_t exchange(uint32_t* word, uint32_t v)
{
    return __atomic_exchange_n(word, v, __ATOMIC_ACQ_REL);
}

uint32_t caller_tid()
{
    return static_cast<uint32_t>(host_thread_current_id());
}

void record_holder(uint32_t w)
{
    const uint32_t tid = caller_tid();
    for (spin_owner& o : s_spin_owner) {
        uint32_t a = o.addr.load(std::memory_order_acquire);
        if (a == 0 && o.addr.compare_exchange_strong(a, w, std::memory_order_acq_rel))
            a = w;
        if (a == w) {
            o.tid.store(tid, std::memory_order_release);
            return;
        }
    }
}

void report_stuck(const ppu_context* ctx, uint32_t w)
{
    if (!s_spin_reports.take())
        return;
    uint32_t holder = 0;
    bool known = false;
    for (spin_owner& o : s_spin_owner) {
        if (o.addr.load(std::memory_order_acquire) == w) {
            holder = o.tid.load(std::memory_order_acquire);
            known = true;
            break;
        }
    }
    const uint32_t me = caller_tid();
    const char* note = !known        ? "  (holder unknown -- released without us seeing it?)"
                       : holder == me ? "  <== SELF-DEADLOCK: this thread already holds it"
                                      : "";
    host_log(lv2_log_spinlock,
             "STUCK on 0x%08X after 200k spins: guest lr=0x%08X, held by tid %lu, this is tid %lu%s\n",
             w, static_cast<uint32_t>(ctx->lr), static_cast<unsigned long>(holder), static_cast<unsigned long>(me),
             note);
    host_log_flush(host_log_stream::err);
}

} // namespace

void sys_spinlock_initialize(ppu_context* ctx)
{
    if (uint32_t* word = spin_word(ctx))
        exchange(word, 0);
}

void sys_spinlock_lock(ppu_context* ctx)
{
    uint32_t* word = spin_word(ctx);
    if (!word)
        return;
    for (uint64_t attempt = 0; exchange(word, SPIN_HELD) != 0; ++attempt) {
        if (attempt == SPIN_STUCK_ATTEMPT)
            report_stuck(ctx, static_cast<uint32_t>(ctx->gpr[3]));
        if (attempt < SPIN_PAUSES)
            lwm_cpu_relax();
        else
            host_sleep_ns(0);
    }
    record_holder(static_cast<uint32_t>(ctx->gpr[3]));
}

void sys_spinlock_trylock(ppu_context* ctx)
{
    uint32_t* word = spin_word(ctx);
    if (!word || exchange(word, SPIN_HELD) != 0) {
        ctx->gpr[3] = LV2_EBUSY;
        return;
    }
    record_holder(static_cast<uint32_t>(ctx->gpr[3]));
    ctx->gpr[3] = 0;
}

void sys_spinlock_unlock(ppu_context* ctx)
{
    uint32_t* word = spin_word(ctx);
    if (!word)
        return;
    const uint32_t w = static_cast<uint32_t>(ctx->gpr[3]);
    for (spin_owner& o : s_spin_owner) {
        uint32_t a = w;
        if (o.addr.compare_exchange_strong(a, 0, std::memory_order_acq_rel))
            break;
    }
    exchange(word, 0);
}

namespace {

// No holder recorded and nothing reported yet.
void spin_owners_reset()
{
    for (spin_owner& o : s_spin_owner) {
        o.addr.store(0);
        o.tid.store(0);
    }
    s_spin_reports.reset();
}

} // namespace

HOST_STATE_UNIT(lv2_spinlock, host_floor::lv2, spin_owners_reset);
