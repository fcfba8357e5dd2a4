// The guard page below every created thread's guest stack: closed when the
// stack is handed out, and a touch of it reported as the stack overflow it is
// before the fault ends the process through the crash path (exit trace, console
// flush, the fault's own signal).
#include "runtime/host/host_console.h"
#include "runtime/host/host_signal.h"
#include "runtime/ppu/ppu_thread_internal.h"
#include "runtime/vm/vm.h"

#include <cstdio>

namespace {

// Runs inside the fault signal: reads the table without its lock (the lock's
// holder may be the faulting thread) and writes with one raw write.
host_fault_action stack_guard_fault(const host_fault& f)
{
    if (f.kind != host_fault_kind::access_violation || !vm_base)
        return HOST_FAULT_CONTINUE_SEARCH;
    const uintptr_t base = reinterpret_cast<uintptr_t>(vm_base);
    if (f.address < base || f.address - base >= VM_GUEST_SPACE)
        return HOST_FAULT_CONTINUE_SEARCH;
    const uint32_t ea = static_cast<uint32_t>(f.address - base);
    if (ea < PPU_THREAD_STACK_BASE || ea >= ppu_thread_stack_cursor() || !vm_is_guard(ea))
        return HOST_FAULT_CONTINUE_SEARCH;
    // The guard lies directly below the stack it guards.
    const uint32_t stack = (ea & ~(VM_GUARD_PAGE - 1)) + PPU_THREAD_GUARD;
    const ppu_thread_record* owner = nullptr;
    for (const ppu_thread_record& r : g_ppu_threads)
        if (r.stack_addr == stack && r.state.load(std::memory_order_relaxed) != PPU_THREAD_FREE)
            owner = &r;
    const ppu_context* running = g_active_ctx;
    char line[256];
    int n;
    if (owner)
        n = std::snprintf(line, sizeof line,
                          "[ppu] stack overflow: %s 0x%08X in the guard page below the stack of thread %llu "
                          "\"%.63s\" (0x%08X..0x%08X), on thread %llu\n",
                          f.is_write ? "store to" : "access to", ea,
                          static_cast<unsigned long long>(owner - g_ppu_threads + 1), owner->name, stack,
                          stack + owner->stack_size,
                          static_cast<unsigned long long>(running ? running->tid : 0));
    else
        n = std::snprintf(line, sizeof line,
                          "[ppu] stack overflow: %s 0x%08X in the guard page below the stack at 0x%08X, on thread %llu\n",
                          f.is_write ? "store to" : "access to", ea, stack,
                          static_cast<unsigned long long>(running ? running->tid : 0));
    if (n > 0)
        host_raw_write(HOST_STDERR, line, static_cast<uint64_t>(n) < sizeof line ? n : sizeof line - 1);
    return HOST_FAULT_CONTINUE_SEARCH;
}

} // namespace

void ppu_stack_guard_arm(uint32_t stack_base)
{
    if (!vm_base)
        return;
    // Registering again keeps the handler's place in the chain.
    host_fault_add_handler(stack_guard_fault, /*first=*/true);
    vm_guard_add(stack_base - PPU_THREAD_GUARD, PPU_THREAD_GUARD);
}

void ppu_stack_guard_open_all(uint32_t start, uint32_t end)
{
    if (vm_base && end > start)
        vm_guard_remove(start, end - start);
}
