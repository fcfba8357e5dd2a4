// The reports and watches that the slow-path accessors call when an access is
// out of range, lands in the null page or touches a watched address: the
// out-of-range report, the read watch, the value, window and synchronisation-
// object store watches, the null-page store report and the sweep that contains
// a run of stores after one. Every value a report shows comes through the
// checked span; counters are plain atomics, so a line more or less under races
// is accepted.
#include "runtime/vm/vm_diag.h"

#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_diag_internal.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/vm/vm_log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

// Starts with every hook null. The functions below test a hook before calling it, so a report made
// without hooks still prints, with 0 for the guest function, link register and thread.
vm_diag_hooks g_vm_diag_hooks{};

namespace {

// Out-of-range accesses 1 to 40 get a line, and only the first 3 of them a host back trace as
// well.
constexpr uint32_t kOobReports = 40;
constexpr uint32_t kOobTraced = 3;
constexpr uint32_t kOobFrames = 20;
constexpr uint32_t kRwatchDefaultLen = 16;
constexpr uint32_t kRwatchShown = 24;
// After the first 24 hits the read watch prints only every 4096th, so a polled address keeps
// showing signs of life without flooding the log.
constexpr uint64_t kRwatchEvery = 4096;
constexpr uint32_t kWvalShown = 24;
constexpr uint32_t kWvalDumps = 3;
constexpr uint32_t kWindowMinLen = 32;
constexpr uint64_t kWindowDefaultMax = 64;
constexpr uint32_t kSyncShown = 48;
// Half-open range of byte offsets from the watched object: 64 is reported, 192 is not.
constexpr uint32_t kSyncLo = 64, kSyncHi = 192;
constexpr uint32_t kNullStoreShown = 8;
constexpr uint32_t kSweepReach = 4096;
constexpr uint32_t kRuntimeWindowShown = 64;

// The store watches' settings, read once by the first store that asks.
struct store_watch_settings {
    // Zero doubles as the off state, so a watch for stores of the value 0 cannot be expressed
    // here.
    uint64_t wval;          // PPU_WVAL, 0 off
    uint32_t wval_lo, wval_hi;
    const char* wval_gate;  // PPU_WVAL_GATE, null without
    uint32_t ww_addr;       // PPU_WWATCH, 0 off
    uint32_t ww_lo, ww_hi;  // the window [lo, hi)
    uint64_t ww_max;        // PPU_WWATCH_MAX, 0 prints all
    bool ww_guard;          // PPU_WW_GUARD
};

// The static instance starts zeroed, which is the undecided state of both decided flags. Plain
// fields are written under decide_lock and published by a release store, either of their decided
// flag or, for rw_lo and rw_len, of g_vm_read_watch. Readers must load that word with acquire
// before touching them.
struct mem_diag_state {
    // Shared by the three lazy decisions (read watch, store watches, null page) and by the reset.
    std::mutex decide_lock;
    std::atomic<uint32_t> oob_reports;
    // Read watch.
    uint32_t rw_lo, rw_len;
    std::atomic<uint64_t> rw_hits;
    // Store watches.
    std::atomic<int32_t> stores_decided;
    store_watch_settings st;
    std::atomic<uint32_t> wval_hits;
    std::atomic<uint64_t> ww_hits;
    std::atomic<uint32_t> ww_guard_armed;
    host_log_first sync_lines{kSyncShown};
    host_log_first runtime_window_lines{kRuntimeWindowShown};
    // Null-page stores and the sweep.
    std::atomic<int32_t> null_decided;
    bool null_write_through;   // PS3_NULL_WRITE begins with '0'
    bool null_sweep;           // PS3_NULL_SWEEP
    std::atomic<uint32_t> null_stores;
    // Function named by the latest printed null-page store; a run of stores from one function then
    // dumps its stack once.
    std::atomic<uint32_t> null_last_dumped_fn;
    // Highest address the current sweep has reached; the next store is measured against it.
    std::atomic<uint32_t> sweep_last;
    std::atomic<uint32_t> sweep_tid;
    std::atomic<uint32_t> sweep_end_reported;
};

mem_diag_state s_md;

// Gives 0 when there is no hook or the hook has no context. The registers are left uninitialised,
// so they may be read only after the hook has returned true.
uint32_t active_tid()
{
    vm_diag_regs r;
    return g_vm_diag_hooks.active_regs && g_vm_diag_hooks.active_regs(&r) ? r.tid : 0;
}

void dump_stack(const char* tag)
{
    if (g_vm_diag_hooks.dump_guest_stack)
        g_vm_diag_hooks.dump_guest_stack(tag);
}

// The big-endian value of `width` bytes at ea, 0 when they leave the space.
uint64_t peek(uint32_t ea, int width)
{
    const uint8_t* p = vm_span(ea, static_cast<uint64_t>(width));
    if (!p)
        return 0;
    // Shifting in the lowest address first makes the result big-endian whatever the host's order:
    // bytes 12 34 give 0x1234.
    uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Decides once, on the first store that asks. The acquire load pairs with the release store at the
// end, so later callers read the settings without the lock; the flag must therefore stay the last
// thing written.
const store_watch_settings& store_settings()
{
    if (s_md.stores_decided.load(std::memory_order_acquire))
        return s_md.st;
    std::lock_guard<std::mutex> hold(s_md.decide_lock);
    if (!s_md.stores_decided.load(std::memory_order_relaxed)) {
        store_watch_settings& st = s_md.st;
        const vm_diag_switch_table& sw = vm_diag_sw();
        st.wval = sw.ppu_wval.uint_or(0, 0);
        st.wval_lo = static_cast<uint32_t>(sw.ppu_wval_lo.uint_or(0, 0));
        st.wval_hi = static_cast<uint32_t>(sw.ppu_wval_hi.uint_or(0, 0xFFFFFFFFu));
        st.wval_gate = sw.ppu_wval_gate.nonempty() ? sw.ppu_wval_gate.text() : nullptr;
        st.ww_addr = static_cast<uint32_t>(sw.ppu_wwatch.uint_or(16, 0));
        uint64_t len = sw.ppu_wwatch_len.uint_or(0, kWindowMinLen);
        if (len < kWindowMinLen)
            len = kWindowMinLen;
        // The window starts on a 16-byte boundary and spans at least 32 bytes. Address 0x1008 with
        // no length gives [0x1000, 0x1020). The sum is formed in 64 bits so that a window near the
        // top of the space is clamped instead of wrapping to a low end.
        st.ww_lo = st.ww_addr & ~15u;
        const uint64_t hi = static_cast<uint64_t>(st.ww_lo) + len;
        st.ww_hi = hi > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(hi);
        st.ww_max = sw.ppu_wwatch_max.uint_or(10, kWindowDefaultMax);
        st.ww_guard = sw.ppu_ww_guard.on();
        if (st.ww_addr) {
            // The runtime store writers report into the same window.
            g_ww_lo.store(st.ww_lo, std::memory_order_relaxed);
            g_ww_hi.store(st.ww_hi, std::memory_order_relaxed);
        }
        const bool on = sw.ppu_wval.on() || sw.ppu_wwatch.on();
        // Moves the gate from undecided to its final value. With 0, stores stop taking the full
        // path on behalf of these two watches.
        g_vm_store_watch.store(on ? 1 : 0, std::memory_order_relaxed);
        s_md.stores_decided.store(1, std::memory_order_release);
    }
    return s_md.st;
}

void decide_null()
{
    if (s_md.null_decided.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> hold(s_md.decide_lock);
    if (s_md.null_decided.load(std::memory_order_relaxed))
        return;
    s_md.null_write_through = vm_diag_sw().ps3_null_write.first_char() == '0';
    s_md.null_sweep = vm_diag_sw().ps3_null_sweep.on();
    s_md.null_decided.store(1, std::memory_order_release);
}

// Reports stores of one exact value into [wval_lo, wval_hi). The cheap comparisons come first, so
// the file system is asked only about matching stores.
void value_watch(const store_watch_settings& st, uint32_t ea, uint64_t value, int width, uintptr_t ret)
{
    if (value != st.wval || ea < st.wval_lo || ea >= st.wval_hi)
        return;
    // The gate file is looked up at each match, so creating it during a run starts the reports
    // from then on. Matches before that do not use up the 24 lines.
    if (st.wval_gate && !host_path_exists(st.wval_gate))
        return;
    const uint32_t n = s_md.wval_hits.fetch_add(1, std::memory_order_relaxed);
    if (n >= kWvalShown)
        return;
    host_log(vm_log_wval, "0x%08X <- 0x%llX (w%d) guest-fn=0x%08X\n", ea, static_cast<unsigned long long>(value),
             width, vm_diag_guest_fn(ret));
    if (n < kWvalDumps)
        dump_stack("wv");
}

// Reports stores whose first byte lies in the window, up to the print limit, and can arm a page
// guard on the exact watched address.
void window_watch(const store_watch_settings& st, uint32_t ea, uint64_t value, int width, uintptr_t ret)
{
    if (ea < st.ww_lo || ea >= st.ww_hi)
        return;
    // The exchange comes last in the condition, so only a nonzero store to the exact address
    // spends the one-time arming.
    if (st.ww_guard && ea == st.ww_addr && value != 0 && s_md.ww_guard_armed.exchange(1) == 0) {
        host_log(vm_log_guard, "arming after first set of 0x%08X = 0x%llX\n", ea,
                 static_cast<unsigned long long>(value));
        if (g_vm_diag_hooks.guard_page)
            g_vm_diag_hooks.guard_page(ea);
    }
    // Counts from 1. With a limit of 64, hits 1 to 64 print, hit 65 prints the notice below and
    // later ones are silent; a limit of 0 never reaches the notice.
    const uint64_t n = s_md.ww_hits.fetch_add(1, std::memory_order_relaxed) + 1;
    if (st.ww_max == 0 || n <= st.ww_max) {
        vm_diag_regs r{};
        const bool ctx = g_vm_diag_hooks.active_regs && g_vm_diag_hooks.active_regs(&r);
        host_log(vm_log_wwatch, "0x%08X <- 0x%llX (w%d) guest-fn=0x%08X lr=0x%08X tid=%u\n", ea,
                 static_cast<unsigned long long>(value), width, vm_diag_guest_fn(ret), ctx ? r.lr : 0,
                 ctx ? r.tid : 0);
        if (n == 1)
            dump_stack("ww");
    } else if (n == st.ww_max + 1) {
        host_log(vm_log_wwatch,
                 "--- print cap %ld reached; further writes to this window are NOT shown (raise "
                 "PPU_WWATCH_MAX, 0 = unlimited) ---\n",
                 static_cast<long>(st.ww_max));
    }
}

void sync_watch(uint32_t watch, uint32_t ea, uint64_t value, int width, uintptr_t ret)
{
    const uint32_t off = ea - watch;
    // An address below the object makes the unsigned offset wrap, hence the separate comparison.
    // The line budget is taken last so that only stores in range spend it. With the object at
    // 0x1000, addresses 0x1040 to 0x10BF are reported.
    if (ea < watch || off < kSyncLo || off >= kSyncHi || !s_md.sync_lines.take())
        return;
    host_log(vm_log_sync_write, "+0x%02X <- 0x%llX (w%d) guest-fn=0x%08X\n", off,
             static_cast<unsigned long long>(value), width, vm_diag_guest_fn(ret));
}

} // namespace

// Maps a host return address to the guest function that contains it, or 0 without a resolver.
// Callers print the 0 as it is.
uint32_t vm_diag_guest_fn(uintptr_t host_ret)
{
    return g_vm_diag_hooks.resolve_host ? g_vm_diag_hooks.resolve_host(host_ret) : 0;
}

// Writes host frames as offsets from the program base, which stay comparable between runs when the
// load address moves. The buffer ends up terminated whenever it has any room, and the result is
// the length without the terminator. At most 64 frames are captured, whatever the caller asks for.
size_t vm_diag_host_rvas(char* buf, size_t size, uint32_t max_frames)
{
    if (!buf || size == 0)
        return 0;
    buf[0] = '\0';
    uintptr_t frames[64];
    const uint32_t n = host_backtrace_capture(frames, max_frames < 64 ? max_frames : 64, 1);
    const uintptr_t base = host_program_base();
    size_t len = 0;
    for (uint32_t i = 0; i < n && len + 1 < size; ++i) {
        const int w = std::snprintf(buf + len, size - len, " %llX", static_cast<unsigned long long>(frames[i] - base));
        // snprintf returns the length it wanted, so this detects a piece that did not fit. The
        // terminator after the loop then cuts the partial text: with 8 bytes, " 1234" stays and a
        // following " 5678" vanishes whole.
        if (w < 0 || static_cast<size_t>(w) >= size - len)
            break;
        len += static_cast<size_t>(w);
    }
    buf[len] = '\0';
    return len;
}

// Like the host variant, but names translated functions. Without the host_function hook the text
// is empty.
size_t vm_diag_guest_frames(char* buf, size_t size, uint32_t max_frames, uint64_t reach, uint32_t max_shown)
{
    if (!buf || size == 0)
        return 0;
    buf[0] = '\0';
    uintptr_t frames[64];
    const uint32_t n = host_backtrace_capture(frames, max_frames < 64 ? max_frames : 64, 1);
    size_t len = 0;
    uint32_t shown = 0;
    for (uint32_t i = 0; i < n && shown < max_shown && g_vm_diag_hooks.host_function; ++i) {
        uint32_t guest = 0;
        uint64_t off = 0;
        // Frames with no known function, or too far past its start, are skipped and do not count
        // towards max_shown, so the shown frames may come from deeper in the stack.
        if (!g_vm_diag_hooks.host_function(frames[i], &guest, &off) || off >= reach)
            continue;
        const int w = std::snprintf(buf + len, size - len, " func_%08X+0x%llX", guest,
                                    static_cast<unsigned long long>(off));
        if (w < 0 || static_cast<size_t>(w) >= size - len)
            break;
        len += static_cast<size_t>(w);
        ++shown;
    }
    buf[len] = '\0';
    return len;
}

// The shared counter decides both limits, so concurrent threads get distinct numbers and the total
// number of lines stays bounded.
void vm_oob_report(uint32_t ea, int width)
{
    const uint32_t n = s_md.oob_reports.fetch_add(1, std::memory_order_relaxed);
    if (n >= kOobReports)
        return;
    host_log(vm_log_oob, "OOB access 0x%08X (+%u)\n", ea, static_cast<unsigned>(width));
    if (n < kOobTraced) {
        uintptr_t frames[kOobFrames];
        const uint32_t got = host_backtrace_capture(frames, kOobFrames, 0);
        const uintptr_t base = host_program_base();
        for (uint32_t i = 0; i < got; ++i) {
            char name[8];
            // Frames of shared objects (the C library, the sanitizers) are left out.
            if (frames[i] < base || host_module_of(frames[i], name, sizeof name, nullptr))
                continue;
            // The index is the frame's place in the full capture, so gaps in the numbering show
            // where frames were left out.
            host_log(vm_log_oob_frame, "  #%-2u rva=0x%llX\n", i, static_cast<unsigned long long>(frames[i] - base));
        }
    }
}

// Doubles as the lazy set-up of the read watch: while the gate is negative, the first caller
// parses the switch under the lock and settles the gate at 0 or 1. Threads that waited for the
// lock test again and skip the parsing.
void ppu_rwatch_hit_slow(uint32_t ea, int width, uintptr_t host_ret)
{
    if (g_vm_read_watch.load(std::memory_order_acquire) < 0) {
        std::lock_guard<std::mutex> hold(s_md.decide_lock);
        if (g_vm_read_watch.load(std::memory_order_relaxed) < 0) {
            // "address[,length]": the address in hexadecimal, the length in any C base.
            const char* v = vm_diag_sw().ppu_rwatch.text();
            int32_t on = 0;
            if (v && *v) {
                char* end = nullptr;
                // strtoull leaves end at the first character it did not use, which must be the
                // comma for a length to count. "1000,0x20" watches 32 bytes from 0x1000, and
                // "1000" alone watches 16.
                s_md.rw_lo = static_cast<uint32_t>(std::strtoull(v, &end, 16));
                const uint64_t len = end && *end == ',' ? std::strtoull(end + 1, nullptr, 0) : 0;
                s_md.rw_len = len == 0 ? kRwatchDefaultLen : len > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(len);
                on = 1;
            }
            // Must follow the writes to rw_lo and rw_len: the release publishes them to threads
            // that see the gate at 1.
            g_vm_read_watch.store(on, std::memory_order_release);
        }
        if (g_vm_read_watch.load(std::memory_order_relaxed) == 0)
            return;
    }
    // Comparing the offset with the length, rather than computing an end address, avoids overflow
    // for a range that reaches the top of the space.
    if (ea < s_md.rw_lo || static_cast<uint64_t>(ea) - s_md.rw_lo >= s_md.rw_len)
        return;
    const uint64_t n = s_md.rw_hits.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n > kRwatchShown && n % kRwatchEvery != 0)
        return;
    // No value is passed in, so it is fetched here through peek, apart from the accessor's own
    // load.
    host_log(vm_log_rwatch, "n=%lu read%d 0x%08X = 0x%llX guest-fn=0x%08X\n", static_cast<unsigned long>(n), width,
             ea, static_cast<unsigned long long>(peek(ea, width)), vm_diag_guest_fn(host_ret));
    if (n == 1)
        dump_stack("rw");
}

// The three watches are independent, and one store may be reported by more than one. The
// synchronisation-object watch needs no switch; it follows whatever address g_barrier_sync_watch
// holds.
void barrier_watch_hit_slow(uint32_t ea, uint64_t value, int width, uintptr_t host_ret)
{
    const store_watch_settings& st = store_settings();
    if (st.wval)
        value_watch(st, ea, value, width, host_ret);
    if (st.ww_addr)
        window_watch(st, ea, value, width, host_ret);
    if (const uint32_t watch = g_barrier_sync_watch.load(std::memory_order_relaxed))
        sync_watch(watch, ea, value, width, host_ret);
}

// Returns 1 to have the store dropped and 0 to let it through. Printing is limited, but the
// verdict is not: stores past the limit are still dropped.
int vm_null_store_report(uint32_t ea, uint64_t value, int width, uintptr_t host_ret)
{
    decide_null();
    if (s_md.null_write_through)
        return 0;
    if (s_md.null_sweep) {
        // Address and thread are stored before the release of the flag, so vm_null_sweep, which
        // loads the flag with acquire, sees them.
        s_md.sweep_last.store(ea, std::memory_order_relaxed);
        s_md.sweep_tid.store(active_tid(), std::memory_order_relaxed);
        g_null_sweep_hi.store(1, std::memory_order_release);
    }
    // Testing before adding stops the counter soon after 9, so it cannot wrap round and restart
    // the reports. Numbers 1 to 8 print a line, 9 prints the closing notice and higher ones print
    // nothing.
    const uint32_t n = s_md.null_stores.load(std::memory_order_relaxed) < kNullStoreShown + 1
                           ? s_md.null_stores.fetch_add(1, std::memory_order_relaxed) + 1
                           : kNullStoreShown + 2;
    if (n <= kNullStoreShown) {
        const uint32_t fn = vm_diag_guest_fn(host_ret);
        host_log(vm_log_null_write, "guest wrote%d 0x%llX to 0x%08X (NULL+0x%X) by guest-fn=0x%08X -- DROPPED\n",
                 width * 8, static_cast<unsigned long long>(value), ea, ea, fn);
        // The first report dumps unconditionally because the stored function starts at 0, which is
        // also what an unresolved function yields.
        if (s_md.null_last_dumped_fn.exchange(fn, std::memory_order_relaxed) != fn || n == 1)
            dump_stack("nw");
    } else if (n == kNullStoreShown + 1) {
        host_log(vm_log_null_write, "further stores into the null page are dropped without a word\n");
    }
    return 1;
}

// Decides whether a store above the null page continues the run that began inside it: 1 drops it,
// 0 lets it be made. Only the thread that started the sweep is affected.
int vm_null_sweep(uint32_t ea)
{
    if (!g_null_sweep_hi.load(std::memory_order_acquire) || active_tid() != s_md.sweep_tid.load(std::memory_order_relaxed))
        return 0;
    const uint32_t last = s_md.sweep_last.load(std::memory_order_relaxed);
    const uint32_t gap = ea >= last ? ea - last : last - ea;
    // With the last address at 0x200, a store at 0x11FF is 0xFFF away: it is dropped and becomes
    // the new last address. A following store at 0x3000 is 0x1E01 away, more than 4096, and ends
    // the sweep. Stores below the last address are dropped too, but never move it back.
    if (gap <= kSweepReach) {
        if (ea > last)
            s_md.sweep_last.store(ea, std::memory_order_relaxed);
        return 1;
    }
    g_null_sweep_hi.store(0, std::memory_order_release);
    // Only the first sweep to end is announced, though a later null-page store can start another.
    if (s_md.sweep_end_reported.exchange(1, std::memory_order_relaxed) == 0)
        host_log(vm_log_null_write, "sweep contained, ended at 0x%08X\n", last);
    return 0;
}

// Makes no window test of its own, so the caller must have matched the address already. Each line
// is flushed at once.
void ps3_ww_report_inline(uint32_t ea, uint64_t value, int width)
{
    if (!s_md.runtime_window_lines.take())
        return;
    host_log(vm_log_ww_runtime, "0x%08X <- 0x%llX (w%d) from an HLE (libs/)\n", ea, static_cast<unsigned long long>(value),
             width);
    host_log_flush(host_log_stream::err);
}

// Returns counters, line budgets and settings to their starting state. The two null-page booleans
// keep their values, which does no harm because decide_null rewrites them before they are next
// read.
void vm_mem_diag_forget()
{
    std::lock_guard<std::mutex> hold(s_md.decide_lock);
    s_md.oob_reports.store(0);
    s_md.rw_lo = s_md.rw_len = 0;
    s_md.rw_hits.store(0);
    s_md.stores_decided.store(0);
    s_md.st = {};
    s_md.wval_hits.store(0);
    s_md.ww_hits.store(0);
    s_md.ww_guard_armed.store(0);
    s_md.sync_lines.reset();
    s_md.runtime_window_lines.reset();
    s_md.null_decided.store(0);
    s_md.null_stores.store(0);
    s_md.null_last_dumped_fn.store(0);
    s_md.sweep_last.store(0);
    s_md.sweep_tid.store(0);
    s_md.sweep_end_reported.store(0);
}

HOST_STATE_UNIT(vm_mem_diag, host_floor::vm, vm_mem_diag_forget);
