#pragma once
// The SPURS kernel of an instance: one thread that looks at the workload state
// in the guest CellSpurs object and hands runnable workloads to the idle
// policy-module workers, one thread per SPU. The scheduler interface the
// instance calls is spurs_scheduler.h; this header is the kernel's own.

#include "runtime/spurs/spurs_instance.h"

#include <cstdint>

// One look of the kernel (the instance lock and then the registry lock are
// taken, recursively for the kernel thread that holds the first): every idle
// worker, in SPU order, gets at most one runnable workload. `tick` marks a look
// after a wait, which may also poll idle workloads. The number of hand-overs.
uint32_t spurs_kernel_look(spurs_instance* inst, bool tick);
// The worker of SPU `spu` runs the workload handed to it and accounts for it,
// as its thread does; false when it had none.
bool spurs_worker_run_once(spurs_instance* inst, uint32_t spu);

// Called after every committed SPU lock-line store: kicks and wakes the kernel
// of each active instance whose first line it is, and the event-flag waiters on
// the line. Reads only atomics of records that are never freed: it runs on SPU
// threads while instances start and stop.
void spurs_commit_hook(uint32_t line);

// The idle back-off's highest exponent (SPURS_IDLE_MAX: 4 unless set, 0..8).
uint32_t spurs_idle_max();

// Tests: off, an instance starts neither its kernel nor its workers, and the
// test drives them through spurs_kernel_look and spurs_worker_run_once.
// Back on at every reset of the floor.
void spurs_kernel_threads_for_tests(bool on);
