// The diagnostics that the indirect-call path feeds: the per-thread rings and
// breadcrumbs of recent targets, the r2 watch, call traces with their filters,
// traces of calls into the SPU runtime library's range, the garbage-call back
// trace, the return watch, the call histogram switched by a gate file and the
// investigation record of the first unresolved calls. They only print and
// record; nothing changes what a call does. Switches are read once; every guest
// word read here comes through the checked loads.
#include "runtime/ppu/diag/ppu_icall_diag.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_state.h"

#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_vm.h"
#include "runtime/ppu/ppu_guest_code_map.h"
#include "runtime/ppu/diag/ppu_icall_rings.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_diag.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/ppu/ppu_observe.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Watches the indirect-call path and reports what passes through it. ppu_icall_diag_attach puts
// handlers into the observer slots as the switches ask, while the garbage-call and unresolved-call
// handlers are always attached. The handlers that need several settings share one decoded copy in
// s_id.sw, made by the first of them to run and read without a lock afterwards. Rings and
// breadcrumbs are atomics, the target list and the histogram each have a mutex, and many reports
// draw on a fixed number of lines so that a hot call site cannot flood the output.
struct icall_diag_env {
    host_switch ring{"BCTRL_RING", host_switch_kind::text, host_floor::ppu, "",
                "records recent indirect-call targets per thread; two or more characters send the ring "
                "dumps to bctrl_ring.txt in the log folder, a shorter value to standard error"};
    host_switch breadcrumb{"PS3_BREADCRUMB", host_switch_kind::flag, host_floor::ppu, "off",
                "records the last indirect-call target per thread for the wait reports"};
    host_switch tocwatch{"PPU_TOCWATCH", host_switch_kind::integer, host_floor::ppu, "0",
                "reports indirect calls made with this r2 (hex)"};
    host_switch calltrace{"PS3_CALLTRACE", host_switch_kind::integer, host_floor::ppu, "0",
                "prints the first N indirect calls"};
    host_switch calltrace_to{"PS3_CALLTRACE_TO", host_switch_kind::integer, host_floor::ppu, "0",
                "the call trace shows only calls to this target (hex)"};
    host_switch calltrace_from{"PS3_CALLTRACE_FROM", host_switch_kind::integer, host_floor::ppu, "0",
                "the call trace shows only calls from this link register (hex)"};
    host_switch calltrace_r5{"PS3_CALLTRACE_R5", host_switch_kind::integer, host_floor::ppu, "0",
                "the call trace shows only calls with this r5"};
    host_switch calltrace_lr{"PS3_CALLTRACE_LR", host_switch_kind::integer, host_floor::ppu, "0",
                "the call trace shows only calls returning to this address (hex)"};
    host_switch spurs_trace{"SPURS_TRACE", host_switch_kind::flag, host_floor::ppu, "off",
                "prints indirect calls into the SPURS library range"};
    host_switch prx_calltrace{"PS3_PRX_CALLTRACE", host_switch_kind::flag, host_floor::ppu, "off",
                "prints the first call of every target in the system libraries' range"};
    host_switch retwatch{"PPU_RETWATCH", host_switch_kind::integer, host_floor::ppu, "0",
                "reports what the indirect call to this target returns (hex)"};
    host_switch gate{"PS3_ICALL_GATE", host_switch_kind::text, host_floor::ppu, "",
                "a file whose presence opens the indirect-call histogram"};
    host_switch icall_trace{"PS3_ICALL_TRACE", host_switch_kind::integer, host_floor::ppu, "0",
                "prints the indirect calls of this guest thread"};
    host_switch vcall_bt{"PPU_VCALL_BT", host_switch_kind::flag, host_floor::ppu, "off",
                "prints a host back-trace at the first garbage virtual calls"};
    host_switch null_call{"PS3_NULL_CALL", host_switch_kind::flag, host_floor::ppu, "on",
                "0 silences the reports of calls through a null pointer"};
};
HOST_SWITCHES(icall_diag_env) s_switches;

} // namespace

namespace {

constexpr uint32_t kTocWatchShown = 4;
constexpr uint32_t kTocWatchFrames = 24;
// Both address ranges include their low end and exclude their high end.
constexpr uint32_t kSpursLo = 0x30031200, kSpursHi = 0x30031900;
constexpr uint32_t kLibLo = 0x30000000, kLibHi = 0x3001D718;
constexpr uint32_t kLibTargets = 1024;
constexpr uint32_t kLibCreateTaskset = 0x30014DC4, kLibCreateTask = 0x30012520;
constexpr uint32_t kGarbageShown = 4;
constexpr uint32_t kGarbageFrames = 26;
constexpr uint32_t kRetWatchShown = 8;
constexpr uint32_t kHistSlots = 4096;
// A full table of 4096 entries prints only its 1500 busiest.
constexpr uint32_t kHistLines = 1500;
constexpr uint64_t kGatePeriodMs = 100;
constexpr uint32_t kUnresFrames = 32;
constexpr uint32_t kUnresGuestFrames = 8;
// A host frame this far or farther past a function's start is not taken to be inside that
// function.
constexpr uint64_t kGuestReach = 0x10000;
constexpr uint32_t kStackWords = 16;
constexpr uint32_t kStackScanWords = 699;
constexpr size_t kStackScanLine = 1300;
constexpr uint32_t kScanReachMax = 0x3FFF;
constexpr uint32_t kRamScanShown = 60;
constexpr size_t kLine = 2048;

// The decoded switches. A filter's flag is held apart from its value, so that a filter for the
// value zero differs from no filter. gate is null without a gate file and otherwise points at the
// switch's own text.
struct icall_diag_switches {
    bool ring, breadcrumb;
    bool tocwatch;
    uint32_t tocwatch_r2;
    bool calltrace;
    bool to, from, r5, lr;
    uint32_t to_v, from_v, lr_v;
    int32_t r5_v;
    bool spurs, prx;
    bool retwatch;
    uint32_t retwatch_v;
    const char* gate;
    bool ict;
    uint64_t ict_tid;
};

// One pair of target and thread. calls == 0 marks a free slot, and ret0 counts those of the calls
// that were counted with r3 equal to zero.
struct hist_entry {
    uint32_t target, tid, calls, ret0;
};

// sw may be read only after decided has been seen set, which switches() takes care of. lib_lock
// guards the first lib_n entries of lib_targets, and hist_lock guards the histogram; the gate
// fields are atomics because each call looks at them without a lock.
struct icall_diag_state {
    std::atomic<int32_t> decided;
    std::mutex decide_lock;
    icall_diag_switches sw;
    host_log_first tocwatch_hits{kTocWatchShown};
    host_log_first calltrace_lines{0};   // limit: PS3_CALLTRACE
    std::mutex lib_lock;
    uint32_t lib_targets[kLibTargets];
    uint32_t lib_n;
    host_log_first garbage_bts{kGarbageShown};
    host_log_first retwatch_hits{kRetWatchShown};
    // The call histogram.
    std::mutex hist_lock;
    hist_entry hist[kHistSlots];
    std::atomic<int32_t> gate_open;
    std::atomic<uint64_t> gate_checked_ms;
    std::atomic<int32_t> gate_checked;
    std::atomic<uint32_t> ramscan_done;
};

icall_diag_state s_id;

uint32_t hex_switch(const host_switch& sw)
{
    return static_cast<uint32_t>(sw.uint_or(16, 0));
}

// Decodes the switches on the first call and returns the same copy afterwards. The release store
// comes after the last field is written and pairs with the acquire load, so a thread that sees
// decided set also sees the complete copy. The second test under the lock stops a thread that
// waited there from decoding again.
const icall_diag_switches& switches()
{
    if (s_id.decided.load(std::memory_order_acquire))
        return s_id.sw;
    std::lock_guard<std::mutex> hold(s_id.decide_lock);
    if (!s_id.decided.load(std::memory_order_relaxed)) {
        icall_diag_switches& sw = s_id.sw;
        sw.ring = s_switches.ring.on();
        sw.breadcrumb = s_switches.breadcrumb.on();
        sw.tocwatch = s_switches.tocwatch.nonempty();
        sw.tocwatch_r2 = hex_switch(s_switches.tocwatch);
        int64_t lines = 0;
        sw.calltrace = s_switches.calltrace.decimal(&lines);
        // A negative count gives no lines. A count beyond 32 bits is held at the maximum, since a
        // plain cast would turn 4294967296 into 0.
        const int64_t limit = sw.calltrace && lines > 0 ? lines : 0;
        s_id.calltrace_lines.set_limit(static_cast<uint32_t>(limit < UINT32_MAX ? limit : UINT32_MAX));
        sw.to = s_switches.calltrace_to.nonempty();
        sw.to_v = hex_switch(s_switches.calltrace_to);
        sw.from = s_switches.calltrace_from.nonempty();
        sw.from_v = hex_switch(s_switches.calltrace_from);
        sw.r5 = s_switches.calltrace_r5.nonempty();
        sw.r5_v = static_cast<int32_t>(s_switches.calltrace_r5.int_or(0, 0));
        sw.lr = s_switches.calltrace_lr.nonempty();
        sw.lr_v = hex_switch(s_switches.calltrace_lr);
        sw.spurs = s_switches.spurs_trace.on();
        sw.prx = s_switches.prx_calltrace.on();
        sw.retwatch = s_switches.retwatch.nonempty();
        sw.retwatch_v = hex_switch(s_switches.retwatch);
        sw.gate = s_switches.gate.nonempty() ? s_switches.gate.text() : nullptr;
        int64_t tid = 0;
        sw.ict = s_switches.icall_trace.decimal(&tid);
        sw.ict_tid = static_cast<uint64_t>(tid);
        s_id.decided.store(1, std::memory_order_release);
    }
    return s_id.sw;
}

// Appends printf-style text to a line buffer, keeping it terminated; false once full.
struct line_buf {
    char text[kLine];
    size_t len = 0;
    // A caller may lower the cap to keep its line shorter than the buffer.
    size_t cap = kLine;

    line_buf() { text[0] = '\0'; }
    __attribute__((format(printf, 2, 3))) bool add(const char* fmt, ...)
    {
        if (len + 1 >= cap)
            return false;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(text + len, cap - len, fmt, ap);
        va_end(ap);
        // Text that does not fit is taken back whole. With len at 2040 only eight bytes are left,
        // so a nine-character entry fails and the terminator returns to 2040; a later, shorter
        // piece such as the closing newline can still go in.
        if (n < 0 || static_cast<size_t>(n) >= cap - len) {
            text[len] = '\0';
            return false;
        }
        len += static_cast<size_t>(n);
        return true;
    }
    void emit() const { host_log_raw(host_log_stream::err, "%s", text); }
};

void guest_words_line(line_buf& line, uint32_t ea, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        line.add(" %08X", vm_checked_load32(ea + 4 * i));
}

// Prints the host side of an unresolved call: the address to look up in the symbols, the program
// offsets of the frames, and the guest functions of the first eight.
void unres_host_lines()
{
    uintptr_t frames[kUnresFrames];
    const uint32_t n = host_backtrace_capture(frames, kUnresFrames, 1);
    const uintptr_t base = host_program_base();
    // The call's own return address: the first frame inside translated code.
    uintptr_t ra = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    for (uint32_t i = 0; i < n; ++i) {
        ppu_host_function fn;
        // The lookup alone is not enough: a frame 0x10000 bytes or more past the function's host
        // start is refused.
        if (ppu_registry_function_at_host(frames[i], &fn) && frames[i] - fn.host < kGuestReach) {
            ra = frames[i];
            break;
        }
    }
    host_log_raw(host_log_stream::err, "      host_ra=%p rva=0x%llX (llvm-symbolizer --obj=zarn_boot.exe)\n",
                 reinterpret_cast<void*>(ra), static_cast<unsigned long long>(ra - base));
    line_buf bt;
    bt.add("      UNRES-bt rva:");
    for (uint32_t i = 0; i < n; ++i)
        bt.add(" %llX", static_cast<unsigned long long>(frames[i] - base));
    bt.add("\n");
    bt.emit();
    line_buf guest;
    guest.add("      UNRES-guest:");
    for (uint32_t i = 0; i < n && i < kUnresGuestFrames; ++i) {
        ppu_host_function fn;
        if (ppu_registry_function_at_host(frames[i], &fn) && frames[i] - fn.host < kGuestReach)
            guest.add(" func_%08X+0x%llX", fn.guest, static_cast<unsigned long long>(frames[i] - fn.host));
        else
            guest.add(" ?");
    }
    guest.add("\n");
    guest.emit();
}

void unres_registers(const ppu_context* ctx)
{
    host_log_raw(host_log_stream::err, "      cia=0x%08X lr=0x%08X r2=0x%08X r3=0x%08X r11=0x%08X r12=0x%08X\n",
                 lo32(ctx->cia), lo32(ctx->lr), lo32(ctx->gpr[2]), lo32(ctx->gpr[3]), lo32(ctx->gpr[11]),
                 lo32(ctx->gpr[12]));
    for (int r = 0; r < 32; r += 8)
        host_log_raw(host_log_stream::err, "      r%-2d: %08X %08X %08X %08X %08X %08X %08X %08X\n", r,
                     lo32(ctx->gpr[r]), lo32(ctx->gpr[r + 1]), lo32(ctx->gpr[r + 2]), lo32(ctx->gpr[r + 3]),
                     lo32(ctx->gpr[r + 4]), lo32(ctx->gpr[r + 5]), lo32(ctx->gpr[r + 6]), lo32(ctx->gpr[r + 7]));
}

// Follows r3 as a C++ object would be called through: object, table, first slot, descriptor, then
// the descriptor's code and toc words. Each step uses the checked load, because any link may be
// the garbage that led to the failed call.
void unres_object_chain(const ppu_context* ctx)
{
    const uint32_t obj = lo32(ctx->gpr[3]);
    const uint32_t vtable = vm_checked_load32(obj);
    const uint32_t opd = vm_checked_load32(vtable);
    host_log_raw(
        host_log_stream::err,
        "      CHAIN obj=%08X  *(obj)=vtable=%08X  *(vtable)[0]=opd=%08X  *(opd)=code=%08X  *(opd+4)=toc=%08X\n", obj,
        vtable, opd, vm_checked_load32(opd), vm_checked_load32(opd + 4));
    line_buf words;
    words.add("      obj[0..7]:");
    guest_words_line(words, obj, 8);
    words.add("\n      vtable[0..7]:");
    guest_words_line(words, vtable, 8);
    words.add("\n");
    words.emit();
    host_log_raw(host_log_stream::err,
                 "      PROBE singleton[0x542E60]=%08X  pool[0x587AC8]=%08X  poolstruct[0x587A00..]=%08X %08X %08X\n",
                 vm_checked_load32(0x542E60), vm_checked_load32(0x587AC8), vm_checked_load32(0x587A00),
                 vm_checked_load32(0x587AC0), vm_checked_load32(0x587AC4));
}

// Prints the top of the guest stack twice: as 16 raw words, then as those of the first 699 words
// that lie in known guest functions, which gives a rough call chain without relying on stack frame
// links.
void unres_stack(const ppu_context* ctx, const ppu_guest_code_map& code)
{
    const uint32_t sp = lo32(ctx->gpr[1]);
    // A stack pointer below VM_USER_BASE stops there, any other at the end of guest space. The
    // 4ull makes the sum 64-bit, so a pointer near the top of 32 bits goes past the end instead of
    // wrapping to low addresses.
    const uint64_t end = sp < VM_USER_BASE ? VM_USER_BASE : VM_GUEST_SPACE;
    line_buf stack;
    stack.add("      STACK@%08X:", sp);
    for (uint32_t i = 0; i < kStackWords && sp + 4ull * i + 4 <= end; ++i)
        stack.add(" %08X", vm_checked_load32(sp + 4 * i));
    stack.add("\n");
    stack.emit();

    line_buf scan;
    scan.cap = kStackScanLine;
    scan.add("      GUEST-STACK(scan):");
    uint32_t previous = 0;
    for (uint32_t i = 0; i < kStackScanWords && sp + 4ull * i + 4 <= VM_GUEST_SPACE; ++i) {
        const uint32_t v = vm_checked_load32(sp + 4 * i);
        uint32_t start = 0;
        // Repeats of the last printed word are dropped, as are words that the code map does not
        // place within 0x3FFF bytes of a function.
        if (v == previous || !code.inside(v, kScanReachMax, &start))
            continue;
        // The scan ends at the first entry that does not fit, so no shorter entry can follow a
        // gap. The newline is added while printing, outside the cap.
        if (!scan.add(" %08X:func_%08X+0x%X", v, start, v - start))
            break;
        previous = v;
    }
    host_log_raw(host_log_stream::err, "%s\n", scan.text);
}

// Looks for the place the bad target was loaded from. Around every register that could be a
// pointer it searches 144 words, from 64 bytes below to 508 above, for the value in ctr.
void unres_bad_words(const ppu_context* ctx)
{
    const uint32_t c = lo32(ctx->ctr);
    for (int r = 0; r < 32; ++r) {
        const uint32_t v = lo32(ctx->gpr[r]);
        // Small values are skipped as no pointers, which also keeps the subtraction of 64 from
        // wrapping below zero.
        if (v < 0x8000 || v >= VM_USER_BASE)
            continue;
        for (int32_t off = -64; off <= 508; off += 4) {
            const uint32_t at = v + static_cast<uint32_t>(off);
            if (vm_checked_load32(at) != c)
                continue;
            host_log_raw(host_log_stream::err, "      BADWORD @0x%08X = 0x%08X  (r%d=0x%08X %+d)\n", at, c, r, v, off);
            line_buf around;
            around.add("      CTX@%08X-0x20:", at);
            // The dump starts eight words before the match, so the match is its ninth word. With
            // r9 = 0x00542000 and a match at 0x00542010, the report shows +16 and the dump starts
            // at 0x00541FF0.
            guest_words_line(around, at - 0x20, 24);
            around.add("\n");
            around.emit();
            // One match per register is enough; the next register is then tried.
            break;
        }
    }
}

// Searches guest memory for every word equal to the failed target. It walks large ranges, so the
// exchange lets it run for one unresolved call only, until the reset.
void unres_ram_scan(uint32_t c)
{
    if (s_id.ramscan_done.exchange(1, std::memory_order_relaxed) || !vm_base)
        return;
    static const uint32_t ranges[][2] = {
        {0x00010000, 0x0FF00000}, {0x30000000, 0x30200000}, {0x40000000, 0x40400000}, {0x0F800000, 0x10000000}};
    line_buf line;
    line.add("      RAMSCAN 0x%08X at:", c);
    int total = 0, shown = 0;
    // Guest words are big-endian. Swapping the target once lets the loop compare raw words without
    // swapping each of them.
    const uint32_t be = __builtin_bswap32(c);
    for (const auto& r : ranges) {
        const uint8_t* p = vm_span(r[0], r[1] - r[0]);
        if (!p)
            continue;
        for (uint32_t off = 0; off + 4 <= r[1] - r[0]; off += 4) {
            // Granules nobody touched read zero and are skipped whole (a zero
            // target aside); guard pages (thread stacks) stay unread.
            if ((off & (VM_GRANULE - 1)) == 0 && c != 0 && !host_vm_touched(p + off, VM_GRANULE)) {
                // The loop's own step adds the last 4 bytes, so the next pass starts exactly on
                // the next granule; the guard-page skip below works the same way.
                off += VM_GRANULE - 4;
                continue;
            }
            if ((off & (VM_GUARD_PAGE - 1)) == 0 && vm_is_guard(r[0] + off)) {
                off += VM_GUARD_PAGE - 4;
                continue;
            }
            uint32_t w;
            std::memcpy(&w, p + off, 4);
            if (w != be)
                continue;
            // The total goes on counting after 60 addresses are shown or the line is full.
            ++total;
            if (shown < static_cast<int>(kRamScanShown) && line.add(" %08X", r[0] + off))
                ++shown;
        }
    }
    line.add("  (total=%d)\n", total);
    line.emit();
}

// Prints the histogram by falling call count and empties it. The caller must hold hist_lock. The
// used slots are copied first, because sorting the table in place would break the slot positions
// that hist_count searches by. Equal counts stay in slot order.
void hist_dump_locked()
{
    std::vector<hist_entry> used;
    for (const hist_entry& e : s_id.hist)
        if (e.calls)
            used.push_back(e);
    std::stable_sort(used.begin(), used.end(),
                     [](const hist_entry &a, const hist_entry &b) { return a.calls > b.calls; });
    for (size_t i = 0; i < used.size() && i < kHistLines; ++i)
        host_log_raw(host_log_stream::err, "[icall] tid=%u target=0x%08X calls=%u ret0=%u\n", used[i].tid,
                     used[i].target, used[i].calls, used[i].ret0);
    // The next opening of the gate starts from an empty table.
    for (hist_entry& e : s_id.hist)
        e = {};
}

// Opens the histogram when the gate file appears, and closes and prints it when the file is gone.
// It runs only on indirect calls, so the dump waits for the first check after the removal: with
// checks at 0, 100, 200 and 300 ms, a file removed at 250 ms is noticed at 300.
void hist_gate_check(const char* gate)
{
    const uint64_t now = host_clock_ms();
    // The separate flag marks that a check was made at all, so the first one is not held back by
    // the zero start time. Within 100 ms of a check the file system is left alone.
    if (s_id.gate_checked.load(std::memory_order_relaxed) &&
        now - s_id.gate_checked_ms.load(std::memory_order_relaxed) < kGatePeriodMs)
        return;
    s_id.gate_checked_ms.store(now, std::memory_order_relaxed);
    s_id.gate_checked.store(1, std::memory_order_relaxed);
    if (host_path_exists(gate)) {
        s_id.gate_open.store(1, std::memory_order_relaxed);
        return;
    }
    if (!s_id.gate_open.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> hold(s_id.hist_lock);
    // Several threads can find the file gone at once. The exchange under the lock lets the first
    // one print, and the others find the gate closed.
    if (!s_id.gate_open.exchange(0, std::memory_order_relaxed))
        return;
    hist_dump_locked();
}

// Counts one call for its thread and target. It is reached only while the gate is open, so the
// PS3_ICALL_TRACE lines printed here need PS3_ICALL_GATE as well.
void hist_count(const ppu_context* ctx, uint32_t target, const icall_diag_switches& sw)
{
    const uint32_t tid = lo32(ctx->tid);
    const uint32_t r3 = lo32(ctx->gpr[3]);
    if (sw.ict && ctx->tid == sw.ict_tid)
        host_log_raw(host_log_stream::err, "[ict] %08X %u\n", target, r3);
    std::lock_guard<std::mutex> hold(s_id.hist_lock);
    // The mask works because the slot count is a power of two. Thread 5 and target 0x10204 start
    // at slot 2249: the product leaves 2244 in its low 12 bits, and 5 is added.
    uint32_t slot = (tid + target * 2481u) & (kHistSlots - 1);
    for (uint32_t i = 0; i < kHistSlots; ++i, slot = (slot + 1) & (kHistSlots - 1)) {
        hist_entry& e = s_id.hist[slot];
        // A free slot ends the search, because entries are not removed singly but only with the
        // whole table. When all 4096 slots are taken, a new pair goes uncounted while known pairs
        // still count.
        if (e.calls == 0) {
            e = {target, tid, 1, r3 == 0 ? 1u : 0u};
            return;
        }
        if (e.target == target && e.tid == tid) {
            ++e.calls;
            if (r3 == 0)
                ++e.ret0;
            return;
        }
    }
}

} // namespace

const host_switch& ppu_switch_ps3_breadcrumb()
{
    return s_switches.breadcrumb;
}

const host_switch& ppu_icall_switch_bctrl_ring()
{
    return s_switches.ring;
}

void ppu_icall_record(ppu_context* ctx)
{
    const icall_diag_switches& sw = switches();
    const uint32_t c = lo32(ctx->ctr);
    if (sw.ring) {
        // The mask picks the ring, so threads whose ids agree in the low bits write to the same
        // one.
        const uint32_t ring = lo32(ctx->tid) & (PPU_BCTRL_RINGS - 1);
        const uint32_t pos = g_bctrl_pos[ring].load(std::memory_order_relaxed);
        g_bctrl_ring[ring][pos & (PPU_BCTRL_RING_LEN - 1)].store(c, std::memory_order_relaxed);
        // The entry is stored before the position, with release order, so a reader that acquires
        // the new position also finds the target behind it. The position keeps growing and is
        // masked only when used.
        g_bctrl_pos[ring].store(pos + 1, std::memory_order_release);
    }
    if (sw.breadcrumb) {
        const uint32_t slot = lo32(ctx->tid) & (PPU_BC_SLOTS - 1);
        g_bc_last[slot].store(c, std::memory_order_relaxed);
        g_bc_cnt[slot].fetch_add(1, std::memory_order_relaxed);
    }
    // take() comes last, so only calls with the watched r2 use up the four reports.
    if (sw.tocwatch && lo32(ctx->gpr[2]) == sw.tocwatch_r2 && s_id.tocwatch_hits.take()) {
        char frames[kLine];
        vm_diag_host_rvas(frames, sizeof frames, kTocWatchFrames);
        host_log_raw(host_log_stream::err, "[TOCWATCH] r2=0x%08X ctr=0x%08X bt:%s\n", sw.tocwatch_r2, c, frames);
    }
}

// Returns whether the call passes the target and caller filters, which does not depend on a line
// being printed. The r5 and lr filters and the line limit affect the printing alone.
bool ppu_icall_trace(ppu_context* ctx, uint32_t target)
{
    const icall_diag_switches& sw = switches();
    char caller[96] = "";
    bool admitted = !sw.to || target == sw.to_v;
    // The caller is looked up only after the target has passed, which spares the other calls that
    // work.
    if (admitted && sw.from) {
        ppu_guest_caller(caller, sizeof caller);
        char want[16];
        std::snprintf(want, sizeof want, "func_%08X", sw.from_v);
        // Only the 13 characters of the function name are compared, so text after the name does
        // not matter.
        admitted = std::strncmp(caller, want, std::strlen(want)) == 0;
    }
    if (!admitted || !sw.calltrace)
        return admitted;
    // The low word is compared as a signed number, so a filter of -1 matches 0xFFFFFFFF.
    if (sw.r5 && static_cast<int32_t>(lo32(ctx->gpr[5])) != sw.r5_v)
        return admitted;
    if (sw.lr && lo32(ctx->lr) != sw.lr_v)
        return admitted;
    // A line is taken from the limit after the filters, so PS3_CALLTRACE counts matching calls,
    // not calls seen.
    if (!s_id.calltrace_lines.take())
        return admitted;
    // Without a caller filter the name has not been looked up yet.
    if (!caller[0])
        ppu_guest_caller(caller, sizeof caller);
    host_log_raw(host_log_stream::err, "[CALL] -> 0x%08X r3=0x%08X r4=0x%08X r5=%lld lr=0x%08X from=%s tid=%llu\n",
                 target, lo32(ctx->gpr[3]), lo32(ctx->gpr[4]), static_cast<long long>(ctx->gpr[5]), lo32(ctx->lr),
                 caller, static_cast<unsigned long long>(ctx->tid));
    host_log_raw(host_log_stream::err, "[CALL]    r28=0x%08X r29=0x%08X r30=0x%08X r31=0x%08X\n", lo32(ctx->gpr[28]),
                 lo32(ctx->gpr[29]), lo32(ctx->gpr[30]), lo32(ctx->gpr[31]));
    return admitted;
}

// Serves two switches from one observer slot: the first prints every call into its range, the
// second only the first call of each target in the wider library range.
void ppu_icall_lib_trace(ppu_context* ctx, uint32_t target)
{
    const icall_diag_switches& sw = switches();
    if (sw.spurs && target >= kSpursLo && target < kSpursHi)
        host_log_raw(host_log_stream::err, "[SPURSTRACE] call libsre 0x%08X  r3=0x%08X r4=0x%08X r5=0x%08X\n", target,
                     lo32(ctx->gpr[3]), lo32(ctx->gpr[4]), lo32(ctx->gpr[5]));
    if (!sw.prx || target < kLibLo || target >= kLibHi)
        return;
    uint32_t number;
    {
        // The lock covers the search and the insertion together, so two threads cannot both report
        // one target. It ends before the printing.
        std::lock_guard<std::mutex> hold(s_id.lib_lock);
        for (uint32_t i = 0; i < s_id.lib_n; ++i)
            if (s_id.lib_targets[i] == target)
                return;
        // After 1024 different targets, new ones go unreported.
        if (s_id.lib_n >= kLibTargets)
            return;
        s_id.lib_targets[s_id.lib_n++] = target;
        number = s_id.lib_n;
    }
    const char *name = target == kLibCreateTaskset ? " <CreateTaskset>"
                       : target == kLibCreateTask  ? " <CreateTask>"
                                                   : "";
    host_log_raw(host_log_stream::err, "[LIBTRACE] #%d libsre 0x%08X r3=0x%08X r4=0x%08X r5=0x%08X%s\n",
                 static_cast<int>(number), target, lo32(ctx->gpr[3]), lo32(ctx->gpr[4]), lo32(ctx->gpr[5]), name);
}

// Phase 0 only checks the gate file and any other phase counts the call. Counting therefore
// depends on an earlier phase 0 that found the file, from this or another thread.
void icall_hist(ppu_context* ctx, uint32_t target, int phase)
{
    const icall_diag_switches& sw = switches();
    if (!sw.gate)
        return;
    if (phase == 0)
        hist_gate_check(sw.gate);
    else if (s_id.gate_open.load(std::memory_order_relaxed))
        hist_count(ctx, target, sw);
}

void ppu_icall_garbage_bt(ppu_context* ctx)
{
    // The switch is asked at each garbage call, not taken from the decoded copy, and one of the
    // four reports is spent only while it is on.
    if (!s_switches.vcall_bt.live() || !s_id.garbage_bts.take())
        return;
    char frames[kLine];
    vm_diag_host_rvas(frames, sizeof frames, kGarbageFrames);
    host_log_raw(host_log_stream::err, "      GVBT this=0x%08X r2=0x%08X lr=0x%08X rva:%s\n", lo32(ctx->gpr[3]),
                 lo32(ctx->gpr[2]), lo32(ctx->lr), frames);
}

void ppu_icall_retwatch(ppu_context* ctx, uint32_t target)
{
    const icall_diag_switches& sw = switches();
    // The match is on the value in r3 after the call, while the target is only printed. The limit
    // comes last, so calls with other values leave the eight reports untouched.
    if (!sw.retwatch || lo32(ctx->gpr[3]) != sw.retwatch_v || !s_id.retwatch_hits.take())
        return;
    char frames[kLine];
    vm_diag_guest_frames(frames, sizeof frames, 32, 5120, 10);
    host_log_raw(host_log_stream::err, "[RETWATCH] vcall -> func_%08X returned r3=0x%08X\n      RET-hostbt:%s\n",
                 target, lo32(ctx->gpr[3]), frames);
}

// Writes the full record of one unresolved call, from the host frames and registers outward to the
// memory around the pointers. The scan of guest memory is the longest step and comes last, before
// the flush.
void ppu_icall_unresolved_record(ppu_context* ctx)
{
    unres_host_lines();
    unres_registers(ctx);
    unres_object_chain(ctx);
    const ppu_guest_code_map code;
    unres_stack(ctx, code);
    unres_bad_words(ctx);
    unres_ram_scan(lo32(ctx->ctr));
    host_log_flush(host_log_stream::err);
}

void ppu_icall_diag_reset_for_tests()
{
    {
        // Holding the lock keeps the copy from being cleared while switches() fills it. The next
        // handler to run decodes the switches afresh.
        std::lock_guard<std::mutex> hold(s_id.decide_lock);
        s_id.decided.store(0);
        s_id.sw = {};
    }
    s_id.tocwatch_hits.reset();
    s_id.calltrace_lines.reset();
    s_id.calltrace_lines.set_limit(0);
    {
        std::lock_guard<std::mutex> hold(s_id.lib_lock);
        // Zeroing the count is enough, since entries at or above lib_n are not read.
        s_id.lib_n = 0;
    }
    s_id.garbage_bts.reset();
    s_id.retwatch_hits.reset();
    {
        std::lock_guard<std::mutex> hold(s_id.hist_lock);
        for (hist_entry& e : s_id.hist)
            e = {};
    }
    s_id.gate_open.store(0);
    s_id.gate_checked.store(0);
    s_id.gate_checked_ms.store(0);
    s_id.ramscan_done.store(0);
}

HOST_STATE_UNIT(ppu_icall_diag, host_floor::ppu, ppu_icall_diag_reset_for_tests);

// The null-call reports: the first few calls of each thread through a null
// pointer, then one line that the rest are not shown. Threads above the slots
// share slot 0; exact counts under contention do not matter.
namespace {

constexpr uint32_t kNullTidSlots = 64;
constexpr uint32_t kNullReportsShown = 4;

struct null_call_counts {
    std::atomic<uint32_t> calls[kNullTidSlots];
};
null_call_counts s_null;

// After this each thread gets its four reports again.
void null_calls_forget()
{
    for (std::atomic<uint32_t>& c : s_null.calls)
        c.store(0);
}

} // namespace

HOST_STATE_UNIT(ppu_null_call, host_floor::ppu, null_calls_forget);

bool ppu_icall_null_report(ppu_context* ctx)
{
    const uint32_t tid = lo32(ctx->tid);
    // The full 64-bit id is tested before the low word is used as index, so thread 64 and an id
    // such as 0x100000001 both go to slot 0.
    std::atomic<uint32_t>& count = s_null.calls[ctx->tid < kNullTidSlots ? tid : 0];
    // Once the notice has been printed the counter stands still, apart from races. If it went on
    // counting it would wrap in time and the reports would start again.
    if (count.load(std::memory_order_relaxed) > kNullReportsShown)
        return false;
    const uint32_t n = count.fetch_add(1, std::memory_order_relaxed) + 1;
    // For a thread alone on its slot, calls 1 to 4 are printed in full, call 5 prints the notice,
    // and later calls leave at the test above.
    if (n <= kNullReportsShown) {
        host_log_raw(host_log_stream::err,
                     "[null-call] guest called a NULL function pointer (near lr=0x%08X, tid=%u) r3=%08X "
                     "r9=%08X r10=%08X r11=%08X r12=%08X\n",
                     lo32(ctx->lr), tid, lo32(ctx->gpr[3]), lo32(ctx->gpr[9]), lo32(ctx->gpr[10]),
                     lo32(ctx->gpr[11]), lo32(ctx->gpr[12]));
    } else if (n == kNullReportsShown + 1) {
        host_log_raw(host_log_stream::err, "[null-call] tid=%u: further null calls not shown\n", tid);
    }
    if (n <= kNullReportsShown + 1)
        host_log_flush(host_log_stream::err);
    // True only for the first null call counted in the slot, whatever was printed.
    return n == 1;
}

// Fills the observer slots. A slot whose switches are off is left as it was, and since one slot
// can serve several switches, the handlers test their own switch again.
void ppu_icall_diag_attach(ppu_observers& obs)
{
    // On unless the value begins with 0, so any other text keeps the reports.
    if (s_switches.null_call.first_char() != '0')
        obs.icall_null = ppu_icall_null_report;
    if (s_switches.ring.on() || s_switches.breadcrumb.on() || s_switches.tocwatch.on())
        obs.icall_enter = ppu_icall_record;
    // The target and caller filters attach the handler even without PS3_CALLTRACE, because its
    // result reports their verdict although no line is printed. The r5 and lr filters only narrow
    // the printing and attach nothing.
    if (s_switches.calltrace.on() || s_switches.calltrace_to.on() || s_switches.calltrace_from.on())
        obs.icall_target = ppu_icall_trace;
    if (s_switches.spurs_trace.on() || s_switches.prx_calltrace.on())
        obs.icall_resolved = ppu_icall_lib_trace;
    if (s_switches.gate.on())
        obs.icall_around = icall_hist;
    if (s_switches.retwatch.on())
        obs.icall_return = ppu_icall_retwatch;
    // Attached without a condition, because the handler asks its switch at each call.
    obs.icall_garbage = ppu_icall_garbage_bt;
    obs.icall_unresolved = ppu_icall_unresolved_record;
}
