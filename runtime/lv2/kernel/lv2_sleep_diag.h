#pragma once
// Diagnostic switches of the sleep system call, off by default and each read
// once: PS3_POLLTOP (the busiest polling sites every N seconds),
// PS3_WAIT_EPISODE (long polling episodes of one return address), PS3_WAIT_OBJ
// (the registers and objects of one return address's first sleeps) and
// POLLSITE (host call chains of the first 1 ms sleeps).

#include <cstdint>

struct ppu_context;

// Runs the switches that are on for one sleep of `us` microseconds.
void lv2_sleep_diagnostics(ppu_context* ctx, uint64_t us);
