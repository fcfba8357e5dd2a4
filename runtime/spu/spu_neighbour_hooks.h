#pragma once
// What the SPU floor asks of SPURS, one floor above it, at run time. SPURS
// installs the hooks at start-up (spurs_install_hooks); while they are null the
// SPU floor answers as a system without tasksets, bound SPURS ports or jobs.

#include <cstdint>

struct spu_neighbour_hooks {
    // After a lock-line store was committed, lock line released: wakes the
    // tasks parked on the line.
    void (*taskset_line_committed)(uint32_t line);
    // The event queue bound to a SPURS SPU port (0: none).
    uint32_t (*spurs_port_queue)(uint32_t port);
    // The taskset system call's wait (LS 0xA70, number 2). While null a wait
    // finds its wake-up owed already and the owed bits are 0.
    // 1 (and the wake-up taken) when one is latched for the taskset.
    int (*taskset_consume_wake)(uint32_t taskset);
    void (*taskset_parked_add)(uint32_t taskset, uint32_t task, uint32_t wobj);
    // Blocks until the task is signalled.
    uint32_t (*taskset_wait_signal)(uint32_t taskset, uint32_t task);
    void (*taskset_parked_del)(uint32_t taskset, uint32_t task);
    // The event-flag bits owed to a wait object, taken.
    uint32_t (*ef_bits_take)(uint32_t wobj);
    // Sets bits of the SPURS event flag at `flag_ea` from an SPU.
    void (*ef_set_from_spu)(uint32_t flag_ea, uint32_t bits);
    // The task runtime's reports to the task bookkeeping. A task is in the
    // host running set from its dispatch until its exit step: `task_mark` puts
    // it there (the dispatcher, and the task's thread once more as it starts;
    // both may be called inside the exit step, on the thread running it),
    // `task_not_started` takes it out again when its thread could not be
    // created, so that the next scan retries it, and `task_exited` is the exit
    // step after the task's program returned, which may start further tasks.
    // A task whose image has no translation, or whose ELF does not load, is not
    // reported again and stays in the running set. While null: no bookkeeping.
    void (*task_mark)(uint32_t taskset, uint32_t task);
    void (*task_not_started)(uint32_t taskset, uint32_t task);
    void (*task_exited)(uint32_t taskset, uint32_t task);
};
extern spu_neighbour_hooks g_spu_neighbour_hooks;
