#include "runtime/ppu/ps3_exit_trace.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_state.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_console.h"
#include "runtime/host/host_exit.h"
#include "runtime/host/host_thread.h"
#include "runtime/host/host_trace_file.h"

namespace {

struct exit_trace_env {
    host_switch trace{"RT_EXIT_TRACE", host_switch_kind::flag, host_floor::ppu, "on",
                "0 turns the exit trace off"};
    host_switch file{"RT_EXIT_TRACE_FILE", host_switch_kind::text, host_floor::ppu, "",
                "a file the exit trace lines are appended to"};
};
HOST_SWITCHES(exit_trace_env) s_switches;

} // namespace

namespace {

constexpr uint32_t kLineBytes = 1400;
constexpr uint32_t kLineMax = 1398;      // characters before the final '\n'
constexpr uint32_t kNameMax = 47;        // characters of the thread name
constexpr uint32_t kBtFrames = 24;
constexpr uint32_t kBtChars = 476;
constexpr uint64_t kRvaSpan = 0x3FFFFFFF;
constexpr uint32_t kVehLinesMax = 16;
constexpr uint64_t kCodeErrorSeverity = 0xC0000000u;
constexpr uint64_t kCodeCppException = 0xE06D7363u;
constexpr uint64_t kCodeAccessViolation = 0xC0000005u;
constexpr uint64_t kCodeInPageError = 0xC0000006u;

struct exit_trace_state {
    std::atomic<int32_t> on{-1};   // -1 undecided, then 0 or 1
    std::atomic<host_trace_file*> file{nullptr};
    std::atomic<uint64_t> t0{0};   // host_clock_ms() at start-up
    host_log_first veh_lines{kVehLinesMax};
    std::atomic<bool> started{false};
    std::atomic<bool> detach_written{false};
    std::atomic<bool> exit_code_noted{false};
    std::atomic<uint32_t> exit_code{0};
};

exit_trace_state s_xt;

int32_t xt_decide()
{
    int32_t on = s_xt.on.load(std::memory_order_acquire);
    if (on >= 0)
        return on;
    const char* v = s_switches.trace.text();
    int32_t decided = (v && v[0] == '0') ? 0 : 1;
    int32_t expected = -1;
    if (s_xt.on.compare_exchange_strong(expected, decided, std::memory_order_acq_rel))
        return decided;
    return expected;
}

// The thread's name from our registry, as at most 47 ASCII characters: each
// non-ASCII character (one UTF-8 sequence) becomes one '?'.
void xt_thread_name(uint64_t tid, char* out, uint32_t size)
{
    char raw[128];
    uint32_t n = 0;
    if (host_thread_name_of(tid, raw, sizeof raw)) {
        raw[sizeof raw - 1] = '\0';
        for (uint32_t i = 0; raw[i] && n < kNameMax && n + 1 < size; ++i) {
            uint8_t c = static_cast<uint8_t>(raw[i]);
            if (c < 0x80)
                out[n++] = static_cast<char>(c);
            else if (c >= 0xC0 || i == 0 || static_cast<uint8_t>(raw[i - 1]) < 0x80)
                out[n++] = '?';   // a lead byte or a stray continuation byte
        }
    }
    if (n == 0)
        out[n++] = '-';
    out[n] = '\0';
}

void xt_write_line(const char* fmt, va_list ap)
{
    char name[kNameMax + 1];
    uint64_t tid = host_thread_current_id();
    xt_thread_name(tid, name, sizeof name);
    host_local_time lt = host_clock_local_time();
    uint64_t since = host_clock_ms() - s_xt.t0.load(std::memory_order_relaxed);

    char line[kLineBytes];
    int n = std::snprintf(line, kLineMax + 1,
                          "\n[exit-trace] %02u:%02u:%02u.%03u +%llums tid=%llu(%s) ",
                          lt.hour, lt.minute, lt.second, lt.millisecond,
                          static_cast<unsigned long long>(since),
                          static_cast<unsigned long long>(tid), name);
    if (n < 0)
        return;
    uint32_t len = static_cast<uint32_t>(n) > kLineMax ? kLineMax : static_cast<uint32_t>(n);
    if (len < kLineMax) {
        int m = std::vsnprintf(line + len, kLineMax + 1 - len, fmt, ap);
        if (m > 0)
            len += static_cast<uint32_t>(m) > kLineMax - len ? kLineMax - len : static_cast<uint32_t>(m);
    }
    line[len++] = '\n';

    host_raw_write(HOST_STDERR, line, len);
    if (host_trace_file* f = s_xt.file.load(std::memory_order_acquire))
        host_trace_file_write(f, line, len);
}

void xt_vtrace(const char* fmt, va_list ap)
{
    if (xt_decide() != 1)
        return;
    xt_write_line(fmt, ap);
}

void xt_trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void xt_trace(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    xt_vtrace(fmt, ap);
    va_end(ap);
}

void xt_write_detach(uint32_t code)
{
    if (s_xt.detach_written.exchange(true))
        return;
    xt_trace("process detach (ExitProcess path) exit code=%lu (0x%lX)",
             static_cast<unsigned long>(code), static_cast<unsigned long>(code));
}

// The runtime's own exit road (host_exit_now, which ends with _exit) tells this
// hook its code after the exit handlers and the stream flush.
void xt_exit_code_hook(int code)
{
    xt_write_detach(static_cast<uint32_t>(code));
}

// Runs on the C runtime's exit path after the exit handlers, where a Windows
// module sees its process detach. The trace must already be on: the hook never
// decides the switch, so programs that never started the trace stay silent.
__attribute__((destructor)) void xt_process_detach_hook()
{
    if (s_xt.on.load(std::memory_order_acquire) == 1 && s_xt.exit_code_noted.load(std::memory_order_acquire))
        xt_write_detach(s_xt.exit_code.load(std::memory_order_relaxed));
}

} // namespace

bool ps3_exit_trace_enabled()
{
    return xt_decide() == 1;
}

void ps3_exit_trace(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    xt_vtrace(fmt, ap);
    va_end(ap);
}

// Kept out of line so that the first frame it skips is its own.
__attribute__((noinline)) void ps3_exit_trace_bt(const char* label)
{
    if (xt_decide() != 1)
        return;
    uintptr_t frames[kBtFrames];
    uint32_t count = host_backtrace_capture(frames, kBtFrames, 1);
    uintptr_t base = host_program_base();

    char list[kBtChars + 1];
    uint32_t len = 0;
    list[0] = '\0';
    for (uint32_t i = 0; i < count && len < kBtChars; ++i) {
        uintptr_t a = frames[i];
        int n;
        if (a >= base && a - base <= kRvaSpan)
            n = std::snprintf(list + len, sizeof list - len, " %llX",
                              static_cast<unsigned long long>(a - base));
        else
            n = std::snprintf(list + len, sizeof list - len, " x%llX",
                              static_cast<unsigned long long>(a));
        if (n < 0)
            break;
        len += static_cast<uint32_t>(n);
        if (len > kBtChars)
            len = kBtChars;
    }
    list[len] = '\0';
    xt_trace("%s host-bt rva:%s", label ? label : "", list);
}

void ps3_exit_trace_init()
{
    if (s_xt.started.exchange(true))
        return;
    s_xt.t0.store(host_clock_ms(), std::memory_order_relaxed);
    if (xt_decide() != 1)
        return;
    const char* path = s_switches.file.text();
    if (path && *path)
        s_xt.file.store(host_trace_file_open(path), std::memory_order_release);
    // Linux mapping: the exit handler is host_on_exit; the vectored exception
    // handler added last is a fault handler appended to the host fault chain.
    host_on_exit(ps3_exit_trace_atexit);
    host_on_exit_code(xt_exit_code_hook);
    host_fault_add_handler(ps3_exit_trace_veh, /*first=*/false);
    xt_trace("on (pid %lu); RT_EXIT_TRACE=0 turns it off",
             static_cast<unsigned long>(host_process_id()));
}

__attribute__((noinline)) void ps3_exit_trace_atexit()
{
    xt_trace("exit() called: atexit handlers running");
    ps3_exit_trace_bt("exit()");
    // No sibling call: the back-trace must see this handler's own frame.
    __asm__ volatile("" ::: "memory");
}

__attribute__((noinline)) host_fault_action ps3_exit_trace_veh(const host_fault& fault)
{
    // Codes are the Win32-style codes the host fault layer carries; only
    // error severity is reported, never the C++ runtime's own exceptions.
    if (fault.code < kCodeErrorSeverity || fault.code == kCodeCppException)
        return HOST_FAULT_CONTINUE_SEARCH;
    if (xt_decide() != 1)
        return HOST_FAULT_CONTINUE_SEARCH;
    if (!s_xt.veh_lines.take())
        return HOST_FAULT_CONTINUE_SEARCH;
    // As the first two exception parameters of an access violation: the access
    // kind (1 write, 0 read) and the data address; other codes carry none.
    uint64_t info0 = 0;
    uint64_t info1 = 0;
    if (fault.code == kCodeAccessViolation || fault.code == kCodeInPageError) {
        info0 = fault.is_write ? 1 : 0;
        info1 = fault.address;
    }
    uintptr_t base = host_program_base();
    xt_trace("unresolved exception code=0x%08lX addr=0x%llX (rva 0x%llX) info=%llX,%llX",
             static_cast<unsigned long>(fault.code),
             static_cast<unsigned long long>(fault.pc),
             static_cast<unsigned long long>(fault.pc - base),
             static_cast<unsigned long long>(info0),
             static_cast<unsigned long long>(info1));
    ps3_exit_trace_bt("exception");
    return HOST_FAULT_CONTINUE_SEARCH;
}

void ps3_exit_trace_tls(uint32_t exit_code)
{
    if (xt_decide() == 1)
        xt_write_detach(exit_code);
}

void ps3_exit_trace_note_exit_code(uint32_t exit_code)
{
    s_xt.exit_code.store(exit_code, std::memory_order_relaxed);
    s_xt.exit_code_noted.store(true, std::memory_order_release);
}

void ps3_exit_trace_reset_for_tests()
{
    if (host_trace_file* f = s_xt.file.exchange(nullptr))
        host_trace_file_close(f);
    s_xt.on.store(-1);
    s_xt.t0.store(0);
    s_xt.veh_lines.reset();
    s_xt.started.store(false);
    s_xt.detach_written.store(false);
    s_xt.exit_code_noted.store(false);
    s_xt.exit_code.store(0);
}

HOST_STATE_UNIT(ps3_exit_trace, host_floor::ppu, ps3_exit_trace_reset_for_tests);
