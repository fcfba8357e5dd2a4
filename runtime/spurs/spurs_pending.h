#pragma once
// SPURS and job-chain services used before the SPURS runtime is built (see
// pending.cpp). Each stand-in logs its name once, records its arguments and
// answers as a runtime with no job chain, taskset or SPU work would.

#include "runtime/ppu/hle_pending.h"

#include <cstdint>

// The job-chain runtime's wake-up, called at the start of every polling
// episode of the short sleeps.
void jc_kick();
// Called first by every semaphore wait; an empty function in this system.
void ps3_spu_job_complete_pending();
// The number of tasks of the current parking round that are not parked waiting
// for an unset signal; the first such taskset address and task number go to
// the outputs. Stand-in: 0, with 0 in both outputs.
uint32_t spu_taskset_round_busy(uint32_t* first_taskset, uint32_t* task);
// Writes the job-chain registry as "[WATCHDOG]" lines. Stand-in: no chains, nothing written.
void spurs_wd_dump();

// The last call of the stand-ins above.
extern hle_pending_args g_spurs_pending_last;
