// SPU diagnostics: local-store watches and probes, the PC histogram, the
// interrupt-wait report, the PC trace and the taskset context dump. All of
// them are off unless a switch asks; the switches are settled once (under a
// lock, every thread then reads the same words), and the counters and
// remembered pairs that several SPU threads write are atomics or under the
// lock.
#include "runtime/spu/spu_diag.h"
#include "runtime/spu/spu_diag_probe.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/vm/vm_coherence.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Prints what SPU code does to its local store, its pcs and its waits, within line budgets for
// much of the output. The load and store gates start at -1, which counts as on, so a first access
// reaches the diag functions; these settle the switches under the lock and then store 0 or 1, and
// a 0 lets later accesses skip them. The pc trace decides separately, either from its switches at
// first use or through spu_trace_init. A reset puts the gates and decisions back to unsettled.
std::atomic<int32_t> g_spu_ls_rdiag{-1};
std::atomic<int32_t> g_spu_ls_wdiag{-1};
// -1 until spu_irqwait_diag reads its switch, then 0 or 1.
std::atomic<int> g_spu_irqwait_diag{-1};

namespace {

inline constexpr host_log_channel k_log_lowread{"spu-lowread", host_log_stream::err};
inline constexpr host_log_channel k_log_jqm_res{"jqm-res", host_log_stream::err};
inline constexpr host_log_channel k_log_jqm_code{"jqm-code", host_log_stream::err};
inline constexpr host_log_channel k_log_smc{"spu-SMC", host_log_stream::err};
inline constexpr host_log_channel k_log_pchist{"pchist", host_log_stream::err};
inline constexpr host_log_channel k_log_irqwait{"irq-wait", host_log_stream::err};
inline constexpr host_log_channel k_log_e60{"E60", host_log_stream::err};

struct diag_switches {
    host_switch ls_watch{"SPU_LS_WATCH", host_switch_kind::text, host_floor::firmware, "",
                         "up to four local-store quadwords (any base; commas or blanks between) whose loads and "
                         "stores print a line with their bytes"};
    host_switch lowread{"SPU_LS_LOWREAD", host_switch_kind::flag, host_floor::firmware, "off",
                        "prints each new image and address pair of a read below LS 512 (the first 24)"};
    host_switch jqm{"SPU_JQM_PROBE", host_switch_kind::flag, host_floor::firmware, "off",
                    "prints the job manager's code loads and its buffer-set reads (image 2 in a policy module)"};
    host_switch smc{"SPU_SMC_WATCH", host_switch_kind::integer, host_floor::firmware, "off",
                    "the image whose stores into its code range (SPU_SMC_LO..SPU_SMC_HI) print a line"};
    host_switch smc_lo{"SPU_SMC_LO", host_switch_kind::integer, host_floor::firmware, "0xA00",
                       "first local-store address SPU_SMC_WATCH watches"};
    host_switch smc_hi{"SPU_SMC_HI", host_switch_kind::integer, host_floor::firmware, "0x3700",
                       "end of the range SPU_SMC_WATCH watches"};
    host_switch irqwait{"SPU_IRQWAIT_DIAG", host_switch_kind::flag, host_floor::firmware, "off",
                        "reports SPU threads that wait with interrupts enabled (set and not 0)"};
    host_switch irqwait_ls{"SPU_IRQWAIT_LS", host_switch_kind::text, host_floor::firmware, "",
                           "the hexadecimal local-store address whose quadword the interrupt-wait report adds"};
    host_switch trace{"SPU_TRACE", host_switch_kind::flag, host_floor::firmware, "off",
                      "traces the pcs of trace-enabled translated code on standard error"};
    host_switch trace_file{"SPU_TRACE_FILE", host_switch_kind::text, host_floor::firmware, "",
                           "the file the SPU pc trace goes to (standard error when it cannot be opened)"};
    host_switch trace_max{"SPU_TRACE_MAX", host_switch_kind::integer, host_floor::firmware, "200000",
                          "lines of the SPU pc trace, its end marker the last (0: no limit)"};
    host_switch trace_img{"SPU_TRACE_IMG", host_switch_kind::integer, host_floor::firmware, "off",
                          "traces only the SPU code of this image"};
    host_switch trace_at_wall{"SPU_TRACE_AT_WALL", host_switch_kind::flag, host_floor::firmware, "off",
                              "traces only while the barrier watch is on"};
    host_switch trace_flowctx{"SPU_TRACE_FLOWCTX", host_switch_kind::flag, host_floor::firmware, "off",
                              "traces only the context whose flow is being recorded"};
    host_switch e60{"ZARN_E60", host_switch_kind::flag, host_floor::firmware, "off",
                    "prints the first six taskset context dumps"};
};
HOST_SWITCHES(diag_switches) s_sw;

inline constexpr int kWatchMax = 4;
inline constexpr int kLowReadPairs = 24;
// Counted over all threads together, unlike the interrupt-wait interval below, which is per
// thread.
inline constexpr uint64_t kPchistEvery = 4000000;
inline constexpr uint64_t kIrqwaitEvery = 4194304;
inline constexpr int64_t kTraceMaxDefault = 200000;

// What the switches said, settled once.
struct settled {
    // Stored with release after the plain fields below are filled; a reader must see it set
    // through an acquire load before using them.
    std::atomic<int> done{0};
    bool lowread = false;
    bool jqm = false;
    bool smc = false;
    int32_t smc_image = 0;
    uint32_t smc_lo = 0xA00;
    uint32_t smc_hi = 0x3700;
    // Quadword-aligned local-store addresses, of which the first watch_n count.
    uint32_t watch[kWatchMax] = {};
    uint32_t watch_n = 0;
};

// Image and quadword pairs already printed, guarded by the state's lock. Once all 24 places are
// taken, further pairs are neither stored nor printed.
struct pair_list {
    int32_t image[kLowReadPairs];
    uint32_t address[kLowReadPairs];
    int n = 0;
};

// One row of pc-range counters, picked by the low three bits of the thread id.
struct hist_slot {
    std::atomic<uint64_t> bucket[8];
};

// The plain fields are written under the lock and published by `decided`, as `done` does for the
// settled switches.
struct trace_state {
    std::atomic<int> decided{0};
    bool on = false;
    std::FILE* file = nullptr;   // null: standard error
    std::atomic<int64_t> left{0};   // lines left; negative: no limit
    // False when the maximum is 0; the line budget is then neither tested nor spent.
    bool limited = false;
};

struct diag_state {
    std::mutex lock;
    settled sw;
    pair_list lowread;
    host_log_first jqm_res_lines{48};
    host_log_first jqm_code_lines{6};
    host_log_first smc_lines{48};
    host_log_first irqwait_lines{24};
    host_log_first e60_lines{6};
    hist_slot hist[8];
    std::atomic<uint64_t> hist_total{0};
    trace_state trace;
    std::atomic<uint32_t> read_diag_calls{0};
};
diag_state s_dg;

// Per thread: the interrupt-wait calls counted, and whether the trace's
// filters left this thread out at its last call.
constinit thread_local uint64_t t_irqwait_calls = 0;
constinit thread_local bool t_trace_suppressed = false;

// Returns the switches, budgets, counters and trace to their starting state. It takes the lock, so
// it must not be called with that lock held. The per-thread wait counts and filter flags are not
// touched.
void diag_reset()
{
    std::lock_guard<std::mutex> g(s_dg.lock);
    s_dg.sw.done.store(0, std::memory_order_relaxed);
    s_dg.sw.lowread = s_dg.sw.jqm = s_dg.sw.smc = false;
    s_dg.sw.watch_n = 0;
    s_dg.lowread.n = 0;
    s_dg.jqm_res_lines.reset();
    s_dg.jqm_code_lines.reset();
    s_dg.smc_lines.reset();
    s_dg.irqwait_lines.reset();
    s_dg.e60_lines.reset();
    for (hist_slot& h : s_dg.hist)
        for (std::atomic<uint64_t>& b : h.bucket)
            b.store(0, std::memory_order_relaxed);
    s_dg.hist_total.store(0, std::memory_order_relaxed);
    // Closed under the lock, and the pointer is nulled straight after, so later trace output
    // cannot pick up the closed file.
    if (s_dg.trace.file)
        std::fclose(s_dg.trace.file);
    s_dg.trace.file = nullptr;
    s_dg.trace.on = false;
    s_dg.trace.limited = false;
    s_dg.trace.left.store(0, std::memory_order_relaxed);
    s_dg.trace.decided.store(0, std::memory_order_relaxed);
    s_dg.read_diag_calls.store(0, std::memory_order_relaxed);
    // Back to unsettled rather than 0: a 0 would keep spu_ls_write128 from reaching the code that
    // reads the switches again.
    g_spu_ls_rdiag.store(-1, std::memory_order_relaxed);
    g_spu_ls_wdiag.store(-1, std::memory_order_relaxed);
    g_spu_irqwait_diag.store(-1, std::memory_order_relaxed);
}
HOST_STATE_UNIT(spu_diag, host_floor::firmware, diag_reset);

// SPU_LS_WATCH: up to four addresses in any base, commas or blanks between.
uint32_t parse_watches(const char* text, uint32_t* out)
{
    // Stops at the end of the text, at four addresses or at the first word that is not a number.
    // "0x1234, 4096" gives 0x1230 and 0x1000; "0x1000 x 0x2000" gives the first address alone.
    // Null text gives none.
    uint32_t n = 0;
    const char* p = text;
    while (p && *p && n < kWatchMax) {
        while (*p == ',' || *p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        // No digits were consumed, so p would not move and the loop would keep reading the same
        // place.
        if (end == p)
            break;
        // Drops the offset within the quadword and the bits above 18, so 0x41234 watches 0x1230.
        out[n++] = static_cast<uint32_t>(v) & 0x3FFF0u;
        p = end;
    }
    return n;
}

// Reads the switches once and hands every later caller the same record. The first test avoids the
// lock; the second, under it, catches a thread that settled them meanwhile. The mutex is not
// recursive, so callers must not hold it.
const settled& settle()
{
    if (s_dg.sw.done.load(std::memory_order_acquire)) [[likely]]
        return s_dg.sw;
    std::lock_guard<std::mutex> g(s_dg.lock);
    settled& s = s_dg.sw;
    if (!s.done.load(std::memory_order_relaxed)) {
        s.lowread = s_sw.lowread.on();
        s.jqm = s_sw.jqm.on();
        // One switch gives both the on state and the image number.
        s.smc = s_sw.smc.on();
        s.smc_image = static_cast<int32_t>(s_sw.smc.int_or(0, 0));
        s.smc_lo = static_cast<uint32_t>(s_sw.smc_lo.uint_or(0, 0xA00));
        s.smc_hi = static_cast<uint32_t>(s_sw.smc_hi.uint_or(0, 0x3700));
        s.watch_n = parse_watches(s_sw.ls_watch.text(), s.watch);
        // Must stay last: a thread that sees 1 on the lock-free path reads the fields without
        // further checks.
        s.done.store(1, std::memory_order_release);
    }
    return s;
}

// Points at the start of the quadword that holds the address.
const uint8_t* ls_at(const spu_context* ctx, uint32_t address)
{
    return ctx->ls_ptr + (address & SPU_LS_QUAD_MASK);
}

// Builds the word from bytes, most significant first, so the result does not depend on host byte
// order: bytes 00 00 12 D0 give 0x12D0.
uint32_t ls_be32(const spu_context* ctx, uint32_t address)
{
    const uint8_t* p = ctx->ls_ptr + (address & SPU_LS_WORD_MASK);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Compares for equality, so `quad` must already be aligned down like the stored addresses.
bool watched(const settled& s, uint32_t quad)
{
    for (uint32_t i = 0; i < s.watch_n; ++i)
        if (s.watch[i] == quad)
            return true;
    return false;
}

// Whether the trace's filters take this call (and the trace is on).
bool trace_takes(spu_context* ctx)
{
    trace_state& t = s_dg.trace;
    if (!t.decided.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(s_dg.lock);
        if (!t.decided.load(std::memory_order_relaxed)) {
            // Naming a file turns the trace on by itself, whatever SPU_TRACE says. A failed open
            // leaves the file null, which sends the lines to standard error.
            if (s_sw.trace_file.nonempty()) {
                t.file = std::fopen(s_sw.trace_file.text(), "w");
                t.on = true;
            } else {
                t.on = s_sw.trace.on();
            }
            const int64_t max = s_sw.trace_max.int_or(0, kTraceMaxDefault);
            t.limited = max != 0;
            // -1 stands for no limit; the budget test goes by `limited`, not by this sign.
            t.left.store(max == 0 ? -1 : max, std::memory_order_relaxed);
            t.decided.store(1, std::memory_order_release);
        }
    }
    if (!t.on)
        return false;
    // Each of the three filters passes when its switch is unset, and a call must pass them all.
    const bool at_wall = !s_sw.trace_at_wall.on() || g_barrier_sync_watch.load(std::memory_order_relaxed) != 0;
    const bool flow = !s_sw.trace_flowctx.on() || spu_flow_record_context() == ctx;
    const bool img = !s_sw.trace_img.nonempty() || s_sw.trace_img.int_or(0, 0) == ctx->image_id;
    // Kept for spu_trace_rt, which receives registers but no context and so cannot apply the
    // filters itself.
    t_trace_suppressed = !(at_wall && flow && img);
    return !t_trace_suppressed;
}

void trace_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace_print(const char* fmt, ...)
{
    // vsnprintf cuts longer text to fit; the longest line printed here, a register line, takes 41
    // characters.
    char line[128];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (std::FILE* f = s_dg.trace.file)
        host_file_printf(f, "%s", line);
    else
        host_log_raw(host_log_stream::err, "%s", line);
}

// Called once the end marker is out, so that the whole trace reaches its destination even if the
// program does not exit normally.
void trace_flush()
{
    if (std::FILE* f = s_dg.trace.file)
        std::fflush(f);
    else
        host_log_flush(host_log_stream::err);
}

}   // namespace

// Runs the two read probes, low addresses and job manager buffers; spu_ls_read_diag calls it with
// the address as given, before aligning it.
void spu_ls_read_probe(spu_context* ctx, uint32_t address)
{
    const settled& s = settle();
    if (s.lowread && address < 0x200 && ctx->image_id > 0 && ctx->pm_mode == 0) {
        // Rounds down to the quadword, so reads of 0x1A0 and 0x1A7 by one image count as the same
        // pair.
        const uint32_t quad = address & 0x1F0;
        // The decision is made under the lock and the printing done after it is released, so other
        // threads do not wait on log output.
        bool print = false;
        {
            std::lock_guard<std::mutex> g(s_dg.lock);
            pair_list& l = s_dg.lowread;
            bool seen = false;
            for (int i = 0; i < l.n && !seen; ++i)
                seen = l.image[i] == ctx->image_id && l.address[i] == quad;
            if (!seen && l.n < kLowReadPairs) {
                l.image[l.n] = ctx->image_id;
                l.address[l.n] = quad;
                ++l.n;
                print = true;
            }
        }
        if (print) {
            host_log(k_log_lowread, "img=%d read LS 0x%03X at pc=0x%05X ctx=%p r1=0x%05X r2=0x%08X r3=0x%08X r4=0x%08X\n",
                     ctx->image_id, address, ctx->pc & SPU_LS_ADDR_MASK, static_cast<void*>(ctx),
                     ctx->gpr[1].w[0] & SPU_LS_ADDR_MASK, ctx->gpr[2].w[0], ctx->gpr[3].w[0], ctx->gpr[4].w[0]);
            host_log_flush(host_log_stream::err);
        }
    }
    // The budget is taken last, so reads that fail the other tests do not use it up.
    if (s.jqm && ctx->image_id == 2 && ctx->pm_mode != 0 && address >= 0xDF0 && address <= 0xEAF &&
        s_dg.jqm_res_lines.take()) {
        // The range is treated as 64-byte records of sixteen words: address 0xE38 gives offset
        // 0x48, which prints as job 1, set 2.
        const uint32_t off = address - 0xDF0;
        host_log(k_log_jqm_res, "bufferSetArray read jobNum=%u logBufSet=%u off=0x%X\n", off >> 6, (off >> 2) & 0xF,
                 off);
    }
}

// The slow path behind the read gate: probes, then the watch list, then the gate itself.
void spu_ls_read_diag(spu_context* ctx, uint32_t address)
{
    s_dg.read_diag_calls.fetch_add(1, std::memory_order_relaxed);
    const settled& s = settle();
    spu_ls_read_probe(ctx, address);
    const uint32_t quad = address & SPU_LS_QUAD_MASK;
    if (s.watch_n != 0 && watched(s, quad))
        spu_ls_watch_slow(quad, false, ls_at(ctx, quad), ctx->pc & SPU_LS_ADDR_MASK, ctx->gpr[0].w[0] & SPU_LS_ADDR_MASK);
    // Set after the work, so the first call runs in full even though it may shut the gate. The
    // store-range switch is left out because it has no bearing on loads.
    g_spu_ls_rdiag.store(s.lowread || s.jqm || s.watch_n != 0 ? 1 : 0, std::memory_order_relaxed);
}

// Dumps the job manager's state when spu_ls_write_diag sees a store to quadword 0x1320. Through
// spu_ls_write128 the store has already been made, so the local store read here includes it.
void spu_ls_write_probe_pre(spu_context* ctx, const uint32_t* words)
{
    if (!s_dg.jqm_code_lines.take())
        return;
    // The code address comes from the first word being stored, not from the local store.
    const uint32_t code = words[0] & SPU_LS_ADDR_MASK;
    const uint32_t load_job = ls_be32(ctx, 0x12D0);
    host_log(k_log_jqm_code, "codeLS=0x%05X (page 0x%X) loadJobNum=0x%X nextLoad=0x%X runJobNum=0x%X\n", code,
             (words[0] >> 10) & 0xFF, load_job, ls_be32(ctx, 0x12C0), ls_be32(ctx, 0x12E0));
    // Job 2 reads its record at 0xDF0 + 128 = 0xE70. A number of 4 or more falls back to the first
    // record, which keeps a garbage value from pointing far outside the table.
    const uint32_t at = load_job < 4 ? 0xDF0 + 64 * load_job : 0xDF0;
    host_log_raw(host_log_stream::err, "  bufferSetArray[job=0x%X @0x%X]:", load_job, at);
    // Eight words, the first half of the 64-byte record, in local-store byte order.
    for (uint32_t i = 0; i < 8; ++i) {
        const uint8_t* b = ctx->ls_ptr + at + 4 * i;
        host_log_raw(host_log_stream::err, " %02X%02X%02X%02X", b[0], b[1], b[2], b[3]);
    }
    host_log_raw(host_log_stream::err, "\n  loadCommands[0xC00]:");
    for (uint32_t i = 0; i < 32; ++i) {
        const uint8_t* b = ctx->ls_ptr + 0xC00 + 4 * i;
        host_log_raw(host_log_stream::err, " %02X%02X%02X%02X", b[0], b[1], b[2], b[3]);
    }
    host_log_raw(host_log_stream::err, "\n");
}

// Covers smc_lo up to but not including smc_hi, for one image. `bytes` must have four readable
// bytes, and the line budget is spent on matching stores alone.
void spu_ls_write_probe_smc(spu_context* ctx, uint32_t address, const uint8_t* bytes)
{
    const settled& s = settle();
    if (!s.smc || ctx->image_id != s.smc_image || address < s.smc_lo || address >= s.smc_hi ||
        !s_dg.smc_lines.take())
        return;
    host_log(k_log_smc, "img=%d WROTE CODE @0x%05X (pc=0x%05X) = %02X%02X%02X%02X\n", ctx->image_id, address,
             ctx->pc & SPU_LS_ADDR_MASK, bytes[0], bytes[1], bytes[2], bytes[3]);
}

// The slow path behind the write gate. The watch and code-range reports read their bytes from the
// local store, so the store must be done before this is called if they are to show the new
// contents.
void spu_ls_write_diag(spu_context* ctx, uint32_t address, const uint32_t* words)
{
    const settled& s = settle();
    const uint32_t quad = address & SPU_LS_QUAD_MASK;
    if (s.jqm && quad == 0x1320 && ctx->image_id == 2 && ctx->pm_mode != 0)
        spu_ls_write_probe_pre(ctx, words);
    if (s.watch_n != 0 && watched(s, quad))
        spu_ls_watch_slow(quad, true, ls_at(ctx, quad), ctx->pc & SPU_LS_ADDR_MASK, ctx->gpr[0].w[0] & SPU_LS_ADDR_MASK);
    if (s.smc)
        spu_ls_write_probe_smc(ctx, address & SPU_LS_ADDR_MASK, ctx->ls_ptr + (address & SPU_LS_QUAD_MASK));
    // Low-address reads do not keep this gate open, as that probe looks at loads alone.
    g_spu_ls_wdiag.store(s.jqm || s.smc || s.watch_n != 0 ? 1 : 0, std::memory_order_relaxed);
}

// Needs 16 readable bytes at `b`. There is no line budget here: each call prints and flushes one
// line.
void spu_ls_watch_slow(uint32_t address, bool is_write, const uint8_t* b, uint32_t pc, uint32_t lr)
{
    host_log_raw(host_log_stream::err,
                 "[spu-watch %s 0x%05X pc=0x%05X lr=0x%05X] %02X%02X%02X%02X %02X%02X%02X%02X %02X%02X%02X%02X "
                 "%02X%02X%02X%02X\n",
                 is_write ? "WR" : "rd", address, pc, lr, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9],
                 b[10], b[11], b[12], b[13], b[14], b[15]);
    host_log_flush(host_log_stream::err);
}

// Returns a pointer into the shared settled record, not a copy; entries from the count upwards are
// not to be used. A null `count` is accepted.
const uint32_t* spu_ls_watch_list(uint32_t* count)
{
    const settled& s = settle();
    if (count)
        *count = s.watch_n;
    return s.watch;
}

// Stores one quadword at the address rounded down to its start, then offers it to the diagnostics.
void spu_ls_write128(spu_context* ctx, uint32_t address, const uint32_t* words)
{
    const uint32_t a = address & SPU_LS_QUAD_MASK;
    spu_qword_swap(ctx->ls_ptr + a, words);
    // The store comes first so that the reports show the new bytes. A relaxed load is enough,
    // since the settled switches are published by their own flag; -1 passes too, which is how the
    // first store settles them.
    if (g_spu_ls_wdiag.load(std::memory_order_relaxed) != 0)
        spu_ls_write_diag(ctx, a, words);
}

// Files the current pc under one of eight ranges and prints the table every four million calls.
void spu_pchist_tick(spu_context* ctx)
{
    static constexpr const char* kLabels[8] = {"other", "BlockClear", "H2L_Body", "Host2Local",
                                               "Local2Local", "main", "DrawRect", "DrawEdge"};
    const uint32_t pc = ctx->pc & SPU_LS_ADDR_MASK;
    // The bounds are exclusive upper limits in rising order, and the result indexes kLabels: pc
    // 0x400 is past 0x350 and below 0x758, so it lands in 2. Both ends, below 0x188 and from
    // 0x1493C up, share bucket 0.
    const int bucket = pc < 0x188      ? 0
                       : pc < 0x350    ? 1
                       : pc < 0x758    ? 2
                       : pc < 0x928    ? 3
                       : pc < 0x10F8   ? 4
                       : pc < 0x51E8   ? 5
                       : pc < 0x8700   ? 6
                       : pc < 0x1493C  ? 7
                                       : 0;
    // Thread ids that differ by a multiple of eight share a row.
    s_dg.hist[ctx->thread_id & 7].bucket[bucket].fetch_add(1, std::memory_order_relaxed);
    // The atomic add gives each call its own total, so one thread alone lands on a given multiple
    // and prints.
    const uint64_t total = s_dg.hist_total.fetch_add(1, std::memory_order_relaxed) + 1;
    if (total % kPchistEvery != 0)
        return;
    host_log(k_log_pchist, "%llu hops\n", static_cast<unsigned long long>(total));
    // Counts keep growing from report to report, and other threads may add while they are read, so
    // the rows need not sum to the printed total.
    for (uint32_t slot = 0; slot < 8; ++slot) {
        uint64_t counts[8];
        bool any = false;
        for (int i = 0; i < 8; ++i) {
            // Copied first, so that the test for zero and the number printed come from the same
            // reading.
            counts[i] = s_dg.hist[slot].bucket[i].load(std::memory_order_relaxed);
            any |= counts[i] != 0;
        }
        if (!any)
            continue;
        host_log_raw(host_log_stream::err, "   spu%u", slot);
        for (int i = 0; i < 8; ++i)
            if (counts[i] != 0)
                host_log_raw(host_log_stream::err, " %s=%llu", kLabels[i], static_cast<unsigned long long>(counts[i]));
        host_log_raw(host_log_stream::err, "\n");
    }
    host_log_flush(host_log_stream::err);
}

// Reports a thread that keeps coming back here, once in 4,194,304 of its calls and at most 24
// times over all threads.
void spu_irqwait_diag(spu_context* ctx)
{
    // Settled without the lock: threads that arrive together read the same switch and store the
    // same answer.
    if (g_spu_irqwait_diag.load(std::memory_order_relaxed) < 0) {
        // Looks at the first character alone, so an empty text or one that starts with 0 means
        // off.
        const char c = s_sw.irqwait.first_char();
        g_spu_irqwait_diag.store(c != '\0' && c != '0' ? 1 : 0, std::memory_order_relaxed);
    }
    if (g_spu_irqwait_diag.load(std::memory_order_relaxed) == 0)
        return;
    // A per-thread count needs no atomic and keeps one thread's calls from bringing another's
    // report forward.
    const uint64_t n = ++t_irqwait_calls;
    // The budget is touched on the interval calls alone, because the first test ends the condition
    // on the others.
    if (n % kIrqwaitEvery != 0 || !s_dg.irqwait_lines.take())
        return;
    char suffix[96] = "";
    if (s_sw.irqwait_ls.nonempty()) {
        // Always read as hexadecimal, with or without 0x, and rounded down to its quadword: "1A7"
        // shows 0x1A0.
        const uint32_t at = static_cast<uint32_t>(std::strtoul(s_sw.irqwait_ls.text(), nullptr, 16)) & SPU_LS_QUAD_MASK;
        const uint8_t* b = ctx->ls_ptr + at;
        std::snprintf(suffix, sizeof suffix,
                      " LS[%05lX]=%02X%02X%02X%02X %02X%02X%02X%02X %02X%02X%02X%02X %02X%02X%02X%02X",
                      static_cast<unsigned long>(at), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9],
                      b[10], b[11], b[12], b[13], b[14], b[15]);
    }
    host_log(k_log_irqwait,
             "img=%d pc=0x%05X dispatches=%llu status=0x%X mask=0x%X list_stall_mask=0x%X list_stall_stat=0x%X%s\n",
             ctx->image_id, ctx->pc & SPU_LS_ADDR_MASK, static_cast<unsigned long long>(n),
             ctx->event_status.load(std::memory_order_relaxed), ctx->event_mask, ctx->list_parked,
             ctx->list_stall_status, suffix);
    host_log_flush(host_log_stream::err);
}

// Starts the trace by call instead of by SPU_TRACE or SPU_TRACE_FILE, closing a file already open
// and refilling the line budget. A null or empty path, or a failed open, means standard error. The
// filters in trace_takes still apply.
void spu_trace_init(const char* path)
{
    std::lock_guard<std::mutex> g(s_dg.lock);
    trace_state& t = s_dg.trace;
    if (t.file)
        std::fclose(t.file);
    t.file = path && *path ? std::fopen(path, "w") : nullptr;
    t.on = true;
    const int64_t max = s_sw.trace_max.int_or(0, kTraceMaxDefault);
    t.limited = max != 0;
    t.left.store(max == 0 ? -1 : max, std::memory_order_relaxed);
    // Also keeps trace_takes from deciding again from the switches and overriding this choice.
    t.decided.store(1, std::memory_order_release);
}

// Prints one pc if the filters take it and the budget allows.
void spu_trace_pc(spu_context* ctx, uint32_t address)
{
    if (!trace_takes(ctx))
        return;
    trace_state& t = s_dg.trace;
    if (t.limited) {
        // With a maximum of 3 the calls see 3, 2 and 1: two pcs, then the end marker as the third
        // line. The atomic subtraction lets one thread alone see 1, so the marker prints once;
        // later calls see 0 or less and return.
        const int64_t left = t.left.fetch_sub(1, std::memory_order_relaxed);
        if (left <= 0)
            return;
        if (left == 1) {
            trace_print("-- SPU_TRACE_MAX reached; trace stopped --\n");
            trace_flush();
            return;
        }
    }
    trace_print("%05X\n", address & SPU_LS_ADDR_MASK);
}

// Adds a register value to the trace after spu_trace_pc has run on the same thread. It never makes
// the trace decision itself, so nothing prints before that is settled.
void spu_trace_rt(const spu_reg* regs, uint32_t reg)
{
    trace_state& t = s_dg.trace;
    if (!t.decided.load(std::memory_order_acquire) || !t.on || t_trace_suppressed)
        return;
    // Register lines stop with the budget but do not spend it, so a limited trace can hold more
    // lines of output than the maximum.
    if (t.limited && t.left.load(std::memory_order_relaxed) <= 0)
        return;
    uint64_t halves[2];
    // The mask keeps the index within 128 registers. The halves are copied as they lie in host
    // memory, with no byte swap.
    std::memcpy(halves, &regs[reg & 0x7F], sizeof halves);
    trace_print("  r%-3u %016llX %016llX\n", reg & 0x7F, static_cast<unsigned long long>(halves[0]),
                static_cast<unsigned long long>(halves[1]));
}

void spu_dbg_e60(spu_context* ctx)
{
    // The switch is tested first, so calls made while it is off leave the six-line budget whole.
    if (!s_sw.e60.on() || !s_dg.e60_lines.take())
        return;
    host_log(k_log_e60,
             "r20=%08X r24=%08X | run2700=%08X ready2710=%08X pend2720=%08X en2730=%08X sig2740=%08X wait2750=%08X "
             "x2770=%08X\n",
             ctx->gpr[20].w[0], ctx->gpr[24].w[0], ls_be32(ctx, 0x2700), ls_be32(ctx, 0x2710), ls_be32(ctx, 0x2720),
             ls_be32(ctx, 0x2730), ls_be32(ctx, 0x2740), ls_be32(ctx, 0x2750), ls_be32(ctx, 0x2770));
    host_log_flush(host_log_stream::err);
}

// Counts entries to spu_ls_read_diag since the last reset, which shows whether the read gate is
// keeping loads out.
uint32_t spu_ls_read_diag_calls_for_tests()
{
    return s_dg.read_diag_calls.load(std::memory_order_relaxed);
}
