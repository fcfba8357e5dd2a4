/*
 * Routes a guest's firmware import to a host handler or to a loaded module's export and leaves the
 * answer in the guest registers. ps3_hle_call tries the fast table first, and a nonzero answer
 * there ends the call. Otherwise hle_dispatch brackets hle_serve, which tries a module export,
 * then the context and plain rows found by hle_lookup, and finally hle_unresolved; r2 is put back
 * afterwards. Registration writes a row before it publishes the new count, so lookups can scan
 * without locks, but rows must be added by one thread at a time.
 */
#include "runtime/ppu/ppu_hle.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_state.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/ppu/ppu_hle_internal.h"
#include "runtime/ppu/ppu_hle_table.h"
#include "runtime/ppu/ppu_hooks.h"
#include "runtime/ppu/ppu_observe.h"
#include "runtime/ppu/ppu_prx.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_thread.h"
#include "runtime/ppu/ps3_exit_trace.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/vm/vm_store_inline.h"

namespace {

struct hle_env {
    host_switch nospill{"VESK_NOSPILL", host_switch_kind::flag, host_floor::ppu, "off",
                "keeps the import dispatcher from saving r2 into the caller's frame"};
    host_switch tunerfix{"ZARN_TUNERFIX", host_switch_kind::flag, host_floor::ppu, "off",
                "answers the profiler module lookup with \"not loaded\""};
    host_switch netoffline{"ZARN_NETOFFLINE", host_switch_kind::flag, host_floor::ppu, "off",
                "answers unresolved network imports with \"not connected\""};
};
HOST_SWITCHES(hle_env) s_switches;

} // namespace

// Ties the compile-time hash to the literal that kNidProcessExit also uses, so a change to the
// hashing stops the build instead of turning up as unresolved imports.
static_assert(ps3_nid("sys_process_exit") == 0xE6F2C1E7u);

// Indexed by guest thread id; threads with an id of 64 or more are not recorded. The pointers
// themselves are volatile, so each store and clear is really performed for a reader on another
// thread.
const char* volatile g_hle_inflight[PS3_HLE_INFLIGHT];

namespace {

// ---------------------------------------------------------------------------
// Tables

struct hle_row {
    uint32_t nid;
    const char* name;
    ps3_hle_fn fn;
};

struct hle_ctx_row {
    uint32_t nid;
    ps3_hle_ctx_fn fn;
    const char* name;
};

// The handler is stored last, with release order, so a reader that acquires a non-null fn also
// sees the nid that belongs to it.
struct hle_fast_slot {
    std::atomic<uint32_t> nid;
    std::atomic<ps3_hle_fast_fn> fn;   // null: empty slot
};

// The view of the plain rows that registration and lookup use.
struct hle_plain_view {
    hle_row* rows;                 // set at the first registration
    // Rows below this count are completely written; it is raised only after the new row is in
    // place.
    std::atomic<uint32_t> count;
};

// One per-thread lookup answer: the indices are valid while both table sizes
// still equal the ones stored with them; -1 means no row of the NID.
struct hle_cache_entry {
    uint32_t nid;
    uint32_t ctx_count;
    uint32_t plain_count;
    int32_t ctx_index;
    int32_t plain_index;
};

hle_row g_hle_storage[PS3_HLE_PLAIN_ROWS];
hle_plain_view g_hle_nids;
std::atomic<bool> g_hle_inited{false};
hle_ctx_row g_ctx[PS3_HLE_CTX_ROWS];
std::atomic<uint32_t> g_ctx_count{0};
// The probe wraps with a mask of PS3_HLE_FAST_SLOTS - 1, so the slot count must stay a power of
// two. The shift in ps3_hle_fast_home yields 6 bits and has to change with it.
hle_fast_slot g_hle_fast[PS3_HLE_FAST_SLOTS];
thread_local hle_cache_entry t_hle_slot[PS3_HLE_CACHE_SLOTS];

// NIDs the dispatcher treats specially.
constexpr uint32_t kNidProcessExit = 0xE6F2C1E7u;     // sys_process_exit
constexpr uint32_t kNidPrxModuleIdByName = 0xE0998DBFu;
constexpr uint32_t kNidGcmSetFlip = 0xDC09357Eu;
constexpr uint32_t kNidGcmSetTile = 0xD0B1D189u;
constexpr uint32_t kNidSaveDataListA = 0xCDC6AEFDu;
constexpr uint32_t kNidSaveDataListB = 0x27CB8BC2u;
constexpr uint32_t kNetOfflineNids[] = {0x05893E7Cu, 0x139A9E9Bu, 0x52AAC4FAu,
                                        0x522180BCu, 0x9638F766u, 0x9FB6228Eu};
// 0x8001112E sign-extended to 64 bits, so the guest finds a negative value whether it tests r3 as
// a 32-bit or as a 64-bit number.
constexpr uint64_t kTunerFixResult = 0xFFFFFFFF8001112Eull;
constexpr uint64_t kNetOfflineResult = 0x80010002ull;
// In the 64-bit PowerPC ELF ABI the doubleword at r1 + 40 is the TOC save slot, from which a
// caller reloads r2 after a call that may have changed it.
constexpr uint32_t kTocSaveOffset = 40;

// Environment switches, each read once on first use; -1 while unread.
struct hle_switches {
    std::atomic<int64_t> nospill{-1};
    std::atomic<int64_t> tunerfix{-1};
    std::atomic<int64_t> netoffline{-1};
};

// Shared message limits; they need not be exact under concurrent calls.
struct hle_counters {
    host_log_first tunerfix_lines{3};
    host_log_first gcm_trace_lines{8};
    host_log_first unresolved_lines{40};
};

hle_switches s_sw;
hle_counters s_cnt;

template <typename Read>
__attribute__((noinline)) int64_t sw_read(std::atomic<int64_t>& slot, Read read)
{
    // Threads that meet an unread slot together may each get here; they store the same kind of
    // answer, so no lock is needed. The reader must not return a negative value, or the slot would
    // go on counting as unread.
    const int64_t v = read();
    // Released, so a thread that takes the decided value also sees the
    // observers the decision attached.
    slot.store(v, std::memory_order_release);
    return v;
}

// The decided value costs one load on every call; the switch is read out of line.
template <typename Read>
[[gnu::always_inline]] inline int64_t sw_get(std::atomic<int64_t>& slot, Read read)
{
    const int64_t v = slot.load(std::memory_order_acquire);
    return v < 0 ? sw_read(slot, read) : v;
}

// Caches the switch as 0 or 1. Later changes to the switch go unnoticed until
// ps3_hle_reset_for_tests puts -1 back.
int64_t sw_flag(std::atomic<int64_t>& slot, const host_switch& sw)
{
    return sw_get(slot, [&sw] { return int64_t(sw.on()); });
}


uint32_t plain_count()
{
    // The flag is checked first because rows is set just before it; a nonzero count therefore
    // comes with a usable row pointer.
    return g_hle_inited.load(std::memory_order_acquire) ? g_hle_nids.count.load(std::memory_order_acquire) : 0;
}

ps3_hle_fast_fn hle_fast_find(uint32_t nid)
{
    // The probe visits the pairs (h + 2r, h + 2r + 1) for r = 0..31, which is
    // every slot from h onwards in order.
    const uint32_t h = ps3_hle_fast_home(nid);
    for (uint32_t i = 0; i < PS3_HLE_FAST_SLOTS; ++i) {
        // The mask wraps the sequence round the end of the table: from home slot 62 it visits 62,
        // 63, 0, 1 and so on.
        const hle_fast_slot& s = g_hle_fast[(h + i) & (PS3_HLE_FAST_SLOTS - 1)];
        ps3_hle_fast_fn fn = s.fn.load(std::memory_order_acquire);
        // Registration takes the first free slot of this same sequence, so an empty slot proves
        // that the NID is not further along.
        if (!fn)
            return nullptr;
        if (s.nid.load(std::memory_order_relaxed) == nid)
            return fn;
    }
    return nullptr;
}

// A direct-mapped cache in front of two linear scans. The top 10 bits of the product choose one of
// 1024 entries, for example 632 for NID 1, and a colliding NID simply overwrites the entry. The
// returned reference is to that thread-local entry, which a nested import may refill, so callers
// must pick their row before running a handler.
const hle_cache_entry& hle_lookup(uint32_t nid)
{
    hle_cache_entry& e = t_hle_slot[(nid * 0x9E3779B1u) >> 22];
    const uint32_t c = g_ctx_count.load(std::memory_order_acquire);
    const uint32_t p = plain_count();
    // A zeroed entry looks like a valid answer for NID 0 with both tables empty, and its indices
    // would name row 0. Requiring a nonzero table size keeps that entry from being used.
    if (e.nid == nid && e.ctx_count == c && e.plain_count == p && (c | p))
        return e;
    e.ctx_index = -1;
    e.plain_index = -1;
    for (uint32_t i = 0; i < c; ++i)
        if (g_ctx[i].nid == nid) {
            e.ctx_index = int32_t(i);
            break;
        }
    // Plain rows are scanned only when no context row matched, which is how a context row shadows
    // them.
    if (e.ctx_index < 0)
        for (uint32_t i = 0; i < p; ++i)
            if (g_hle_nids.rows[i].nid == nid) {
                e.plain_index = int32_t(i);
                break;
            }
    e.nid = nid;
    // These are the sizes read before the scan, so a row added meanwhile makes the next lookup
    // scan again.
    e.ctx_count = c;
    e.plain_count = p;
    return e;
}

void spill_toc(const ppu_context* ctx)
{
    // With r1 at 0xD0010000 this stores r2 at 0xD0010028. Guest addresses are 32 bits wide, hence
    // the cut to the low half of r1.
    vm_write64_inline(lo32(ctx->gpr[1]) + kTocSaveOffset, ctx->gpr[2]);
}

// Names the handler a guest thread runs while it runs; cleared on every way
// out, a thread unwinding through the handler included.
struct inflight_scope {
    // Kept as a copy so that the destructor clears the same element the constructor set, whatever
    // the handler does to the context.
    uint64_t tid;
    inflight_scope(uint64_t t, const char* name) : tid(t)
    {
        if (tid < PS3_HLE_INFLIGHT)
            g_hle_inflight[tid] = name;
    }
    ~inflight_scope()
    {
        if (tid < PS3_HLE_INFLIGHT)
            g_hle_inflight[tid] = nullptr;
    }
    inflight_scope(const inflight_scope&) = delete;
    inflight_scope& operator=(const inflight_scope&) = delete;
};

// Bridges the guest registers to a host function that never sees the context: r3 to r10 go in as
// arguments and the return value replaces r3. The import_served observer thus still finds the
// first argument in r3, while import_result runs after it has been overwritten.
void hle_call_plain(uint32_t nid, const hle_row& row, ppu_context* ctx, uint32_t lr)
{
    if (g_ppu_observers.import_served)
        g_ppu_observers.import_served(ctx, nid, row.name, true);
    inflight_scope busy(ctx->tid, row.name);
    // take() stands last so that other imports do not use up the eight trace lines.
    if ((nid == kNidGcmSetFlip || nid == kNidGcmSetTile) && s_cnt.gcm_trace_lines.take())
        host_log_raw(host_log_stream::err, "[hle-trace] %s lr=0x%08X cia=0x%08X r3..r8=%08X %08X %08X %08X %08X %08X\n",
                     row.name ? row.name : "?", lr, lo32(ctx->cia), lo32(ctx->gpr[3]), lo32(ctx->gpr[4]),
                     lo32(ctx->gpr[5]), lo32(ctx->gpr[6]), lo32(ctx->gpr[7]), lo32(ctx->gpr[8]));
    const uint64_t* g = ctx->gpr;
    uint64_t result = row.fn(g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10]);
    ctx->gpr[3] = result;
    if (g_ppu_observers.import_result)
        g_ppu_observers.import_result(ctx, nid, row.name, result);
}

void hle_unresolved(uint32_t nid, ppu_context* ctx)
{
    if (s_cnt.unresolved_lines.take())
        host_log_raw(host_log_stream::err, "[hle] unresolved NID 0x%08X\n", nid);
    if (g_ppu_observers.import_unresolved)
        g_ppu_observers.import_unresolved(ctx, nid);
    // An unresolved import answers 0 unless the offline switch is on and the NID is in
    // kNetOfflineNids. r3 is written last, so the observer above still sees the guest's argument.
    uint64_t result = 0;
    if (sw_flag(s_sw.netoffline, s_switches.netoffline))
        for (uint32_t n : kNetOfflineNids)
            if (n == nid)
                result = kNetOfflineResult;
    ctx->gpr[3] = result;
}

// Steps between the pump and the common ending: every return goes on to the
// restore of r2 in hle_dispatch.
void hle_serve(uint32_t nid, ppu_context* ctx, uintptr_t host_ret, uint32_t lr, bool spill)
{
    // Answered ahead of the module lookup and the tables, so with the switch on neither can serve
    // this NID.
    if (nid == kNidPrxModuleIdByName && sw_flag(s_sw.tunerfix, s_switches.tunerfix)) {
        ctx->gpr[3] = kTunerFixResult;
        if (s_cnt.tunerfix_lines.take())
            host_log_raw(host_log_stream::err,
                         "[TUNERFIX] sysPrxForUser 0xE0998DBF -> 0x8001112E (profiler not loaded)\n");
        return;
    }

    ppu_prof_stamp_host(ctx, host_ret);

    if (g_ppu_observers.import_args)
        g_ppu_observers.import_args(ctx, nid, lr);

    // Only records the exit while r3 still holds the code; the call then goes on to a handler like
    // any other. It has to come first because the handler may not return.
    if (nid == kNidProcessExit) {
        ps3_exit_trace("guest sys_process_exit (import) code=0x%X lr=0x%08X", lo32(ctx->gpr[3]), lr);
        if (g_ppu_observers.import_process_exit)
            g_ppu_observers.import_process_exit(ctx);
    }

    // Must precede the module call, which loads the export's own TOC into r2.
    if (spill)
        spill_toc(ctx);
    // A loaded module's export wins over context and plain rows, but not over a fast handler that
    // has already finished the call. When the module road declines, the search goes on in the
    // tables.
    if (uint32_t opd = prx_resolve_export(nid))
        if (hle_serve_from_module(nid, ctx, opd))
            return;

    const hle_cache_entry& e = hle_lookup(nid);
    if (e.ctx_index >= 0) {
        const hle_ctx_row& row = g_ctx[e.ctx_index];
        if (g_ppu_observers.import_served)
            g_ppu_observers.import_served(ctx, nid, row.name, false);
        inflight_scope busy(ctx->tid, row.name);
        // A context handler writes its own result to the guest registers, so nothing is stored in
        // r3 here and import_result is not called.
        row.fn(ctx);
        return;
    }
    // A row registered without a handler counts as unresolved; later rows of the same NID are not
    // tried.
    if (e.plain_index >= 0 && g_hle_nids.rows[e.plain_index].fn) {
        hle_call_plain(nid, g_hle_nids.rows[e.plain_index], ctx, lr);
        return;
    }
    hle_unresolved(nid, ctx);
}

// Everything after the fast table; kept out of line so that the fast path
// stays small.
__attribute__((noinline)) void hle_dispatch(uint32_t nid, ppu_context* ctx, uintptr_t host_ret, bool spill)
{
    const uint64_t tid = ctx->tid;
    // Stays ahead of the first look at g_ppu_observers, so that observers attached here already
    // see this import.
    ppu_observe_attach();
    if (g_ppu_observers.import_enter)
        g_ppu_observers.import_enter(ctx, nid);

    // Taken before anything is served, since a handler or a module export may change both
    // registers.
    const uint64_t saved_r1 = ctx->gpr[1];
    const uint64_t saved_r2 = ctx->gpr[2];
    const uint32_t lr = lo32(ctx->lr);
    uint64_t t_start = 0;
    // import_span is called below without a null check, so whoever installs span_begin must
    // install import_span as well.
    const bool timed = g_ppu_observers.span_begin && g_ppu_observers.span_begin(&t_start);

    // Runs ahead of the handler on each import that gets this far; one finished by a fast handler
    // returns earlier and does not pump.
    if (g_ppu_hooks.gcm_pump)
        g_ppu_hooks.gcm_pump();
    hle_serve(nid, ctx, host_ret, lr, spill);

    ctx->gpr[2] = saved_r2;
    // Uses r1 as it was on entry, so the slot written is in the caller's frame even if the handler
    // moved the stack pointer.
    vm_write64_inline(lo32(saved_r1) + kTocSaveOffset, saved_r2);
    if (tid < PS3_HLE_INFLIGHT)
        g_hle_inflight[tid] = nullptr;
    if (timed)
        g_ppu_observers.import_span(nid, lr, uint32_t(tid), t_start);
}

} // namespace

// ---------------------------------------------------------------------------
// NIDs and registration

uint32_t ps3_compute_nid(const char* name)
{
    // A null name is hashed like an empty one, because building a string_view from a null pointer
    // is undefined.
    return ps3_nid(name ? std::string_view(name) : std::string_view());
}

// Does not look for duplicates: a second row of a NID takes up space but is never reached, since
// lookups stop at the first. The count is read and stored in separate steps, so two threads
// registering at once could claim the same row.
void ps3_hle_register(uint32_t nid, const char* name, ps3_hle_fn fn)
{
    if (!g_hle_inited.load(std::memory_order_relaxed)) {
        g_hle_nids.rows = g_hle_storage;
        g_hle_inited.store(true, std::memory_order_release);
    }
    uint32_t n = g_hle_nids.count.load(std::memory_order_relaxed);
    if (n >= PS3_HLE_PLAIN_ROWS)
        return;
    g_hle_nids.rows[n] = {nid, name, fn};
    g_hle_nids.count.store(n + 1, std::memory_order_release);
}

void ps3_hle_register_ctx(uint32_t nid, const char* name, ps3_hle_ctx_fn fn)
{
    uint32_t n = g_ctx_count.load(std::memory_order_relaxed);
    if (n >= PS3_HLE_CTX_ROWS)
        return;
    // The substitute name lets a null from ps3_hle_ctx_label keep meaning "past the end".
    g_ctx[n] = {nid, fn, name ? name : "?"};
    g_ctx_count.store(n + 1, std::memory_order_release);
}

// fn must not be null: null marks a slot as empty, and clearing a used one would cut off NIDs
// stored further along the same probe sequence.
void ps3_hle_register_fast(uint32_t nid, ps3_hle_fast_fn fn)
{
    const uint32_t h = ps3_hle_fast_home(nid);
    for (uint32_t i = 0; i < PS3_HLE_FAST_SLOTS; ++i) {
        hle_fast_slot& s = g_hle_fast[(h + i) & (PS3_HLE_FAST_SLOTS - 1)];
        if (!s.fn.load(std::memory_order_relaxed) || s.nid.load(std::memory_order_relaxed) == nid) {
            s.nid.store(nid, std::memory_order_relaxed);
            s.fn.store(fn, std::memory_order_release);
            return;
        }
    }
}

uint32_t ps3_hle_count()
{
    return plain_count();
}

namespace {
// Hands the count to the indirect path, below this dispatcher, before main.
struct census_install {
    // Works during static initialisation because ps3_hle_count answers 0 until the first
    // registration.
    census_install() { ppu_indirect_set_import_census(ps3_hle_count); }
} s_census_install;
} // namespace

uint32_t ps3_hle_ctx_count()
{
    return g_ctx_count.load(std::memory_order_acquire);
}

const char* ps3_hle_ctx_label(uint32_t i)
{
    return i < ps3_hle_ctx_count() ? g_ctx[i].name : nullptr;
}

// Follows the choice hle_serve makes among the rows: any context row counts, otherwise the first
// plain row decides, even when its handler is null. The fast table and loaded modules are not
// consulted.
bool ps3_hle_has(uint32_t nid)
{
    const uint32_t c = g_ctx_count.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < c; ++i)
        if (g_ctx[i].nid == nid)
            return true;
    const uint32_t p = plain_count();
    for (uint32_t i = 0; i < p; ++i)
        if (g_hle_nids.rows[i].nid == nid)
            return g_hle_nids.rows[i].fn != nullptr;
    return false;
}

// ---------------------------------------------------------------------------
// The dispatcher

// Every import stub lands here. Aligned to a cache line so that the fast
// table's probe loop never straddles two lines of the instruction fetch,
// whatever the link puts before it (about 0.6 ns a call when it does).
__attribute__((aligned(64))) void ps3_hle_call(uint32_t nid, ppu_context* ctx)
{
    const bool spill = !sw_flag(s_sw.nospill, s_switches.nospill);
    if (ps3_hle_fast_fn fast = hle_fast_find(nid)) {
        // A finished fast call skips hle_dispatch and its restore of r2, so the TOC is saved
        // beforehand and a fast handler has to leave r1 and r2 as it found them.
        if (spill)
            spill_toc(ctx);
        // On 0 the normal road starts over with the same context, so a handler that declines must
        // not have altered the argument registers.
        if (fast(ctx))
            return;
    }
    // The return address is read here because at this level it points into the code that called
    // the import.
    hle_dispatch(nid, ctx, reinterpret_cast<uintptr_t>(__builtin_return_address(0)), spill);
}

void ps3_hle_reset_for_tests()
{
    std::memset(static_cast<void*>(g_hle_storage), 0, sizeof g_hle_storage);
    g_hle_nids.rows = nullptr;
    g_hle_nids.count.store(0);
    g_hle_inited.store(false);
    std::memset(static_cast<void*>(g_ctx), 0, sizeof g_ctx);
    g_ctx_count.store(0);
    for (hle_fast_slot& s : g_hle_fast) {
        s.fn.store(nullptr);
        s.nid.store(0);
    }
    for (uint32_t i = 0; i < PS3_HLE_INFLIGHT; ++i)
        g_hle_inflight[i] = nullptr;
    // Table sizes alone cannot reveal a reset: with one plain row before and a different one
    // after, the counts match again and a stale index would be taken as valid.
    std::memset(static_cast<void*>(t_hle_slot), 0, sizeof t_hle_slot);
    for (std::atomic<int64_t>* slot : {&s_sw.nospill, &s_sw.tunerfix, &s_sw.netoffline})
        slot->store(-1);
    for (host_log_first* c : {&s_cnt.tunerfix_lines, &s_cnt.gcm_trace_lines, &s_cnt.unresolved_lines})
        c->reset();
}

HOST_STATE_UNIT(ps3_hle, host_floor::ppu, ps3_hle_reset_for_tests);
