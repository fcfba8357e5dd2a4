/*
 * Writes the guest's console text to standard output and sends notes about it to standard error. A
 * call clamps the length, finds how much of the buffer lies in guest memory, and copies the start
 * of the text if folding or a marker search needs it. Short lines then pass the repeat folding,
 * which may drop them; a line that is kept goes through the diagnostics before its bytes are
 * written. The folding state and the message limits are shared by all callers, and the repeat lock
 * is held from the folding decision until the output is flushed.
 */
#include "runtime/ppu/ppu_console_write.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"

#include "runtime/host/host_backtrace.h"
#include "runtime/ppu/ppu_observe.h"
#include "runtime/ppu/ppu_syscall_internal.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

namespace {

constexpr uint32_t kTtyMaxLen = 0x4000;
// One less than the size of the stored line, so a foldable line fits with its terminator.
constexpr uint32_t kFoldMaxLen = 127;
constexpr uint64_t kFoldQuietFrom = 5;      // the 5th..999th equal lines are not written
constexpr uint64_t kFoldShowEvery = 1000;
constexpr uint32_t kTtyBtMaxLen = 4096;
constexpr uint32_t kTtyBtScan = 511;
constexpr uint32_t kMarkerMaxLen = 256;
constexpr const char* kPoolMarkers[] = {"belong to pool", "Bad signature", "sentinel", "double-deallocate",
                                        "out of memory on request"};
// VESK_TTYWATCH: console lines naming a failure write a host back-trace.
constexpr const char* kWatchMarkers[] = {"assert", "ASSERT", "FATAL", "panic"};
constexpr uint32_t kWatchFrames = 24;

// Message limits per process.
constexpr uint32_t kClampLines = 20;
constexpr uint32_t kTtyBtLines = 3;
constexpr uint32_t kPoolLines = 3;

// The current run of equal lines. Lines too long to fold don't touch it, so a long line between
// two equal short ones does not end their run.
struct tty_repeat {
    std::mutex lock;          // held across folding and output of foldable lines
    char last[kFoldMaxLen + 1];
    uint64_t run;             // 0 before the first line
};

struct console_state {
    tty_repeat tty;
    host_log_first clamp{kClampLines};
    host_log_first tty_bt{kTtyBtLines};
    host_log_first pool{kPoolLines};
};

console_state s_con;

// Bytes of [ea, ea + len) that lie before the end of guest memory.
uint32_t guest_readable(uint32_t ea, uint32_t len)
{
    // No guest memory is mapped yet, so nothing can be read and the caller writes no bytes.
    if (!vm_base)
        return 0;
    // The end is kept in 64 bits and the length is compared with end - ea, because ea + len could
    // wrap in 32 bits. With an end of 0x10000000, ea 0x0FFFFFF0 and len 0x40 give 0x10.
    const uint64_t end = ppu_vm_size ? ppu_vm_size : VM_GUEST_SPACE;
    if (ea >= end)
        return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(len, end - ea));
}

bool contains_any(const char* text, const char* const* words, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (std::strstr(text, words[i]))
            return true;
    return false;
}

// Repeat folding of one line (the caller holds the repeat lock): whether the
// line is written.
bool fold_line(const char* text)
{
    tty_repeat& t = s_con.tty;
    // The run test keeps the empty initial text from matching before a first line is stored.
    if (t.run > 0 && std::strcmp(text, t.last) == 0) {
        ++t.run;
        if (t.run < kFoldQuietFrom || t.run % kFoldShowEvery == 0) {
            host_log_raw(host_log_stream::err, "[tty] (x%llu) ", static_cast<unsigned long long>(t.run));
            return true;
        }
        return false;
    }
    // A new line ends the run. The total is reported only if lines were dropped: after seven equal
    // lines it says 7, while after four all of them were already written.
    if (t.run >= kFoldQuietFrom)
        host_log_raw(host_log_stream::err, "[tty] previous line repeated %llu times%c",
                     static_cast<unsigned long long>(t.run), '\n');
    std::snprintf(t.last, sizeof t.last, "%.*s", int(kFoldMaxLen), text);   // foldable lines fit
    t.run = 1;
    return true;
}

void watch_backtrace(const char* text)
{
    uintptr_t frames[kWatchFrames];
    const uint32_t n = host_backtrace_capture(frames, kWatchFrames, 0);
    host_log_raw(host_log_stream::err, "[VESK_TTYWATCH] \"%.30s\" host-bt:", text);
    for (uint32_t i = 0; i < n; ++i)
        host_log_raw(host_log_stream::err, " 0x%llX", static_cast<unsigned long long>(frames[i]));
    host_log_raw(host_log_stream::err, "\n");
}

// The diagnostics of a line that is written (back-trace switches and the pool
// corruption markers); `text` holds up to its first 511 bytes.
void line_diagnostics(const char* text, uint32_t len, const ppu_sc_switches& sw)
{
    // The limit is asked last, so lines that fail the earlier tests don't use it up. A null switch
    // string turns the search off.
    if (sw.tty_bt && len < kTtyBtMaxLen && std::strstr(text, sw.tty_bt) && s_con.tty_bt.take()) {
        host_log_raw(host_log_stream::err, "%c[TTY_BT] \"%.90s\"%c", '\n', text, '\n');
        if (g_ppu_observers.host_chain)
            g_ppu_observers.host_chain("tty-bt");
    }
    if (len < kMarkerMaxLen) {
        if (contains_any(text, kPoolMarkers, std::size(kPoolMarkers)) && s_con.pool.take()) {
            host_log_raw(host_log_stream::err, "\n[POOLTRACE] \"%.90s\"\n", text);
            if (g_ppu_observers.host_chain)
                g_ppu_observers.host_chain("pool-corrupt");
        }
        // Unlike the two reports above, this one has no limit per process: each matching line that
        // is written gets a back-trace.
        if (sw.tty_watch && contains_any(text, kWatchMarkers, std::size(kWatchMarkers)))
            watch_backtrace(text);
    }
}

} // namespace

void ppu_console_write(ppu_context* ctx)
{
    const ppu_sc_switches& sw = ppu_sc_switches_read();
    const uint32_t buf = lo32(ctx->gpr[4]);
    const uint32_t requested = lo32(ctx->gpr[5]);
    uint32_t len = requested;
    if (len > kTtyMaxLen) {
        if (s_con.clamp.take())
            host_log_raw(host_log_stream::err, "[tty] suspicious len=%u (buf=0x%08X) clamped\n", requested, buf);
        len = kTtyMaxLen;
    }
    // Computed from the clamped length, so at most 16 KiB are read whatever the guest asked for.
    const uint32_t avail = guest_readable(buf, len);

    const bool foldable = !sw.no_dedupe && len >= 1 && len <= kFoldMaxLen;
    // Other lines skip the copy, as neither the folding nor a marker search would look at their
    // text.
    const bool wants_text = foldable || len < kMarkerMaxLen || (sw.tty_bt && len < kTtyBtMaxLen);
    char text[kTtyBtScan + 1];
    text[0] = '\0';
    if (wants_text) {
        const uint32_t n = std::min(avail, kTtyBtScan);
        if (n)
            std::memcpy(text, vm_base + buf, n);
        text[n] = '\0';
    }

    // Locked only for foldable lines; longer ones are written without waiting for the repeat lock.
    std::unique_lock<std::mutex> hold(s_con.tty.lock, std::defer_lock);
    bool show = true;
    if (foldable) {
        hold.lock();
        show = fold_line(text);
    }
    // A folded line skips the diagnostics too, so its repeats neither write back-traces nor use up
    // the limits.
    if (show) {
        if (wants_text)
            line_diagnostics(text, len, sw);
        if (avail)
            std::fwrite(vm_base + buf, 1, avail, stdout);
        host_log_flush(host_log_stream::out);
    }
    if (hold.owns_lock())
        hold.unlock();

    // The guest is told that the whole requested length was written, even if the line was clamped,
    // cut at the end of memory or folded away. A null r6 stores nothing.
    if (const uint32_t out = lo32(ctx->gpr[6]))
        vm_write32(out, requested);
    ctx->gpr[3] = 0;
}

namespace {

void console_write_reset()
{
    {
        std::lock_guard<std::mutex> hold(s_con.tty.lock);
        s_con.tty.last[0] = '\0';
        // With a run of 0 the next line counts as new, whatever was written before.
        s_con.tty.run = 0;
    }
    for (host_log_first* a : {&s_con.clamp, &s_con.tty_bt, &s_con.pool})
        a->reset();
}

} // namespace

HOST_STATE_UNIT(ppu_console_write, host_floor::ppu, console_write_reset);
