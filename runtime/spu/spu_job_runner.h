#pragma once
// The runners that start a translated SPU program in a fresh context: the SPURS
// job runner and the task file's job-ABI runner.

#include "runtime/spu/spu_recomp.h"

#include <cstdint>

// Lays a SPURS job out in a fresh local store and runs it; the runner's code.
int32_t spu_run_spurs_job(spu_fn entry, int32_t image_id, uint32_t desc_ea, int32_t desc_size);
// The task file's runner: a fresh context with `arg` in r3, the local store
// copied in and back, the run under the execution driver; 0, or 0xFFFFFFFF for
// a null entry. (The lifted thread's job-ABI runner is a different function,
// `spu_run_lifted_job_abi`.)
uint32_t spu_task_run_lifted_job_abi(spu_fn entry, uint8_t* ls, uint32_t arg, int32_t image_id, uint32_t flag,
                                     const uint32_t* ctx_words);
