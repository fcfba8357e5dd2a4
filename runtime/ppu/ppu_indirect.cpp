// Indirect calls of translated code (bctr, bctrl, bclrl). The common case is a
// hit in the calling thread's cache: one mode word, the cache entry's key
// against (generation, target) in one compare, the call and the drain loop. Everything
// else (the title-patch skip, the observers, repairs of broken calls, reports,
// the stuck-call exit) sits off that path behind one mode word decided once.
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_log.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_state.h"

#include "runtime/ppu/ppu_hooks.h"
#include "runtime/ppu/ppu_observe.h"
#include "runtime/ppu/ps3_exit_trace.h"
#include "runtime/ppu/ps3_stdio.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_diag.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct icall_env {
    host_switch cscheck{"PPU_CSCHECK", host_switch_kind::flag, host_floor::ppu, "off",
                "reports indirect calls that change r1 or r14..r31"};
    host_switch opd_recover{"PPU_OPD_RECOVER", host_switch_kind::flag, host_floor::ppu, "off",
                "calls the code word of r12's descriptor when ctr is 0"};
    host_switch noop_bad_vcall{"PPU_NOOP_BAD_VCALL", host_switch_kind::flag, host_floor::ppu, "off",
                "also skips virtual calls to low or misaligned targets"};
    host_switch tocfix{"PPU_TOCFIX", host_switch_kind::flag, host_floor::ppu, "off",
                "restores r2 before each tail call of an indirect call's drain"};
    host_switch vesk{"VESK_FORCE_RTCFG", host_switch_kind::text, host_floor::ppu, "",
                "fills a zero r4 at one call site with the run-time configuration word (or this hex value)"};
    host_switch stuckmax{"PPU_STUCKMAX", host_switch_kind::integer, host_floor::ppu, "2000",
                "ends the run after this many repeats of one unresolved call (0: never)"};
};
HOST_SWITCHES(icall_env) s_switches;

} // namespace

// The two per-thread words every piece of translated code and every guest
// call works with: the context the thread runs and the next branch target of
// the trampoline. Defined here, where the hot indirect call reaches them
// directly; the thread table, the reservations and the guest calls only read
// and write them, and nothing here calls back into those.
constinit thread_local ppu_recomp_fn g_trampoline_fn = nullptr;
constinit thread_local ppu_context* g_active_ctx = nullptr;

namespace {

// key: the registry generation in the upper half, the target in the lower. A
// zeroed entry never matches: target 0 is answered before the cache.
struct icall_cache_entry {
    uint64_t key;
    ppu_recomp_fn fn;
};

inline uint64_t icall_key(uint32_t target, uint32_t gen)
{
    return (static_cast<uint64_t>(gen) << 32) | target;
}

// Per-thread call state.
thread_local icall_cache_entry t_ic[PPU_ICALL_CACHE_SIZE];
thread_local uint32_t g_icall_target;      // explicit target of ps3_indirect_call_to
thread_local int32_t g_icall_target_set;
thread_local int32_t g_dispatch_depth;     // indirect calls active on this thread
thread_local int32_t g_vcall_sp;

constexpr uint32_t kOpdRecoverReportMax = 8;
constexpr uint32_t kNullBctrReportMax = 400;
constexpr uint32_t kSwapReportMax = 8;
constexpr uint32_t kGarbageReportMax = 12;
constexpr uint32_t kCapReportMax = 8;
constexpr uint32_t kUnresolvedRecordMax = 3;
constexpr uint32_t kStuckDefault = 2000;
constexpr uint32_t kCscheckTargets = 256;
constexpr size_t kCscheckLineMax = 360;
constexpr uint32_t kVeskTarget = 0xDBD84;
constexpr uint32_t kImportStubLiR12 = 0x39800000;   // li r12,0

// The mode word the hot path tests: decided and nothing but the plain call.
enum : uint32_t {
    kModeDecided = 1,
    kModeWrapped = 2,   // an observer around the call or PPU_CSCHECK: a wrapper around the call
    kModeDiag = 4,      // some per-call observer, PPU_TOCFIX or VESK_FORCE_RTCFG
};

struct icall_switches {
    std::atomic<uint32_t> mode{0};   // 0 until decided
    std::mutex decide_lock;
    bool around;          // an observer around the call
    bool cscheck;         // PPU_CSCHECK
    bool opd_recover;     // PPU_OPD_RECOVER
    bool noop_bad_vcall;  // PPU_NOOP_BAD_VCALL
    bool tocfix;          // PPU_TOCFIX
    const char* vesk;     // VESK_FORCE_RTCFG, null when unset
};

// Process-wide report limits and the stuck-call state; exact counts under
// contention do not matter.
struct icall_state {
    host_log_first opd_recover_reports{kOpdRecoverReportMax};
    host_log_first null_bctr_reports{kNullBctrReportMax};
    host_log_first swap_reports{kSwapReportMax};
    host_log_first garbage_reports{kGarbageReportMax};
    host_log_first cap_reports{kCapReportMax};
    host_log_first unresolved_records{kUnresolvedRecordMax};
    std::atomic<uint32_t> hint_shown;
    std::atomic<uint32_t> stuck_last{0xFFFFFFFFu};
    std::atomic<uint32_t> stuck_count;
    std::atomic<uint32_t> stuck_limit;   // 0: not read yet, or disabled (read again)
    std::mutex cscheck_lock;
    uint32_t cscheck_seen[kCscheckTargets];
    uint32_t cscheck_n;
};

icall_switches s_sw;
icall_state s_ic;

__attribute__((noinline)) uint32_t icall_decide()
{
    std::lock_guard<std::mutex> hold(s_sw.decide_lock);
    uint32_t m = s_sw.mode.load(std::memory_order_relaxed);
    if (m)
        return m;
    ppu_observe_attach();
    const ppu_observers& obs = g_ppu_observers;
    s_sw.around = obs.icall_around != nullptr;
    s_sw.cscheck = s_switches.cscheck.on();
    s_sw.opd_recover = s_switches.opd_recover.on();
    s_sw.noop_bad_vcall = s_switches.noop_bad_vcall.on();
    s_sw.tocfix = s_switches.tocfix.on();
    s_sw.vesk = s_switches.vesk.text();
    m = kModeDecided;
    if (s_sw.around || s_sw.cscheck)
        m |= kModeWrapped;
    if (obs.icall_enter || obs.icall_target || obs.icall_resolved || obs.icall_return || s_sw.tocfix || s_sw.vesk)
        m |= kModeDiag;
    s_sw.mode.store(m, std::memory_order_release);
    return m;
}

inline uint32_t icall_mode()
{
    uint32_t m = s_sw.mode.load(std::memory_order_acquire);
    return m ? m : icall_decide();
}

// A guest word for reports: 0 without guest memory.
uint32_t guest_word(uint32_t ea)
{
    return vm_base ? vm_read32(ea) : 0;
}

// Step 4: a null target. Returns the recovered target, or 0 when the call is
// skipped.
__attribute__((noinline, cold)) uint32_t icall_null(ppu_context* ctx)
{
    const ppu_observers& obs = g_ppu_observers;
    if (obs.icall_null && obs.icall_null(ctx) && obs.guest_stack)
        obs.guest_stack(ctx, "nc");
    const uint32_t r12 = lo32(ctx->gpr[12]);
    if (s_sw.opd_recover && vm_base && r12) {
        const uint32_t code = vm_read32(r12);
        if (code && !(code & 3)) {
            if (s_ic.opd_recover_reports.take())
                host_log(ppu_log, "OPD-RECOVER: ctr=0 -> dispatching opd[0]=0x%08X\n", code);
            return code;
        }
    }
    if (s_ic.null_bctr_reports.take()) {
        char caller[96];
        ppu_guest_caller(caller, sizeof caller);
        host_log(ppu_log,
                 "bctr to NULL from %s r12(opd)=0x%08X opd[0]=0x%08X (r3=0x%08X r4=0x%08X tid=%llu) -- "
                 "returning with r3 untouched\n",
                 caller, r12, r12 ? guest_word(r12) : 0, lo32(ctx->gpr[3]), lo32(ctx->gpr[4]),
                 static_cast<unsigned long long>(ctx->tid));
    }
    return 0;
}

// Step 3's work-around of another title: a zero r4 at one call site gets the
// run-time configuration word, or the switch's forced value when that is 0.
__attribute__((noinline, cold)) void icall_vesk(ppu_context* ctx, const char* value)
{
    const uint32_t base = lo32(ctx->gpr[29]);
    uint32_t word = base ? guest_word(base + 0x18F4) : 0;
    host_log_raw(host_log_stream::err, "[VESK_FORCE_RTCFG] r29=0x%08X cfg[+0x18F4]=0x%08X, words from +0x18E0:", base,
                 word);
    for (uint32_t i = 0; i < 8; ++i)
        host_log_raw(host_log_stream::err, " %08X", base ? guest_word(base + 0x18E0 + 4 * i) : 0);
    host_log_raw(host_log_stream::err, "\n");
    if (word) {
        ctx->gpr[4] = word;
        host_log_raw(host_log_stream::err, "[VESK_FORCE_RTCFG] r4 <- cfg 0x%08X\n", word);
    } else if (value[0] == '0' && value[1] == 'x') {
        word = lo32(std::strtoull(value, nullptr, 16));
        ctx->gpr[4] = word;
        host_log_raw(host_log_stream::err, "[VESK_FORCE_RTCFG] cfg is 0, r4 <- forced 0x%08X\n", word);
    }
}

void dump16(const char* label, int reg, uint32_t a)
{
    if (!a || !vm_base || (ppu_vm_size && uint64_t(a) + 16 > ppu_vm_size))
        return;
    const uint32_t w0 = vm_checked_load32(a), w1 = vm_checked_load32(a + 4);
    const uint32_t w2 = vm_checked_load32(a + 8), w3 = vm_checked_load32(a + 12);
    if (reg >= 0)
        host_log(ppu_log, "  r%d=0x%08X -> %08X %08X %08X %08X\n", reg, a, w0, w1, w2, w3);
    else
        host_log(ppu_log, "  %s=0x%08X -> %08X %08X %08X %08X\n", label, a, w0, w1, w2, w3);
}

[[noreturn]] __attribute__((noinline, cold)) void icall_stuck_fatal(ppu_context* ctx, uint32_t c, uint32_t count)
{
    host_log(ppu_log, "FATAL: stuck calling 0x%08X (%u times) -- aborting run\n", c, count);
    for (int r = 9; r <= 12; ++r)
        dump16(nullptr, r, lo32(ctx->gpr[r]));
    dump16("[target]", -1, c);
    host_log(ppu_log, "  tid=%llu lr=0x%08X r2=0x%08X r3=0x%08X r31=0x%08X\n",
             static_cast<unsigned long long>(ctx->tid), lo32(ctx->lr), lo32(ctx->gpr[2]), lo32(ctx->gpr[3]),
             lo32(ctx->gpr[31]));
    if (g_ppu_observers.host_chain)
        g_ppu_observers.host_chain("stuck-caller");
    if (g_ppu_observers.guest_stack)
        g_ppu_observers.guest_stack(ctx, "stuck-caller");
    ps3_exit_trace("stuck calling 0x%08X: exit code 3", c);
    ps3_stdio_flush();
    ps3_exit_trace_tls(3);
    std::_Exit(3);
}

// The import dispatcher sits above this path (it runs module exports through
// it), so it hands over its count of handlers when it starts.
std::atomic<ppu_import_census_fn> s_import_census{nullptr};

uint32_t import_handlers()
{
    const ppu_import_census_fn census = s_import_census.load(std::memory_order_acquire);
    return census ? census() : 0;
}

uint32_t stuck_limit()
{
    uint32_t limit = s_ic.stuck_limit.load(std::memory_order_relaxed);
    if (limit)
        return limit;
    uint64_t v = s_switches.stuckmax.uint_or(0, kStuckDefault);
    limit = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    s_ic.stuck_limit.store(limit, std::memory_order_relaxed);
    return limit;
}

// Step 9: an unresolved call, reported when the target changes, fatal when
// one target repeats up to the limit.
void icall_unresolved(ppu_context* ctx, uint32_t c)
{
    const uint32_t limit = stuck_limit();
    if (c == s_ic.stuck_last.load(std::memory_order_relaxed)) {
        uint32_t count = s_ic.stuck_count.fetch_add(1, std::memory_order_relaxed) + 1;
        if (limit && count >= limit)
            icall_stuck_fatal(ctx, c, count);
        return;
    }
    s_ic.stuck_last.store(c, std::memory_order_relaxed);
    s_ic.stuck_count.store(0, std::memory_order_relaxed);
    host_log(ppu_log, "unresolved indirect call -> 0x%08X (tid=%llu lr=0x%08X)\n", c,
             static_cast<unsigned long long>(ctx->tid), lo32(ctx->lr));
    if (!s_ic.hint_shown.load(std::memory_order_relaxed)) {
        if (import_handlers() == 0) {
            if (!s_ic.hint_shown.exchange(1))
                host_log(ppu_log,
                         "  hint: no firmware handlers are registered, so this target is almost certainly "
                         "a firmware import rather than guest code\n");
        } else if (lo32(ctx->ctr) == kImportStubLiR12) {
            if (!s_ic.hint_shown.exchange(1))
                host_log(ppu_log,
                         "  hint: 0x39800000 is the instruction li r12,0 of an import stub that was "
                         "translated literally, not a code address\n");
        }
    }
    if (g_ppu_observers.icall_unresolved && s_ic.unresolved_records.take())
        g_ppu_observers.icall_unresolved(ctx);
}

struct icall_resolved {
    ppu_recomp_fn fn;   // null: the call ends here
    uint32_t target;    // changed by the swapped-descriptor repair
};

// Steps 6 (registry half) to 9: the cache missed.
__attribute__((noinline)) icall_resolved icall_miss(ppu_context* ctx, uint32_t t, uint32_t gen,
                                                    icall_cache_entry& e)
{
    if (ppu_recomp_fn fn = ppu_lookup_function(t)) {
        e = {icall_key(t, gen), fn};
        return {fn, t};
    }
    const uint64_t r2 = ctx->gpr[2];
    if (ppu_recomp_fn fn = ppu_lookup_function(lo32(r2))) {
        if (s_ic.swap_reports.take())
            host_log(ppu_log, "OPD-swap fixup: ctr=0x%08X not a func, using r2=0x%08X\n", t, lo32(r2));
        ctx->gpr[2] = t;
        ctx->ctr = r2;
        return {fn, lo32(r2)};
    }
    const uint32_t c = lo32(ctx->ctr);
    const bool garbage = (c >= 0x10000000u && c < 0x30000000u) ||
                         (s_sw.noop_bad_vcall && (c < 0x10000u || (c & 0xC0000003u)));
    if (garbage) {
        if (s_ic.garbage_reports.take())
            host_log(ppu_log, "garbage vcall -> 0x%08X this=0x%08X (uninit/stale object) -- no-op, r3=0\n",
                     c, lo32(ctx->gpr[3]));
        if (g_ppu_observers.icall_garbage)
            g_ppu_observers.icall_garbage(ctx);
        ctx->gpr[3] = 0;
        return {nullptr, t};
    }
    icall_unresolved(ctx, c);
    return {nullptr, t};
}

__attribute__((noinline, cold)) void icall_cap_report(uint32_t t)
{
    if (s_ic.cap_reports.take())
        host_log(ppu_log, "recursion cap @0x%08X depth=%d -- skipping\n", t, g_dispatch_depth);
}

// Depth and virtual-call counters of one dispatched call; also restored when a
// guest thread unwinds through it.
struct dispatch_scope {
    dispatch_scope()
    {
        ++g_dispatch_depth;
        ++g_vcall_sp;
    }
    ~dispatch_scope()
    {
        if (g_vcall_sp > 0)
            --g_vcall_sp;
        --g_dispatch_depth;
    }
    dispatch_scope(const dispatch_scope&) = delete;
    dispatch_scope& operator=(const dispatch_scope&) = delete;
};

// Step 10.
template <bool Diag>
[[gnu::always_inline]] inline void icall_dispatch(ppu_context* ctx, ppu_recomp_fn fn, uint32_t t)
{
    if (g_dispatch_depth >= PPU_DISPATCH_DEPTH_CAP) [[unlikely]] {
        icall_cap_report(t);
        return;
    }
    dispatch_scope scope;
    const uint64_t r2 = ctx->gpr[2];
    fn(ctx);
    if (Diag && s_sw.tocfix) {
        while (ppu_recomp_fn next = g_trampoline_fn) {
            g_trampoline_fn = nullptr;
            ctx->gpr[2] = r2;
            next(ctx);
        }
    } else {
        ppu_drain(ctx);
    }
    if (Diag && g_ppu_observers.icall_return)
        g_ppu_observers.icall_return(ctx, t);
}

// Step 6 (cache half) and the dispatch.
template <bool Diag>
[[gnu::always_inline]] inline void icall_lookup_dispatch(ppu_context* ctx, uint32_t t)
{
    const uint32_t gen = g_fn_gen.load(std::memory_order_acquire);
    icall_cache_entry& e = t_ic[(t >> 2) & (PPU_ICALL_CACHE_SIZE - 1)];
    ppu_recomp_fn fn = e.fn;
    if (e.key != icall_key(t, gen)) [[unlikely]] {
        const icall_resolved r = icall_miss(ctx, t, gen, e);
        if (!r.fn)
            return;
        fn = r.fn;
        t = r.target;
    }
    icall_dispatch<Diag>(ctx, fn, t);
}

template <bool Diag>
[[gnu::always_inline]] inline void icall_body(ppu_context* ctx)
{
    g_active_ctx = ctx;
    if (Diag && g_ppu_observers.icall_enter)
        g_ppu_observers.icall_enter(ctx);
    uint32_t t;
    if (g_icall_target_set) [[unlikely]] {
        g_icall_target_set = 0;
        t = g_icall_target;
    } else {
        t = lo32(ctx->ctr);
    }
    if (Diag && (g_ppu_observers.icall_target || s_sw.vesk)) {
        const bool admitted = !g_ppu_observers.icall_target || g_ppu_observers.icall_target(ctx, t);
        if (s_sw.vesk && admitted && t == kVeskTarget && lo32(ctx->gpr[4]) == 0) {
            icall_vesk(ctx, s_sw.vesk);
            icall_lookup_dispatch<Diag>(ctx, t);
            return;
        }
    }
    if (t == 0) [[unlikely]] {
        t = icall_null(ctx);
        if (!t)
            return;
    }
    if (Diag && g_ppu_observers.icall_resolved)
        g_ppu_observers.icall_resolved(ctx, t);
    icall_lookup_dispatch<Diag>(ctx, t);
}

__attribute__((noinline)) void icall_body_diag(ppu_context* ctx)
{
    icall_body<true>(ctx);
}

inline void icall_run(ppu_context* ctx, uint32_t mode)
{
    if (mode & kModeDiag)
        icall_body_diag(ctx);
    else
        icall_body<false>(ctx);
}

// PPU_CSCHECK: the callee-saved registers r1 and r14..r31 must survive a call.
void icall_cscheck(ppu_context* ctx, uint32_t mode)
{
    const uint32_t target = g_icall_target_set ? g_icall_target : lo32(ctx->ctr);
    uint64_t before[19];
    before[0] = ctx->gpr[1];
    for (int r = 14; r < 32; ++r)
        before[r - 13] = ctx->gpr[r];
    icall_run(ctx, mode);
    bool changed = before[0] != ctx->gpr[1];
    for (int r = 14; r < 32 && !changed; ++r)
        changed = before[r - 13] != ctx->gpr[r];
    if (!changed)
        return;
    {
        std::lock_guard<std::mutex> hold(s_ic.cscheck_lock);
        for (uint32_t i = 0; i < s_ic.cscheck_n; ++i)
            if (s_ic.cscheck_seen[i] == target)
                return;
        if (s_ic.cscheck_n >= kCscheckTargets)
            return;
        s_ic.cscheck_seen[s_ic.cscheck_n++] = target;
    }
    char line[kCscheckLineMax + 32];
    size_t len = static_cast<size_t>(std::snprintf(line, sizeof line, "[cscheck] target 0x%08X changed:", target));
    for (int i = 0; i < 19; ++i) {
        const int r = i == 0 ? 1 : i + 13;
        if (before[i] == ctx->gpr[r])
            continue;
        char piece[40];
        int n = std::snprintf(piece, sizeof piece, " r%d %08X->%08X", r, lo32(before[i]), lo32(ctx->gpr[r]));
        if (len + static_cast<size_t>(n) > kCscheckLineMax)
            break;
        std::memcpy(line + len, piece, static_cast<size_t>(n) + 1);
        len += static_cast<size_t>(n);
    }
    host_log_raw(host_log_stream::err, "%s\n", line);
}

__attribute__((noinline)) void icall_slow_entry(ppu_context* ctx)
{
    const uint32_t mode = icall_mode();
    if (!(mode & kModeWrapped)) {
        icall_run(ctx, mode);
        return;
    }
    if (s_sw.around) {
        const uint32_t c = lo32(ctx->ctr);
        g_ppu_observers.icall_around(ctx, c, 0);
        icall_run(ctx, mode);
        g_ppu_observers.icall_around(ctx, c, 1);
        return;
    }
    icall_cscheck(ctx, mode);
}

} // namespace

void ppu_indirect_set_import_census(ppu_import_census_fn census)
{
    s_import_census.store(census, std::memory_order_release);
}

void ps3_indirect_call(ppu_context* ctx)
{
    if (g_zfl_fps.load(std::memory_order_relaxed) && g_ppu_hooks.icall_skip) [[unlikely]] {
        const uint32_t lr = lo32(ctx->lr);
        const uint32_t* sites = g_ppu_hooks.icall_skip_sites;
        if (lr != 0 && (lr == sites[0] || lr == sites[1] || lr == sites[2] || lr == sites[3]) &&
            g_ppu_hooks.icall_skip(lr, &ctx->gpr[4])) {
            g_icall_target_set = 0;
            return;
        }
    }
    if (s_sw.mode.load(std::memory_order_acquire) != kModeDecided) [[unlikely]] {
        icall_slow_entry(ctx);
        return;
    }
    icall_body<false>(ctx);
}

void ps3_indirect_call_to(ppu_context* ctx, uint32_t target)
{
    g_icall_target = target;
    g_icall_target_set = 1;
    ps3_indirect_call(ctx);
}

void ps3_indirect_call_impl(ppu_context* ctx)
{
    icall_run(ctx, icall_mode());
}

uint32_t ppu_active_lr()
{
    return g_active_ctx ? lo32(g_active_ctx->lr) : 0;
}

int32_t* ps3_ppu_dispatch_depth_slot()
{
    return &g_dispatch_depth;
}

int32_t* ps3_ppu_vcall_sp_slot()
{
    return &g_vcall_sp;
}

namespace {

void indirect_reset()
{
    {
        std::lock_guard<std::mutex> hold(s_sw.decide_lock);
        s_sw.mode.store(0, std::memory_order_release);
    }
    s_ic.opd_recover_reports.reset();
    s_ic.null_bctr_reports.reset();
    s_ic.swap_reports.reset();
    s_ic.garbage_reports.reset();
    s_ic.cap_reports.reset();
    s_ic.unresolved_records.reset();
    s_ic.hint_shown.store(0);
    s_ic.stuck_last.store(0xFFFFFFFFu);
    s_ic.stuck_count.store(0);
    s_ic.stuck_limit.store(0);
    {
        std::lock_guard<std::mutex> hold(s_ic.cscheck_lock);
        s_ic.cscheck_n = 0;
    }
    std::memset(static_cast<void*>(t_ic), 0, sizeof t_ic);
    g_icall_target = 0;
    g_icall_target_set = 0;
    g_dispatch_depth = 0;
    g_vcall_sp = 0;
    g_trampoline_fn = nullptr;
}

} // namespace

// The per-thread cache and counters of the calling thread only.
HOST_STATE_UNIT(ppu_indirect, host_floor::ppu, indirect_reset);

void ppu_indirect_reset_for_tests()
{
    indirect_reset();
}
