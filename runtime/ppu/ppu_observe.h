#pragma once
// The PPU core's observation points: the events of the firmware-import
// dispatcher, the indirect-call path, the system-call front end and the run
// that the diagnostics above the core watch. The core never names a
// diagnostic; it raises a point, and a point nobody watches is a load of its
// slot and a branch not taken.
//
// Observers are attached once per run, at the first decision of one of the
// core's paths (or at ppu_observe_attach), by the attach function installed at
// start-up (ppu_diag_install); a diagnostic attaches only while its switch is
// on. The slots do not change afterwards, so a path may decide its own shape
// from them once.

#include <atomic>
#include <cstdint>

struct ppu_context;

struct ppu_observers {
    // --- Indirect call (bctr, bctrl, bclrl) ---
    // Before the target is chosen.
    void (*icall_enter)(ppu_context* ctx);
    // The target is chosen; false when the observer's filters keep the call
    // out of its trace (the target's work-around then does not apply).
    bool (*icall_target)(ppu_context* ctx, uint32_t target);
    // A non-null target, before it is looked up.
    void (*icall_resolved)(ppu_context* ctx, uint32_t target);
    // Around the whole call: phase 0 before, 1 after. While this slot is set
    // every call takes the wrapped path.
    void (*icall_around)(ppu_context* ctx, uint32_t target, int phase);
    // After the callee returned and the call drained.
    void (*icall_return)(ppu_context* ctx, uint32_t target);
    // A target that is no code at all (a garbage virtual call).
    void (*icall_garbage)(ppu_context* ctx);
    // One of the first unresolved calls.
    void (*icall_unresolved)(ppu_context* ctx);
    // A null target, before its recovery is tried; true when the observer's
    // report wants the guest stack (guest_stack, tag "nc") beside it.
    bool (*icall_null)(ppu_context* ctx);

    // --- Import call (the firmware-import dispatcher) ---
    // Before the import is served.
    void (*import_enter)(ppu_context* ctx, uint32_t nid);
    // A host handler serves the import: `plain` for a handler of the argument
    // table, false for one that takes the context.
    void (*import_served)(ppu_context* ctx, uint32_t nid, const char* name, bool plain);
    // The import is about to be looked up and served (the profiler module
    // lookup's fixed answer aside), with the caller's link register.
    void (*import_args)(ppu_context* ctx, uint32_t nid, uint32_t lr);
    // A handler of the argument table answered `result`.
    void (*import_result)(ppu_context* ctx, uint32_t nid, const char* name, uint64_t result);
    // No handler serves the import.
    void (*import_unresolved)(ppu_context* ctx, uint32_t nid);
    // A loaded module's export serves the import.
    void (*import_module)(uint32_t nid);
    // The title called sys_process_exit through its import.
    void (*import_process_exit)(const ppu_context* ctx);

    // --- System call (the front end) ---
    // Every system call, before the front end serves it.
    void (*syscall_enter)(ppu_context* ctx, uint32_t num);
    // A call that hands the thread over, an event-port send (138) or a sleep
    // (141), before the kernel's table serves it; host_ret is the front end's
    // return address, lr the caller's link register.
    void (*syscall_handoff)(ppu_context* ctx, uint32_t num, uintptr_t host_ret, uint32_t lr);
    // A call the front end does not serve itself goes to the kernel's table
    // (after syscall_handoff), with the caller's link register.
    void (*syscall_kernel)(ppu_context* ctx, uint32_t num, uint32_t lr);
    // Serves the call in the table's place (calling lv2_dispatch_syscall);
    // its answer is the table's.
    int (*syscall_dispatch)(uint32_t num, ppu_context* ctx, uintptr_t host_ret, uint32_t lr);
    // The kernel's table served the call; a3 is r3 as it was before.
    void (*syscall_done)(uint32_t num, ppu_context* ctx, uint64_t a3);

    // --- Timed spans of guest threads ---
    // Whether spans are wanted now; their start time in *begin when they are.
    bool (*span_begin)(uint64_t* begin);
    void (*import_span)(uint32_t nid, uint32_t lr, uint32_t thread, uint64_t begin);
    void (*syscall_span)(uint32_t num, uint32_t lr, uint32_t thread, uint64_t begin);
    // A guest thread got its name.
    void (*thread_named)(uint64_t tid, const char* name);

    // --- The run ---
    // The loader put the image in guest memory.
    void (*image_loaded)();
    // The primary thread is about to enter the title.
    void (*entry_run)();

    // --- Reports the core writes itself, with the detail the diagnostics add ---
    // The guest registers and stack of ctx under `tag`.
    void (*guest_stack)(ppu_context* ctx, const char* tag);
    // The host call chain under `tag`, named by translated function.
    void (*host_chain)(const char* tag);
};

// The attached observers; a null slot is a point nobody watches.
extern ppu_observers g_ppu_observers;

using ppu_observe_attach_fn = void (*)(ppu_observers& obs);
// Start-up: the function that attaches the observers whose switches are on;
// answers the one installed before.
ppu_observe_attach_fn ppu_observe_set_attach(ppu_observe_attach_fn attach);

void ppu_observe_attach_slow();
// Attaches the observers once per run; the core's paths call it when they
// decide their shape.
inline void ppu_observe_attach()
{
    extern std::atomic<uint32_t> g_ppu_observe_attached;
    if (!g_ppu_observe_attached.load(std::memory_order_acquire)) [[unlikely]]
        ppu_observe_attach_slow();
}
