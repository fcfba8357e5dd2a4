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
// Posts a job's completion event for chain `jc` to the queues attached by its
// instance (index -1: the thread's end).
void jc_signal_done(uint32_t jc, int32_t index);
// Job events dropped on full queues since start-up, and the naps END and final
// events took waiting for room in a full queue.
uint64_t spurs_jc_dropped_events();
uint64_t spurs_jc_delivery_waits();
// Spawns the SPURS kernel after a loaded module's cellSpursInitialize
// (VESK_SPURSKERNEL), on the initialising thread.
void vesk_spurs_kernel_spawn_postinit(ppu_context* ctx);

// The job-chain firmware calls (arguments r3 onward).
#define SPURS_JC_HANDLER(name) \
    uint64_t name([[maybe_unused]] uint64_t r3, [[maybe_unused]] uint64_t r4, [[maybe_unused]] uint64_t r5,          \
                  [[maybe_unused]] uint64_t r6, [[maybe_unused]] uint64_t r7, [[maybe_unused]] uint64_t r8,          \
                  [[maybe_unused]] uint64_t r9, [[maybe_unused]] uint64_t r10)

SPURS_JC_HANDLER(_cellSpursJobChainAttributeInitialize);
SPURS_JC_HANDLER(cellSpursJobChainAttributeSetName);
SPURS_JC_HANDLER(cellSpursCreateJobChainWithAttribute);
SPURS_JC_HANDLER(cellSpursCreateJobChain);
SPURS_JC_HANDLER(cellSpursJobGuardInitialize);
SPURS_JC_HANDLER(cellSpursJobGuardNotify);
SPURS_JC_HANDLER(cellSpursJobGuardReset);
SPURS_JC_HANDLER(cellSpursRunJobChain);
SPURS_JC_HANDLER(cellSpursKickJobChain);
SPURS_JC_HANDLER(cellSpursShutdownJobChain);
SPURS_JC_HANDLER(cellSpursJoinJobChain);
SPURS_JC_HANDLER(cellSpursJobChainGetError);
SPURS_JC_HANDLER(cellSpursJobChainSetExceptionEventHandler);

// Result codes of the job-chain calls.
inline constexpr uint32_t SPURS_JOB_ENOMEM = 0x80410901;
inline constexpr uint32_t SPURS_JOB_ESRCH = 0x80410902;
inline constexpr uint32_t SPURS_JOB_ENULL = 0x80410911;
