// The write guard on one guest address (PPU_GUARD_EA, PPU_WW_GUARD): its host
// page is read-only, so every store into the page faults into the handler
// below, which reports the store, opens the page, steps the faulting
// instruction and closes the page again, so that the store is performed and
// the guest goes on. A store that turns the watched word from non-zero to 0 is
// reported as clearing it.
//
// The handler runs inside the fault signal: it builds each line in a stack
// buffer without the C streams or the locale and writes it with one raw write;
// it allocates nothing of its own.
#include "runtime/ppu/diag/ppu_guard.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_state.h"

#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_console.h"
#include "runtime/host/host_raw_line.h"
#include "runtime/host/host_signal.h"
#include "runtime/host/host_vm.h"
#include "runtime/ppu/diag/ppu_guard_probe.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/ppu/ppu_observe.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

struct guard_env {
    host_switch ea{"PPU_GUARD_EA", host_switch_kind::text, host_floor::ppu, "",
                "reports every store into the host page of this guest address (hex)"};
};
HOST_SWITCHES(guard_env) s_switches;

} // namespace

ppu_guard_probe g_ppu_guard_probe;

namespace {

constexpr uint32_t kBlockMask = ~31u;     // the watched word's 32-byte block
constexpr uint32_t kLiveCtxReports = 6;
constexpr uint32_t kClearedReports = 3;

struct guard_state {
    std::atomic<int32_t> armed;           // 0 never, 1 armed
    std::atomic<uint32_t> ea;             // s_guard_ea
    std::atomic<uintptr_t> page;          // s_guard_page: the host page
    std::atomic<uint32_t> pre;            // s_guard_pre: the watched word before the last write
    std::atomic<uint32_t> block_writes;   // writes into the watched word's block
    host_log_first cleared{kClearedReports};   // CLEARED reports
    std::atomic<bool> switch_read;        // PPU_GUARD_EA asked at a system call
};
guard_state s_guard;

thread_local bool t_in_guard __attribute__((tls_model("initial-exec"))) = false;
thread_local bool t_stepping __attribute__((tls_model("initial-exec"))) = false;

constexpr uint32_t kChainFrames = 48;
constexpr uintptr_t kChainReach = 2u << 20;   // a return address this far into a translated function names it

// The guest function whose host code starts at most `reach` below `host`,
// found without a lock: the handler may have interrupted a thread that holds
// the registry's own locks.
bool guest_function_near(uintptr_t host, uintptr_t reach, uint32_t* guest)
{
    ppu_host_function fn;
    if (!ppu_registry_function_at_host_async(host, &fn) || host - fn.host > reach)
        return false;
    *guest = fn.guest;
    return true;
}

uint32_t guest_function_at(uintptr_t host)
{
    ppu_host_function fn;
    return ppu_registry_function_at_host_async(host, &fn) ? fn.guest : 0;
}

// "[CHAIN:tag]" with the guest functions among the host return addresses, as
// the diagnostics print it elsewhere, without the C streams.
void chain_line(const char* tag)
{
    uintptr_t frames[kChainFrames];
    const uint32_t n = host_backtrace_capture(frames, kChainFrames, 0);
    host_raw_line l;
    l.text("[CHAIN:").text(tag).text("]");
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t guest = 0;
        if (guest_function_near(frames[i], kChainReach, &guest))
            l.text(" ").hex(guest, 8);
    }
    l.text("\n").write(HOST_STDERR);
}

uint64_t page_size()
{
    return host_vm_page_size();
}

void live_ctx_line(const ppu_context* ctx, bool with_lr)
{
    if (!ctx)
        return;
    host_raw_line l;
    l.text("[GUARD]   live ctx");
    for (int r : {3, 4, 5, 6, 30, 31})
        l.text(" r").dec(static_cast<uint64_t>(r)).text("=0x").hex(lo32(ctx->gpr[r]), 8);
    if (with_lr)
        l.text(" lr=0x").hex(lo32(ctx->lr), 8);
    l.text("\n").write(HOST_STDERR);
}

void all_registers(const ppu_context* ctx)
{
    for (int r = 0; r < 32; r += 8) {
        host_raw_line l;
        l.text("[GUARD]   r").dec(static_cast<uint64_t>(r), 2).text(":");
        for (int k = 0; k < 8; ++k)
            l.text(" ").hex(lo32(ctx->gpr[r + k]), 8);
        l.text("\n").write(HOST_STDERR);
    }
}

host_fault_action guard_write(const host_fault& f, uint32_t fault_ea)
{
    const uint32_t watched = s_guard.ea.load(std::memory_order_relaxed);
    const uintptr_t base = host_program_base();
    host_raw_line()
        .text("[GUARD] WRITE guest=0x")
        .hex(fault_ea, 8)
        .text(" from RIP rva=0x")
        .hex(f.pc >= base ? f.pc - base : f.pc)
        .text(" guest-fn=0x")
        .hex(guest_function_at(f.pc), 8)
        .text(fault_ea == watched ? "  <<< watched addr!\n" : "\n")
        .write(HOST_STDERR);
    if ((fault_ea & kBlockMask) == (watched & kBlockMask)) {
        const uint32_t n = s_guard.block_writes.fetch_add(1, std::memory_order_relaxed);
        if (n < kLiveCtxReports) {
            const ppu_context* ctx = g_active_ctx;
            live_ctx_line(ctx, true);
            if (n == 0 && ctx)
                all_registers(ctx);
            chain_line("guard-clear");
        }
    }
    s_guard.pre.store(vm_checked_load32(watched), std::memory_order_relaxed);
    host_vm_protect(reinterpret_cast<void*>(s_guard.page.load(std::memory_order_relaxed)), page_size(),
                    HOST_VM_READWRITE);
    t_stepping = true;
    host_fault_set_single_step(f, true);
    return HOST_FAULT_RESUME;
}

host_fault_action guard_stepped(const host_fault& f)
{
    t_stepping = false;
    const uint32_t watched = s_guard.ea.load(std::memory_order_relaxed);
    const uint32_t pre = s_guard.pre.load(std::memory_order_relaxed);
    if (pre != 0 && vm_checked_load32(watched) == 0 && s_guard.cleared.take()) {
        host_raw_line().text("[GUARD] CLEARED 0x").hex(watched, 8).text(": 0x").hex(pre, 8).text(" -> 0\n").write(
            HOST_STDERR);
        live_ctx_line(g_active_ctx, false);
        chain_line("guard-zeroed");
    }
    host_vm_protect(reinterpret_cast<void*>(s_guard.page.load(std::memory_order_relaxed)), page_size(), HOST_VM_READ);
    host_fault_set_single_step(f, false);
    return HOST_FAULT_RESUME;
}

host_fault_action guard_fault(const host_fault& f)
{
    if (t_in_guard || !s_guard.armed.load(std::memory_order_acquire))
        return HOST_FAULT_CONTINUE_SEARCH;
    if (f.kind == host_fault_kind::single_step) {
        if (!t_stepping)
            return HOST_FAULT_CONTINUE_SEARCH;
        t_in_guard = true;
        const host_fault_action a = guard_stepped(f);
        t_in_guard = false;
        return a;
    }
    const uintptr_t page = s_guard.page.load(std::memory_order_relaxed);
    if (f.kind != host_fault_kind::access_violation || f.address < page || f.address - page >= page_size())
        return HOST_FAULT_CONTINUE_SEARCH;
    t_in_guard = true;
    const host_fault_action a = guard_write(f, static_cast<uint32_t>(f.address - reinterpret_cast<uintptr_t>(vm_base)));
    t_in_guard = false;
    return a;
}

} // namespace

void ppu_guard_page(uint32_t ea)
{
    g_ppu_guard_probe.requests.fetch_add(1, std::memory_order_relaxed);
    if (!vm_base || s_guard.armed.load(std::memory_order_acquire))
        return;
    int32_t expected = 0;
    if (!s_guard.armed.compare_exchange_strong(expected, -1, std::memory_order_acq_rel))
        return;
    const uint64_t ps = page_size();
    const uint32_t page_ea = static_cast<uint32_t>(ea & ~(ps - 1));
    s_guard.ea.store(ea, std::memory_order_relaxed);
    s_guard.page.store(reinterpret_cast<uintptr_t>(vm_base + page_ea), std::memory_order_relaxed);
    ppu_registry_publish_host_map();   // what the handler names functions with
    host_fault_add_handler(guard_fault, /*first=*/true);
    const uint32_t granule = static_cast<uint32_t>(ea & ~(VM_GRANULE - 1));
    host_vm_protect(vm_base + granule, VM_GRANULE, HOST_VM_READWRITE);
    vm_note_committed(granule, VM_GRANULE);
    host_vm_protect(vm_base + page_ea, ps, HOST_VM_READ);
    s_guard.armed.store(1, std::memory_order_release);
    host_log_raw(host_log_stream::err, "[GUARD] armed on guest 0x%08X (host page %p)\n", ea,
                 static_cast<void *>(vm_base + page_ea));
}

const host_switch& ppu_guard_switch_ea()
{
    return s_switches.ea;
}

void ppu_guard_arm_from_switch()
{
    if (s_guard.switch_read.load(std::memory_order_relaxed) ||
        s_guard.switch_read.exchange(true, std::memory_order_acq_rel))
        return;
    const char* v = s_switches.ea.text();
    if (!v || !*v)
        return;
    char* end = nullptr;
    const unsigned long long ea = std::strtoull(v, &end, 16);
    if (end != v)
        ppu_guard_page(static_cast<uint32_t>(ea));
}

uint32_t ppu_guard_page_ea()
{
    return s_guard.armed.load(std::memory_order_acquire) == 1 ? s_guard.ea.load(std::memory_order_relaxed) : 0;
}

void ppu_guard_reset_for_tests()
{
    if (s_guard.armed.load() == 1) {
        host_vm_protect(reinterpret_cast<void*>(s_guard.page.load()), page_size(), HOST_VM_READWRITE);
        host_fault_remove_handler(guard_fault);
    }
    s_guard.armed.store(0);
    s_guard.ea.store(0);
    s_guard.page.store(0);
    s_guard.pre.store(0);
    s_guard.block_writes.store(0);
    s_guard.cleared.reset();
    s_guard.switch_read.store(false);
    g_ppu_guard_probe.requests.store(0);
}

HOST_STATE_UNIT(ppu_guard_page, host_floor::ppu, ppu_guard_reset_for_tests);

// The observation points this family watches.
namespace {

void guard_syscall_enter(ppu_context*, uint32_t)
{
    ppu_guard_arm_from_switch();
}

} // namespace

void ppu_guard_attach(ppu_observers& obs)
{
    if (s_switches.ea.nonempty())
        obs.syscall_enter = guard_syscall_enter;
}
