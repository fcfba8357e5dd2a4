// The write guard on one guest address (PPU_GUARD_EA, PPU_WW_GUARD): its host
// page is read-only, so every store into the page faults into the handler
// below, which reports the store, opens the page, steps the faulting
// instruction and closes the page again, so that the store is performed and
// the guest goes on. A store that turns the watched word from non-zero to 0 is
// reported as clearing it.
//
// The handler runs inside the fault signal: it formats into stack buffers and
// writes with one raw write per line; it allocates nothing of its own.
#include "runtime/ppu/ppu_guard.h"

#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_console.h"
#include "runtime/host/host_signal.h"
#include "runtime/host/host_vm.h"
#include "runtime/ppu/ppu_guard_probe.h"
#include "runtime/ppu/ppu_icall_diag.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

// Counts the requests to arm the guard, including those that arm nothing.
ppu_guard_probe g_ppu_guard_probe;

namespace {

// Clears the low five bits: a watched word at 0x1234 lies in the block 0x1220 to 0x123F.
constexpr uint32_t kBlockMask = ~31u;     // the watched word's 32-byte block
constexpr uint32_t kLiveCtxReports = 6;
constexpr uint32_t kClearedReports = 3;

struct guard_state {
    // Also -1 while ppu_guard_page sets the guard up. The fault handler takes any non-zero value
    // as armed; ppu_guard_page_ea answers only at 1.
    std::atomic<int32_t> armed;           // 0 never, 1 armed
    std::atomic<uint32_t> ea;             // s_guard_ea
    std::atomic<uintptr_t> page;          // s_guard_page: the host page
    std::atomic<uint32_t> pre;            // s_guard_pre: the watched word before the last write
    std::atomic<uint32_t> block_writes;   // writes into the watched word's block
    std::atomic<uint32_t> cleared;        // CLEARED reports
};
guard_state s_guard;

// Set while this thread runs the handler, so a fault raised by the handler itself is passed on
// instead of entering it again. The initial-exec model reads the flag at a fixed offset from the
// thread pointer, without a lookup call that might allocate inside the signal.
thread_local bool t_in_guard __attribute__((tls_model("initial-exec"))) = false;
// Set between a reported store and its single-step trap. It is per thread because the trap arrives
// on the thread that made the store.
thread_local bool t_stepping __attribute__((tls_model("initial-exec"))) = false;

__attribute__((format(printf, 1, 2))) void say(const char* fmt, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, so a longer line is cut to the
    // 255 characters that are in the buffer.
    if (n > 0)
        host_raw_write(HOST_STDERR, line, static_cast<uint64_t>(n) < sizeof line ? n : sizeof line - 1);
}

uint64_t page_size()
{
    return host_vm_page_size();
}

void live_ctx_line(const ppu_context* ctx, bool with_lr)
{
    if (!ctx)
        return;
    if (with_lr)
        say("[GUARD]   live ctx r3=0x%08X r4=0x%08X r5=0x%08X r6=0x%08X r30=0x%08X r31=0x%08X lr=0x%08X\n",
            lo32(ctx->gpr[3]), lo32(ctx->gpr[4]), lo32(ctx->gpr[5]), lo32(ctx->gpr[6]), lo32(ctx->gpr[30]),
            lo32(ctx->gpr[31]), lo32(ctx->lr));
    else
        say("[GUARD]   live ctx r3=0x%08X r4=0x%08X r5=0x%08X r6=0x%08X r30=0x%08X r31=0x%08X\n", lo32(ctx->gpr[3]),
            lo32(ctx->gpr[4]), lo32(ctx->gpr[5]), lo32(ctx->gpr[6]), lo32(ctx->gpr[30]), lo32(ctx->gpr[31]));
}

void all_registers(const ppu_context* ctx)
{
    for (int r = 0; r < 32; r += 8)
        say("[GUARD]   r%-2d: %08X %08X %08X %08X %08X %08X %08X %08X\n", r, lo32(ctx->gpr[r]), lo32(ctx->gpr[r + 1]),
            lo32(ctx->gpr[r + 2]), lo32(ctx->gpr[r + 3]), lo32(ctx->gpr[r + 4]), lo32(ctx->gpr[r + 5]),
            lo32(ctx->gpr[r + 6]), lo32(ctx->gpr[r + 7]));
}

// First half of a guarded store: reports it, remembers the watched word and opens the page.
// Resuming runs the same instruction again, this time with success, and the single step brings
// control to guard_stepped right after it.
host_fault_action guard_write(const host_fault& f, uint32_t fault_ea)
{
    const uint32_t watched = s_guard.ea.load(std::memory_order_relaxed);
    const uintptr_t base = host_program_base();
    // A pc below the program's base is printed as it is, since the subtraction would wrap.
    say("[GUARD] WRITE guest=0x%08X from RIP rva=0x%llX guest-fn=0x%08X%s\n", fault_ea,
        static_cast<unsigned long long>(f.pc >= base ? f.pc - base : f.pc), ppu_prof_resolve_host(f.pc),
        fault_ea == watched ? "  <<< watched addr!" : "");
    // Stores elsewhere in the page get only the line above. In the watched block the first six
    // also show the live registers and the host chain, and the very first shows all 32 registers.
    if ((fault_ea & kBlockMask) == (watched & kBlockMask)) {
        const uint32_t n = s_guard.block_writes.fetch_add(1, std::memory_order_relaxed);
        if (n < kLiveCtxReports) {
            const ppu_context* ctx = g_active_ctx;
            live_ctx_line(ctx, true);
            if (n == 0 && ctx)
                all_registers(ctx);
            ppu_log_host_chain("guard-clear");
        }
    }
    // Must be read before the instruction is resumed, as guard_stepped compares the word with this
    // value to see whether the store cleared it.
    s_guard.pre.store(vm_checked_load32(watched), std::memory_order_relaxed);
    host_vm_protect(reinterpret_cast<void*>(s_guard.page.load(std::memory_order_relaxed)), page_size(),
                    HOST_VM_READWRITE);
    // Without this mark guard_fault would pass the coming trap on and the page would stay open.
    t_stepping = true;
    host_fault_set_single_step(f, true);
    return HOST_FAULT_RESUME;
}

// Second half, entered after the store was performed: compares the watched word, then closes the
// page and ends the stepping so that the next store faults again.
host_fault_action guard_stepped(const host_fault& f)
{
    t_stepping = false;
    const uint32_t watched = s_guard.ea.load(std::memory_order_relaxed);
    const uint32_t pre = s_guard.pre.load(std::memory_order_relaxed);
    // A word going from 5 to 0 is reported; one that was 0 already, or goes from 5 to 7, is not.
    // The counter comes last, so only real clearings use up the three reports.
    if (pre != 0 && vm_checked_load32(watched) == 0 &&
        s_guard.cleared.fetch_add(1, std::memory_order_relaxed) < kClearedReports) {
        say("[GUARD] CLEARED 0x%08X: 0x%08X -> 0\n", watched, pre);
        live_ctx_line(g_active_ctx, false);
        ppu_log_host_chain("guard-zeroed");
    }
    host_vm_protect(reinterpret_cast<void*>(s_guard.page.load(std::memory_order_relaxed)), page_size(), HOST_VM_READ);
    host_fault_set_single_step(f, false);
    return HOST_FAULT_RESUME;
}

// Sorts the faults: the trap of a step begun here goes to guard_stepped, an access violation
// inside the guarded page to guard_write, and everything else on to the next handler. The page
// stays readable, so it is stores that fault there.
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
    // The fault gives a host address; its distance from vm_base is the guest address.
    const host_fault_action a = guard_write(f, static_cast<uint32_t>(f.address - reinterpret_cast<uintptr_t>(vm_base)));
    t_in_guard = false;
    return a;
}

} // namespace

void ppu_guard_page(uint32_t ea)
{
    g_ppu_guard_probe.requests.fetch_add(1, std::memory_order_relaxed);
    // Without guest memory nothing is claimed, so a later call can still arm the guard.
    if (!vm_base || s_guard.armed.load(std::memory_order_acquire))
        return;
    int32_t expected = 0;
    // Of several threads arriving together only the one that turns 0 into -1 goes on, so a single
    // address is ever watched.
    if (!s_guard.armed.compare_exchange_strong(expected, -1, std::memory_order_acq_rel))
        return;
    const uint64_t ps = page_size();
    // Rounds down to the host page: with 4 KiB pages, 0x12345678 gives 0x12345000.
    const uint32_t page_ea = static_cast<uint32_t>(ea & ~(ps - 1));
    s_guard.ea.store(ea, std::memory_order_relaxed);
    s_guard.page.store(reinterpret_cast<uintptr_t>(vm_base + page_ea), std::memory_order_relaxed);
    // Address and page are stored before this and the page is closed after it, so the first store
    // that faults finds the handler with its data ready.
    host_fault_add_handler(guard_fault, /*first=*/true);
    const uint32_t granule = static_cast<uint32_t>(ea & ~(VM_GRANULE - 1));
    // The whole granule is made accessible before the one page in it is closed; the other way
    // round, this call would open the guarded page again.
    host_vm_protect(vm_base + granule, VM_GRANULE, HOST_VM_READWRITE);
    vm_note_committed(granule, VM_GRANULE);
    host_vm_protect(vm_base + page_ea, ps, HOST_VM_READ);
    s_guard.armed.store(1, std::memory_order_release);
    std::fprintf(stderr, "[GUARD] armed on guest 0x%08X (host page %p)\n", ea, static_cast<void*>(vm_base + page_ea));
}

uint32_t ppu_guard_page_ea()
{
    return s_guard.armed.load(std::memory_order_acquire) == 1 ? s_guard.ea.load(std::memory_order_relaxed) : 0;
}

void ppu_guard_reset_for_tests()
{
    if (s_guard.armed.load() == 1) {
        // The page is opened before the handler goes, or a store in between would fault with
        // nothing here to resume it.
        host_vm_protect(reinterpret_cast<void*>(s_guard.page.load()), page_size(), HOST_VM_READWRITE);
        host_fault_remove_handler(guard_fault);
    }
    s_guard.armed.store(0);
    s_guard.ea.store(0);
    s_guard.page.store(0);
    s_guard.pre.store(0);
    s_guard.block_writes.store(0);
    s_guard.cleared.store(0);
    g_ppu_guard_probe.requests.store(0);
}
