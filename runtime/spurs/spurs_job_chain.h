#pragma once
// The SPURS job-chain and taskset runtime: what the kernel's waits and the
// watchdog ask of it.

#include <cstdint>

struct ppu_context;

// The job-chain runtime's wake-up, called at the start of every polling
// episode of the short sleeps.
void jc_kick();
// Called first by every semaphore wait; an empty function in this system.
void ps3_spu_job_complete_pending();
// The number of tasks of the current parking round that are not parked waiting
// for an unset signal; the first such taskset address and task number go to
// the outputs.
uint32_t spu_taskset_round_busy(uint32_t* first_taskset, uint32_t* task);
// Writes the job-chain registry as "[WATCHDOG]" lines.
void spurs_wd_dump();
// Spawns the SPURS kernel after a loaded module's cellSpursInitialize
// (VESK_SPURSKERNEL), on the initialising thread.
void vesk_spurs_kernel_spawn_postinit(ppu_context* ctx);
