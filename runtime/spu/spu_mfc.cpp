// The MFC command engine. Every command runs at once on the SPU's own thread,
// before the command-channel write returns; a tag group is incomplete only
// while a DMA list of it waits at a stall-and-notify element.
#include "runtime/spu/spu_mfc.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_rwlock.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/sysprx/sysprx_spu_image.h"
#include "runtime/spu/spu_channel_diag.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_mfc_diag.h"
#include "runtime/spu/spu_mfc_internal.h"
#include "runtime/spu/spu_overlay.h"
#include "runtime/spu/spu_reservation.h"
#include "runtime/spu/spu_task.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// One record per context, linked into s_mfc.slots and found by the owner's address. The list lock
// covers the links and the owner; done_tags is read and written without it.
struct mfc_engine {
    spu_context* owner;
    uint32_t queued;      // commands never queue: stays 0
    uint32_t done_tags;   // bit n: every command of tag group n has finished
    mfc_engine* next;
};

// The job-manager module's batch fetches (a plain GET of its command block to
// local store 0xC00) on this thread; the policy-module runner's claim log reads it.
thread_local uint32_t t_jqm_batch_gets = 0;

// The counter is thread-local, so the result covers only the fetches made on the calling thread.
// Ask on the thread that ran the SPU program.
uint32_t spu_mfc_jqm_batch_gets()
{
    return t_jqm_batch_gets;
}

namespace {

inline constexpr host_log_channel k_log_mfc{"mfc", host_log_stream::err};
inline constexpr host_log_channel k_log_mfc_list{"mfc-list", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_dma{"spu-dma", host_log_stream::err};
inline constexpr host_log_channel k_log_nulldma{"nulldma", host_log_stream::err};

struct mfc_switches {
    host_switch lax{"SPU_DMA_LAX", host_switch_kind::flag, host_floor::firmware, "off",
                    "GET and PUT run without the size and alignment checks"};
    host_switch repeat_limit{"SPU_DMA_REPEAT_LIMIT", host_switch_kind::integer, host_floor::firmware, "256",
                             "identical transfers (same guest and local-store address) before the back-off starts"};
    host_switch repeat_secs{"SPU_DMA_REPEAT_SECS", host_switch_kind::integer, host_floor::firmware, "30",
                            "seconds of back-off after which an SPU repeating one transfer is halted"};
    host_switch repeat_backoff_ms{"SPU_DMA_REPEAT_BACKOFF_MS", host_switch_kind::integer, host_floor::firmware, "2",
                                  "milliseconds of yielding before the back-off sleeps 1 ms per transfer"};
    host_switch lookup_cache{"SPU_MFC_LOOKUP_CACHE", host_switch_kind::text, host_floor::firmware, "1",
                             "1 or unset: each thread remembers the last context's MFC engine; any other value: "
                             "every lookup searches the list"};
    host_switch dsp_image_ea{"SPU_DSP_IMAGE_EA", host_switch_kind::flag, host_floor::firmware, "off",
                             "GETs from guest address 0 read the most recently imported SPU image instead"};
    host_switch skip_null_dma{"POMR_SKIP_NULL_DMA", host_switch_kind::flag, host_floor::firmware, "off",
                              "GETs from guest addresses below 0x10000 fill the local store with zeros instead"};
};
HOST_SWITCHES(mfc_switches) s_sw;

// The repeat guard's limits: 0 until read.
struct repeat_limits {
    // Zero doubles as the "not read" mark, so limit_of can never hand out a configured 0; it uses
    // the default instead.
    std::atomic<uint32_t> limit{0};
    std::atomic<uint32_t> secs{0};
    std::atomic<uint32_t> backoff_ms{0};
};

struct mfc_state {
    // Guards the list of engines: shared for a search, exclusive to link or free a record.
    host_rwlock claim_lock{};
    mfc_engine* slots = nullptr;   // newest first
    // Counts freed records. A thread's memo is good only while this still has the value the memo
    // was stored with.
    std::atomic<uint64_t> generation{0};
    std::atomic<int> memo_on{-1};
    std::atomic<int> lax{-1};
    std::atomic<int> skip_null{-1};
    // The diagnostics' gate (spu_mfc_diag_switches): -1 not read yet, 0 off.
    std::atomic<int32_t> diag{-1};
    // Below are the line budgets: each kind of message has its own, so a flood of one kind does
    // not silence the others.
    repeat_limits limits;
    host_log_first rejected_lines{8};
    host_log_first skip_lines{32};
    host_log_first issue_lines{32};
    host_log_first stall_lines{16};
    host_log_first resume_lines{16};
    host_log_first no_parked_lines{8};
    host_log_first dsp_lines{8};
    host_log_first nulldma_lines{20};
};
mfc_state s_mfc;

// A one-entry cache of the last lookup. The context pointer alone is not enough as a key, because
// a new context can get the address of a released one; the generation tells the two apart.
struct memo {
    const spu_context* ctx;
    mfc_engine* engine;
    uint64_t generation;
};
thread_local memo t_memo{};

// The repeat guard of the calling thread. An episode belongs to one context: a
// context that follows another on the thread starts a fresh one.
struct repeat_guard {
    // The episode is keyed by context, low effective address and local-store address. Size,
    // command and tag are not compared, so a GET and a PUT between the same two addresses count as
    // repeats of each other.
    const spu_context* ctx;
    uint32_t eal, lsa;
    uint32_t count;
    // Time at which the back-off began, 0 while the count is still below the limit.
    uint64_t start_ms;
};
thread_local repeat_guard t_repeat{};

// Engine pointers handed out by mfc_for are dead after this, so it must not run while an SPU
// thread is still issuing commands.
void free_all()
{
    host_rwlock_lock_exclusive(&s_mfc.claim_lock);
    for (mfc_engine* e = s_mfc.slots; e;) {
        mfc_engine* next = e->next;
        std::free(e);
        e = next;
    }
    s_mfc.slots = nullptr;
    host_rwlock_unlock_exclusive(&s_mfc.claim_lock);
}

// Puts the switch caches back to their "not read" values, -1 or 0, so that the next use reads the
// switches afresh.
void mfc_reset()
{
    free_all();
    t_jqm_batch_gets = 0;
    s_mfc.generation.store(0, std::memory_order_relaxed);
    s_mfc.memo_on.store(-1, std::memory_order_relaxed);
    s_mfc.lax.store(-1, std::memory_order_relaxed);
    s_mfc.skip_null.store(-1, std::memory_order_relaxed);
    s_mfc.diag.store(-1, std::memory_order_relaxed);
    s_mfc.limits.limit.store(0, std::memory_order_relaxed);
    s_mfc.limits.secs.store(0, std::memory_order_relaxed);
    s_mfc.limits.backoff_ms.store(0, std::memory_order_relaxed);
    for (host_log_first* lines : {&s_mfc.rejected_lines, &s_mfc.skip_lines, &s_mfc.issue_lines, &s_mfc.stall_lines,
                                  &s_mfc.resume_lines, &s_mfc.no_parked_lines, &s_mfc.dsp_lines,
                                  &s_mfc.nulldma_lines})
        lines->reset();
    // The calling thread's memo and episode (other threads' memos follow the
    // generation; their episodes follow the context).
    t_memo = {};
    t_repeat = {};
}

// Call with the list lock held exclusively: the load and the store are separate steps, and the
// lock keeps two callers from losing a count. The counter stops at its top value instead of
// wrapping, and mfc_for never trusts a memo at that value.
void bump_generation()
{
    const uint64_t g = s_mfc.generation.load(std::memory_order_relaxed);
    if (g != ~0ull)
        s_mfc.generation.store(g + 1, std::memory_order_release);
}

// Reads a setting once and keeps it; a negative value means not read yet. Two threads may both run
// the reader the first time, which only stores the value twice, so relaxed order is enough.
template <class F>
int cached(std::atomic<int>& slot, F read)
{
    int v = slot.load(std::memory_order_relaxed);
    if (v < 0) {
        v = read();
        slot.store(v, std::memory_order_relaxed);
    }
    return v;
}

uint32_t limit_of(std::atomic<uint32_t>& slot, const host_switch& sw, uint64_t fallback)
{
    uint32_t v = slot.load(std::memory_order_relaxed);
    if (v == 0) {
        const uint64_t read = sw.uint_or(0, fallback);
        v = static_cast<uint32_t>(read ? read : fallback);
        slot.store(v, std::memory_order_relaxed);
    }
    return v;
}

// The caller holds the list lock, shared or exclusive. Cost grows with the number of live
// contexts, which is what the memo in mfc_for avoids.
mfc_engine* find(const spu_context* ctx)
{
    for (mfc_engine* e = s_mfc.slots; e; e = e->next)
        if (e->owner == ctx)
            return e;
    return nullptr;
}

constexpr uint64_t kPage = 0x10000;

// The page rule: any page of the guest space but a guard page is usable, and
// using it commits it.
bool page_usable(uint32_t ea)
{
    if (vm_is_guard(ea))
        return false;
    // Commits the whole 64 KiB page around the address: 0x12345678 gives a start of 0x12340000.
    if (!vm_is_committed(ea)) [[unlikely]]
        vm_note_committed(ea & ~static_cast<uint32_t>(kPage - 1), kPage);
    return true;
}

} // namespace

HOST_STATE_UNIT(spu_mfc, host_floor::firmware, mfc_reset);

// Checks a guest range before it is touched, and commits the pages its ends lie in as a side
// effect. False before guest memory is mapped and for an empty range. The end may reach 4 GiB
// exactly: 0xFFFFF000 with size 0x1000 passes this bound, with 0x1001 it does not.
bool spu_mfc_range_usable(uint64_t ea, uint32_t size)
{
    if (!vm_base || size == 0 || ea + size > (1ull << 32))
        return false;
    const auto first = static_cast<uint32_t>(ea);
    const auto last = static_cast<uint32_t>(ea + size - 1);
    // A transfer is at most 16 KiB: its two ends share a guard page or a
    // granule more often than not.
    if ((first ^ last) < VM_GUARD_PAGE)
        return page_usable(first);
    return page_usable(first) && page_usable(last);
}

// Returns the context's engine and creates it on first use, so it never returns null; running out
// of memory ends the process. The order is memo, then a search under the shared lock, then a
// second search and the insert under the exclusive lock.
mfc_engine* mfc_for(spu_context* ctx)
{
    const bool memo_on = cached(s_mfc.memo_on, [] {
        // The first lookup also starts the PC sampler when it is asked for.
        spu_pcsample_start_once();
        // The memo is right by construction (a freed record moves the
        // generation on) and saves the list lock on every command.
        const char* t = s_sw.lookup_cache.text();
        return !t || std::strcmp(t, "1") == 0 ? 1 : 0;
    });
    // Read before the search, not after it. If a record is freed meanwhile, the memo is stored
    // with the older number and the next lookup searches again.
    const uint64_t gen = s_mfc.generation.load(std::memory_order_acquire);
    if (memo_on && t_memo.ctx == ctx && t_memo.engine && t_memo.generation == gen && gen != ~0ull)
        return t_memo.engine;
    host_rwlock_lock_shared(&s_mfc.claim_lock);
    mfc_engine* e = find(ctx);
    host_rwlock_unlock_shared(&s_mfc.claim_lock);
    if (!e) {
        host_rwlock_lock_exclusive(&s_mfc.claim_lock);
        // Searched again because another thread can have linked a record for this context between
        // the two locks; without this a context could own two engines.
        e = find(ctx);
        if (!e) {
            e = static_cast<mfc_engine*>(std::calloc(1, sizeof(mfc_engine)));
            if (!e) {
                host_log(k_log_spu_report, "cannot allocate private MFC engine for context %p\n",
                         static_cast<void*>(ctx));
                host_log_flush(host_log_stream::err);
                std::abort();
            }
            e->owner = ctx;
            // A new engine has no unfinished command, so all 32 tag groups start as complete.
            e->done_tags = ~0u;
            e->next = s_mfc.slots;
            s_mfc.slots = e;
        }
        host_rwlock_unlock_exclusive(&s_mfc.claim_lock);
    }
    if (memo_on)
        t_memo = {ctx, e, gen};
    return e;
}

// Accepts null, and gives 0 in that case too.
uint32_t mfc_queued(const mfc_engine* engine)
{
    return engine ? engine->queued : 0;
}

// Creates the engine when the context has none, and then reports every tag group as finished.
uint32_t spu_mfc_done_tags(spu_context* ctx)
{
    return mfc_for(ctx)->done_tags;
}

// Must be called before the context's memory is used for another context; otherwise the new one
// would inherit the old tag state. A context without an engine is left alone.
void spu_mfc_release(spu_context* ctx)
{
    if (!ctx)
        return;
    host_rwlock_lock_exclusive(&s_mfc.claim_lock);
    // Walks the links rather than the records, so the head and a middle record are unlinked in the
    // same way.
    for (mfc_engine** at = &s_mfc.slots; *at; at = &(*at)->next)
        if ((*at)->owner == ctx) {
            mfc_engine* e = *at;
            *at = e->next;
            std::free(e);
            bump_generation();
            break;
        }
    host_rwlock_unlock_exclusive(&s_mfc.claim_lock);
}

// Drops the engines of contexts whose address lies from low up to but not including high. Owners
// are only compared as addresses and never read, so the contexts themselves may already be gone.
void spu_mfc_forget_range(const void* low, const void* high)
{
    const auto lo = reinterpret_cast<uintptr_t>(low);
    const auto hi = reinterpret_cast<uintptr_t>(high);
    host_rwlock_lock_exclusive(&s_mfc.claim_lock);
    for (mfc_engine** at = &s_mfc.slots; *at;) {
        const auto owner = reinterpret_cast<uintptr_t>((*at)->owner);
        if (owner >= lo && owner < hi) {
            mfc_engine* e = *at;
            *at = e->next;
            std::free(e);
            bump_generation();
            // The link now points at the following record, so the walk must not advance, or that
            // record would be passed over.
            continue;
        }
        at = &(*at)->next;
    }
    host_rwlock_unlock_exclusive(&s_mfc.claim_lock);
}

// The callback runs under the shared list lock. It must not release a context or look up one that
// has no engine yet, since both take the lock exclusively and would wait for this very call. Slot
// 0 is the newest engine, so slot numbers shift as contexts come and go.
void spu_mfc_for_each_engine(void (*fn)(uint32_t slot, const spu_context* ctx, void* data), void* data)
{
    host_rwlock_lock_shared(&s_mfc.claim_lock);
    uint32_t slot = 0;
    for (mfc_engine* e = s_mfc.slots; e; e = e->next, ++slot)
        if (e->owner)
            fn(slot, e->owner, data);
    host_rwlock_unlock_shared(&s_mfc.claim_lock);
}

uint32_t spu_mfc_engine_count()
{
    host_rwlock_lock_shared(&s_mfc.claim_lock);
    uint32_t n = 0;
    for (mfc_engine* e = s_mfc.slots; e; e = e->next)
        ++n;
    host_rwlock_unlock_shared(&s_mfc.claim_lock);
    return n;
}

namespace {

// Backs off an SPU program that repeats one transfer, and halts it when the
// episode outlasts the limit.
void repeat_guard_check(spu_context* ctx)
{
    const uint32_t limit = limit_of(s_mfc.limits.limit, s_sw.repeat_limit, 256);
    const uint32_t secs = limit_of(s_mfc.limits.secs, s_sw.repeat_secs, 30);
    const uint32_t backoff = limit_of(s_mfc.limits.backoff_ms, s_sw.repeat_backoff_ms, 2);
    repeat_guard& g = t_repeat;
    // The first transfer of an episode stores count 0, so with a limit of 256 it is the 257th
    // identical command that starts the back-off.
    if (g.ctx != ctx || g.eal != ctx->mfc_eal || g.lsa != ctx->mfc_lsa) {
        g = {ctx, ctx->mfc_eal, ctx->mfc_lsa, 0, 0};
        return;
    }
    if (++g.count < limit)
        return;
    const uint64_t now = host_clock_ms();
    if (g.start_ms == 0)
        g.start_ms = now ? now : 1;
    const uint64_t elapsed = now - g.start_ms;
    if (elapsed >= static_cast<uint64_t>(secs) * 1000) {
        // Cleared before the halt, so a later run of this context on the thread does not start
        // with its time already spent.
        g.count = 0;
        g.start_ms = 0;
        host_log(k_log_spu_dma, "img=%d pc=0x%05X: %u identical transfers to ea=0x%08X -- halting the SPU\n",
                 ctx->image_id, ctx->pc & SPU_LS_ADDR_MASK, limit, ctx->mfc_eal);
        host_log_flush(host_log_stream::err);
        spu_halt(ctx);
    } else if (elapsed >= backoff) {
        host_sleep_ms(1);
    } else {
        vm_spin_yield();
    }
}

bool lax()
{
    return cached(s_mfc.lax, [] { return s_sw.lax.on() ? 1 : 0; }) != 0;
}

bool skip_null_dma()
{
    return cached(s_mfc.skip_null, [] { return s_sw.skip_null_dma.on() ? 1 : 0; }) != 0;
}

// One load and a predicted branch while every MFC diagnostic is off.
inline bool diag_on(uint32_t bit)
{
    const int32_t gate = s_mfc.diag.load(std::memory_order_relaxed);
    if (gate == 0) [[likely]]
        return false;
    if (gate > 0)
        return (static_cast<uint32_t>(gate) & bit) != 0;
    // Reached only while the gate is unread. The switch bits are kept as the gate, so when none is
    // set later calls leave at the first test.
    const uint32_t bits = spu_mfc_diag_switches();
    s_mfc.diag.store(static_cast<int32_t>(bits), std::memory_order_relaxed);
    return (bits & bit) != 0;
}

void reject(spu_context* ctx, uint32_t cmd, uint32_t lsa, uint64_t ea, uint32_t size)
{
    if (s_mfc.rejected_lines.take())
        host_log(k_log_mfc, "REJECTED malformed transfer: img=%d pc=0x%05X cmd=0x%X lsa=0x%05X ea=0x%08X size=%u\n",
                 ctx->image_id, ctx->pc & SPU_LS_ADDR_MASK, cmd, lsa, static_cast<uint32_t>(ea), size);
}

// Reports a transfer whose guest range is unusable. Once the line budget is spent, the diagnostic
// call at the end is left out as well.
void skip(spu_context* ctx, uint32_t cmd, uint32_t lsa, uint32_t ea, uint32_t size)
{
    if (!s_mfc.skip_lines.take())
        return;
    // The misaligned mark is for small transfers of 1, 2, 4 or 8 bytes: size 4 at 0x1002 gives
    // 0x1002 & 3 = 2 and is marked.
    host_log(k_log_spu_dma, "SKIP %s img=%d pc=0x%05X lsa=0x%05X ea=0x%08X size=%u%s (EA not committed -- bad/garbage DMA target)\n",
             (cmd & 0x40) ? "GET" : "PUT", ctx->image_id, ctx->pc & SPU_LS_ADDR_MASK, lsa, ea, size,
             (size < 9 && (ea & (size - 1)) != 0) ? " MISALIGNED" : "");
    spu_mfc_diag_skipped(ctx, lsa);
}

// A PUT's copy, following the lock-line protocol for the lines SPU
// reservations or watches have marked.
void put_copy(spu_context* ctx, uint32_t ea, const uint8_t* src, uint32_t size)
{
    uint8_t* dst = vm_base + ea;
    const uint32_t first = ea >> 7;
    const uint32_t last = (ea + size - 1) >> 7;
    // Until an SPU reserves or a line is watched there is no bitmap: one load
    // decides, and the lines are scanned only when there is one.
    const uint8_t* bits = g_spu_coh_bits.load(std::memory_order_acquire);
    bool any_marked = false;
    for (uint32_t line = first; bits && line <= last && !any_marked; ++line)
        any_marked = spu_coh_line_marked(bits, line << 7);
    if (!any_marked) {
        std::memcpy(dst, src, size);
        // The bitmap may have been created while the bytes were copied, so its absence is checked
        // once more before the notifications are skipped.
        if (!bits && !(bits = g_spu_coh_bits.load(std::memory_order_acquire)))
            return;
        // A reservation taken during the copy still hears of it.
        for (uint32_t line = first; line <= last; ++line)
            if (spu_coh_line_marked(bits, line << 7)) {
                spu_lockline_lock();
                spu_coh_notify_write_except(line << 7, ctx);
                spu_lockline_unlock();
            }
        return;
    }
    auto part = [&](uint32_t line, uint32_t* at, uint32_t* len) {
        const uint64_t lo = std::max<uint64_t>(static_cast<uint64_t>(line) << 7, ea);
        const uint64_t hi = std::min<uint64_t>((static_cast<uint64_t>(line) + 1) << 7, static_cast<uint64_t>(ea) + size);
        *at = static_cast<uint32_t>(lo - ea);
        *len = static_cast<uint32_t>(hi - lo);
    };
    // Unmarked lines outside the lock line; a transfer is at most 16 KiB, 129 lines.
    uint64_t marked[3] = {};
    // First pass: copies the unreserved lines without the lock and notes the others. The note is
    // needed because a reservation can come or go before the second pass, which must copy exactly
    // the lines left out here.
    for (uint32_t line = first; line <= last; ++line) {
        uint32_t at, len;
        part(line, &at, &len);
        if (spu_coh_is_reserved(line << 7))
            marked[(line - first) >> 6] |= 1ull << ((line - first) & 63);
        else
            std::memcpy(dst + at, src + at, len);
    }
    spu_lockline_lock();
    // Second pass: the noted lines are copied and announced under the one lock, so a holder of a
    // reservation does not see new bytes without the notification. A line reserved only since the
    // first pass already has its bytes and needs just the notification.
    for (uint32_t line = first; line <= last; ++line) {
        const bool was = (marked[(line - first) >> 6] >> ((line - first) & 63)) & 1;
        if (was) {
            uint32_t at, len;
            part(line, &at, &len);
            std::memcpy(dst + at, src + at, len);
        }
        if (was || spu_coh_is_reserved(line << 7))
            spu_coh_notify_write_except(line << 7, ctx);
    }
    spu_lockline_unlock();
}

// Zeroes whole 128-byte lines. Address and size must be multiples of 128, the size from 128 to
// 16384, and the high address half 0. Returns -1 on refusal, which mfc_submit uses to leave the
// tag group incomplete.
int sdcrz(spu_context* ctx, uint64_t ea, uint32_t size)
{
    if ((ea >> 32) != 0 || (ea & 0x7F) != 0 || size < 128 || size > 16384 || (size & 0x7F) != 0 ||
        !spu_mfc_range_usable(ea, size)) {
        host_log(k_log_mfc, "REJECTED SDCRZ range: ea=0x%016llX size=%u\n", static_cast<unsigned long long>(ea), size);
        return -1;
    }
    // Commands run at once here, so this one would overtake the rest of a list parked on the same
    // tag; it is refused instead.
    if (ctx->list_parked & (1u << (ctx->mfc_tag & 0x1F))) {
        host_log(k_log_mfc, "REJECTED SDCRZ behind stalled tag %u\n", ctx->mfc_tag & 0x1F);
        return -1;
    }
    const uint32_t at = static_cast<uint32_t>(ea);
    spu_lockline_lock();
    // The clearing and the notifications share one hold of the lock-line lock, so no reservation
    // protocol step that takes the lock can fall between them.
    std::memset(vm_base + at, 0, size);
    for (uint32_t off = 0; off < size; off += 128)
        spu_coh_notify_write_except(at + off, ctx);
    spu_lockline_unlock();
    return 0;
}

} // namespace

// An empty write is dropped here because put_copy finds its last line from ea + size - 1, which
// for size 0 lies before the start.
void spu_mfc_put_lines(spu_context* ctx, uint32_t ea, const uint8_t* src, uint32_t size)
{
    if (size != 0)
        put_copy(ctx, ea, src, size);
}

// Performs one transfer in full. Returns 0 when it is done, and also when it is malformed and
// dropped or is neither GET nor PUT; returns -1 when it leaves the local store or its guest range
// is unusable. A list therefore carries on after a malformed element but ends at a -1.
int mfc_do_transfer(spu_context* ctx, uint32_t lsa, uint64_t ea64, uint32_t size, uint32_t cmd)
{
    if ((cmd & 0xFFFF) == 0x89)
        return sdcrz(ctx, ea64, size);
    const bool get = (cmd & 0x40) != 0;
    const bool put = !get && (cmd & 0x20) != 0;
    if (!get && !put)
        return 0;
    // Both addresses must agree in their low four bits: 0x1004 with 0x20004 passes, with 0x20008
    // it does not. Sizes from 16 up must be multiples of 16, and a PUT must not target the first
    // 64 KiB.
    if (size == 0 || size > 16384 || (size >= 16 && (size & 15) != 0) ||
        ((lsa ^ static_cast<uint32_t>(ea64)) & 15) != 0 || (put && static_cast<uint32_t>(ea64) < 0x10000)) [[unlikely]] {
        if (!lax()) {
            reject(ctx, cmd, lsa, ea64, size);
            return 0;
        }
        spu_mfc_diag_lax_malformed(ctx, lsa, ea64, size, cmd);
    }
    const uint32_t ls_at = lsa & SPU_LS_ADDR_MASK;
    // Lax mode does not lift these bounds: they keep the copy inside the local store, since a
    // transfer does not wrap at its end.
    if (size == 0 || size > 16384 || ls_at + size > SPU_LS_SIZE)
        return -1;
    // GET and PUT use the low 32 bits of the address only; the high half is dropped here.
    uint32_t ea = static_cast<uint32_t>(ea64);
    if (!spu_mfc_range_usable(ea, size)) {
        skip(ctx, cmd, lsa, ea, size);
        return -1;
    }
    if (diag_on(SPU_MFCDIAG_TRANSFER)) [[unlikely]]
        spu_mfc_diag_transfer(ctx, lsa, ea, size, cmd);
    uint8_t* ls = ctx->ls_ptr + ls_at;
    if (get) {
        if (ea == 0 && s_sw.dsp_image_ea.on()) {
            const uint32_t image = g_spu_image_src_ea.load(std::memory_order_acquire);
            if (image != 0) {
                // The substitute is a guest range like any other: the same checks.
                if (!spu_mfc_range_usable(image, size)) {
                    skip(ctx, cmd, lsa, image, size);
                    return -1;
                }
                if (s_mfc.dsp_lines.take())
                    host_log(k_log_spu_dma, "GET from 0 reads the SPU image at 0x%08X (%u bytes)\n", image, size);
                ea = image;
            }
        }
        if (ea < 0x10000 && skip_null_dma()) [[unlikely]] {
            std::memset(ls, 0, size);
            if (s_mfc.nulldma_lines.take())
                host_log(k_log_nulldma, "img%u GET ea=0x%08X size=%u -> ZEROED (skipped)\n",
                         static_cast<uint32_t>(ctx->image_id), ea, size);
            return 0;
        }
        // Another title's video task (image 22) shows with its first large fetch
        // that it found work.
        if (ctx->image_id == 22 && size > 256) [[unlikely]]
            spu_task_note_video_dma();
        std::memcpy(ls, vm_base + ea, size);
        spu_overlay_note_get(ctx, ea, ls_at, size);
        // mfc_run_list clears the list bit, so an element of a 0x44 list arrives as 0x40 and is
        // counted too.
        if ((cmd & 0xFFFF) == 0x40 && ls_at == 0xC00 && ctx->image_id == 2) [[unlikely]]
            ++t_jqm_batch_gets;
        return 0;
    }
    // Called before the copy, while the destination still holds its old bytes.
    spu_lockguard_check(ctx, ea, ls, size, "put");
    put_copy(ctx, ea, ls, size);
    if (g_spu_put_hook)
        g_spu_put_hook(ea, size);
    return 0;
}

namespace {

// Reads a big-endian word of the local store; the mask keeps the address inside it and
// word-aligned.
uint32_t be32_at(const spu_context* ctx, uint32_t at)
{
    uint32_t v;
    std::memcpy(&v, ctx->ls_ptr + (at & SPU_LS_WORD_MASK), 4);
    return __builtin_bswap32(v);
}

} // namespace

// Runs the elements in order and returns -1 at the first one that fails. A return of 0 means
// finished or parked; the tag's bit in list_parked tells which. The command comes in without its
// list bit, so each element is handled as a plain transfer.
int mfc_run_list(spu_context* ctx, uint32_t list, uint32_t count, uint32_t dest, uint64_t hi, uint32_t cmd,
                 uint32_t tag)
{
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = (list + 8 * i) & SPU_LS_ADDR_MASK;
        const uint32_t w0 = be32_at(ctx, at);
        const uint32_t w1 = be32_at(ctx, at + 4);
        const bool stall = (w0 >> 31) & 1;
        // An element is two words: the stall flag in the top bit and the size in the low 15 bits
        // of the first, the low effective address in the second. A size of 0 moves nothing, but
        // its stall flag still counts.
        const uint32_t size = w0 & 0x7FFF;
        if (size != 0) {
            // The low four bits of the local address come from the guest address. With dest
            // 0x1000, an element of 8 bytes at 0x20008 lands at 0x1008, and the next element
            // starts from 0x1010.
            const uint32_t lsa = (dest & ~0xFu) | (w1 & 0xF);
            if (mfc_do_transfer(ctx, lsa, hi | w1, size, cmd) != 0)
                return -1;
            dest = (dest & ~0xFu) + ((size + 15) & 0xFFF0);
        }
        // The stalling element's own transfer is already done. The saved state starts at the
        // element after it: a stall on the third of five leaves 2. A stall on the last one leaves
        // 0 but still parks the list until it is acknowledged.
        if (stall) {
            tag &= 0x1F;
            ctx->list_next[tag] = (at + 8) & SPU_LS_ADDR_MASK;
            ctx->list_left[tag] = static_cast<int32_t>(count - i - 1);
            ctx->list_dest[tag] = dest;
            ctx->list_ea_hi[tag] = hi;
            ctx->list_cmd[tag] = cmd;
            ctx->list_parked |= 1u << tag;
            ctx->list_stall_status |= 1u << tag;
            // Raised after the resume state and the stall status are stored, so a program that
            // sees the event finds them complete.
            ctx->event_status.fetch_or(SPU_EVENT_LIST_STALL, std::memory_order_acq_rel);
            const uint32_t defer = spu_sn_defer_ticks();
            if (defer > 0)
                ctx->sn_defer = static_cast<int32_t>(defer);
            spu_ch_wake(ctx);
            if (s_mfc.stall_lines.take())
                host_log(k_log_mfc_list, "STALL img=%d tag=%u elem@0x%05X left=%u dest=0x%05X (SN raised, parked mask=0x%X)\n",
                         ctx->image_id, tag, at, count - i - 1, dest, ctx->list_parked);
            return 0;
        }
    }
    return 0;
}

// Runs the command held in the context's MFC channel fields. The tag group is marked busy first
// and finished again at the end, all before the return, unless a list is parked on it.
void mfc_submit(mfc_engine* engine, spu_context* ctx, uint32_t cmd)
{
    if (diag_on(SPU_MFCDIAG_COMMAND)) [[unlikely]]
        spu_mfc_diag_command(ctx, cmd);
    repeat_guard_check(ctx);
    const uint32_t tag = ctx->mfc_tag & 0x1F;
    const uint32_t bit = 1u << tag;
    engine->done_tags &= ~bit;
    // Ordering commands that move no data. Earlier commands have already run on this thread, so
    // there is nothing to wait for.
    if (cmd == 0xC0 || cmd == 0xC8 || cmd == 0xCC) {
        engine->done_tags |= bit;
        return;
    }
    int r = 0;
    const bool sdcrz_cmd = (cmd & 0xFFFF) == 0x89;
    if (!sdcrz_cmd && (cmd & 0x4)) {
        // For a list command the size is that of the list in bytes, 8 per element, and the low
        // effective address is the list's place in the local store: size 0x18 means 3 elements.
        const uint32_t count = ctx->mfc_size / 8;
        const uint32_t list = ctx->mfc_eal & SPU_LS_ADDR_MASK;
        if (s_mfc.issue_lines.take())
            host_log(k_log_mfc_list, "ISSUE img=%d cmd=0x%02X dest_lsa=0x%05X list@0x%05X size=0x%X (%u elems) tag=%u\n",
                     ctx->image_id, cmd, ctx->mfc_lsa & SPU_LS_ADDR_MASK, list, ctx->mfc_size, count, tag);
        if (count > SPU_MFC_LIST_MAX) {
            // The architecture's lists hold at most 2048 elements; a larger
            // count would walk the local store round many times.
            reject(ctx, cmd, ctx->mfc_lsa, ctx->mfc_eal, ctx->mfc_size);
        } else {
            r = mfc_run_list(ctx, list, count, ctx->mfc_lsa & SPU_LS_ADDR_MASK,
                             static_cast<uint64_t>(ctx->mfc_eah) << 32, cmd & ~0x4u, tag);
        }
    } else {
        r = mfc_do_transfer(ctx, ctx->mfc_lsa, (static_cast<uint64_t>(ctx->mfc_eah) << 32) | ctx->mfc_eal,
                            ctx->mfc_size, cmd);
    }
    // A failed or rejected GET, PUT or list still completes its tag, so a program waiting for it
    // goes on; a refused SDCRZ does not. A transfer issued behind a parked list has run by now,
    // but its group stays incomplete until the list is resumed.
    if (!(ctx->list_parked & bit) && !(sdcrz_cmd && r != 0))
        engine->done_tags |= bit;
}

// Sets the tag status at once whatever condition is asked for, since only parked lists can be
// unfinished. With mask 0x5 and a list parked on tag 2 the status is 0x1.
void mfc_channel_write(spu_context* ctx, uint32_t value)
{
    const uint32_t done = mfc_for(ctx)->done_tags;
    ctx->tag_status = done & ctx->tag_mask;
    // The tag probe watches one image only.
    if (ctx->image_id == 2) [[unlikely]]
        spu_chdiag_tag_update(ctx, value, done);
    // A written value of 0 updates the status without raising the event; other values raise it
    // only when the program has enabled it.
    if (value != 0 && (ctx->event_mask & SPU_EVENT_TAG_UPDATE)) {
        ctx->event_status.fetch_or(SPU_EVENT_TAG_UPDATE, std::memory_order_acq_rel);
        spu_ch_wake(ctx);
    }
}

// Resumes the list parked on a tag. An acknowledgement for a tag without one changes nothing.
void mfc_list_stall_ack(spu_context* ctx, uint32_t tag)
{
    tag &= 0x1F;
    const uint32_t bit = 1u << tag;
    if (!(ctx->list_parked & bit)) {
        if (s_mfc.no_parked_lines.take())
            host_log(k_log_mfc_list, "StallAck tag=%u but no parked list (parked mask=0x%X)\n", tag, ctx->list_parked);
        return;
    }
    // Cleared before the rest of the list runs, because a further stall sets the bit again;
    // clearing it afterwards would lose that stall.
    ctx->list_parked &= ~bit;
    if (s_mfc.resume_lines.take())
        host_log(k_log_mfc_list, "RESUME img=%d tag=%u elem@0x%05X left=%u\n", ctx->image_id, tag,
                 ctx->list_next[tag], static_cast<uint32_t>(ctx->list_left[tag]));
    const int32_t left = ctx->list_left[tag];
    // The arguments are passed by value, so the run may overwrite the saved fields when it parks
    // again. Its result is not used: a failing element ends the list, and the tag group still
    // completes.
    mfc_run_list(ctx, ctx->list_next[tag], left > 0 ? static_cast<uint32_t>(left) : 0, ctx->list_dest[tag],
                 ctx->list_ea_hi[tag], ctx->list_cmd[tag], tag);
    // Still set only if the list stalled once more; the group then waits for the next
    // acknowledgement.
    if (!(ctx->list_parked & bit))
        mfc_for(ctx)->done_tags |= bit;
}
