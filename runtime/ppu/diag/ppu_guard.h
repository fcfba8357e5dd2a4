#pragma once
// The diagnostic write guard on one guest address and the sampling profiler of
// the loader and the entry run.

#include <cstdint>

class host_switch;

// Arms the write guard on a guest address (once per process, only with guest
// memory): every store into its host page is reported and performed, and a
// store that clears the watched word is reported as such.
void ppu_guard_page(uint32_t ea);
// PPU_GUARD_EA, the guest address of the guard (hex).
const host_switch& ppu_guard_switch_ea();
// Arms the guard on PPU_GUARD_EA's address (hex) the first time it is asked
// after start-up (the first system call).
void ppu_guard_arm_from_switch();
// The guarded address, 0 while no guard is armed.
uint32_t ppu_guard_page_ea();
// Tests: disarm (the page is writable again) and forget the counters.
void ppu_guard_reset_for_tests();
// Starts the sampling profiler (PS3_SAMPLE).
void ps3_sampler_start();

struct ppu_observers;
// Attaches the arming of the write guard at the first system call (PPU_GUARD_EA).
void ppu_guard_attach(ppu_observers& obs);
