// The small PPU-thread calls: yield, priorities, rename, join state and stack
// information.
#include "runtime/ppu/ppu_process.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_kernel_abi.h"
#include "runtime/ppu/ppu_observe.h"
#include "runtime/ppu/ppu_thread_internal.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

struct thread_info_env {
    host_switch spinwait{"PS1_SPINWAIT", host_switch_kind::flag, host_floor::ppu, "off",
                "prints the first yields of guest threads, then every 4096th"};
    host_switch r3000_pc{"PS1_R3000_PC", host_switch_kind::flag, host_floor::ppu, "off",
                "counts the yields from the interpreter's range of the title"};
    // Has an effect only together with PS1_R3000_PC: ps1_yield_stats returns before testing this
    // switch or PS1_PC_CENSUS when that one is off. Either of the two then enables the same line.
    host_switch loopwatch{"PS1_LOOPWATCH", host_switch_kind::flag, host_floor::ppu, "off",
                "prints every 4096th counted interpreter yield"};
    host_switch pc_census{"PS1_PC_CENSUS", host_switch_kind::flag, host_floor::ppu, "off",
                "prints every 4096th counted interpreter yield"};
    host_switch stackinfo_log{"PPU_STACKINFO_LOG", host_switch_kind::flag, host_floor::ppu, "off",
                "prints every stack-information query"};
};
HOST_SWITCHES(thread_info_env) s_switches;

} // namespace

namespace {

constexpr uint32_t kSpinWaitFirst = 6;          // PS1_SPINWAIT: the first yields are logged,
constexpr uint64_t kSpinWaitEvery = 500000;     // then every 500,000th
constexpr uint32_t kR3000LrLo = 0x1066A8;       // the R3000 interpreter's yield sites
constexpr uint32_t kR3000LrHi = 0x108347;
// Reported when neither the caller's record nor the main stack has a size: 1 MiB, 0xD0000000 up to
// but not including 0xD0100000.
constexpr uint32_t kFallbackStackAddr = 0xD0000000;
constexpr uint32_t kFallbackStackSize = 0x100000;

// Relaxed counters suffice because the numbers only pace log lines and order no other data. Each
// advances only while its switch is on.
struct thread_info_state {
    std::atomic<uint64_t> yields;          // PS1_SPINWAIT
    std::atomic<uint64_t> r3000_yields;    // yields from the interpreter's sites (PS1_R3000_PC)
};
thread_info_state s_info;

unsigned long long ull(uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

// Statistics of an R3000 interpreter running inside guest code, which yields
// from its dispatch loop. They only log; the call behaves the same.
void ps1_yield_stats(const ppu_context* ctx)
{
    const uint32_t lr = lo32(ctx->lr);
    if (s_switches.spinwait.on()) {
        // fetch_add returns the old count, so the + 1 numbers the first yield 1, and threads
        // yielding at once get different numbers. Yields 1 to 6 print, 7 to 499,999 stay silent
        // and 500,000 prints.
        const uint64_t n = s_info.yields.fetch_add(1, std::memory_order_relaxed) + 1;
        if (n <= kSpinWaitFirst || n % kSpinWaitEvery == 0)
            host_log_raw(host_log_stream::err, "[PS1_SPINWAIT] yield #%llu tid=%llu lr=0x%08X\n", ull(n), ull(ctx->tid),
                         lr);
    }
    // Both bounds are inclusive: an lr of 0x1066A8 or 0x108347 is still counted.
    if (!s_switches.r3000_pc.on() || lr < kR3000LrLo || lr > kR3000LrHi)
        return;
    const uint64_t n = s_info.r3000_yields.fetch_add(1, std::memory_order_relaxed) + 1;
    if ((s_switches.loopwatch.on() || s_switches.pc_census.on()) && n % kSpinWaitEvery == 0)
        host_log_raw(host_log_stream::err, "[PS1_R3000_PC] %llu interpreter yields, last lr=0x%08X\n", ull(n), lr);
}

} // namespace

// Rename calls this with the table lock held, so a thread_named observer runs under that lock and
// must not wait for a thread that needs it.
void ppu_thread_trace_name(uint64_t tid, const char* name)
{
    ppu_observe_attach();
    if (g_ppu_observers.thread_named)
        g_ppu_observers.thread_named(tid, name);
}

int64_t sys_ppu_thread_yield(ppu_context* ctx)
{
    ps1_yield_stats(ctx);
    std::this_thread::yield();
    return 0;
}

// Thread ids are one-based, so tid 5 is record 4. A record in use gives its own priority and a
// free one with an entry left in it gives ESRCH. A free record whose entry is 0, or an id outside
// the table, still succeeds with the default priority.
int64_t sys_ppu_thread_get_priority(ppu_context* ctx)
{
    const uint64_t tid = ctx->gpr[3];
    const uint32_t out = lo32(ctx->gpr[4]);
    ppu_thread_lock();
    uint32_t priority = PPU_THREAD_DEFAULT_PRIORITY;
    if (const ppu_thread_record* r = ppu_thread_in_use(tid)) {
        priority = static_cast<uint32_t>(r->priority);
    } else if (tid >= 1 && tid <= PPU_THREAD_MAX && g_ppu_threads[tid - 1].entry != 0) {
        ppu_thread_unlock();
        return lv2_error(LV2_ESRCH);   // a thread that has ended
    }
    ppu_thread_unlock();
    // The priority was copied under the lock, so the guest write needs neither the record nor the
    // lock.
    vm_plain_result32(out, priority);
    return 0;
}

// Only records the number for later queries; no host thread priority is changed here. The low 32
// bits of the argument are kept.
int64_t sys_ppu_thread_set_priority(ppu_context* ctx)
{
    ppu_thread_lock();
    ppu_thread_record* r = ppu_thread_in_use(ctx->gpr[3]);
    if (r)
        r->priority = static_cast<int32_t>(ctx->gpr[4]);
    ppu_thread_unlock();
    // After the unlock r serves only as a found flag; the record may already be changing and must
    // not be read here.
    return r ? 0 : lv2_error(LV2_ESRCH);
}

// A null name address leaves the old name in place and still returns 0 if the thread exists.
int64_t sys_ppu_thread_rename(ppu_context* ctx)
{
    const uint64_t tid = ctx->gpr[3];
    const uint32_t name_ea = lo32(ctx->gpr[4]);
    ppu_thread_lock();
    ppu_thread_record* r = ppu_thread_in_use(tid);
    if (r && name_ea) {
        // Copied under the table lock because ppu_prof_snapshot reads the name under the same lock
        // and would otherwise see a half-written one.
        vm_checked_copy_string(name_ea, r->name, sizeof r->name);
        ppu_thread_trace_name(tid, r->name);
    }
    ppu_thread_unlock();
    return r ? 0 : lv2_error(LV2_ESRCH);
}

// Asks about the calling thread, so the first argument is the result address and not a thread id.
// A caller without a record in use reads 0.
int64_t sys_ppu_thread_get_join_state(ppu_context* ctx)
{
    ppu_thread_lock();
    const ppu_thread_record* r = ppu_thread_in_use(ctx->tid);
    const uint32_t joinable = r && r->joinable ? 1 : 0;
    ppu_thread_unlock();
    vm_plain_result32(lo32(ctx->gpr[3]), joinable);
    return 0;
}

int64_t sys_ppu_thread_get_stack_information(ppu_context* ctx)
{
    const uint32_t out = lo32(ctx->gpr[3]);
    uint32_t addr = kFallbackStackAddr;
    uint32_t size = kFallbackStackSize;
    ppu_thread_lock();
    const ppu_thread_record* r = ppu_thread_in_use(ctx->tid);
    // Address and size are taken as a pair from one source: the caller's record, else the main
    // stack, else the fallback. A record with size 0 counts as having no stack.
    if (r && r->stack_size) {
        addr = r->stack_addr;
        size = r->stack_size;
    } else if (g_ppu_main_stack_size) {
        addr = g_ppu_main_stack_addr;
        size = g_ppu_main_stack_size;
    }
    ppu_thread_unlock();
    vm_plain_result32(out, addr);
    // Without this test a null result address would turn into a write to guest address 4.
    if (out)
        vm_plain_result32(out + 4, size);
    if (s_switches.stackinfo_log.on())
        host_log_raw(host_log_stream::err, "[ppu_thread] get_stack_information tid=%llu -> 0x%08X+0x%X\n",
                     ull(ctx->tid), addr, size);
    return 0;
}

namespace {

void thread_info_reset()
{
    s_info.yields.store(0, std::memory_order_relaxed);
    s_info.r3000_yields.store(0, std::memory_order_relaxed);
}

} // namespace

HOST_STATE_UNIT(ppu_thread_info, host_floor::ppu, thread_info_reset);
