#pragma once
// The sampling profiler (PS3_SAMPLE): a host thread that holds each chosen
// thread still at a fixed interval, reads its instruction pointer and counts it
// against the translated function it lies in (or its host module), and prints
// reports at 0.5, 1, 2, 4 and 8 s and then every 10 s. ps3_sampler_start (in
// ppu_guard.h) starts it, and the poke thread (PPU_POKE_ADDR).
//
// While a thread is held the sampler only searches its fixed map and updates
// fixed tables: module lookups, the offset file's array and every print wait
// until the thread runs again (a held thread may own the allocator's lock).

#include <cstdint>

// Reads the switches, remembers the calling thread as the boot thread and
// builds the map of translated functions by host start ("[samp] map: ..." and
// the unwind self-check). Returns whether the map has any entry.
bool ppu_samp_init();
// One sampling pass over the chosen threads (never the calling thread).
void ppu_samp_round();
// One sample of host thread `tid`; false when it could not be held.
bool ppu_samp_take(uint64_t tid);
// The report for `t_ms` milliseconds since the sampler started.
void ppu_samp_report(uint64_t t_ms);
// The next report time after `t_ms` (500, 1000, 2000, 4000, 8000, then +10 s).
uint64_t ppu_samp_next_due(uint64_t t_ms);

// Test probe: samples taken, and how often a lock-taking or allocating step ran
// while a thread was held (always 0).
struct ppu_samp_probe {
    uint64_t samples;
    uint64_t unsafe_while_held;
};
ppu_samp_probe ppu_samp_probe_read();
// Tests: forget the map, the counts and the switches.
void ppu_samp_reset_for_tests();

struct ppu_observers;
// Attaches the start of the sampler to the entry run while PS3_SAMPLE is set.
void ppu_samp_attach(ppu_observers& obs);
