/*
 * Puts large buffers behind the C output streams and lets one background thread drain them, with a
 * request and acknowledge handshake for threads that are about to end the process. ps3_stdio_init
 * prepares the shared state in s_stdio and starts the thread, and only then publishes buffered and
 * hooks exit, abort and faults. The abort and fault handlers raise flush_req, wake the thread and
 * poll flush_done, while the exit handler sets stop and flushes by itself.
 */
#include "runtime/ppu/ps3_stdio.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_state.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "runtime/host/host_clock.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_exit.h"
#include "runtime/host/host_thread.h"
#include "runtime/ppu/ps3_exit_trace.h"

namespace {

struct stdio_env {
    host_switch flush_ms{"PS3_STDIO_FLUSH_MS", host_switch_kind::integer, host_floor::ppu, "50",
                "how often the console buffers are flushed, 1..10000 ms"};
    host_switch unbuffered{"PS3_STDIO_UNBUFFERED", host_switch_kind::flag, host_floor::ppu, "off",
                "1 leaves standard output unbuffered"};
};
HOST_SWITCHES(stdio_env) s_switches;

} // namespace

namespace {

constexpr uint32_t kBufBytes = 65536;
constexpr uint32_t kFlushMsDefault = 50;
constexpr uint32_t kFlushMsMax = 10000;
constexpr uint32_t kCrashWaitSleepMs = 5;
constexpr uint32_t kCrashWaitTries = 200;

using fault_filter = host_fault_action (*)(const host_fault&);

struct stdio_state {
    std::atomic<bool> init_done{false};
    uint32_t flush_ms = kFlushMsDefault;
    host_event wake;   // auto-reset
    std::atomic<bool> buffered{false};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> flush_req{0};    // flushes requested
    std::atomic<uint32_t> flush_done{0};   // request number covered by the last flush
    host_abort_fn prev_abort = nullptr;
    fault_filter prev_filter = nullptr;
    // setvbuf keeps using the memory it is given, so both buffers must outlive the streams' use of
    // them; s_stdio has static storage for that.
    char out_buf[kBufBytes];
    char err_buf[kBufBytes];
};

stdio_state s_stdio;

// The whole text must be a decimal number in 1..10000.
bool parse_flush_ms(const char* text, uint32_t* out)
{
    uint32_t v = 0;
    const char* p = text;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        // The limit is checked after each digit, so v is at most 10000 before the multiplication
        // and a long digit string cannot overflow. "10001" reaches 1000, then 10001, and is
        // rejected.
        v = v * 10 + static_cast<uint32_t>(*p - '0');
        if (v > kFlushMsMax)
            return false;
    }
    // Empty text leaves p at its start, and "0" or "000" leaves v at 0.
    if (p == text || v < 1)
        return false;
    *out = v;
    return true;
}

uint32_t read_flush_ms()
{
    const char* text = s_switches.flush_ms.text();
    if (!text || !*text)
        return kFlushMsDefault;
    uint32_t v = 0;
    if (parse_flush_ms(text, &v))
        return v;
    host_log_raw(host_log_stream::err, "[stdio] %s=%s ignored (1..%u), using %u\n", "PS3_STDIO_FLUSH_MS", text,
                 kFlushMsMax, kFlushMsDefault);
    return kFlushMsDefault;
}

// Hands the flush to the flusher thread and waits for it to report back.
void flush_and_wait()
{
    // Without a running flusher nobody would raise flush_done, and the wait would run its full
    // length for nothing.
    if (!s_stdio.buffered.load(std::memory_order_acquire) || s_stdio.stop.load(std::memory_order_acquire))
        return;
    // fetch_add returns the old count, so with flush_req at 4 this caller waits for number 5.
    // Concurrent callers get distinct numbers, and one flush may cover several.
    uint32_t target = s_stdio.flush_req.fetch_add(1, std::memory_order_acq_rel) + 1;
    host_event_set(&s_stdio.wake);
    for (uint32_t i = 0; i < kCrashWaitTries; ++i) {
        uint32_t done = s_stdio.flush_done.load(std::memory_order_acquire);
        // The signed difference survives the counter's wrap: done 1 against target 0xFFFFFFFF
        // gives 2, which counts as reached.
        if (static_cast<int32_t>(done - target) >= 0)
            return;
        host_sleep_ms(kCrashWaitSleepMs);
    }
}

} // namespace

void ps3_stdio_flush()
{
    host_log_flush(host_log_stream::out);
    host_log_flush(host_log_stream::err);
}

void ps3_stdio_flusher(void*)
{
    int64_t wait_us = static_cast<int64_t>(s_stdio.flush_ms) * 1000;
    host_event_wait(&s_stdio.wake, wait_us);
    while (!s_stdio.stop.load(std::memory_order_acquire)) {
        // Read before flushing, so a request arriving during the flush is not acknowledged by it;
        // its text may have missed that flush.
        uint32_t req = s_stdio.flush_req.load(std::memory_order_acquire);
        ps3_stdio_flush();
        s_stdio.flush_done.store(req, std::memory_order_release);
        host_event_wait(&s_stdio.wake, wait_us);
    }
}

void ps3_stdio_flush_crash()
{
    flush_and_wait();
}

void ps3_stdio_at_exit()
{
    // Set first, so a later flush_and_wait returns at once. The flusher is neither woken nor
    // joined here; it sees the flag after its current wait.
    s_stdio.stop.store(true, std::memory_order_release);
    ps3_stdio_flush();
}

void ps3_stdio_on_abort()
{
    ps3_exit_trace("SIGABRT: abort() (std::terminate's default ends here too)");
    ps3_exit_trace_bt("abort");
    flush_and_wait();
    if (s_stdio.prev_abort)
        s_stdio.prev_abort();
}

host_fault_action ps3_stdio_on_crash(const host_fault& fault)
{
    ps3_exit_trace("unhandled exception filter: code=0x%08lX addr=%p",
                   static_cast<unsigned long>(fault.code), reinterpret_cast<void*>(fault.pc));
    flush_and_wait();
    if (!s_stdio.prev_filter)
        return HOST_FAULT_CONTINUE_SEARCH;
    host_fault_action r = s_stdio.prev_filter(fault);
    if (r == HOST_FAULT_RESUME)
        return r;
    // The earlier filter may have printed something, so a second flush is requested unless
    // execution resumes.
    flush_and_wait();
    return r;
}

void ps3_stdio_init()
{
    if (s_stdio.init_done.exchange(true, std::memory_order_acq_rel))
        return;
    ps3_exit_trace_init();

    // This path starts no flusher and installs no handlers; buffered stays false, which turns
    // flush_and_wait into a no-op.
    if (s_switches.unbuffered.first_char() == '1') {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        return;
    }
    s_stdio.flush_ms = read_flush_ms();

    // A host_event is a word in our own state: setting it up cannot fail, so
    // there is no unbuffered fallback for a missing event.
    host_event_init(&s_stdio.wake, /*manual_reset=*/false, /*initially_set=*/false);

    ps3_stdio_flush();
    std::setvbuf(stdout, s_stdio.out_buf, _IOFBF, kBufBytes);
    std::setvbuf(stderr, s_stdio.err_buf, _IOFBF, kBufBytes);

    host_thread_options opts;
    opts.name = "stdio flusher";
    host_thread* flusher = host_thread_create(ps3_stdio_flusher, nullptr, opts);
    if (!flusher) {
        // With no thread to drain them, full buffers would hold text back indefinitely.
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        std::setvbuf(stderr, nullptr, _IONBF, 0);
        host_log_raw(host_log_stream::err, "[stdio] flush thread failed to start; stdout/stderr unbuffered\n");
        return;
    }
    host_thread_close(flusher);
    // Published once the thread exists and before the handlers go in, so a handler that sees true
    // has a flusher to wait for.
    s_stdio.buffered.store(true, std::memory_order_release);
    // Linux mapping: the exit handler is host_on_exit, the abort-signal handler
    // is the host SIGABRT hook and the unhandled-exception filter is the host
    // fault layer's last-chance filter.
    host_on_exit(ps3_stdio_at_exit);
    s_stdio.prev_abort = host_signal_set_abort_handler(ps3_stdio_on_abort);
    s_stdio.prev_filter = host_fault_set_unhandled_filter(ps3_stdio_on_crash);
    host_log_raw(host_log_stream::err,
                 "[stdio] stdout/stderr buffered (%u KB each), flushed every %u ms "
                 "(PS3_STDIO_UNBUFFERED=1: unbuffered)\n",
                 kBufBytes / 1024, s_stdio.flush_ms);
}

HOST_STATE_NONE(ps3_stdio, "the console buffers and their flusher, installed once per process by the run");
