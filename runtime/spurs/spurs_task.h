#pragma once
// Task bookkeeping: the host set of tasks already running on a thread, the
// exit-code slots of taskset2 tasks and the task-exit step, which scans the
// taskset and starts every task that is enabled, ready (or pending) and not
// running yet.
//
// Lock order: the exit-step lock (a blocking lock, held across thread
// creation), then the lock line.

#include <cstdint>

inline constexpr uint32_t SPURS_TASK_SCAN_ONLY = 0xFFFFFFFFu;
inline constexpr uint32_t SPURS_TASK_RUN_SETS = 32;
inline constexpr uint32_t SPURS_TASKSET2_MAX = 16;

// Puts the task into the running set; nothing for taskset 0, a task above
// 127, inside the exit step on its own thread, or when every entry is taken.
void spu_taskset_mark(uint32_t taskset, uint32_t task);
void spu_taskset_mark_running(uint32_t taskset, uint32_t task);
// Takes the task out of the running set (its thread could not be started).
void spu_taskset_unmark(uint32_t taskset, uint32_t task);
// True when the task is in the running set.
bool spu_taskset_is_marked(uint32_t taskset, uint32_t task);

void spu_taskset2_register(uint32_t taskset);
bool spu_taskset2_is_registered(uint32_t taskset);
// Zeroes the task's exit-code slot and, with has_code, records the exit.
void spu_taskset2_set_exit(uint32_t taskset, uint32_t task, uint32_t has_code, uint32_t code);

// The task-exit step; SPURS_TASK_SCAN_ONLY (any value above 127) only scans.
void spu_taskset_task_exited(uint32_t taskset, uint32_t task);
void spu_taskset_start_pending(uint32_t taskset);

// Starts task `task` of `taskset` on a thread of its own: 1 when a thread was
// started. A task that was not started although its image is registered
// (its thread could not be made) leaves the running set again, so a later
// scan retries it; a miss keeps it there.
int32_t spurs_task_dispatch(const void* image, uint32_t size, uint32_t ctx_ea, uint32_t taskset, uint32_t task);

// The test seam that stands in for the SPU runtime's dispatcher (null: the
// dispatcher).
using spurs_task_dispatch_fn = int32_t (*)(const void* image, uint32_t size, uint32_t ctx_ea, uint32_t taskset,
                                           uint32_t task);
void spurs_task_dispatch_for_tests(spurs_task_dispatch_fn fn);
