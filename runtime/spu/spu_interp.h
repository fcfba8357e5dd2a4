#pragma once
// The SPU interpreter: runs SPU code that has no translation, one instruction
// at a time on a spu_context, until translated code, a stop address, a stop or
// a halt is reached; and the interpreted SPU threads that event queues drive.

#include "runtime/spu/spu_interp_ops.h"

#include <array>
#include <atomic>
#include <cstdint>

struct spu_context;

// The decode table: 2048 entries by the top 11 bits of the word.
struct spu_decode_entry {
    uint8_t op;     // spu_op, 0: no instruction
    uint8_t form;   // the immediate form
};
extern const std::array<spu_decode_entry, 2048> spu_decode_tab;
// ".word" for 0, "?" beyond 199.
const char* spu_op_name(uint32_t op);
// The immediate of `form` for the word at `pc`.
uint32_t spu_decode_imm(uint32_t w, uint32_t pc, uint32_t form);

// Executes the instruction at pc: 0 continue, 1 stopped, halted or undecodable.
int spu_step(spu_context* ctx);
// Interprets from `pc` until translated code is reached (the result is that
// pc), `stop_pc` (nonzero) is reached, the SPU stops or halts (the stop code),
// or the step cap ends the run (0x2000); `status` tells the kinds apart.
uint32_t spu_interp_run_until(spu_context* ctx, uint32_t pc, uint32_t stop_pc);
uint32_t spu_interp_run(spu_context* ctx, uint32_t pc);
// Runs translated code where it exists and interprets in between; the pc at
// the end.
uint32_t spu_dispatch(spu_context* ctx, uint32_t pc);

// The process-wide call trace: appends (caller, target), answers the count.
uint32_t spu_trace_call(uint32_t caller, uint32_t target);
// Prints the call trace of a halt when SPU_CALLTRACE is set.
void spu_trace_dump(uint32_t pc);
// The last `max` trace records at most, oldest first; the count written.
uint32_t spu_trace_recent(uint32_t* callers, uint32_t* targets, uint32_t max);

// The last run's steps and pc (diagnostics; whichever interpreting thread ran last).
uint64_t spu_interp_steps();
uint32_t spu_interp_last_pc();

// The fallback that runs an SPU thread in the interpreter (the thread's exit
// status: the interpreter's stop code).
uint32_t spu_interp_fallback(uint32_t tid, uint32_t arg_ea, uint32_t reserved, uint64_t data);
// One interpreted run in a fresh context around the 256 KiB local store `ls`:
// arguments from the guest block at `arg_ea`, `inmbox` queued first (0: none).
// The context's stop code.
uint32_t spu_run_interp_job(uint8_t* ls, uint32_t entry, uint32_t arg_ea, uint32_t tid, uint32_t group_id,
                            uint32_t inmbox);
