#pragma once
// Running the title's entry on the host main thread.

#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

// The primary thread's context; lives in ppu_run's frame for the whole run.
extern ppu_context* g_ppu_main_ctx;
// Set by ppu_run; created PPU threads start through it.
extern void (*g_ppu_thread_entry_trampoline)(ppu_context* ctx);

// Builds the primary context, TLS and argument block and calls the entry.
// 0 after the entry returned, -1 when it was not started.
int ppu_run(uint32_t entry_opd, uint32_t stack_top);
