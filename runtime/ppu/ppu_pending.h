#pragma once
// PPU-core services used by the guest-memory code whose real versions come with
// the function registry.

#include <atomic>
#include <cstdint>

struct ppu_host_guest_pair {
    uintptr_t host;
    uint32_t guest;
};
// Copies up to `cap` (host function, guest address) pairs of the registry hash;
// returns how many the registry holds.
uint32_t ppu_registry_snapshot(ppu_host_guest_pair* out, uint32_t cap);

// --- Sampling-profiler stamp (firmware-import dispatcher, system-call front end) ---
struct ppu_context;
// Records pc as the guest function the thread of ctx runs now. Stand-in: the
// PPU thread records do not exist yet, so nothing is kept.
void ppu_prof_stamp(ppu_context* ctx, uint32_t pc);

// --- ELF loader and entry run: PPU threads, guard page, sampling profiler ---
// What the stand-ins below were asked (tests).
struct ppu_loader_pending_calls {
    std::atomic<uint32_t> guard_page;          // calls of ppu_guard_page
    std::atomic<uint32_t> guard_page_ea;       // its last address
    std::atomic<uint32_t> sampler_start;       // calls of ps3_sampler_start
    std::atomic<uint32_t> main_priority;       // last priority given to ppu_thread_register_main_priority
    std::atomic<uint32_t> main_stack_addr;     // last ppu_thread_set_main_stack arguments
    std::atomic<uint32_t> main_stack_size;
};
extern ppu_loader_pending_calls g_ppu_loader_pending_calls;
// Arms the guard page on a guest address (once per process). Stand-in: recorded only.
void ppu_guard_page(uint32_t ea);
// Starts the sampling profiler (PS3_SAMPLE). Stand-in: recorded only.
void ps3_sampler_start();
// Registers the host main thread as PPU thread 1 with the given priority; its thread id (1).
uint32_t ppu_thread_register_main_priority(uint32_t priority);
// Records the primary thread's guest stack in its thread record.
void ppu_thread_set_main_stack(uint32_t addr, uint32_t size);

// --- Diagnostic dumps of the hang reports (firmware-import dispatcher's HLE_BT_EVERY) ---
// Prints the guest registers and stack of ctx under `tag`. Stand-in: prints nothing.
void ppu_dump_guest_stack(ppu_context* ctx, const char* tag);
// Prints the ring of recent indirect-call targets of thread `tid` under `tag`.
// Stand-in: prints nothing.
void ppu_dump_bctrl_ring(uint32_t tid, const char* tag);

// --- Start-up: the frame clock and the exit timer ---
// Starts the frame-clock thread (the graphics main loop). Stand-in: starts nothing.
void frame_clock_start();
// Starts the --exit-after timer. Stand-in: starts nothing.
void exit_timer_start(int32_t seconds);
