// The call-time traces of imports and system calls (see the header). Each
// trace decides its switch when the observers attach, and its first-N limit
// with it.
#include "runtime/ppu/diag/ppu_call_trace.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/ppu/ppu_observe.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

// Prints call-time lines for firmware imports and system calls to standard error, each kind behind
// its own switch. ppu_call_trace_attach reads the switches and fills just the observer slots whose
// trace is on, so with all switches off the table is left as it came. The callbacks take their
// values from the thread's context and share s_ct, which holds the line limits and the selected
// NID; attach sets both before it hands out import_args. call_trace_reset puts that state back to
// off.
struct call_trace_env {
    host_switch trace{"PS3_HLE_TRACE", host_switch_kind::integer, host_floor::ppu, "0",
                      "prints the registers of the first N firmware imports"};
    host_switch args{"PS3_HLE_ARGS", host_switch_kind::text, host_floor::ppu, "",
                     "prints r3..r10 of the first calls of the import with this NID (hex)"};
    host_switch ptrcheck{"PS3_HLE_PTRCHECK", host_switch_kind::flag, host_floor::ppu, "off",
                         "reports firmware handlers that return a host pointer"};
    host_switch trace_tid{"PS3_SCTRACE_TID", host_switch_kind::flag, host_floor::ppu, "off",
                          "prints the first system calls of thread 1"};
    host_switch enter{"PS3_SCENTER", host_switch_kind::flag, host_floor::ppu, "off",
                      "prints every system call as it enters the kernel"};
};
HOST_SWITCHES(call_trace_env) s_switches;

// Fixed caps on printed lines. The [HLETRACE] limit comes from its switch instead, and [sc-enter]
// lines have no cap.
constexpr uint32_t kArgsLines = 6;
constexpr uint32_t kPtrLeakLines = 40;
constexpr uint32_t kWorkerLines = 60;

struct call_trace_state {
    uint64_t args_nid;   // PS3_HLE_ARGS + 1, 0 when off
    host_log_first trace_lines{0};   // limit: PS3_HLE_TRACE
    host_log_first args_lines{kArgsLines};
    host_log_first ptrleak_lines{kPtrLeakLines};
    host_log_first worker_lines{kWorkerLines};
    std::atomic<uint64_t> enter_lines;   // "[sc-enter]" lines so far, all threads
};
call_trace_state s_ct;

// Serves two switches through one slot. It is attached when either is on, so each block tests its
// own switch again.
void import_args(ppu_context* ctx, uint32_t nid, uint32_t lr)
{
    if (s_ct.trace_lines.limit() && s_ct.trace_lines.take())
        host_log_raw(host_log_stream::err, "[HLETRACE] nid=0x%08X r3=0x%08X r4=0x%08X r5=0x%08X lr=0x%08X\n", nid,
                     lo32(ctx->gpr[3]), lo32(ctx->gpr[4]), lo32(ctx->gpr[5]), lr);
    // take() stands last, so that only calls of the selected import use up the lines.
    if (s_ct.args_nid && s_ct.args_nid - 1 == nid && s_ct.args_lines.take()) {
        const uint64_t* g = ctx->gpr;
        host_log_raw(host_log_stream::err,
                     "[hle-args] nid=0x%08X r3=0x%08X r4=0x%08X r5=0x%08X r6=0x%08X r7=0x%08X r8=0x%08X "
                     "r9=0x%08X r10=0x%08X lr=0x%08X\n",
                     nid, lo32(g[3]), lo32(g[4]), lo32(g[5]), lo32(g[6]), lo32(g[7]), lo32(g[8]), lo32(g[9]),
                     lo32(g[10]), lr);
    }
}

// A result at or above 256 MiB that is no error code looks like a host pointer.
void import_result(ppu_context*, uint32_t nid, const char* name, uint64_t result)
{
    // Only the low 32 bits are judged, so a 64-bit host pointer is caught by what its lower half
    // looks like.
    const uint32_t low = lo32(result);
    const uint32_t high = low >> 16;
    // 0x80010002 has the high half 0x8001 and passes as an error code; 0x7F123456 is reported.
    if (low >= 0x10000000u && high != 0x8001 && high != 0x8002 && s_ct.ptrleak_lines.take())
        host_log_raw(host_log_stream::err, "[PTRLEAK] NID 0x%08X %s returned 0x%08X (out-of-guest-RAM host ptr?)\n",
                     nid, name ? name : "?", low);
}

// Thread 1 is one guest thread, so the line's number is its count.
void syscall_of_thread_1(ppu_context* ctx, uint32_t num)
{
    // The thread test comes first, so calls of other threads do not use up the lines.
    if (ctx->tid != 1 || !s_ct.worker_lines.take())
        return;
    host_log_raw(host_log_stream::err, "[WORKERSC tid1 #%d] syscall %llu r3=%08X r4=%08X r5=%08X r6=%08X\n",
                 static_cast<int>(s_ct.worker_lines.taken()), static_cast<unsigned long long>(num),
                 lo32(ctx->gpr[3]), lo32(ctx->gpr[4]), lo32(ctx->gpr[5]), lo32(ctx->gpr[6]));
}

// Every call that goes to the kernel's table, numbered across threads.
void syscall_to_kernel(ppu_context* ctx, uint32_t num, uint32_t lr)
{
    // fetch_add returns the old count, so the first line is #1. Relaxed order keeps the numbers
    // unique, but lines of different threads may come out in another order than their numbers.
    const uint64_t n = s_ct.enter_lines.fetch_add(1, std::memory_order_relaxed) + 1;
    host_log_raw(host_log_stream::err, "[sc-enter] #%lu num=%llu tid=%u a3=0x%llX a4=0x%llX lr=0x%08X\n",
                 static_cast<unsigned long>(n), static_cast<unsigned long long>(num), lo32(ctx->tid),
                 static_cast<unsigned long long>(ctx->gpr[3]), static_cast<unsigned long long>(ctx->gpr[4]), lr);
    // Flushed before the kernel runs the call, so the line is already out if the call blocks or
    // crashes.
    host_log_flush(host_log_stream::err);
}

// Parses the NID as hex and adds one, so that NID 0 can be selected while 0 means off. The sum
// needs 64 bits: FFFFFFFF becomes 0x100000000.
uint64_t args_nid_plus_one()
{
    const char* v = s_switches.args.text();
    if (!v || !*v)
        return 0;
    char* end = nullptr;
    const unsigned long long nid = std::strtoull(v, &end, 16);
    // Text without a leading hex number turns the trace off. Digits beyond 32 bits are dropped, so
    // 123456789 selects 0x23456789.
    return end == v ? 0 : uint64_t(uint32_t(nid)) + 1;
}

void call_trace_reset()
{
    s_ct.args_nid = 0;
    // Only this limit is set back, because attach sets it anew; the others are constants.
    s_ct.trace_lines.set_limit(0);
    for (host_log_first* c : {&s_ct.trace_lines, &s_ct.args_lines, &s_ct.ptrleak_lines, &s_ct.worker_lines})
        c->reset();
    s_ct.enter_lines.store(0);
}

} // namespace

HOST_STATE_UNIT(ppu_call_trace, host_floor::ppu, call_trace_reset);

void ppu_call_trace_attach(ppu_observers& obs)
{
    const int64_t n = s_switches.trace.int_or(10, 0);
    // Zero and negative values mean off. Large ones are clamped: 5000000000 gives 4294967295,
    // where a bare cast would give 705032704.
    s_ct.trace_lines.set_limit(n > 0 ? static_cast<uint32_t>(n < UINT32_MAX ? n : UINT32_MAX) : 0);
    s_ct.args_nid = args_nid_plus_one();
    if (s_ct.trace_lines.limit() || s_ct.args_nid)
        obs.import_args = import_args;
    if (s_switches.ptrcheck.on())
        obs.import_result = import_result;
    if (s_switches.trace_tid.on())
        obs.syscall_enter = syscall_of_thread_1;
    // The composing code has no fan-out for this slot, nor for import_args and import_result, so
    // no other family may watch them. syscall_enter has one, as the write guard uses it too.
    if (s_switches.enter.on())
        obs.syscall_kernel = syscall_to_kernel;
}
