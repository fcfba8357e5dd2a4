#pragma once
// The runners that start a translated SPU program in a fresh context: the SPURS
// job runner and the task file's job-ABI runner.

#include "runtime/spu/spu_recomp.h"

#include <cstdint>

// The guest address of a job binary from a descriptor's eaBinary: the low word
// with its low three bits cleared. The runner copies from it and the chains
// fingerprint it, so both always name the same program.
inline uint32_t spurs_job_binary_ea(uint64_t ea_binary)
{
    return static_cast<uint32_t>(ea_binary) & ~7u;
}

// Lays a SPURS job out in a fresh local store and runs it on the calling thread
// (whose stack holds the context: reserve 64 MiB). 0 when the job ran, -1 for a
// null entry, descriptor 0 or a sizeBinary outside 1..16384.
int32_t spu_run_spurs_job(spu_fn entry, int32_t image_id, uint32_t desc_ea, int32_t desc_size);

// The SPU number the calling thread reports to its jobs (0 until set).
void spurs_job_set_spu_num(uint32_t spu_num);
uint32_t spurs_job_spu_num();
// The owner (job chain or job queue address) of the jobs the calling thread
// runs next; the saved local store of each job is kept under it.
void spurs_job_set_ls_handle(uint32_t handle);

// What the calling thread's last job left: the front word of its outbound
// mailbox and interrupt mailbox (0 when empty) and the command word its
// descriptor pointed at. `valid` is set when either mailbox word is nonzero.
struct spurs_job_words {
    uint32_t mbox;
    uint32_t mbox_intr;
    uint32_t mbox_valid;
    uint32_t cmd;
};
spurs_job_words spurs_job_last_words();
// Takes the outbound mailbox word of the thread's last job once: true and the
// word when one is valid, clearing the valid mark.
bool spurs_job_take_mbox(uint32_t* word);

// Copies `size` bytes at local-store address `ls_addr` of the last finished
// job of `handle` into `out`. False (nothing copied) when the handle is 0, no
// job of that handle was the last to finish, or the range leaves the local store.
bool spurs_job_ls_read(uint32_t handle, uint32_t ls_addr, uint32_t size, uint8_t* out);

// The task file's runner: a cleared context, the local store copied in and
// back, the run under the execution driver on the calling thread; 0, or
// 0xFFFFFFFF for a null entry (or no memory for a context). (The lifted
// thread's job-ABI runner is a different function, `spu_run_lifted_job_abi`.)
// r3: with `flag` 0 word 0 is `arg`. Otherwise the four `ctx_words` when given
// (word 1 replaced by `arg` when it is 0); without them {0x00400000, arg, 0, 0}
// for image 22 or a local store without a taskset context (the word at 0x27C4
// is not 0xA70), else the task argument at 0x2780. r4, with `flag` set and a
// taskset context (or image 22) whose SPURS word at 0x2764 is nonzero: the
// taskset argument and the SPURS address as the context holds them.
uint32_t spu_task_run_lifted_job_abi(spu_fn entry, uint8_t* ls, uint32_t arg, int32_t image_id, uint32_t flag,
                                     const uint32_t* ctx_words);

// Writes the taskset context that a task program expects (0x1C0..0x1E9,
// 0x2700..0x27D7, 0x2FB8..0x2FC7) into the local store `ls` for task `task` of
// the guest taskset at `taskset`, with `c` and `d` as the call's third and
// fourth words; the task's ELF address from its task information entry.
uint64_t spurs_pm_build_context(uint8_t* ls, uint32_t taskset, uint32_t task, uint32_t c, uint32_t d);
