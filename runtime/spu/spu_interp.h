#pragma once
// The SPU interpreter.

#include <cstdint>

struct spu_context;

// Interprets from `pc` until translated code is reached or the SPU stops;
// nonzero when it ran.
uint32_t spu_interp_run(spu_context* ctx, uint32_t pc);
// The same, also stopping at `stop_pc` (0: none).
uint32_t spu_interp_run_until(spu_context* ctx, uint32_t pc, uint32_t stop_pc);
// The fallback that runs an SPU thread in the interpreter (the thread's exit
// status: the interpreter's stop code).
uint32_t spu_interp_fallback(uint32_t tid, uint32_t arg_ea, uint32_t reserved, uint64_t data);
