// Lightweight mutexes of the sysPrxForUser library: the address table, the
// context handlers and the fast handlers of lock and unlock.
#include "runtime/lv2/sysprx/lv2_lwmutex.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/lv2/sysprx/lv2_lwmutex_internal.h"
#include "runtime/lv2/kernel/lv2_time.h"
#include "runtime/ppu/ppu_thread.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_futex.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_store_inline.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

struct lwmutex_switches {
    host_switch trace{"PS3_LWMUTEX_TRACE", host_switch_kind::flag, host_floor::lv2, "off",
                      "convoy tracing of the lightweight mutexes; the fast handlers then decline every call"};
    host_switch count{"LWM_COUNT", host_switch_kind::flag, host_floor::lv2, "off",
                      "create and destroy lines for counts 1 to 24 and every 50,000th"};
};
HOST_SWITCHES(lwmutex_switches) s_sw;

} // namespace

namespace {

constexpr uint32_t LWM_HASH = 31153;
constexpr uint32_t LWM_LOG_CONTENDED = 40;
constexpr uint64_t LWM_LONG_HOLD_US = 100000;
constexpr uint64_t LWM_WAIT_MAX_MS = 0xFFFFFFFE;
constexpr uint32_t LWM_BT_BYTES = 0x3000;
constexpr uint32_t LWM_BT_WORDS = 48;
constexpr uint32_t LWM_BT_LO = 0x10000;
constexpr uint32_t LWM_BT_HI = 0x8FFFFF;
constexpr uint32_t LWM_FILL_BASE = 0xF0000000;

// A table of entries; the primary one is static, overflow tables are chained
// behind it on demand and live for the process.
struct lwm_table {
    lwm_entry* entries;
    uint32_t mask;
    std::atomic<lwm_table*> next;
};

lwm_entry g_lwm[LWM_TABLE_ENTRIES];
lwm_table s_lwm_primary{g_lwm, LWM_TABLE_ENTRIES - 1, {nullptr}};
std::atomic<uint32_t> g_lwm_tab_lock{0};

struct lwm_counters {
    std::atomic<int64_t> creates;
    std::atomic<int64_t> destroys;
    std::atomic<uint64_t> contended;
    std::atomic<uint32_t> overflow_tables;
    std::atomic<int32_t> trace;   // PS3_LWMUTEX_TRACE: -1 not read yet
    std::atomic<int32_t> count;   // LWM_COUNT: -1 not read yet
};
lwm_counters s_lwm{{0}, {0}, {0}, {0}, {-1}, {-1}};

void tab_lock()
{
    while (g_lwm_tab_lock.exchange(1, std::memory_order_acquire) != 0)
        while (g_lwm_tab_lock.load(std::memory_order_relaxed) != 0)
            lwm_cpu_relax();
}

void tab_unlock()
{
    g_lwm_tab_lock.store(0, std::memory_order_release);
}

__attribute__((noinline, cold)) int32_t read_switch(std::atomic<int32_t>& slot, const host_switch& sw)
{
    const int32_t on = sw.on() ? 1 : 0;
    slot.store(on, std::memory_order_relaxed);
    return on;
}

// Every lock and unlock asks: one load once the switch is read.
inline int32_t cached_switch(std::atomic<int32_t>& slot, const host_switch& sw)
{
    const int32_t on = slot.load(std::memory_order_relaxed);
    return on >= 0 ? on : read_switch(slot, sw);
}

inline bool lwm_trace()
{
    return cached_switch(s_lwm.trace, s_sw.trace) != 0;
}

// Whether the create or destroy line of call number n is written.
bool count_line(int64_t n)
{
    return cached_switch(s_lwm.count, s_sw.count) != 0 && ((n >= 1 && n <= 24) || n % 50000 == 0);
}

// Finds or claims m in one table; null when the table is full without it.
lwm_entry* probe(lwm_table* t, uint32_t m)
{
    const uint32_t home = m * LWM_HASH;
    for (uint32_t k = 0; k <= t->mask; ++k) {
        lwm_entry* e = &t->entries[(home + k) & t->mask];
        uint32_t a = e->addr.load(std::memory_order_acquire);
        if (a == m)
            return e;
        if (a != 0)
            continue;
        tab_lock();
        a = e->addr.load(std::memory_order_relaxed);
        if (a == 0) {
            e->sleep.store(0, std::memory_order_relaxed);
            e->word.store(0, std::memory_order_relaxed);
            e->holder.store(0, std::memory_order_relaxed);
            e->addr.store(m, std::memory_order_release);
            a = m;
        }
        tab_unlock();
        if (a == m)
            return e;
    }
    return nullptr;
}

// The table after t, added when there is none yet.
lwm_table* next_table(lwm_table* t)
{
    lwm_table* n = t->next.load(std::memory_order_acquire);
    if (n)
        return n;
    tab_lock();
    n = t->next.load(std::memory_order_relaxed);
    if (!n) {
        lwm_entry* entries = new (std::nothrow) lwm_entry[LWM_OVERFLOW_ENTRIES]();
        n = entries ? new (std::nothrow) lwm_table{entries, LWM_OVERFLOW_ENTRIES - 1, {nullptr}} : nullptr;
        if (!n) {
            // Without an entry the mutex could not exclude anyone.
            host_log(lv2_log_lwm, "out of host memory for the lightweight mutex table\n");
            host_log_flush(host_log_stream::err);
            std::abort();
        }
        t->next.store(n, std::memory_order_release);
        s_lwm.overflow_tables.fetch_add(1, std::memory_order_relaxed);
    }
    tab_unlock();
    return n;
}

// The entry of m when it has one already (no claim); null otherwise.
lwm_entry* existing_entry(uint32_t m)
{
    for (lwm_table* t = &s_lwm_primary; t; t = t->next.load(std::memory_order_acquire)) {
        const uint32_t home = m * LWM_HASH;
        for (uint32_t k = 0; k <= t->mask; ++k) {
            const uint32_t a = t->entries[(home + k) & t->mask].addr.load(std::memory_order_acquire);
            if (a == m)
                return &t->entries[(home + k) & t->mask];
            if (a == 0)
                return nullptr;
        }
    }
    return nullptr;
}

// Whether m's owner word is its lock word: 4-aligned and where the slow-path
// writers store it as it is (above the dropped null stores, below the raw SPU
// windows, inside the accessor limit), so that the whole object can be stored.
inline bool owner_word_locks(uint32_t m)
{
    return (m & 3) == 0 && m - VM_NULL_STORE_END < VM_INLINE_LIMIT - VM_NULL_STORE_END - 16 &&
           (ppu_vm_size == 0 || static_cast<uint64_t>(m) + 16 <= ppu_vm_size);
}

// The owner word of an object that locks on it. Sequentially consistent (a
// plain load on this host): a sleeper's look at the word after setting the
// sleep mark must not move before it.
inline uint32_t owner_word(uint32_t m)
{
    return __builtin_bswap32(__atomic_load_n(reinterpret_cast<const uint32_t*>(vm_base + m), __ATOMIC_SEQ_CST));
}

// The lock word's holder (0 free).
inline uint32_t word_holder(uint32_t m, const lwm_entry* e)
{
    return owner_word_locks(m) ? owner_word(m) : e->word.load(std::memory_order_seq_cst);
}

// Compare-and-swap of m's lock word from 0 to owner, the guest owner word set
// with it.
inline bool word_take(uint32_t m, lwm_entry* e, uint32_t owner)
{
    uint32_t expected = 0;
    if (owner_word_locks(m))
        return vm_rt::vm_cas32_inline(m, &expected, owner);
    if (!e->word.compare_exchange_strong(expected, owner, std::memory_order_seq_cst))
        return false;
    vm_write32(m, owner);
    return true;
}

// The count word of an object whose words atomic_span_is_bare passed (`bare`), else
// through the slow-path writer.
inline void store_count(uint32_t m, uint32_t count, bool bare)
{
    if (bare)
        vm_store_bare_be(m + 12, count);
    else
        vm_write32(m + 12, count);
}

// Frees m's lock word (the owner word 0) and wakes one sleeper when the sleep
// mark is set. `bare` as for store_count.
inline void free_word(uint32_t m, lwm_entry* e, bool bare)
{
    if (!owner_word_locks(m)) {
        vm_write32(m, 0);
        e->word.store(0, std::memory_order_seq_cst);
    } else if (bare) {
        vm_rt::vm_exchange32_bare(m, 0);
    } else {
        vm_rt::vm_exchange32(m, 0);
    }
    // Both sequentially consistent with a sleeper's mark and attempt: either the
    // mark is seen here or the sleeper's attempt sees the free word.
    if (e->sleep.load(std::memory_order_seq_cst) != 0 && e->sleep.exchange(0, std::memory_order_seq_cst) != 0)
        host_futex_wake(&e->sleep, 1);
}

// Test, then compare-and-swap: a held word costs no locked instruction, and a
// waiter only reads the owner word while someone holds it.
inline bool try_take(uint32_t m, lwm_entry* e, uint32_t owner)
{
    return word_holder(m, e) == 0 && word_take(m, e, owner);
}

// The graphics runtime's fence publications so far (0 without it).
uint64_t fence_publications()
{
    return g_lv2_hooks.fence_publications ? g_lv2_hooks.fence_publications() : 0;
}

void trace_record(lwm_entry* e, uint32_t tid)
{
    e->holder.store(static_cast<int32_t>(tid), std::memory_order_relaxed);
    e->acquired_us.store(lv2_counter_us(), std::memory_order_relaxed);
    e->fences.store(fence_publications(), std::memory_order_relaxed);
    e->cpu_us.store(ppu_thread_cpu_us(tid), std::memory_order_relaxed);
}

// Count = 1 after the owner word was taken, and the trace record when the
// switch is on. The null object (no entry) stores both words.
void take_ownership(uint32_t m, lwm_entry* e, uint32_t tid)
{
    if (!e)
        vm_write32_inline(m, tid);
    else if (lwm_trace())
        trace_record(e, tid);
    vm_write32_inline(m + 12, 1);
}

// The sleeping part of a contended lock: true once the caller owns the lock
// word, false when the timeout (us, 0 = none) ran out first. Every attempt is
// made with the sleep mark set, so an unlock after a failed attempt wakes a
// sleeper, and a thread that takes the word leaves the mark set for the
// sleepers still there (as a three-state futex word leaves "held with
// sleepers"). A timed-out caller leaves it set too: the next unlock then wakes
// one thread that may find nothing to take and sleeps again.
bool acquire_blocking(lwm_entry* e, uint64_t timeout_us, uint32_t tid, uint32_t m)
{
    // The time left is counted from the start, not against a deadline, so that
    // a timeout near 2^64 us cannot wrap into one already passed.
    const uint64_t start = timeout_us ? lv2_counter_us() : 0;
    for (;;) {
        e->sleep.store(1, std::memory_order_seq_cst);
        if (try_take(m, e, tid))
            return true;
        if (!timeout_us) {
            host_futex_wait(&e->sleep, 1, HOST_FUTEX_NO_DEADLINE);
            continue;
        }
        const uint64_t elapsed = lv2_counter_us() - start;
        const uint64_t remaining = elapsed < timeout_us ? timeout_us - elapsed : 0;
        if (remaining < 1) {
            if (lwm_trace()) {
                host_log(lv2_log_lwm_convoy, "tid=%llu TIMED-OUT on lwm=0x%08X after %lldus (ETIMEDOUT, retry)\n",
                         static_cast<unsigned long long>(tid), m, static_cast<long long>(timeout_us));
                host_log_flush(host_log_stream::err);
            }
            return false;
        }
        uint64_t ms = remaining / 1000 + (remaining % 1000 != 0);
        if (ms > LWM_WAIT_MAX_MS)
            ms = LWM_WAIT_MAX_MS;
        host_futex_wait(&e->sleep, 1, static_cast<int64_t>(ms * 1000));
    }
}

// The long-hold report of an unlock with the trace switch on.
void trace_release(const ppu_context* ctx, lwm_entry* e, uint32_t m)
{
    const int32_t holder = e->holder.load(std::memory_order_relaxed);
    if (holder == 0)
        return;
    const uint64_t now = lv2_counter_us();
    const int64_t held = static_cast<int64_t>(now - e->acquired_us.load(std::memory_order_relaxed));
    if (held > static_cast<int64_t>(LWM_LONG_HOLD_US)) {
        const uint64_t h = static_cast<uint32_t>(holder);
        const int64_t fences =
            static_cast<int64_t>(fence_publications() - e->fences.load(std::memory_order_relaxed));
        const uint64_t cpu_then = e->cpu_us.load(std::memory_order_relaxed);
        const uint64_t cpu_now = ppu_thread_cpu_us(h);
        const int64_t cpu = (cpu_then == 0 || cpu_now == 0) ? -1 : static_cast<int64_t>(cpu_now - cpu_then);
        const double bound = cpu < 0 ? -1.0 : static_cast<double>(cpu) * 100.0 / static_cast<double>(held);
        host_log(lv2_log_lwm_convoy,
                 "tid=%ld RELEASES lwm=0x%08X after holding %lldus (LONG HOLD) fences=%lld cpu=%lldus "
                 "(%.0f%% cpu-bound) last-hle-from=0x%08X\n",
                 static_cast<long>(holder), m, static_cast<long long>(held), static_cast<long long>(fences),
                 static_cast<long long>(cpu), bound, ppu_thread_prof_pc(h));
        const uint32_t sp = static_cast<uint32_t>(ctx->gpr[1]);
        char line[1600];
        int len = std::snprintf(line, sizeof line, "[LWM-CONVOY]   holder-bt sp=0x%08X codeptrs:", sp);
        uint32_t printed = 0;
        uint32_t last = 0;
        for (uint32_t off = 0; off < LWM_BT_BYTES && printed < LWM_BT_WORDS; off += 4) {
            const uint32_t v = vm_checked_load32(sp + off);
            if (v < LWM_BT_LO || v > LWM_BT_HI || (printed && v == last))
                continue;
            len += std::snprintf(line + len, sizeof line - static_cast<size_t>(len), " %08X", v);
            last = v;
            ++printed;
        }
        host_log_raw(host_log_stream::err, "%s\n", line);
        host_log_flush(host_log_stream::err);
    }
    e->holder.store(0, std::memory_order_relaxed);
}

__attribute__((noinline)) lwm_entry* entry_probed(uint32_t m)
{
    for (lwm_table* t = &s_lwm_primary;; t = next_table(t)) {
        if (lwm_entry* found = probe(t, m))
            return found;
    }
}

// The home entry when it holds m (the common case, inline), else the probe.
inline lwm_entry* entry_of(uint32_t m)
{
    lwm_entry* e = &g_lwm[(m * LWM_HASH) & (LWM_TABLE_ENTRIES - 1)];
    if (e->addr.load(std::memory_order_acquire) == m) [[likely]]
        return e;
    return entry_probed(m);
}

} // namespace

lwm_entry* lwm_entry_of(uint32_t m)
{
    return entry_of(m);
}

uint32_t lwm_thread_id(const ppu_context* ctx)
{
    const uint32_t tid = static_cast<uint32_t>(ctx->tid);
    return tid ? tid : LWM_THREAD_ID_ZERO;
}

void lwm_release(uint32_t m, lwm_entry* e)
{
    free_word(m, e, vm_rt::atomic_span_is_bare(m, 4));
}

void lwm_acquire(uint32_t m, lwm_entry* e, uint32_t owner)
{
    if (!try_take(m, e, owner))
        acquire_blocking(e, 0, owner, m);
}

void sys_lwmutex_create(ppu_context* ctx)
{
    const uint32_t m = static_cast<uint32_t>(ctx->gpr[3]);
    const uint32_t a = static_cast<uint32_t>(ctx->gpr[4]);
    const int64_t n = s_lwm.creates.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count_line(n))
        host_log(lv2_log_lwm, "create #%lld lwm=0x%08X attr=0x%08X\n", static_cast<long long>(n), m, a);
    const uint32_t attr = a ? (vm_read32(a) | vm_read32(a + 4)) : 0;
    if (!m)
        vm_write32(m, 0);
    vm_write32(m + 4, 0);
    vm_write32(m + 8, attr);
    vm_write32(m + 12, 0);
    vm_write32(m + 16, 0);
    vm_write32(m + 20, 0);
    // The owner word last, as a release: a thread left sleeping on the old
    // object wakes and finds the rest of the new one.
    if (m)
        lwm_release(m, lwm_entry_of(m));
    ctx->gpr[3] = 0;
}

void sys_lwmutex_destroy_counted(ppu_context* ctx)
{
    const int64_t n = s_lwm.destroys.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count_line(n))
        host_log(lv2_log_lwm, "destroy #%lld lwm=0x%08X r4=0x%08X r5=0x%08X\n", static_cast<long long>(n),
                 static_cast<uint32_t>(ctx->gpr[3]), static_cast<uint32_t>(ctx->gpr[4]),
                 static_cast<uint32_t>(ctx->gpr[5]));
    ctx->gpr[3] = 0;
}

void sys_lwmutex_lock(ppu_context* ctx)
{
    const uint32_t tid = lwm_thread_id(ctx);
    const uint32_t m = static_cast<uint32_t>(ctx->gpr[3]);
    const uint64_t timeout = ctx->gpr[4];
    lwm_entry* e = nullptr;
    if (m) {
        e = lwm_entry_of(m);
        // The holder may be storing the count right now (here and in the holder
        // checks below); a stale value is harmless, since the check only looks
        // for the caller's own thread id, which only the caller stores.
        const uint32_t holder = word_holder(m, e);
        const uint32_t count = vm_racy_load32(m + 12);
        if (holder == tid && count != 0) {
            vm_write32_inline(m + 12, count + 1);
            ctx->gpr[3] = 0;
            return;
        }
        if (holder != 0 || !word_take(m, e, tid)) {
            const uint64_t nth = s_lwm.contended.fetch_add(1, std::memory_order_relaxed) + 1;
            const bool logged = nth <= LWM_LOG_CONTENDED;
            if (logged)
                host_log(lv2_log_lwm_block, "tid=%llu lwm=0x%08X owner=%u recur=%u tmo=%lluus\n",
                         static_cast<unsigned long long>(tid), m, vm_racy_load32(m), vm_racy_load32(m + 12),
                         static_cast<unsigned long long>(timeout));
            const bool trace = lwm_trace();
            uint64_t wait_from = 0;
            if (trace) {
                const int32_t holder = e->holder.load(std::memory_order_relaxed);
                const uint64_t since = e->acquired_us.load(std::memory_order_relaxed);
                wait_from = lv2_counter_us();
                const long long for_us = holder ? static_cast<long long>(wait_from - since) : 0;
                host_log(lv2_log_lwm_convoy,
                         "tid=%llu BLOCKs lwm=0x%08X -> held-by-tid=%ld for %lldus (guest-owner=%u)\n",
                         static_cast<unsigned long long>(tid), m, static_cast<long>(holder), for_us,
                         vm_racy_load32(m));
                host_log_flush(host_log_stream::err);
            }
            ppu_thread_note_block(ctx->tid);
            if (!try_take(m, e, tid) && !acquire_blocking(e, timeout, tid, m)) {
                ctx->gpr[3] = LV2_ETIMEDOUT;
                return;
            }
            if (trace)
                host_log(lv2_log_lwm_convoy, "tid=%llu ACQUIRED lwm=0x%08X after waiting %lldus\n",
                         static_cast<unsigned long long>(tid), m,
                         static_cast<long long>(lv2_counter_us() - wait_from));
            if (logged)
                host_log(lv2_log_lwm_got, "tid=%llu lwm=0x%08X\n", static_cast<unsigned long long>(tid), m);
        }
    }
    take_ownership(m, e, tid);
    ctx->gpr[3] = 0;
}

void sys_lwmutex_trylock(ppu_context* ctx)
{
    const uint32_t tid = lwm_thread_id(ctx);
    const uint32_t m = static_cast<uint32_t>(ctx->gpr[3]);
    lwm_entry* e = nullptr;
    if (m) {
        e = lwm_entry_of(m);
        const uint32_t holder = word_holder(m, e);
        const uint32_t count = vm_racy_load32(m + 12);
        if (holder == tid && count != 0) {
            vm_write32_inline(m + 12, count + 1);
            ctx->gpr[3] = 0;
            return;
        }
        if (holder != 0 || !word_take(m, e, tid)) {
            ctx->gpr[3] = LV2_EBUSY;
            return;
        }
    }
    take_ownership(m, e, tid);
    ctx->gpr[3] = 0;
}

namespace {

// The unlock, inline in both handlers that serve it.
__attribute__((always_inline)) inline void unlock_object(ppu_context* ctx)
{
    const uint32_t m = static_cast<uint32_t>(ctx->gpr[3]);
    const uint32_t count = m ? vm_racy_load32(m + 12) : 0;
    ctx->gpr[3] = 0;
    const bool bare = m && vm_rt::atomic_span_is_bare(m, 16);
    if (count >= 2) {
        store_count(m, count - 1, bare);
        return;
    }
    store_count(m, 0, bare);
    if (!m) {
        vm_write32_inline(m, 0);
        return;
    }
    lwm_entry* e = entry_of(m);
    // Reported while the word is still held, so that no new holder's record
    // replaces the one reported.
    if (lwm_trace())
        trace_release(ctx, e, m);
    free_word(m, e, bare);
}

} // namespace

void sys_lwmutex_unlock(ppu_context* ctx)
{
    unlock_object(ctx);
}

int sys_lwmutex_lock_fast(ppu_context* ctx)
{
    const uint32_t m = static_cast<uint32_t>(ctx->gpr[3]);
    // Objects that lock on a host word are left to the context handler.
    if (!m || !owner_word_locks(m) || lwm_trace())
        return 0;
    const uint32_t tid = lwm_thread_id(ctx);
    const bool bare = vm_rt::atomic_span_is_bare(m, 16);
    const uint32_t holder = owner_word(m);
    uint32_t count = 1;
    if (holder == tid) {
        count = vm_racy_load32(m + 12);
        if (count == 0)
            return 0;
        ++count;
    } else {
        uint32_t expected = 0;
        if (holder != 0 || !(bare ? vm_rt::vm_cas32_bare(m, &expected, tid) : vm_rt::vm_cas32(m, &expected, tid)))
            return 0;
    }
    store_count(m, count, bare);
    ctx->gpr[3] = 0;
    return 1;
}

int sys_lwmutex_unlock_fast(ppu_context* ctx)
{
    if (lwm_trace())
        return 0;
    unlock_object(ctx);
    return 1;
}

namespace {

// No mutex recorded, the overflow tables freed and the switches not read:
// start-up, or a test between runs.
void lwmutex_reset()
{
    lwm_table* t = s_lwm_primary.next.exchange(nullptr, std::memory_order_acq_rel);
    while (t) {
        lwm_table* next = t->next.load(std::memory_order_relaxed);
        delete[] t->entries;
        delete t;
        t = next;
    }
    for (lwm_entry& e : g_lwm) {
        e.addr.store(0, std::memory_order_relaxed);
        e.sleep.store(0, std::memory_order_relaxed);
        e.word.store(0, std::memory_order_relaxed);
        e.holder.store(0, std::memory_order_relaxed);
    }
    s_lwm.creates.store(0);
    s_lwm.destroys.store(0);
    s_lwm.contended.store(0);
    s_lwm.overflow_tables.store(0);
    s_lwm.trace.store(-1);
    s_lwm.count.store(-1);
}

} // namespace

HOST_STATE_UNIT(lv2_lwmutex, host_floor::lv2, lwmutex_reset);

void lv2_lwmutex_fill_table_for_tests(uint32_t overflow_tables)
{
    uint32_t filler = LWM_FILL_BASE;
    lwm_table* t = &s_lwm_primary;
    for (uint32_t n = 0;; ++n) {
        for (uint32_t i = 0; i <= t->mask; ++i) {
            lwm_entry& e = t->entries[i];
            filler += 4;
            if (e.addr.load(std::memory_order_relaxed) != 0)
                continue;
            e.sleep.store(0, std::memory_order_relaxed);
            e.word.store(0, std::memory_order_relaxed);
            e.addr.store(filler, std::memory_order_release);
        }
        if (n == overflow_tables)
            return;
        t = next_table(t);
    }
}

uint32_t lv2_lwmutex_overflow_tables_for_tests()
{
    return s_lwm.overflow_tables.load();
}

int32_t lv2_lwmutex_state_for_tests(uint32_t m)
{
    const lwm_entry* e = m ? existing_entry(m) : nullptr;
    if (!e)
        return -1;
    if (e->sleep.load() != 0)
        return 2;
    return word_holder(m, e) != 0 ? 1 : 0;
}
