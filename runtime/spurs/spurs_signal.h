#pragma once
// Task signals: a task waiting for its SIGNALLED bit blocks its own host
// thread here until the PPU, another task, the event flags or a store to the
// taskset's signal line raises it. Around the wait: the parked tasks, the
// tasks that have waited at least once (what the graphics side asks to know
// whether SPU work is still busy), wake-ups latched before their waiter, the
// event-flag bits owed to wait objects, and the tasksets whose first line
// starts a task scan when an SPU commits a store to it.
//
// Lock order: the lock line before the signal lock (the line watch's callback
// takes the signal lock while the coherence code holds the lock line).

#include <cstdint>

inline constexpr uint32_t SPURS_PARKED_MAX = 64;
inline constexpr uint32_t SPURS_ROUND_MAX = 64;
inline constexpr uint32_t SPURS_LATCH_MAX = 16;
inline constexpr uint32_t SPURS_TASKSET_LIST_MAX = 32;

inline uint64_t spurs_task_key(uint32_t taskset, uint32_t task)
{
    return uint64_t(taskset) << 32 | (task + 1u);
}

void spu_taskset_signal_task(uint32_t taskset, uint32_t task);
uint32_t spu_taskset_wait_signal(uint32_t taskset, uint32_t task);
void spu_taskset_wake_written(void*);
void spu_taskset_parked_add(uint32_t taskset, uint32_t task, uint32_t wobj);
void spu_taskset_parked_del(uint32_t taskset, uint32_t task);
uint32_t spu_taskset_round_busy(uint32_t* first_taskset, uint32_t* task);
void spu_taskset_round_drop(uint32_t taskset, uint32_t task);
uint32_t spu_taskset_signal_parked_obj(uint32_t taskset, uint32_t wobj);
void spu_taskset_latch_wake(uint32_t taskset);
int spu_taskset_consume_wake(uint32_t taskset);
void spu_ef_bits_post(uint32_t wobj, uint16_t bits);
uint32_t spu_ef_bits_take(uint32_t wobj);
void spu_taskset_register(uint32_t taskset);
// Drops a destroyed taskset from the line-commit list.
void spu_taskset_unregister(uint32_t taskset);
void spu_taskset_line_committed(uint32_t line);

// Tests only: parked entries now.
uint32_t spu_taskset_parked_now();
