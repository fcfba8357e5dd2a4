#include "runtime/ppu/diag/ppu_syscall_callers.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"

#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_syscall_internal.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

struct callers_env {
    host_switch sctrace{"PS3_SCTRACE", host_switch_kind::text, host_floor::ppu, "",
                "prints every kernel call with its translated callers; \"fail\" only failing ones"};
};
HOST_SWITCHES(callers_env) s_switches;

} // namespace

namespace {

constexpr uint32_t kTraceFrames = 32;
constexpr uint32_t kTraceFuncs = 3;
constexpr uintptr_t kLastFuncReach = 0x4000;

// Message limits per process.
constexpr uint32_t kPortSendLines = 4;
constexpr uint32_t kFlag100Lines = 3;

constexpr uint32_t kScPortSend = 138;
constexpr uint32_t kScUsleep = 141;

enum : int32_t { kTraceOff = 0, kTraceAll = 1, kTraceFail = 2 };

struct callers_state {
    host_log_first port_send{kPortSendLines};
    host_log_first flag100{kFlag100Lines};
    int32_t trace;   // PS3_SCTRACE, decided when the trace attaches
};

callers_state s_callers;

// Up to three translated functions among the host return addresses, innermost
// first, "func_X+0xO" joined by "<-"; "?" when none.
__attribute__((noinline)) void trace_origin(char* out, size_t size)
{
    uintptr_t frames[kTraceFrames];
    const uint32_t n = host_backtrace_capture(frames, kTraceFrames, 0);
    size_t used = 0;
    uint32_t found = 0;
    out[0] = '\0';
    for (uint32_t i = 0; i < n && found < kTraceFuncs; ++i) {
        const uintptr_t a = frames[i];
        ppu_host_function fn;
        if (!ppu_registry_function_at_host(a, &fn))
            continue;
        const uintptr_t limit = fn.next ? fn.next : fn.host + kLastFuncReach;
        if (a >= limit)
            continue;
        const int w = std::snprintf(out + used, size - used, "%sfunc_%08X+0x%X", found ? "<-" : "", fn.guest,
                                    static_cast<uint32_t>(a - fn.host));
        if (w < 0 || static_cast<size_t>(w) >= size - used)
            break;
        used += static_cast<size_t>(w);
        ++found;
    }
    if (!found)
        std::snprintf(out, size, "?");
}

} // namespace

void ppu_sc_nearest_caller(uintptr_t host, uint32_t* guest, unsigned long long* off)
{
    ppu_host_function fn;
    if (!ppu_registry_function_at_host(host, &fn)) {
        *guest = 0;
        *off = 0;
        return;
    }
    *guest = fn.guest;
    *off = host - fn.host;
}

__attribute__((noinline)) void ppu_sc_port_send_caller_line(ppu_context* ctx, uintptr_t host_ret)
{
    if (lo32(ctx->gpr[3]) != 1 || !s_callers.port_send.take())
        return;
    uint32_t guest = 0;
    unsigned long long off = 0;
    ppu_sc_nearest_caller(host_ret, &guest, &off);
    host_log_raw(host_log_stream::err,
                 "[sc-caller] port_send(port=1) from func_%08X+0x%llX data=0x%08X/0x%08X/0x%08X\n", guest, off,
                 lo32(ctx->gpr[4]), lo32(ctx->gpr[5]), lo32(ctx->gpr[6]));
}

__attribute__((noinline)) void ppu_sc_usleep_caller_line(ppu_context* ctx, uintptr_t host_ret, uint32_t lr)
{
    if (lo32(ctx->gpr[3]) != 100 || !s_callers.flag100.take())
        return;
    uint32_t guest = 0;
    unsigned long long off = 0;
    ppu_sc_nearest_caller(host_ret, &guest, &off);
    host_log_raw(host_log_stream::err,
                 "[sc-caller] flag=100 syscall from func_%08X+0x%llX (r5/mode=0x%08X r7/timeout=0x%08X lr=0x%08X)\n",
                 guest, off, lo32(ctx->gpr[5]), lo32(ctx->gpr[7]), lr);
}

void ppu_sc_caller_lines(ppu_context* ctx, uint32_t num, uintptr_t host_ret, uint32_t lr)
{
    if (num == kScPortSend)
        ppu_sc_port_send_caller_line(ctx, host_ret);
    else if (num == kScUsleep)
        ppu_sc_usleep_caller_line(ctx, host_ret, lr);
}

bool ppu_sc_trace_on()
{
    const char* trace = s_switches.sctrace.text();
    s_callers.trace = !trace ? kTraceOff : std::strcmp(trace, "fail") == 0 ? kTraceFail : kTraceAll;
    return s_callers.trace != kTraceOff;
}

void ppu_sc_trace_done(uint32_t num, ppu_context* ctx, uint64_t a3)
{
    sc_trace(num, ctx, a3, ctx->gpr[4], ctx->gpr[5], ctx->gpr[6]);
}

void sc_trace(uint32_t num, ppu_context* ctx, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6)
{
    if (s_callers.trace == kTraceOff)
        return;
    const uint64_t r3 = ctx->gpr[3];
    if (s_callers.trace == kTraceFail && r3 < 0x80000000ull)
        return;
    char origin[kTraceFuncs * 32 + 4];
    trace_origin(origin, sizeof origin);
    host_log_raw(
        host_log_stream::err, "[sc] %llu(0x%llX, 0x%llX, 0x%llX, 0x%llX) -> 0x%llX tid=%u glr=0x%08X from %s\n",
        static_cast<unsigned long long>(num), static_cast<unsigned long long>(a3), static_cast<unsigned long long>(a4),
        static_cast<unsigned long long>(a5), static_cast<unsigned long long>(a6), static_cast<unsigned long long>(r3),
        lo32(ctx->tid), lo32(ctx->lr), origin);
    host_log_flush(host_log_stream::err);
}

namespace {

void callers_reset()
{
    s_callers.port_send.reset();
    s_callers.flag100.reset();
    s_callers.trace = kTraceOff;
}

} // namespace

HOST_STATE_UNIT(ppu_syscall_callers, host_floor::ppu, callers_reset);
