#pragma once
// The job runner's diagnostics: the assembly mode switch, the per-binary
// profile and the lines that show a job's descriptor, its data and what it
// left. Only the runner calls these.

#include "runtime/spu/spu_recomp.h"

#include <cstdint>

// False when SPU_JOB_REUSE starts with "0": the job is assembled in a
// separate buffer and copied into the cleared context before the run.
bool spurs_job_assemble_in_context();

// One job's profile marks; `on` is false when SPURS_JOB_PROF is unset, and
// then every step does nothing.
struct spurs_job_prof_mark {
    bool on;
    uint64_t start_ns, run_ns, ran_ns;
    uint64_t ib, dma_commands, dma_bytes;
};
void spurs_job_prof_start(spurs_job_prof_mark* m);
void spurs_job_prof_run_begins(spurs_job_prof_mark* m);
void spurs_job_prof_run_ends(spurs_job_prof_mark* m);
// Charges the job to its binary's bin and prints the bins when 2 s have
// passed since the last print.
void spurs_job_prof_finish(spurs_job_prof_mark* m, uint32_t bin_ea, uint32_t hops);

// Before the run: the descriptor dump and the job's user data.
void spurs_job_diag_before(uint32_t desc_ea, uint32_t copy_size);
// After the run: the exit line, the watched local-store word and the posted
// mailbox words.
void spurs_job_diag_after(const spu_context* ctx, uint32_t desc_ea, uint32_t io, uint32_t mbox, uint32_t mbox_intr,
                          bool mbox_valid);
