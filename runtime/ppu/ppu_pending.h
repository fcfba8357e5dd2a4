#pragma once
// PPU-core services used by the guest-memory code whose real versions come with
// the function registry.

#include <atomic>
#include <cstdint>

struct ppu_context;

// --- ELF loader and entry run: guard page, sampling profiler ---
// What the stand-ins below were asked (tests).
struct ppu_loader_pending_calls {
    std::atomic<uint32_t> guard_page;          // calls of ppu_guard_page
    std::atomic<uint32_t> guard_page_ea;       // its last address
    std::atomic<uint32_t> sampler_start;       // calls of ps3_sampler_start
};
extern ppu_loader_pending_calls g_ppu_loader_pending_calls;
// Arms the guard page on a guest address (once per process). Stand-in: recorded only.
void ppu_guard_page(uint32_t ea);
// Starts the sampling profiler (PS3_SAMPLE). Stand-in: recorded only.
void ps3_sampler_start();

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

// --- Semaphore-wait diagnostics (PS3_BREADCRUMB) ---
// Dumps the per-thread breadcrumbs of recent indirect-call targets under `tag`.
// Stand-in: the breadcrumbs are not recorded yet, so nothing is printed.
void pomr_breadcrumb_dump(const char* tag);
