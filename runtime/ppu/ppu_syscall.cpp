/*
 * Carries a guest system call from entry to result. lv2_syscall samples the number and return
 * addresses, raises the entry observation and calls serve, which answers a few numbers on the spot
 * and sends the rest through kernel_dispatch to the handler table. The result comes back in r3 of
 * the same context, so code that needs the first argument must copy it before the handler runs.
 * Threads share the in-flight slots, the message counters and the installed mapper calls.
 */
#include "runtime/ppu/ppu_syscall.h"
#include "runtime/ppu/ppu_log.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"

#include "runtime/host/host_clock.h"
#include "runtime/ppu/ppu_console_write.h"
#include "runtime/ppu/ppu_hooks.h"
#include "runtime/ppu/ppu_observe.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_syscall_internal.h"
#include "runtime/ppu/ppu_syscall_table.h"
#include "runtime/ppu/ppu_thread.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::atomic<uint32_t> g_sc_inflight_num[PPU_SC_INFLIGHT];
std::atomic<uint32_t> g_sc_inflight_a3[PPU_SC_INFLIGHT];
std::atomic<uint32_t> g_sc_inflight_a4[PPU_SC_INFLIGHT];
std::atomic<uint64_t> g_sc_inflight_t0[PPU_SC_INFLIGHT];

namespace {

// Numbers the front end serves itself or treats specially.
constexpr uint32_t kScPortSend = 138;
constexpr uint32_t kScUsleep = 141;
constexpr uint32_t kScSleep = 142;
constexpr uint32_t kScMmapperAllocate = 330;
constexpr uint32_t kScMmapperSearchMap = 337;
constexpr uint32_t kScUserMemorySize = 352;
constexpr uint32_t kScTtyWrite = 403;
constexpr uint32_t kScTtyWriteAlt = 988;

constexpr uint32_t kUserMemoryTotal = 0x10000000;      // 256 MiB
constexpr uint32_t kUserMemoryAvailable = 0x0C000000;  // 192 MiB

// Message limits per process.
constexpr uint32_t kStubLines = 30;
constexpr uint32_t kOp988Lines = 8;

struct sc_counters {
    host_log_first stub{kStubLines};
    host_log_first op988{kOp988Lines};
};

struct sc_state {
    sc_counters cnt;
    ppu_syscall_mapper_calls mapper;   // installed at start-up, then only read
};

sc_state s_sc;

// ---------------------------------------------------------------------------
// The numbers the front end serves

// Runs one of the kernel's mapped-memory calls that the front end serves
// itself; false when the kernel has not installed it.
bool run_mapper_call(lv2_syscall_fn fn, ppu_context* ctx)
{
    // A null pointer leaves r3 as it was, so serve can still pass the call to the kernel table
    // with its arguments intact.
    if (!fn)
        return false;
    ctx->gpr[3] = static_cast<uint64_t>(fn(ctx));
    return true;
}

void user_memory_size(ppu_context* ctx)
{
    // A null pointer skips both writes, and the call still answers 0.
    if (const uint32_t p = lo32(ctx->gpr[3])) {
        vm_write32(p, kUserMemoryTotal);
        vm_write32(p + 4, kUserMemoryAvailable);
    }
    ctx->gpr[3] = 0;
}

__attribute__((noinline)) void no_operation_988(ppu_context* ctx)
{
    if (s_sc.cnt.op988.take())
        host_log(ppu_log, "syscall 988 PPU exception operation %u is unavailable\n", lo32(ctx->gpr[3]));
    ctx->gpr[3] = static_cast<uint64_t>(lv2_error(LV2_ENOSYS));
}

// ---------------------------------------------------------------------------
// Kernel dispatch

void kernel_dispatch(uint32_t num, ppu_context* ctx, uintptr_t host_ret, uint32_t lr)
{
    const ppu_observers& obs = g_ppu_observers;
    const uint64_t tid = ctx->tid;
    const bool tracked = tid < PPU_SC_INFLIGHT;
    if (tracked) {
        g_sc_inflight_a3[tid].store(lo32(ctx->gpr[3]), std::memory_order_relaxed);
        g_sc_inflight_a4[tid].store(lo32(ctx->gpr[4]), std::memory_order_relaxed);
        g_sc_inflight_t0[tid].store(host_clock_coarse_ms(), std::memory_order_relaxed);
        // Stored last with release, so a reader that acquires a nonzero number also sees the
        // arguments and clock stored before it.
        g_sc_inflight_num[tid].store(num + 1, std::memory_order_release);
    }
    if (obs.syscall_kernel) [[unlikely]]
        obs.syscall_kernel(ctx, num, lr);
    const uint64_t a3 = ctx->gpr[3];
    // An attached syscall_dispatch takes the place of lv2_dispatch_syscall, so it must run the
    // call itself and return nonzero when it was served; on 0 the result in r3 is overwritten with
    // 0.
    const int served =
        obs.syscall_dispatch ? obs.syscall_dispatch(num, ctx, host_ret, lr) : lv2_dispatch_syscall(num, ctx);
    if (!served) {
        if (s_sc.cnt.stub.take())
            host_log(ppu_log, "lv2_syscall %llu (stub)\n", static_cast<unsigned long long>(num));
        ctx->gpr[3] = 0;
    }
    if (obs.syscall_done) [[unlikely]]
        obs.syscall_done(num, ctx, a3);
    if (tracked)
        g_sc_inflight_num[tid].store(0, std::memory_order_release);
}

// A case that returns has already put the answer in r3 and bypasses kernel_dispatch with its
// in-flight record and observers. A case that breaks goes on to the kernel, which is how an
// uninstalled mapper call reaches the table.
void serve(uint32_t num, ppu_context* ctx, uintptr_t host_ret, uint32_t lr)
{
    switch (num) {
    case kScMmapperAllocate:
        if (run_mapper_call(s_sc.mapper.allocate_address, ctx))
            return;
        break;
    case kScMmapperSearchMap:
        if (run_mapper_call(s_sc.mapper.search_and_map, ctx))
            return;
        break;
    case kScUserMemorySize:
        user_memory_size(ctx);
        return;
    case kScTtyWrite:
        ppu_console_write(ctx);
        return;
    case kScTtyWriteAlt:
        // 988 is two calls in one: a nonzero low word of r4 makes it a console write, zero makes
        // it the operation that fails with ENOSYS.
        if (lo32(ctx->gpr[4]))
            ppu_console_write(ctx);
        else
            no_operation_988(ctx);
        return;
    case kScPortSend:
    case kScUsleep:
        if (g_ppu_observers.syscall_handoff)
            g_ppu_observers.syscall_handoff(ctx, num, host_ret, lr);
        break;
    default:
        break;
    }
    kernel_dispatch(num, ctx, host_ret, lr);
}

} // namespace

void lv2_syscall(ppu_context* ctx)
{
    // Must be read in this function: level 0 is the return address into the caller of lv2_syscall,
    // while in a helper it would point into lv2_syscall.
    const uintptr_t host_ret = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    // Deciding the switches attaches the observers of the run.
    ppu_sc_switches_read();
    const ppu_observers& obs = g_ppu_observers;

    const uint32_t num = lv2_syscall_number(ctx);
    if ((num == kScUsleep || num == kScSleep) && g_ppu_hooks.gcm_pump)
        g_ppu_hooks.gcm_pump();
    if (obs.syscall_enter) [[unlikely]]
        obs.syscall_enter(ctx, num);
    uint64_t t_start = 0;
    // span_begin decides for each call whether it is timed and fills t_start. syscall_span is
    // called below without a null check, so whoever sets span_begin must set both.
    const bool timed = obs.span_begin && obs.span_begin(&t_start);
    const uint32_t lr = lo32(ctx->lr);
    ppu_prof_stamp_host(ctx, host_ret);

    serve(num, ctx, host_ret, lr);

    // A thread id that does not fit in 32 bits is reported as UINT32_MAX, not cut to a low word
    // that could match another thread.
    if (timed)
        obs.syscall_span(num, lr, ctx->tid <= UINT32_MAX ? lo32(ctx->tid) : UINT32_MAX, t_start);
}

void ppu_syscall_set_mapper_calls(const ppu_syscall_mapper_calls& calls)
{
    // A plain copy without a lock, so it must be done before guest threads make calls.
    s_sc.mapper = calls;
}

namespace {

// The message counters and the in-flight slots; the installed mapped-memory
// calls stay.
void syscall_reset()
{
    sc_counters& c = s_sc.cnt;
    c.stub.reset();
    c.op988.reset();
    for (uint32_t t = 0; t < PPU_SC_INFLIGHT; ++t) {
        g_sc_inflight_num[t].store(0);
        g_sc_inflight_a3[t].store(0);
        g_sc_inflight_a4[t].store(0);
        g_sc_inflight_t0[t].store(0);
    }
}

} // namespace

HOST_STATE_UNIT(ppu_syscall, host_floor::ppu, syscall_reset);
