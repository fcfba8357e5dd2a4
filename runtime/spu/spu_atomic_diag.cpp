// Lock-line command diagnostics. Everything here runs only when a switch
// asked for it.
#include "runtime/spu/spu_atomic_diag.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"

#include <atomic>
#include <mutex>

namespace {

inline constexpr host_log_channel k_log_atomtrace{"atomtrace", host_log_stream::err};
inline constexpr host_log_channel k_log_atom_ea{"atom-ea", host_log_stream::err};
inline constexpr host_log_channel k_log_llarwatch{"llarwatch", host_log_stream::err};

struct atomic_diag_switches {
    host_switch atomtrace{"SPU_ATOMTRACE", host_switch_kind::integer, host_floor::firmware, "off",
                          "prints the first n lock-line commands (below 2: 40) with their outcome"};
    host_switch atom_ea{"SPU_ATOM_EA", host_switch_kind::text, host_floor::firmware, "",
                        "prints every lock-line command on the line of this hexadecimal address with its bytes, and "
                        "arms the store watch on that line"};
    host_switch atom_ea_max{"SPU_ATOM_EA_MAX", host_switch_kind::integer, host_floor::firmware, "48",
                            "the most lines SPU_ATOM_EA prints; 0: no limit"};
    host_switch atom_full{"SPU_ATOM_FULL", host_switch_kind::integer, host_floor::firmware, "off",
                          "the line bytes SPU_ATOM_EA shows: 8 unset, 64 when set, 128 when 2 or more"};
    host_switch llarwatch{"SPU_LLARWATCH", host_switch_kind::text, host_floor::firmware, "",
                          "counts the GETLLARs of the line of this hexadecimal address by local-store address and "
                          "prints them every 100000"};
};
HOST_SWITCHES(atomic_diag_switches) s_sw;

inline constexpr uint32_t kLlarSlots = 8;
inline constexpr uint64_t kLlarEvery = 100000;

// Settled copy of the switches. The plain fields are written under settle_lock before `on` is
// stored with release, so a thread may read them only after it has seen `on` at 0 or above through
// an acquire load.
struct decided {
    std::atomic<int32_t> on{-1};   // -1: not read yet
    uint32_t trace_n = 0;
    bool ea = false;
    uint32_t ea_line = 0;
    uint32_t ea_bytes = 8;
    bool llar = false;
    uint32_t llar_line = 0;
};

struct llar_slot {
    uint32_t lsa;
    uint64_t n;
};

struct atomic_diag_state {
    decided sw;
    std::mutex settle_lock;
    std::atomic<uint32_t> traced{0};
    // The 48 here is only a starting value; settle() sets the limit from SPU_ATOM_EA_MAX before
    // any line is taken.
    host_log_first ea_lines{48};
    std::mutex llar_lock;
    llar_slot llar[kLlarSlots] = {};
    uint32_t llar_used = 0;
    uint64_t llar_total = 0;
};
atomic_diag_state s_ad;

// Putting `on` back to -1 makes the next settle() read the switches again. The slot contents can
// stay, because llar_used bounds every search and print, and a reused slot is overwritten with a
// zero count.
void atomic_diag_reset()
{
    s_ad.sw.on.store(-1, std::memory_order_relaxed);
    s_ad.traced.store(0, std::memory_order_relaxed);
    s_ad.ea_lines.reset();
    std::lock_guard<std::mutex> hold(s_ad.llar_lock);
    s_ad.llar_used = 0;
    s_ad.llar_total = 0;
}

// Clears the low seven bits to get the start of the 128-byte line, so 0x100F4 gives 0x10080. With
// an empty switch it returns false and leaves *line untouched.
bool hex_line(const host_switch& sw, uint32_t* line)
{
    if (!sw.nonempty())
        return false;
    *line = static_cast<uint32_t>(sw.uint_or(16, 0)) & ~0x7Fu;
    return true;
}

// Reads the switches once, on the first call, and afterwards costs one acquire load. Returns
// whether at least one diagnostic is wanted.
bool settle()
{
    int32_t on = s_ad.sw.on.load(std::memory_order_acquire);
    if (on >= 0)
        return on != 0;
    std::lock_guard<std::mutex> hold(s_ad.settle_lock);
    // Another thread may have settled while this one waited for the lock, so look again before
    // writing the fields.
    on = s_ad.sw.on.load(std::memory_order_acquire);
    if (on >= 0)
        return on != 0;
    decided& d = s_ad.sw;
    d.trace_n = 0;
    if (s_sw.atomtrace.on()) {
        const int64_t n = s_sw.atomtrace.int_or(0, 40);
        d.trace_n = static_cast<uint32_t>(n < 2 ? 40 : n);
    }
    d.ea = hex_line(s_sw.atom_ea, &d.ea_line);
    const int64_t max = s_sw.atom_ea_max.int_or(0, 48);
    // Zero and negative values both become UINT32_MAX, which stands for no limit.
    s_ad.ea_lines.set_limit(max <= 0 ? UINT32_MAX : static_cast<uint32_t>(max));
    d.ea_bytes = !s_sw.atom_full.on() ? 8 : s_sw.atom_full.int_or(0, 1) >= 2 ? 128 : 64;
    if (d.ea)
        g_barrier_sync_watch.store(d.ea_line);
    d.llar = hex_line(s_sw.llarwatch, &d.llar_line);
    on = (d.trace_n || d.ea || d.llar) ? 1 : 0;
    // Must come after all the field writes: this release store is what publishes them to threads
    // that skip the lock.
    d.on.store(on, std::memory_order_release);
    return on != 0;
}

// Counts one GETLLAR under its local-store address. Slots fill in order of first appearance; once
// all eight are taken, a ninth address adds to the total only, so the printed counts can sum to
// less than the total.
void llar_count(uint32_t lsa)
{
    std::lock_guard<std::mutex> hold(s_ad.llar_lock);
    uint32_t i = 0;
    while (i < s_ad.llar_used && s_ad.llar[i].lsa != lsa)
        ++i;
    if (i == s_ad.llar_used && i < kLlarSlots)
        s_ad.llar[s_ad.llar_used++] = {lsa, 0};
    if (i < kLlarSlots)
        ++s_ad.llar[i].n;
    // The total counts every call, with or without a slot, so the table prints at 100000, 200000
    // and so on. It prints with the lock held, which keeps the counts still meanwhile.
    if (++s_ad.llar_total % kLlarEvery != 0)
        return;
    host_log(k_log_llarwatch, "line 0x%08X: %llu GETLLARs by local-store address:", s_ad.sw.llar_line,
             static_cast<unsigned long long>(s_ad.llar_total));
    for (uint32_t j = 0; j < s_ad.llar_used; ++j)
        host_log_raw(host_log_stream::err, " 0x%05X=%llu", s_ad.llar[j].lsa,
                     static_cast<unsigned long long>(s_ad.llar[j].n));
    host_log_raw(host_log_stream::err, "\n");
}

} // namespace

HOST_STATE_UNIT(spu_atomic_diag, host_floor::firmware, atomic_diag_reset);

bool spu_atomic_diag_on()
{
    return settle();
}

// `line` must already be aligned to 128 bytes, since it is compared for equality with watched
// lines whose low seven bits are clear.
void spu_atomic_diag(const spu_context* ctx, uint32_t cmd, uint32_t line)
{
    if (!settle())
        return;
    const decided& d = s_ad.sw;
    // Wraps the address into the 256 KiB local store and aligns it to 128 bytes. The highest
    // result is 0x3FF80, so even a 128-byte dump ends at 0x40000, the end of the store.
    const uint32_t lsa = ctx->mfc_lsa & 0x3FF80;
    const uint32_t pc = ctx->pc & SPU_LS_ADDR_MASK;
    if (d.trace_n) {
        // The atomic add gives each command its own number across threads, so the limit holds
        // without a lock.
        const uint32_t n = s_ad.traced.fetch_add(1, std::memory_order_relaxed) + 1;
        if (n <= d.trace_n)
            host_log(k_log_atomtrace, "#%u img=%d pc=0x%05X cmd=0x%X ea=0x%08X lsa=0x%05X status=%u resv=%u\n", n,
                     ctx->image_id, pc, cmd, line, lsa, ctx->atomic_status,
                     ctx->resv_valid.load(std::memory_order_relaxed));
    }
    // take() stands last so that only commands on the watched line use up the print limit.
    if (d.ea && line == d.ea_line && s_ad.ea_lines.take()) {
        host_log(k_log_atom_ea, "img=%d pc=0x%05X lr=0x%05X cmd=0x%X ea=0x%08X status=%u line:", ctx->image_id, pc,
                 ctx->gpr[0].w[0] & SPU_LS_ADDR_MASK, cmd, line, ctx->atomic_status);
        // The local store's copy: what GETLLAR read or what the store wrote.
        const uint8_t* b = ctx->ls_ptr + lsa;
        for (uint32_t i = 0; i < d.ea_bytes; ++i)
            host_log_raw(host_log_stream::err, "%s%02X", (i % 4) ? "" : " ", b[i]);
        host_log_raw(host_log_stream::err, "\n");
    }
    if (d.llar && cmd == 0xD0 && line == d.llar_line)
        llar_count(lsa);
}
