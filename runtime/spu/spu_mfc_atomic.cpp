// The MFC lock-line atomics: GETLLAR reads and reserves a 128-byte guest
// line, PUTLLC writes it back only if nobody changed it since, PUTLLUC and
// PUTQLLUC write it unconditionally. Lines race with other writers by design,
// so they are read and written as relaxed 8-byte atomics.
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/ppu/ppu_resv.h"
#include "runtime/spu/spu_atomic_diag.h"
#include "runtime/spu/spu_channel_diag.h"
#include "runtime/spu/spu_lockstep.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_mfc.h"
#include "runtime/spu/spu_mfc_internal.h"
#include "runtime/spu/spu_neighbour_hooks.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/spu/spu_reservation.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"

#include <cstring>

spu_neighbour_hooks g_spu_neighbour_hooks{};

namespace {

inline constexpr host_log_channel k_log_spu_atomic{"spu-atomic", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_spin{"spu-spin", host_log_stream::err};
inline constexpr host_log_channel k_log_putllc_why{"putllc-why", host_log_stream::err};
inline constexpr uint64_t kCommitReportEvery = 100000;
inline constexpr uint64_t kFailSummaryEvery = 500000;

inline constexpr uint32_t kGetllar = 0xD0;
inline constexpr uint32_t kPutllc = 0xB4;

struct atomic_state {
    std::atomic<uint32_t> putllc_count{0};
    std::atomic<uint32_t> putllc_sync_hit{0};
    // The diagnostics' gate: -1 not read yet, 0 off, else kDiag* bits.
    std::atomic<int> diag{-1};
    std::atomic<int> why{-1};         // SPU_PUTLLC_WHY, -1: not read yet
    std::atomic<uint64_t> commits{0};
    std::atomic<uint64_t> failures{0};
    std::atomic<uint64_t> fail_by[3];  // no reservation, other line, line changed
    host_log_first uncommitted_lines{16};
};
atomic_state s_atom;

// The calling thread's run of GETLLARs on one line, for the spin report.
struct spin_run {
    uint32_t ea;
    uint32_t n;
};
thread_local spin_run t_spin{};

void atomic_reset()
{
    s_atom.putllc_count.store(0, std::memory_order_relaxed);
    s_atom.putllc_sync_hit.store(0, std::memory_order_relaxed);
    s_atom.uncommitted_lines.reset();
    s_atom.diag.store(-1, std::memory_order_relaxed);
    s_atom.why.store(-1, std::memory_order_relaxed);
    s_atom.commits.store(0, std::memory_order_relaxed);
    s_atom.failures.store(0, std::memory_order_relaxed);
    for (std::atomic<uint64_t>& n : s_atom.fail_by)
        n.store(0, std::memory_order_relaxed);
    t_spin = {};
}

inline constexpr int kDiagPoll = 1;     // SPU_POLLTRACE's count line
inline constexpr int kDiagAtomic = 2;   // the lock-line command diagnostics

__attribute__((noinline, cold)) void after_command(spu_context* ctx, uint32_t cmd)
{
    int bits = s_atom.diag.load(std::memory_order_relaxed);
    if (bits < 0) {
        bits = (spu_chdiag_atomic_on() ? kDiagPoll : 0) | (spu_atomic_diag_on() ? kDiagAtomic : 0);
        s_atom.diag.store(bits, std::memory_order_relaxed);
    }
    if (bits & kDiagPoll)
        spu_chdiag_atomic(cmd);
    if (bits & kDiagAtomic)
        spu_atomic_diag(ctx, cmd, ctx->mfc_eal & ~0x7Fu);
}

enum class putllc_outcome { committed, no_reservation, other_line, line_changed };

// SPU_PUTLLC_WHY: the first commit and every 100,000th after it with the
// bytes written, and the failures by reason every 500,000.
__attribute__((noinline, cold)) void putllc_why(uint32_t g, const uint8_t* written, putllc_outcome outcome)
{
    int on = s_atom.why.load(std::memory_order_relaxed);
    if (on < 0) {
        on = ppu_resv_switch_putllc_why().on() ? 1 : 0;
        s_atom.why.store(on, std::memory_order_relaxed);
    }
    if (!on)
        return;
    if (outcome == putllc_outcome::committed) {
        const uint64_t n = s_atom.commits.fetch_add(1, std::memory_order_relaxed) + 1;
        if ((n - 1) % kCommitReportEvery != 0)
            return;
        host_log(k_log_putllc_why, "%llu commits; line 0x%08X now", static_cast<unsigned long long>(n), g);
        for (uint32_t i = 0; i < 32; ++i)
            host_log_raw(host_log_stream::err, "%s%02X", (i % 4) ? "" : " ", written[i]);
        host_log_raw(host_log_stream::err, "\n");
        return;
    }
    s_atom.fail_by[static_cast<int>(outcome) - 1].fetch_add(1, std::memory_order_relaxed);
    const uint64_t n = s_atom.failures.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n % kFailSummaryEvery != 0)
        return;
    auto by = [](int i) { return static_cast<unsigned long long>(s_atom.fail_by[i].load(std::memory_order_relaxed)); };
    host_log(k_log_putllc_why, "%llu failures: no reservation=%llu other line=%llu line changed=%llu\n",
             static_cast<unsigned long long>(n), by(0), by(1), by(2));
}

void spin_report(spu_context* ctx, uint32_t g)
{
    if (t_spin.ea != g) {
        t_spin = {g, 0};
        return;
    }
    if (++t_spin.n != 4000000)
        return;
    const uint8_t* b = ctx->resv_data;
    host_log(k_log_spu_spin,
             "img=%d pc=0x%05X lr=0x%05X GETLLAR ea=0x%08X x4M; line: %02X%02X%02X%02X %02X%02X%02X%02X "
             "%02X%02X%02X%02X %02X%02X%02X%02X\n",
             ctx->image_id, ctx->pc & SPU_LS_ADDR_MASK, ctx->gpr[0].w[0] & SPU_LS_ADDR_MASK, g, b[0], b[1], b[2],
             b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

// The line is read once: the local store and resv_data get the same bytes, so
// a store between two reads cannot let PUTLLC commit a value computed from
// bytes the line no longer held.
void read_line(spu_context* ctx, uint32_t g, uint8_t* ls_line)
{
    vm_line_read(ctx->resv_data, vm_base + g);
    std::memcpy(ls_line, ctx->resv_data, 128);
}

void getllar(spu_context* ctx, uint32_t g, uint8_t* ls_line)
{
    kq_lockstep_tick(ctx);
    if (spu_coh_reserve_fast(ctx, g)) {
        read_line(ctx, g, ls_line);
    } else {
        spu_lockline_lock();
        spu_coh_reserve(ctx, g);
        read_line(ctx, g, ls_line);
        ctx->resv_ea.store(g, std::memory_order_relaxed);
        ctx->resv_valid.store(1, std::memory_order_release);
        spu_lockline_unlock();
    }
    ctx->atomic_status = 4;
    ++ctx->getllar_count;
    spin_report(ctx, g);
}

void committed(uint32_t g)
{
    if (g_spu_neighbour_hooks.taskset_line_committed)
        g_spu_neighbour_hooks.taskset_line_committed(g);
    if (g_spu_line_commit_hook)
        g_spu_line_commit_hook(g);
}

} // namespace

HOST_STATE_UNIT(spu_mfc_atomic, host_floor::firmware, atomic_reset);

namespace {

inline void run_atomic(spu_context* ctx, uint32_t cmd)
{
    const uint32_t g = ctx->mfc_eal & ~0x7Fu;
    uint8_t* ls_line = ctx->ls_ptr + (ctx->mfc_lsa & 0x3FF80);
    if (!spu_mfc_range_usable(g, 128)) {
        if (s_atom.uncommitted_lines.take())
            host_log(k_log_spu_atomic, "cmd=0x%X ea=0x%08X pc=0x%05X img=%d uncommitted -- skipped\n", cmd, g,
                     ctx->pc & SPU_LS_ADDR_MASK, ctx->image_id);
        if (cmd == kGetllar) {
            std::memset(ls_line, 0, 128);
            ctx->resv_ea.store(g, std::memory_order_relaxed);
            ctx->resv_valid.store(0, std::memory_order_release);
            ctx->atomic_status = 4;
        } else {
            ctx->atomic_status = 1;
        }
        return;
    }
    if (cmd == kGetllar) {
        getllar(ctx, g, ls_line);
        return;
    }
    uint8_t* line = vm_base + g;
    if (cmd == kPutllc) {
        s_atom.putllc_count.fetch_add(1, std::memory_order_relaxed);
        if (g == (g_barrier_sync_watch.load(std::memory_order_relaxed) & ~0x7Fu))
            s_atom.putllc_sync_hit.fetch_add(1, std::memory_order_relaxed);
        spu_lockline_lock();
        const bool held = ctx->resv_valid.load(std::memory_order_acquire) != 0;
        const bool same = held && ctx->resv_ea.load(std::memory_order_relaxed) == g;
        const bool ok = same && vm_line_equal(line, ctx->resv_data);
        if (ok) {
            vm_line_write(line, ls_line);
            ctx->resv_valid.store(0, std::memory_order_release);
            spu_coh_notify_write(g);
        }
        ctx->atomic_status = ok ? 0 : 1;
        ctx->resv_valid.store(0, std::memory_order_release);
        spu_lockline_unlock();
        if (s_atom.why.load(std::memory_order_relaxed) != 0) [[unlikely]]
            putllc_why(g, ls_line,
                       ok ? putllc_outcome::committed
                          : !held ? putllc_outcome::no_reservation
                                  : !same ? putllc_outcome::other_line : putllc_outcome::line_changed);
        if (ok)
            committed(g);
        return;
    }
    // PUTLLUC and PUTQLLUC: unconditional; the issuing SPU's own reservation
    // on the line is lost like everyone's.
    spu_lockline_lock();
    vm_line_write(line, ls_line);
    spu_coh_notify_write(g);
    ctx->resv_valid.store(0, std::memory_order_release);
    ctx->atomic_status = 2;
    spu_lockline_unlock();
    committed(g);
}

} // namespace

void spu_mfc_atomic(spu_context* ctx, uint32_t cmd)
{
    run_atomic(ctx, cmd);
    if (s_atom.diag.load(std::memory_order_relaxed) != 0) [[unlikely]]
        after_command(ctx, cmd);
}

uint32_t spu_mfc_putllc_sync_hits()
{
    return s_atom.putllc_sync_hit.load(std::memory_order_relaxed);
}

uint32_t spu_mfc_putllc_count()
{
    return s_atom.putllc_count.load(std::memory_order_relaxed);
}
