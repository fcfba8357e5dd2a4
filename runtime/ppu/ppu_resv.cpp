#include "runtime/ppu/ppu_resv.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_state.h"

#include "runtime/ppu/ppu_recomp.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_diag.h"
#include "runtime/vm/vm_coherence.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

static_assert(PPU_MM_STORE_GATES == (VM_STORE_GATE_BARRIER | VM_STORE_GATE_SWEEP),
              "translated code tests the gate bits of the atomic-address watch and the sweep");

namespace {

struct resv_env {
    host_switch resv_off{"PPU_RESV_OFF", host_switch_kind::flag, host_floor::ppu, "off",
                "store-conditionals become a bare compare-and-swap"};
    host_switch resv_diag{"RESV_DIAG", host_switch_kind::flag, host_floor::ppu, "off",
                "reports store-conditionals of contexts that are not registered"};
    host_switch caswatch{"PPU_CASWATCH", host_switch_kind::integer, host_floor::ppu, "0",
                "reports the reservations of the 128-byte line of this address (hex)"};
    host_switch cas_fail{"PPU_CAS_FAIL", host_switch_kind::flag, host_floor::ppu, "off",
                "reports failed store-conditionals"};
    host_switch putllc_why{"SPU_PUTLLC_WHY", host_switch_kind::flag, host_floor::ppu, "off",
                "reports why SPU and PPU lock-line stores fail and when SPU reservations are lost"};
    host_switch resv_store{"PPU_RESV_STORE", host_switch_kind::flag, host_floor::ppu, "off",
                "runtime host stores break PPU reservations too"};
};
HOST_SWITCHES(resv_env) s_switches;

} // namespace

const host_switch& ppu_resv_switch_putllc_why()
{
    return s_switches.putllc_why;
}

std::atomic<uint32_t> g_resv_locks[PPU_RESV_STRIPES];
std::atomic<ppu_context*> g_resv_ctxs[PPU_RESV_MAX_CTXS];
std::atomic<int32_t> g_resv_ctx_n{0};

namespace {

constexpr uint32_t UNREG_REMEMBERED = 64;
constexpr uint32_t CAS_FAIL_ADDRS = 64;
constexpr int64_t CAS_FAIL_REPORT_EVERY = 200000;
constexpr uint32_t CAS_FAIL_TOP = 5;
constexpr uint32_t CASWATCH_MAX_LINES = 200;
constexpr uint64_t PUTLLC_REPORT_EVERY = 100000;
constexpr uint32_t LINE_MASK = ~0x7Fu;
constexpr uint32_t LINE_SHIFT = 7;
constexpr uint32_t MASK_WORDS = PPU_RESV_MAX_CTXS / 64;
constexpr uint32_t HOLDER_INDEX_BITS = 0xFFu;
constexpr uint32_t HOLDER_SET_SHIFT = 8;
constexpr uint32_t HOLDER_SET_BITS = 0xFFFu;
constexpr uint32_t HOLDS_PER_CTX = 4;

// Diagnostic switches, read once on the first store-conditional.
struct resv_switches {
    std::atomic<int32_t> decided;   // 0 not yet, 1 decided
    bool bare_cas;                  // PPU_RESV_OFF
    bool check_registered;          // RESV_DIAG
    bool caswatch;                  // PPU_CASWATCH
    uint32_t caswatch_line;
    bool cas_fail;                  // PPU_CAS_FAIL
    bool putllc_why;                // SPU_PUTLLC_WHY
};

// The registry indexes of the contexts listed in one line bucket: the contexts
// that made one of their latest load-reserves on a line of the bucket. Only a
// context's owner lists and unlists it (an atomic or / and of its bit);
// breakers read.
struct resv_line_holders {
    std::atomic<uint64_t> mask[MASK_WORDS];
};

struct resv_holds {
    std::atomic<uint32_t> set_plus1[HOLDS_PER_CTX];
    std::atomic<uint32_t> next;   // the entry replaced next
};

struct cas_fail_entry {
    uint32_t ea;
    uint32_t count;
};

struct resv_state {
    resv_switches sw;
    std::mutex switch_lock;
    std::mutex register_lock;   // registrations are rare; the table is read without it

    resv_line_holders holders[PPU_RESV_LINE_SETS];
    // Per registry index, the buckets its context is listed in: the last four
    // distinct ones it reserved in (bucket + 1, 0 for none), replaced in turn,
    // so that a thread alternating between a few lines lists itself once. Only
    // the owner's thread changes them.
    resv_holds holds[PPU_RESV_MAX_CTXS];

    std::mutex unreg_lock;
    ppu_context* unreg_seen[UNREG_REMEMBERED];
    uint32_t unreg_n;

    std::mutex fail_lock;
    cas_fail_entry fails[CAS_FAIL_ADDRS];
    uint32_t fail_addrs;
    int64_t fail_total;

    host_log_first caswatch_lines{CASWATCH_MAX_LINES};
    std::atomic<uint64_t> putllc_steals;
};

resv_state s_resv;

[[gnu::noinline]] const resv_switches& decide_switches()
{
    resv_switches& sw = s_resv.sw;
    std::lock_guard<std::mutex> guard(s_resv.switch_lock);
    if (!sw.decided.load(std::memory_order_relaxed)) {
        sw.bare_cas = s_switches.resv_off.on();
        sw.check_registered = s_switches.resv_diag.on();
        sw.caswatch = s_switches.caswatch.on();
        sw.caswatch_line = static_cast<uint32_t>(s_switches.caswatch.uint_or(16, 0)) & LINE_MASK;
        sw.cas_fail = s_switches.cas_fail.on();
        sw.putllc_why = s_switches.putllc_why.on();
        sw.decided.store(1, std::memory_order_release);
    }
    return sw;
}

inline const resv_switches& switches()
{
    if (s_resv.sw.decided.load(std::memory_order_acquire)) [[likely]]
        return s_resv.sw;
    return decide_switches();
}

inline void resv_break(ppu_context* c)
{
    ppu_resv_addr_store(c, PPU_RESV_BROKEN);
}

// Breaks another thread's reservation only while it still holds the value that
// was judged: a store-conditional or load-reserve that thread made meanwhile
// keeps its own result (a cleared reservation stays cleared).
inline void resv_break_seen(ppu_context* c, uint64_t seen)
{
    std::atomic_ref<uint64_t>(c->resv_addr).compare_exchange_strong(seen, PPU_RESV_BROKEN, std::memory_order_relaxed);
}

inline bool resv_live(uint64_t r)
{
    return (r >> 32) == 0;
}

inline uint32_t recorded_count()
{
    int32_t n = g_resv_ctx_n.load(std::memory_order_acquire);
    return static_cast<uint32_t>(std::clamp<int32_t>(n, 0, PPU_RESV_MAX_CTXS));
}

// Breaks the reservation of every context listed in line bucket `set` (except
// `skip`) whose resv_addr satisfies `hit`. A context holding a live reservation
// on a line of the bucket is listed there, so this visits the holders of the
// bucket and no other registered context.
// `skip_index` (a registry index, or PPU_RESV_MAX_CTXS for none) is passed over
// without a look at its context.
template <typename Hit>
inline void break_in_set(uint32_t set, ppu_context* skip, Hit hit, uint32_t skip_index = PPU_RESV_MAX_CTXS)
{
    for (uint32_t w = 0; w < MASK_WORDS; ++w) {
        uint64_t m = s_resv.holders[set].mask[w].load(std::memory_order_acquire);
        if (skip_index / 64 == w)
            m &= ~(1ull << (skip_index % 64));
        while (m != 0) {
            uint32_t i = w * 64 + static_cast<uint32_t>(__builtin_ctzll(m));
            m &= m - 1;
            ppu_context* c = g_resv_ctxs[i].load(std::memory_order_acquire);
            if (!c || c == skip)
                continue;
            const uint64_t r = ppu_resv_addr_load(c);
            if (hit(r))
                resv_break_seen(c, r);
        }
    }
}

// As break_in_set for the buckets of every line that [lo, hi) touches (each
// bucket once).
template <typename Hit>
inline void break_in_lines(uint64_t lo, uint64_t hi, Hit hit)
{
    uint64_t first = lo >> LINE_SHIFT;
    uint64_t lines = ((hi - 1) >> LINE_SHIFT) - first + 1;
    if (lines > PPU_RESV_LINE_SETS)
        lines = PPU_RESV_LINE_SETS;
    for (uint64_t l = 0; l < lines; ++l)
        break_in_set(ppu_resv_line_set(static_cast<uint32_t>((first + l) << LINE_SHIFT)), nullptr, hit);
}

inline std::atomic<uint64_t>& holder_mask(uint32_t set, uint32_t index)
{
    return s_resv.holders[set].mask[index / 64];
}

inline uint64_t holder_bit(uint32_t index)
{
    return 1ull << (index % 64);
}

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Exchange until free, spinning on plain reads meanwhile. Waiters back off
// exponentially (up to 64 pauses between reads): under contention fewer
// hand-offs of the stripe between cores is what keeps throughput up. After a
// long wait the holder was likely preempted, so give the processor away.
constexpr uint32_t STRIPE_BACKOFF_MAX = 64;
constexpr uint32_t STRIPE_SPINS_BEFORE_YIELD = 4096;

[[gnu::noinline]] void stripe_wait(std::atomic<uint32_t>& s)
{
    uint32_t backoff = 1;
    uint32_t spins = 0;
    do {
        do {
            for (uint32_t i = 0; i < backoff; ++i)
                cpu_relax();
            spins += backoff;
            if (backoff < STRIPE_BACKOFF_MAX)
                backoff <<= 1;
            if (spins >= STRIPE_SPINS_BEFORE_YIELD) {
                std::this_thread::yield();
                spins = 0;
            }
        } while (s.load(std::memory_order_relaxed) != 0);
    } while (s.exchange(1, std::memory_order_acquire) != 0);
}

inline void stripe_lock(std::atomic<uint32_t>& s)
{
    if (s.exchange(1, std::memory_order_acquire) != 0) [[unlikely]]
        stripe_wait(s);
}

// A release store suffices to hand the stripe on (and the clears made under it
// become visible first); a locked exchange would also wait for the clears'
// cache lines, which costs the next holder.
inline void stripe_unlock(std::atomic<uint32_t>& s)
{
    s.store(0, std::memory_order_release);
}

template <typename W>
inline W to_guest(W v)
{
    if constexpr (sizeof(W) == 4)
        return __builtin_bswap32(v);
    else
        return __builtin_bswap64(v);
}

// The locked compare-and-swap on the big-endian guest word; atomic also against
// inline stores of translated code, which take no lock.
template <typename W>
inline bool guest_cas(W* word, W reserved, W value)
{
    W expected = to_guest(reserved);
    return std::atomic_ref<W>(*word).compare_exchange_strong(expected, to_guest(value), std::memory_order_seq_cst);
}

void note_putllc_steal(uint32_t ea)
{
    uint64_t n = s_resv.putllc_steals.fetch_add(1, std::memory_order_relaxed) + 1;
    if ((n - 1) % PUTLLC_REPORT_EVERY == 0)
        host_log_raw(host_log_stream::err, "[ppu-steals-resv] %llu: PPU CAS on reserved line 0x%08X\n",
                     static_cast<unsigned long long>(n), ea & LINE_MASK);
}

template <typename W>
[[gnu::noinline]] void caswatch_report(uint32_t ea, W reserved, W value, ppu_context* ctx)
{
    if (!s_resv.caswatch_lines.take())
        return;
    uint32_t lr = ctx ? static_cast<uint32_t>(ctx->lr) : 0;
    uint32_t tid = ctx ? static_cast<uint32_t>(ctx->tid) : 0;
    if constexpr (sizeof(W) == 4)
        host_log_raw(host_log_stream::err, "[caswatch] 0x%08X %08X -> %08X lr=0x%08X tid=%u\n", ea, reserved, value, lr,
                     tid);
    else
        host_log_raw(host_log_stream::err, "[caswatch] 0x%08X %016llX -> %016llX lr=0x%08X tid=%u\n", ea,
                     static_cast<unsigned long long>(reserved), static_cast<unsigned long long>(value), lr, tid);
}

void cas_fail_note(uint32_t ea)
{
    std::lock_guard<std::mutex> guard(s_resv.fail_lock);
    int64_t total = ++s_resv.fail_total;
    cas_fail_entry* known_end = s_resv.fails + s_resv.fail_addrs;
    cas_fail_entry* e = std::find_if(s_resv.fails, known_end, [ea](const cas_fail_entry& f) { return f.ea == ea; });
    if (e == known_end && s_resv.fail_addrs < CAS_FAIL_ADDRS) {
        *e = {ea, 0};
        ++s_resv.fail_addrs;
    }
    if (e != s_resv.fails + CAS_FAIL_ADDRS)   // beyond the remembered addresses: the total only
        ++e->count;
    if (total % CAS_FAIL_REPORT_EVERY != 0)
        return;
    cas_fail_entry top[CAS_FAIL_ADDRS];
    cas_fail_entry* end = std::copy_if(s_resv.fails, s_resv.fails + s_resv.fail_addrs, top,
                                       [](const cas_fail_entry& f) { return f.count != 0; });
    // Stable: of equal counts the address remembered first comes first.
    std::stable_sort(top, end, [](const cas_fail_entry& a, const cas_fail_entry& b) { return a.count > b.count; });
    host_log_raw(host_log_stream::err, "[cas-fail] %ld failed store-conditionals; top EAs:\n",
                 static_cast<long>(total));
    for (cas_fail_entry* t = top; t != end && t - top < CAS_FAIL_TOP; ++t)
        host_log_raw(host_log_stream::err, "[cas-fail]   0x%08X  x%u\n", t->ea, t->count);
    for (uint32_t i = 0; i < s_resv.fail_addrs; ++i)
        s_resv.fails[i].count = 0;
}

inline bool store_watch_armed()
{
    return g_vm_store_watch.load(std::memory_order_relaxed) != 0 ||
           g_barrier_sync_watch.load(std::memory_order_relaxed) != 0;
}

// The compare-and-swap into a line SPUs hold or watch, under the lock line and
// with the coherence notification on success; -1 when an SPU store into the
// line broke the reservation meanwhile. Out of line: the common path keeps its
// registers.
template <typename W>
[[gnu::noinline]] int cas_on_reserved_line(ppu_context* ctx, uint64_t ea, W* word, W reserved, W value, bool putllc_why)
{
    const uint32_t a = static_cast<uint32_t>(ea);
    if (putllc_why)
        note_putllc_steal(a);
    spu_lockline_lock();
    if (ctx && ppu_resv_addr_load(ctx) != ea) {
        spu_lockline_unlock();
        return -1;
    }
    bool ok = guest_cas(word, reserved, value);
    if (ok)
        spu_coh_notify_write(a);
    spu_lockline_unlock();
    return ok ? 1 : 0;
}

// Store-conditional of width W (4 or 8 bytes) by the calling thread.
template <typename W>
int store_conditional(uint64_t ea, W reserved, W value, uintptr_t host_ret)
{
    const resv_switches& sw = switches();
    if (ea >= VM_GUEST_SPACE || (ea & (sizeof(W) - 1)) != 0 || !vm_base) [[unlikely]]
        return 0;
    const uint32_t a = static_cast<uint32_t>(ea);
    W* word = reinterpret_cast<W*>(vm_base + a);
    if (sw.bare_cas) [[unlikely]]
        return guest_cas(word, reserved, value);

    ppu_context* ctx = g_active_ctx;
    if (sw.check_registered && ctx) [[unlikely]]
        resv_check_reg(ctx);

    std::atomic<uint32_t>& stripe = g_resv_locks[ppu_resv_stripe(a)];
    stripe_lock(stripe);
    if (ctx && ppu_resv_addr_load(ctx) != ea) {
        stripe_unlock(stripe);
        return 0;
    }
    bool ok;
    if (spu_coh_is_reserved(a)) [[unlikely]] {
        int r = cas_on_reserved_line(ctx, ea, word, reserved, value, sw.putllc_why);
        if (r < 0) {
            stripe_unlock(stripe);
            return 0;
        }
        ok = r != 0;
    } else {
        ok = guest_cas(word, reserved, value);
    }
    // The winner clears every reservation on the address, its own included,
    // before the stripe is released: a loser that takes the stripe next fails.
    if (ok) {
        uint32_t own = PPU_RESV_MAX_CTXS;
        if (ctx && (ctx->resv_holder & HOLDER_INDEX_BITS) != 0) {
            own = (ctx->resv_holder & HOLDER_INDEX_BITS) - 1;
            resv_break(ctx);
        }
        break_in_set(ppu_resv_line_set(a), nullptr, [ea](uint64_t r) { return r == ea; }, own);
    }
    stripe_unlock(stripe);

    if (sw.caswatch && ok && (a & LINE_MASK) == sw.caswatch_line) [[unlikely]]
        caswatch_report(a, reserved, value, ctx);
    if (sw.cas_fail && !ok) [[unlikely]]
        cas_fail_note(a);
    if (ok) {
        uint32_t lo = g_ww_lo.load(std::memory_order_relaxed);
        uint32_t hi = g_ww_hi.load(std::memory_order_relaxed);
        if (a >= lo && a < hi) [[unlikely]]
            ppu_ww_note_atomic(a, value, static_cast<int>(sizeof(W)), host_ret);
    }
    return ok;
}

} // namespace

// The holder word of a context at registry index `index` whose latest two
// load-reserves in different buckets were in buckets set_plus1 - 1 and
// prev_plus1 - 1 (0: none).
inline uint32_t holder_of(uint32_t index, uint32_t set_plus1 = 0, uint32_t prev_plus1 = 0)
{
    return (index + 1) | (set_plus1 << HOLDER_SET_SHIFT) | (prev_plus1 << (HOLDER_SET_SHIFT + 12));
}

void ppu_resv_register(ppu_context* ctx)
{
    if (!ctx)
        return;
    std::lock_guard<std::mutex> guard(s_resv.register_lock);
    if (g_resv_store_active.load(std::memory_order_relaxed) < 0)
        g_resv_store_active.store(s_switches.resv_store.on() ? 1 : 0, std::memory_order_relaxed);
    int32_t n = g_resv_ctx_n.load(std::memory_order_relaxed);
    uint32_t recorded = recorded_count();
    for (uint32_t i = 0; i < recorded; ++i) {
        if (g_resv_ctxs[i].load(std::memory_order_relaxed) == ctx) {
            ctx->resv_holder = holder_of(i);
            return;
        }
    }
    ctx->resv_holder = 0;
    if (n >= 0 && static_cast<uint32_t>(n) < PPU_RESV_MAX_CTXS) {
        g_resv_ctxs[n].store(ctx, std::memory_order_release);
        ctx->resv_holder = holder_of(static_cast<uint32_t>(n));
    }
    if (n < INT32_MAX)
        g_resv_ctx_n.store(n + 1, std::memory_order_release);
}

void ppu_resv_hold(ppu_context* ctx, uint32_t ea)
{
    const uint32_t index = (ctx->resv_holder & HOLDER_INDEX_BITS) - 1;
    if (index >= PPU_RESV_MAX_CTXS || g_resv_ctxs[index].load(std::memory_order_relaxed) != ctx) [[unlikely]] {
        ctx->resv_holder = 0;   // the registry was emptied (tests): not recorded any more
        return;
    }
    const uint32_t set = ppu_resv_line_set(ea);
    resv_holds& h = s_resv.holds[index];
    uint32_t prev = (ctx->resv_holder >> HOLDER_SET_SHIFT) & HOLDER_SET_BITS;
    bool listed = false;
    for (const std::atomic<uint32_t>& l : h.set_plus1)
        listed |= l.load(std::memory_order_relaxed) == set + 1;
    if (!listed) {
        // Listed in the new bucket before unlisted from the one it replaces, and
        // both before the load-reserve reads the word (the or is a full barrier).
        const uint32_t slot = h.next.load(std::memory_order_relaxed) % HOLDS_PER_CTX;
        h.next.store(slot + 1, std::memory_order_relaxed);
        const uint32_t was = h.set_plus1[slot].load(std::memory_order_relaxed);
        holder_mask(set, index).fetch_or(holder_bit(index), std::memory_order_acq_rel);
        if (was != 0)
            holder_mask(was - 1, index).fetch_and(~holder_bit(index), std::memory_order_release);
        h.set_plus1[slot].store(set + 1, std::memory_order_relaxed);
        if (was == prev)
            prev = 0;
    }
    // Both cached buckets are listed: the one entered now and, unless it was
    // just replaced, the one the context came from.
    ctx->resv_holder = holder_of(index, set + 1, prev);
}

int ppu_stwcx32(uint64_t ea, uint32_t reserved, uint32_t value)
{
    return store_conditional<uint32_t>(ea, reserved, value, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

int ppu_stdcx64(uint64_t ea, uint64_t reserved, uint64_t value)
{
    return store_conditional<uint64_t>(ea, reserved, value, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

void ppu_resv_break_store(uint32_t ea)
{
    break_in_set(ppu_resv_line_set(ea), nullptr,
                 [ea](uint64_t r) { return resv_live(r) && ((r ^ ea) & 0xFFFFFFFCu) == 0; });
}

void ppu_resv_break_store_range(uint32_t ea, uint32_t len)
{
    if (len == 0)
        return;
    const uint64_t lo = ea;
    const uint64_t hi = lo + len;
    // A reserved word overlapping the range starts at or after lo rounded down
    // to a word, which lies on lo's line.
    break_in_lines(lo & ~3ull, hi, [lo, hi](uint64_t r) {
        uint64_t word = r & ~3ull;
        return resv_live(r) && word < hi && lo < word + 4;
    });
}

void ppu_resv_break_line(uint32_t ea)
{
    break_in_set(ppu_resv_line_set(ea), g_active_ctx,
                 [ea](uint64_t r) { return resv_live(r) && (static_cast<uint32_t>(r) ^ ea) < 0x80; });
}

void ppu_ww_note_atomic(uint32_t ea, uint64_t value, int width, uintptr_t host_ret)
{
    if (!store_watch_armed())
        return;
    if (width == 8) {
        // The store watch sees 8-byte stores as two words, high word first.
        barrier_watch_hit_slow(ea, value >> 32, 4, host_ret);
        if (store_watch_armed())
            barrier_watch_hit_slow(ea + 4, static_cast<uint32_t>(value), 4, host_ret);
        return;
    }
    barrier_watch_hit_slow(ea, value, width, host_ret);
}

void resv_check_reg(ppu_context* ctx)
{
    uint32_t n = recorded_count();
    for (uint32_t i = 0; i < n; ++i)
        if (g_resv_ctxs[i].load(std::memory_order_acquire) == ctx)
            return;
    std::lock_guard<std::mutex> guard(s_resv.unreg_lock);
    ppu_context** seen_end = s_resv.unreg_seen + s_resv.unreg_n;
    if (std::find(s_resv.unreg_seen, seen_end, ctx) != seen_end || s_resv.unreg_n >= UNREG_REMEMBERED)
        return;
    s_resv.unreg_seen[s_resv.unreg_n++] = ctx;
    host_log_raw(host_log_stream::err, "[RESV-UNREG] stwcx/stdcx by UNREGISTERED ctx=%p tid=%llu (n_reg=%ld)\n",
                 static_cast<void*>(ctx), static_cast<unsigned long long>(ctx->tid),
                 static_cast<long>(g_resv_ctx_n.load(std::memory_order_relaxed)));
    host_log_flush(host_log_stream::err);
}

void ppu_resv_reset_for_tests()
{
    std::lock_guard<std::mutex> reg(s_resv.register_lock);
    g_resv_ctx_n.store(0);
    for (std::atomic<ppu_context*>& c : g_resv_ctxs)
        c.store(nullptr);
    for (std::atomic<uint32_t>& s : g_resv_locks)
        s.store(0);
    for (resv_line_holders& h : s_resv.holders)
        for (std::atomic<uint64_t>& m : h.mask)
            m.store(0);
    for (resv_holds& h : s_resv.holds) {
        for (std::atomic<uint32_t>& l : h.set_plus1)
            l.store(0);
        h.next.store(0);
    }
    g_resv_store_active.store(-1);
    s_resv.sw.decided.store(0, std::memory_order_release);
    {
        std::lock_guard<std::mutex> g(s_resv.unreg_lock);
        s_resv.unreg_n = 0;
    }
    {
        std::lock_guard<std::mutex> g(s_resv.fail_lock);
        s_resv.fail_addrs = 0;
        s_resv.fail_total = 0;
    }
    s_resv.caswatch_lines.reset();
    s_resv.putllc_steals.store(0);
}

HOST_STATE_UNIT(ppu_resv, host_floor::ppu, ppu_resv_reset_for_tests);
