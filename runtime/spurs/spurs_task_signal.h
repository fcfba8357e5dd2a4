#pragma once
// Task signals: what the SPURS calls outside the taskset code use to wake a
// task that waits for its signal.

#include <cstdint>

// Signals task `task` of the taskset at `taskset` (a guest address); nothing
// for taskset 0 or a task above 127.
void spu_taskset_signal_task(uint32_t taskset, uint32_t task);
