#pragma once
// The diagnostic guard page and the sampling profiler of the loader and the
// entry run.

#include <cstdint>

// Arms the guard page on a guest address (once per process).
void ppu_guard_page(uint32_t ea);
// Starts the sampling profiler (PS3_SAMPLE).
void ps3_sampler_start();
