#pragma once
// SPURS tasks on host threads of their own (the dispatchers are in
// spu_dispatch.h, the runner and the taskset context in spu_job_runner.h): what
// the task runtime offers its neighbours besides.

#include <cstdint>

// The process-wide lock that POMR_SPU_SERIAL puts around every task run; a
// task that waits for a signal gives it up while it waits. Nothing while the
// switch is off.
void spu_serial_acquire();
void spu_serial_release();

