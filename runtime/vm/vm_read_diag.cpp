// The diagnostics inside the slow-path readers and writers: hot-read detection
// (a thread that keeps re-reading one address), the null-read report, the read
// watch window and the value watches, the hot map, the back trace of one spun-on
// address, and the tracking of a value that byte stores leave in a word
// ("persistent truncation"). Hot-read detection and the null-read report are on
// by default; the rest only with their switches. The accessors' common case
// skips all of this while g_vm_diag_active is 0.
#include "runtime/vm/vm_diag.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_thread.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_diag_internal.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/vm/vm_log.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Consecutive repeats by one thread at one width before a line is printed.
constexpr uint32_t kHotReadLimit = 200000;
constexpr uint32_t kNullReadShown = 16;
constexpr uint32_t kNullReadStacks = 4;
constexpr uint32_t kSpinBtFrames = 28;
constexpr uint32_t kRwatchWindow = 128;
constexpr uint32_t kRwatchShown = 40;
constexpr uint32_t kRvalShown = 8;
constexpr uint32_t kRval64Shown = 12;
// Both table sizes must be powers of two, since size minus one serves as the index mask.
constexpr uint32_t kHotmapSlots = 4096;
constexpr uint32_t kHotmap32Slots = 2048;
constexpr uint64_t kHotmapEvery = 8000000;
constexpr uint64_t kHotmap32Every = 20000000;
constexpr uint32_t kPtRecords = 256;
constexpr size_t kPtTrace = 300;
constexpr uint32_t kPtHits = 6;
constexpr size_t kLine = 1024;

// Each watched value has its own flag, so 0 can be watched as a real value or address rather than
// meaning off.
struct read_switches {
    bool null_read;         // PS3_NULL_READ not beginning with '0'
    bool null_read_stack;   // PS3_NULL_READ_STACK set, not beginning with '0'
    bool rwatch;            // ZARN_RWATCH
    uint32_t rwatch_addr;
    bool rval, rval64, hotmap, spinbt, pt;
    uint32_t rval_v, rval64_v, spinbt_addr, pt_v;
};

// Address and count are separate atomics and are not updated together. Racing threads may credit a
// count to the wrong address, which a statistic can bear.
struct hot_slot {
    std::atomic<uint32_t> addr;
    std::atomic<uint32_t> count;
};

// One word that a byte store turned into the watched value. live is 1 until the word is read back
// or overwritten with a nonzero top byte; the trace names the code that made the byte store.
struct pt_record {
    uint32_t addr;
    int32_t live;
    char trace[kPtTrace];
};

// decide_lock guards the switches, null_stack_lock the list of dumped functions and pt_lock the
// record table. The rest is atomic or a line budget.
struct read_diag_state {
    std::atomic<int32_t> decided;
    std::mutex decide_lock;
    read_switches sw;
    std::atomic<uint32_t> null_reads;
    std::mutex null_stack_lock;
    uint32_t null_stack_fns[kNullReadStacks];
    uint32_t null_stack_n;
    std::atomic<uint32_t> spinbt_done[2];   // 32-bit reader, 64-bit reader
    host_log_first rwatch_lines{kRwatchShown}, rval_lines{kRvalShown}, rval64_lines{kRval64Shown};
    hot_slot hotmap[kHotmapSlots];
    std::atomic<uint64_t> hotmap_total;
    hot_slot hotmap32[kHotmap32Slots];
    std::atomic<uint64_t> hotmap32_total;
    std::mutex pt_lock;
    pt_record pt[kPtRecords];
    uint32_t pt_n;
    host_log_first pt_lines{kPtHits};
};

read_diag_state s_rd;

// Per host thread, per reader width (1, 2, 4, 8 bytes): the last full-path read.
struct hot_read {
    // Indexed by width_slot, so reads of different widths do not disturb each other's run.
    uint32_t addr[4];
    uint32_t count[4];
};
// The initial-exec model reaches the variable at a fixed offset from the thread pointer, without a
// call, which matters on a path taken by each diagnosed read. It relies on the module being loaded
// at program start.
thread_local hot_read t_hot __attribute__((tls_model("initial-exec")));

// Reads the switches once. The release store of the flag comes after the last field, so a thread
// that sees it set may use the struct without the lock.
const read_switches& switches()
{
    if (s_rd.decided.load(std::memory_order_acquire))
        return s_rd.sw;
    std::lock_guard<std::mutex> hold(s_rd.decide_lock);
    if (!s_rd.decided.load(std::memory_order_relaxed)) {
        read_switches& sw = s_rd.sw;
        const vm_diag_switch_table& t = vm_diag_sw();
        // On unless the text begins with '0', whereas the stack switch below has to be set as
        // well.
        sw.null_read = t.ps3_null_read.first_char() != '0';
        sw.null_read_stack = t.ps3_null_read_stack.on() && t.ps3_null_read_stack.first_char() != '0';
        sw.rwatch = t.zarn_rwatch.nonempty();
        sw.rwatch_addr = static_cast<uint32_t>(t.zarn_rwatch.uint_or(0, 0));
        sw.rval = t.ppu_rval.nonempty();
        sw.rval_v = static_cast<uint32_t>(t.ppu_rval.uint_or(16, 0));
        sw.rval64 = t.ppu_rval64.nonempty();
        sw.rval64_v = static_cast<uint32_t>(t.ppu_rval64.uint_or(16, 0));
        sw.hotmap = t.ppu_hotmap.on();
        sw.spinbt = t.ppu_spinbt.nonempty();
        sw.spinbt_addr = static_cast<uint32_t>(t.ppu_spinbt.uint_or(0, 0));
        sw.pt = t.pt.nonempty();
        sw.pt_v = static_cast<uint32_t>(t.pt.uint_or(16, 0));
        s_rd.decided.store(1, std::memory_order_release);
    }
    return s_rd.sw;
}

int width_slot(int width)
{
    return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
}

__attribute__((noinline, cold)) void spin_backtrace(uint32_t ea, int width)
{
    const int which = width == 4 ? 0 : 1;
    // The exchange lets one thread through for each reader width; later spins on the address print
    // no further trace.
    if (s_rd.spinbt_done[which].exchange(1, std::memory_order_relaxed))
        return;
    char frames[kLine];
    vm_diag_host_rvas(frames, sizeof frames, kSpinBtFrames);
    // The address sits inside the brackets: a line of its own shape.
    host_log_raw(host_log_stream::err, width == 4 ? "[SPINBT32 0x%08X] rva:%s\n" : "[SPINBT 0x%08X] rva:%s\n", ea,
                 frames);
}

// Prints the line for a run that reached the limit. It is kept out of line and marked cold so that
// the inlined counting in hot_read stays small.
__attribute__((noinline, cold)) void hot_read_line(uint32_t ea, uint64_t value, int width, uintptr_t ret)
{
    switch (width) {
    case 1:
        host_log(vm_log_hotread8, "spinning on 0x%08X val=0x%02X tid=%lu guest-fn=0x%08X\n", ea,
                 static_cast<unsigned>(value), static_cast<unsigned long>(host_thread_current_id()),
                 vm_diag_guest_fn(ret));
        break;
    case 2:
        host_log(vm_log_hotread16, "spinning on 0x%08X\n", ea);
        break;
    case 4:
        // Any address in this 4 KiB page counts as the control block, so the line shows its three
        // words together instead of the guest context.
        if ((ea & ~0xFFFu) == ppu_hle_inject_base + 0x2000) {
            const uint32_t ctrl = ppu_hle_inject_base + 0x2000;
            host_log(vm_log_hotread, "GCM control spin: put=0x%08X get=0x%08X ref=0x%08X (addr 0x%08X)\n",
                     vm_checked_load32(ctrl), vm_checked_load32(ctrl + 4), vm_checked_load32(ctrl + 8), ea);
        } else {
            vm_diag_regs r{};
            const bool ctx = g_vm_diag_hooks.active_regs && g_vm_diag_hooks.active_regs(&r);
            host_log(vm_log_hotread, "spinning on 0x%08X (=0x%08X) guest cia=0x%08X lr=0x%08X\n", ea,
                     static_cast<uint32_t>(value), ctx ? r.cia : 0, ctx ? r.lr : 0);
        }
        break;
    default:
        host_log(vm_log_hotread64, "spinning on 0x%08X (=0x%016llX) guest-fn=0x%08X\n", ea,
                 static_cast<unsigned long long>(value), vm_diag_guest_fn(ret));
        break;
    }
    // The back trace hangs on the spin report: the chosen address must first reach the repeat
    // limit, and only the 4- and 8-byte readers qualify.
    if (width >= 4) {
        const read_switches& sw = switches();
        if (sw.spinbt && ea == sw.spinbt_addr)
            spin_backtrace(ea, width);
    }
}

// Counts how often this thread reads the same address in a row at one width. The read that sets a
// new address counts 0, so the 200001st read in a row reports, and then every 200000th after it.
// One read of another address at the same width starts the count again.
inline void hot_read(uint32_t ea, uint64_t value, int width, uintptr_t ret)
{
    const int w = width_slot(width);
    if (t_hot.addr[w] != ea) {
        t_hot.addr[w] = ea;
        t_hot.count[w] = 0;
        return;
    }
    if (++t_hot.count[w] < kHotReadLimit) [[likely]]
        return;
    t_hot.count[w] = 0;
    hot_read_line(ea, value, width, ret);
}

void hotmap_feed(hot_slot* table, uint32_t mask, std::atomic<uint64_t>& total, uint64_t every, uint32_t ea,
                 int width)
{
    // Direct-mapped by word address, and a newcomer evicts the holder with a count of 1. In the
    // 4096-slot table 0x1000 and 0x5000 share slot 0x400, so two busy addresses can keep each
    // other's count low.
    hot_slot& s = table[(ea >> 2) & mask];
    if (s.addr.load(std::memory_order_relaxed) == ea) {
        s.count.fetch_add(1, std::memory_order_relaxed);
    } else {
        s.addr.store(ea, std::memory_order_relaxed);
        s.count.store(1, std::memory_order_relaxed);
    }
    // Only the read that completes a period goes on to the scan; all others return here.
    if ((total.fetch_add(1, std::memory_order_relaxed) + 1) % every != 0)
        return;
    uint32_t a1 = 0, c1 = 0, a2 = 0, c2 = 0;
    for (uint32_t i = 0; i <= mask; ++i) {
        const uint32_t c = table[i].count.load(std::memory_order_relaxed);
        const uint32_t a = table[i].addr.load(std::memory_order_relaxed);
        // Finds the two largest counts in one pass: a new maximum pushes the former one down to
        // second place.
        if (c > c1) {
            a2 = a1, c2 = c1;
            a1 = a, c1 = c;
        } else if (c > c2) {
            a2 = a, c2 = c;
        }
    }
    // The mask tells which table is being reported. The width printed for the mixed table is that
    // of the read completing the period, not of the hottest address.
    if (mask == kHotmap32Slots - 1)
        host_log(vm_log_hotmap, "hottest read32: 0x%08X (%ux)  2nd: 0x%08X (%ux)\n", a1, c1, a2, c2);
    else
        host_log(vm_log_hotmap, "hottest read: 0x%08X (%ux) | 2nd 0x%08X (%ux) [w=%d]\n", a1, c1, a2, c2, width);
    // Only the counts are cleared, so each report covers its own period while an address that
    // stays busy keeps its slot.
    for (uint32_t i = 0; i <= mask; ++i)
        table[i].count.store(0, std::memory_order_relaxed);
}

// " func_%08X+0x%llX" for up to 12 of 20 host frames within 64 KiB of a function.
void pt_bt(char* buf)
{
    vm_diag_guest_frames(buf, kPtTrace, 20, 0x10000, 12);
}

// Reports when a word still holding the watched value is read back, pairing the trace of the byte
// store with that of the reader.
__attribute__((noinline)) void pt_read(uint32_t ea, uint32_t value, uint32_t pt_v)
{
    if (value != pt_v)
        return;
    char truncated[kPtTrace];
    {
        std::lock_guard<std::mutex> hold(s_rd.pt_lock);
        pt_record* hit = nullptr;
        for (uint32_t i = 0; i < s_rd.pt_n && !hit; ++i)
            if (s_rd.pt[i].addr == ea && s_rd.pt[i].live)
                hit = &s_rd.pt[i];
        if (!hit)
            return;
        // Retiring the record under the lock gives each truncation to one reader. The trace is
        // copied out so that capture and printing happen without the lock, and the record is spent
        // even when the line budget is empty.
        hit->live = 0;
        std::memcpy(truncated, hit->trace, kPtTrace);
    }
    if (!s_rd.pt_lines.take())
        return;
    char now[kPtTrace];
    pt_bt(now);
    host_log(vm_log_pt_hit, "persistent trunc [0x%08X]=0x%08X\n  TRUNCATED-BY:%s\n  READ-BACK-BY:%s\n", ea, value,
             truncated, now);
}

// Marks the word's record dead but keeps the entry, so a later truncation of the same word reuses
// it.
void pt_clear_word(uint32_t word)
{
    std::lock_guard<std::mutex> hold(s_rd.pt_lock);
    for (uint32_t i = 0; i < s_rd.pt_n; ++i)
        if (s_rd.pt[i].addr == word)
            s_rd.pt[i].live = 0;
}

// Works out what the word will hold once the byte is stored, so it has to run before the store.
// Afterwards the old word would already equal the watched value and nothing would be recorded.
__attribute__((noinline)) void pt_byte_store(uint32_t ea, uint8_t v, uint32_t pt_v)
{
    const uint32_t word = ea & ~3u;
    // A nonzero byte at the lowest address is the word's top byte, so the word no longer counts as
    // truncated. The test below may still make the record live again.
    if ((ea & 3) == 0 && v != 0)
        pt_clear_word(word);
    const uint32_t before = vm_checked_load32(word);
    // Big-endian position: offset 0 shifts by 24, offset 3 by 0. Storing 00 at offset 0 of
    // 0x12345678 gives 0x00345678, which is recorded if that is the watched value.
    const int shift = static_cast<int>(3 - (ea & 3)) * 8;
    const uint32_t after = (before & ~(0xFFu << shift)) | (static_cast<uint32_t>(v) << shift);
    if (after != pt_v || before == pt_v)
        return;
    char trace[kPtTrace];
    // Captured before taking the lock, to keep the stack walk out of the locked section.
    pt_bt(trace);
    std::lock_guard<std::mutex> hold(s_rd.pt_lock);
    pt_record* rec = nullptr;
    for (uint32_t i = 0; i < s_rd.pt_n && !rec; ++i)
        if (s_rd.pt[i].addr == word)
            rec = &s_rd.pt[i];
    if (!rec) {
        // With 256 words recorded new ones are ignored, while known words still update.
        if (s_rd.pt_n >= kPtRecords)
            return;
        rec = &s_rd.pt[s_rd.pt_n++];
        rec->addr = word;
    }
    rec->live = 1;
    std::memcpy(rec->trace, trace, kPtTrace);
}

} // namespace

namespace {

// The value diagnostics of one read, while any of their switches is present.
__attribute__((noinline, cold)) void read_value_diag(uint32_t ea, uint64_t value, int width)
{
    const read_switches& sw = switches();
    char frames[kLine];
    if (width == 4) {
        const uint32_t v = static_cast<uint32_t>(value);
        if (sw.pt)
            pt_read(ea, v, sw.pt_v);
        // The second comparison rejects wrap-around: with a window at 0xFFFFFFF0, a read at 0x10
        // gives the difference 0x20, which alone would pass.
        if (sw.rwatch && ea - sw.rwatch_addr < kRwatchWindow && ea >= sw.rwatch_addr && s_rd.rwatch_lines.take()) {
            vm_diag_guest_frames(frames, sizeof frames, 24, 0x2000, 24);
            host_log(vm_log_value_watch, "read32 0x%08X = 0x%08X guest:%s\n", ea, v, frames);
        }
        if (sw.rval && v == sw.rval_v && s_rd.rval_lines.take()) {
            vm_diag_guest_frames(frames, sizeof frames, 24, 5120, 10);
            host_log(vm_log_rval, "read 0x%08X = 0x%08X guest:%s\n", ea, v, frames);
        }
        if (sw.hotmap)
            hotmap_feed(s_rd.hotmap32, kHotmap32Slots - 1, s_rd.hotmap32_total, kHotmap32Every, ea, width);
    } else {
        // Either half may match, so a 32-bit value is found in the high or the low word of an
        // 8-byte read.
        if (width == 8 && sw.rval64 &&
            (static_cast<uint32_t>(value >> 32) == sw.rval64_v || static_cast<uint32_t>(value) == sw.rval64_v) &&
            s_rd.rval64_lines.take()) {
            vm_diag_guest_frames(frames, sizeof frames, 24, 5120, 10);
            host_log(vm_log_rval64, "read64 0x%08X = 0x%016llX guest:%s\n", ea, static_cast<unsigned long long>(value),
                     frames);
        }
        if (sw.hotmap)
            hotmap_feed(s_rd.hotmap, kHotmapSlots - 1, s_rd.hotmap_total, kHotmapEvery, ea, width);
    }
}

} // namespace

// The value diagnostics run only while their gate is set; the hot-read count runs on each call,
// whatever the gate says.
void vm_read_diag(uint32_t ea, uint64_t value, int width, uintptr_t host_ret)
{
    if (g_vm_diag_active.load(std::memory_order_relaxed)) [[unlikely]]
        read_value_diag(ea, value, width);
    hot_read(ea, value, width, host_ret);
}

// Feeds only the truncation tracking. Byte stores may create or retire a record. A 4-byte store
// retires one when its top byte is nonzero, that is from 0x01000000 up; smaller values leave the
// record live.
void vm_write_diag(uint32_t ea, uint64_t value, int width, uintptr_t)
{
    if (!g_vm_diag_active.load(std::memory_order_relaxed)) [[likely]]
        return;
    const read_switches& sw = switches();
    if (!sw.pt)
        return;
    if (width == 1)
        pt_byte_store(ea, static_cast<uint8_t>(value), sw.pt_v);
    else if (width == 4 && value > 0xFFFFFFu)
        pt_clear_word(ea);
}

// Two separate limits apply: 16 lines in all, and a stack dump for each of the first 4 distinct
// functions. The dumps can go on after the lines have run out.
void ppu_null_read_report(uint32_t ea, int width, uintptr_t host_ret)
{
    const read_switches& sw = switches();
    if (!sw.null_read)
        return;
    const uint32_t fn = vm_diag_guest_fn(host_ret);
    // The load keeps the counter from growing for ever; the second test catches threads that
    // passed the load together.
    if (s_rd.null_reads.load(std::memory_order_relaxed) < kNullReadShown) {
        const uint32_t n = s_rd.null_reads.fetch_add(1, std::memory_order_relaxed) + 1;
        if (n <= kNullReadShown) {
            host_log(vm_log_null_read, "guest read%d from 0x%08X (NULL+0x%X) by guest-fn=0x%08X%s\n", width * 8, ea, ea,
                     fn, n == kNullReadShown ? "  [further NULL reads not reported]" : "");
            host_log_flush(host_log_stream::err);
        }
    }
    if (!sw.null_read_stack || !g_vm_diag_hooks.dump_guest_stack)
        return;
    {
        // The function is entered in the list under the lock and dumped after it is released, so
        // two threads cannot both dump the same one and the hook runs unlocked. Unresolved
        // functions share the value 0 and count as one.
        std::lock_guard<std::mutex> hold(s_rd.null_stack_lock);
        for (uint32_t i = 0; i < s_rd.null_stack_n; ++i)
            if (s_rd.null_stack_fns[i] == fn)
                return;
        if (s_rd.null_stack_n >= kNullReadStacks)
            return;
        s_rd.null_stack_fns[s_rd.null_stack_n++] = fn;
    }
    g_vm_diag_hooks.dump_guest_stack("null-read");
    host_log_flush(host_log_stream::err);
}

// Resets the state one lock at a time and never holds two together.
void vm_read_diag_forget()
{
    {
        std::lock_guard<std::mutex> hold(s_rd.decide_lock);
        s_rd.decided.store(0);
        s_rd.sw = {};
    }
    s_rd.null_reads.store(0);
    {
        std::lock_guard<std::mutex> hold(s_rd.null_stack_lock);
        s_rd.null_stack_n = 0;
    }
    for (auto& d : s_rd.spinbt_done)
        d.store(0);
    s_rd.rwatch_lines.reset();
    s_rd.rval_lines.reset();
    s_rd.rval64_lines.reset();
    for (hot_slot& s : s_rd.hotmap)
        s.addr.store(0), s.count.store(0);
    for (hot_slot& s : s_rd.hotmap32)
        s.addr.store(0), s.count.store(0);
    s_rd.hotmap_total.store(0);
    s_rd.hotmap32_total.store(0);
    {
        std::lock_guard<std::mutex> hold(s_rd.pt_lock);
        // Zeroing the count is enough: entries beyond it are not read, and a new record fills all
        // its fields.
        s_rd.pt_n = 0;
    }
    s_rd.pt_lines.reset();
    // Thread-local, so only the calling thread's run is cleared; other threads keep theirs until
    // they read another address.
    t_hot = {};
}

HOST_STATE_UNIT(vm_read_diag, host_floor::vm, vm_read_diag_forget);
