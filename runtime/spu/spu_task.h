#pragma once
// SPURS tasks on host threads of their own (the dispatchers are in
// spu_dispatch.h, the runner and the taskset context in spu_job_runner.h): what
// the task runtime offers its neighbours besides.

#include <cstdint>

struct spu_context;

// The process-wide lock that POMR_SPU_SERIAL puts around every task run; a
// task that waits for a signal gives it up while it waits (the taskset call's
// wait does that). Nothing while the switch is off; a release by a thread that
// does not hold it does nothing.
void spu_serial_acquire();
void spu_serial_release();
// True while the calling thread holds it.
bool spu_serial_held();

// The MFC's note that an image-22 program fetched more than 256 bytes from
// guest memory: the sign its video work has begun, which ZARN_CRI_RESUME waits for.
void spu_task_note_video_dma();
// Whether that note was taken since start-up (or the last reset).
bool spu_task_video_dma_seen();

// Stands in at LS 0xA00 for the taskset policy module, whose translation this
// build does not carry: says so and returns.
void tsp_spu_func_00000A00(spu_context* ctx);

