// Reports of the firmware-import dispatcher: the exit chain of sys_process_exit,
// the save-data trace, the periodic top report and the HLE_BT_EVERY dumps.
#include "runtime/ppu/diag/ppu_hle_report.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"

#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_observe.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/diag/ppu_icall_diag.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

namespace {

// Prints reports from the observation points of the firmware-import dispatcher. hle_report_attach
// first copies the numeric switches into s_rep and then fills the observer slots, so the handlers
// read s_rep; the process-exit handler asks its switch at each exit instead. The periodic top
// table lives in s_top, shared by the calling threads under its own lock and printed by whichever
// call finds the period over. The other handlers work from the context of the thread that made the
// import. report_reset returns both states to their starting values.
struct report_env {
    host_switch bt_every{"HLE_BT_EVERY", host_switch_kind::integer, host_floor::ppu, "0",
                "dumps the guest stack and ring at every Nth import of a thread"};
    host_switch top{"PS3_HLE_TOP", host_switch_kind::integer, host_floor::ppu, "0",
                "prints the ten most called imports every N seconds"};
    host_switch exit_chain{"PS3_EXIT_CHAIN", host_switch_kind::flag, host_floor::ppu, "off",
                "reports the call chain of every sys_process_exit, also with code 0"};
};
HOST_SWITCHES(report_env) s_switches;

} // namespace

namespace {

constexpr uint32_t kTopRows = 256;
constexpr uint32_t kTopShown = 10;
constexpr uint32_t kChainWordsMax = 60;
// The exit scan covers at most 0x3000 bytes, or 3072 words, upwards from the stack pointer.
constexpr uint32_t kChainSpan = 0x3000;
constexpr uint32_t kChainStackEnd = 0x0FF00000;
constexpr uint32_t kHostFramesMax = 40;

struct top_row {
    uint32_t nid;
    const char* name;
    uint32_t count;
    uint32_t tid;
    uint32_t lr;
};

// Rows 0 to n-1 are in use, one per import in order of first call. They stay after a report with
// their counts zeroed, so a row keeps its import until the reset.
struct top_state {
    host_critical_section lock;
    top_row rows[kTopRows];
    uint32_t n;
    bool window_open;
    uint64_t window_start_us;
};

top_state s_top;

constexpr uint32_t kNidSaveDataListA = 0xCDC6AEFDu;
constexpr uint32_t kNidSaveDataListB = 0x27CB8BC2u;
constexpr uint32_t kSaveDataTraces = 3;

// The switches, read when the reports attach, and the shared message limits.
struct report_state {
    int64_t bt_every;   // HLE_BT_EVERY, 0 when off
    int64_t top;        // PS3_HLE_TOP seconds, 0 when off
    // A thread counts in slot tid % 8, so threads 3 and 11 share a counter and "every Nth import"
    // then runs over both.
    std::atomic<uint32_t> bt[8];
    host_log_first savedata_traces{kSaveDataTraces};
};
report_state s_rep;

// Negative values become 0, which means off, so the callers can use the result as an unsigned
// period.
int64_t positive_count(const host_switch& sw)
{
    const int64_t n = sw.int_or(10, 0);
    return n > 0 ? n : 0;
}

void report_import_enter(ppu_context* ctx, uint32_t nid)
{
    // The count before this import decides, so the first one dumps too: with N = 100 the dumps
    // come at counts 0, 100 and 200. The handler is attached only for a nonzero N, which the
    // remainder needs.
    const uint32_t prev = s_rep.bt[ctx->tid % 8].fetch_add(1, std::memory_order_relaxed);
    if (prev % uint64_t(s_rep.bt_every) == 0)
        hle_bt_dump(ctx, prev, nid);
}

void report_import_served(ppu_context* ctx, uint32_t nid, const char* name, bool plain)
{
    if (plain)
        hle_top_note(nid, name, ctx, long(s_rep.top));
}

void report_import_unresolved(ppu_context* ctx, uint32_t nid)
{
    // The number is tested before take(), so other unresolved imports do not use up the three
    // traces.
    if ((nid == kNidSaveDataListA || nid == kNidSaveDataListB) &&
        s_rep.savedata_traces.take())
        hle_savedata_trace(nid, ctx);
}

void report_process_exit(const ppu_context* ctx)
{
    // A nonzero exit code is reported without any switch; code 0 needs PS3_EXIT_CHAIN.
    if (ctx->gpr[3] != 0 || s_switches.exit_chain.on())
        hle_exit_chain_report(ctx);
}

// A stack word that looks like a return address into the title's code or into
// the 0x300xxxxx area.
bool looks_like_code(uint32_t v)
{
    return (v >= 0x10000 && v < 0x900000 && v != 0x008969A8u) || (v >> 20) == 0x300;
}

// Appends formatted text to a line buffer, cutting at its end.
struct line_buf {
    char text[1024];
    size_t len = 0;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        // vsnprintf returns the length it wanted, not what it wrote. With len at 1020 and nine
        // characters to add, three fit and len is set to 1023, after which this test turns later
        // calls away.
        if (len + 1 >= sizeof text)
            return;
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(text + len, sizeof text - len, fmt, ap);
        va_end(ap);
        if (n > 0)
            len = len + size_t(n) < sizeof text ? len + size_t(n) : sizeof text - 1;
    }
};

} // namespace

void hle_exit_chain_report(const ppu_context* ctx)
{
    const uint32_t sp = lo32(ctx->gpr[1]);
    host_log_raw(host_log_stream::err, "[exit-chain] code=0x%X lr=0x%08X sp=0x%08X\n", lo32(ctx->gpr[3]), lo32(ctx->lr),
                 sp);

    line_buf words;
    words.add("[exit-chain] codeptrs:");
    // The sum is 64-bit, so a stack pointer near the top of the address range does not wrap. For
    // sp 0x0FEFF000 the end is cut from 0x0FF02000 to 0x0FF00000, which leaves 1024 words; an sp
    // above that limit prints the heading alone.
    uint64_t end = uint64_t(sp) + kChainSpan;
    if (end > kChainStackEnd)
        end = kChainStackEnd;
    uint32_t printed = 0, last = 0;
    for (uint64_t a = sp; vm_base && a < end && printed < kChainWordsMax; a += 4) {
        uint32_t v = vm_read32(uint32_t(a));
        // A word equal to the last printed one is skipped even when other words lie between them,
        // while A, B, A is printed in full.
        if (!looks_like_code(v) || (printed && v == last))
            continue;
        words.add(" %08X", v);
        last = v;
        ++printed;
    }
    host_log_raw(host_log_stream::err, "%s\n", words.text);

    uintptr_t frames[kHostFramesMax];
    uint32_t n = host_backtrace_capture(frames, kHostFramesMax, 0);
    const uintptr_t base = host_program_base();
    line_buf bt;
    bt.add("[exit-chain] HOST-bt rva:");
    for (uint32_t i = 0; i < n; ++i)
        bt.add(" %llX", static_cast<unsigned long long>(frames[i] - base));
    host_log_raw(host_log_stream::err, "%s\n", bt.text);
}

void hle_savedata_trace(uint32_t nid, const ppu_context* ctx)
{
    const uint64_t* g = ctx->gpr;
    const uint32_t r7 = lo32(g[7]), r8 = lo32(g[8]);
    // The callback arguments point to descriptors whose first word is the code address. A zero
    // pointer is not read and shows code 0.
    const uint32_t stat_code = r7 ? vm_read32(r7) : 0;
    const uint32_t file_code = r8 ? vm_read32(r8) : 0;
    host_log_raw(host_log_stream::err,
                 "[SAVEDATA] nid=0x%08X r3=0x%08X r4=0x%08X r5=0x%08X r6=0x%08X r7(statCb OPD)=0x%08X->code=func_%08X "
                 "r8(fileCb OPD)=0x%08X->code=func_%08X r9=0x%08X r10=0x%08X\n",
                 nid, lo32(g[3]), lo32(g[4]), lo32(g[5]), lo32(g[6]), r7, stat_code, r8, file_code, lo32(g[9]),
                 lo32(g[10]));
    const uint32_t r4 = lo32(g[4]);
    if (r4 >= 0x10001 && r4 <= 0x0FFFFFFF) {
        char dir[32] = {};
        // At most 31 bytes are copied into the zeroed 32-byte buffer, so a name without a
        // terminator is cut and still ends in zero.
        for (uint32_t i = 0; i < 31; ++i) {
            dir[i] = static_cast<char>(vm_read8(r4 + i));
            if (!dir[i])
                break;
        }
        host_log_raw(host_log_stream::err, "[SAVEDATA]   r4 dirName='%s'\n", dir);
    }
}

void hle_bt_dump(ppu_context* ctx, uint32_t count, uint32_t nid)
{
    char tag[64];
    std::snprintf(tag, sizeof tag, "hle#%u tid=%llu nid=0x%08X", count, static_cast<unsigned long long>(ctx->tid),
                  nid);
    ppu_dump_guest_stack(ctx, tag);
    ppu_dump_bctrl_ring(lo32(ctx->tid), tag);
}

void hle_top_note(uint32_t nid, const char* name, const ppu_context* ctx, long seconds)
{
    // The lock is held through the printing as well, so no other thread can change the counts
    // while the rows are picked and zeroed.
    host_cs_enter(&s_top.lock);
    top_row* row = nullptr;
    for (uint32_t i = 0; i < s_top.n && !row; ++i)
        if (s_top.rows[i].nid == nid)
            row = &s_top.rows[i];
    // Once 256 different imports have rows, new ones are not counted, but their calls still drive
    // the period check below.
    if (!row && s_top.n < kTopRows) {
        row = &s_top.rows[s_top.n++];
        *row = {nid, name, 0, 0, 0};
    }
    if (row) {
        ++row->count;
        row->tid = lo32(ctx->tid);
        row->lr = lo32(ctx->lr);
    }

    const uint64_t now = host_clock_us();
    // No timer runs here: the first call opens the window, and the first call after the period
    // closes it. The real span can therefore be longer than the seconds in the heading.
    if (!s_top.window_open) {
        s_top.window_open = true;
        s_top.window_start_us = now;
    } else if (now - s_top.window_start_us >= uint64_t(seconds) * 1000000u) {
        s_top.window_start_us = now;
        host_log_raw(host_log_stream::err, "--- HLE calls (last %lds) ---\n", seconds);
        // Each pass prints the largest count left and zeroes it, so the next pass finds the next
        // one. Equal counts go to the earlier row: 5, 9, 9 prints rows 1, 2, 0.
        for (uint32_t shown = 0; shown < kTopShown; ++shown) {
            top_row* best = nullptr;
            for (uint32_t i = 0; i < s_top.n; ++i)
                if (s_top.rows[i].count && (!best || s_top.rows[i].count > best->count))
                    best = &s_top.rows[i];
            if (!best)
                break;
            host_log_raw(host_log_stream::err, "  %8u  %-36s tid=%-3u lr=0x%08X\n", best->count,
                         best->name ? best->name : "?", best->tid, best->lr);
            best->count = 0;
        }
        // Imports outside the top ten must also start the next window at zero.
        for (uint32_t i = 0; i < s_top.n; ++i)
            s_top.rows[i].count = 0;
    }
    host_cs_leave(&s_top.lock);
}

void hle_report_attach(ppu_observers& obs)
{
    // The values are set before the slots, because the handlers divide by them or pass them on as
    // the period.
    s_rep.bt_every = positive_count(s_switches.bt_every);
    s_rep.top = positive_count(s_switches.top);
    if (s_rep.bt_every)
        obs.import_enter = report_import_enter;
    if (s_rep.top)
        obs.import_served = report_import_served;
    obs.import_unresolved = report_import_unresolved;
    obs.import_process_exit = report_process_exit;
}

namespace {

void report_reset()
{
    s_rep.bt_every = 0;
    s_rep.top = 0;
    for (std::atomic<uint32_t>& c : s_rep.bt)
        c.store(0);
    s_rep.savedata_traces.reset();
    host_cs_enter(&s_top.lock);
    // Only the rows are wiped, since clearing the whole of s_top would overwrite the lock held
    // here.
    std::memset(static_cast<void*>(s_top.rows), 0, sizeof s_top.rows);
    s_top.n = 0;
    s_top.window_open = false;
    s_top.window_start_us = 0;
    host_cs_leave(&s_top.lock);
}

} // namespace

HOST_STATE_UNIT(ppu_hle_report, host_floor::ppu, report_reset);
