#pragma once
// SPU indirect dispatch (spu_indirect_branch, declared in the contract) and the
// micro-step that runs short untranslated stretches in place.

#include "runtime/host/host_switch.h"
#include "runtime/spu/spu_recomp.h"

#include <cstdint>

// Dispatch counter and the SPURS kernel's polls and exit flag of the running
// policy module, per host thread.
extern constinit thread_local uint64_t g_spu_prof_ib;
extern constinit thread_local uint32_t g_spurs_pm_polls;
extern constinit thread_local uint32_t g_spurs_pm_exited;
// SPURS_PM_TRACE, also read by the policy-module runner.
const host_switch& spu_switch_spurs_pm_trace();

// The dispatch of a caller that knows no better: the registry under
// `ovl_image`, then under `image_id`, serves pc directly; everything else goes
// through spu_indirect_branch. With PS3_SPU_PCWATCH=n every n-th target is kept.
void spu_indirect_branch_mt(spu_context* ctx);
// The calling thread's last kept targets of spu_indirect_branch_mt (at most
// 16), oldest first; the count written (at most `max`).
uint32_t spu_pcwatch_samples(uint32_t* out, uint32_t max);

enum spu_step_result { SPU_STEP_NEXT, SPU_STEP_BRANCH, SPU_STEP_OUTSIDE };

// Executes the instruction word `w` at LS `at` when it belongs to the
// micro-step set: SPU_STEP_BRANCH when it was a branch that left (pc holds the
// target, masked with 0x3FFFC), SPU_STEP_OUTSIDE when it is not in the set.
spu_step_result spu_microstep_one(spu_context* ctx, uint32_t at, uint32_t w);
// Runs untranslated code at pc in place; 1 when it left a hop pending or the
// interpreter ended the dispatch, 0 for the unresolved-branch end.
int spu_smc_microstep(spu_context* ctx);

// The dispatcher's diagnostics (all off unless their switches are set): at
// entry (page coverage, dispatch counts, the policy trace), for job targets
// (job trace, the POMR_HLE_JOBDONE completion flags), before a translated job
// target runs (job-entry report and local-store dump), and after an
// unresolved branch (descriptor print and the miss dump).
void spu_dispatch_diag_enter(spu_context* ctx, uint32_t pc);
void spu_dispatch_diag_job(spu_context* ctx, uint32_t pc, bool translated);
void spu_dispatch_diag_exec(spu_context* ctx, uint32_t pc);
void spu_dispatch_diag_unresolved(spu_context* ctx);
