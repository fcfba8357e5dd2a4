// The job-chain runtime's place in the kernel below it.
#include "runtime/spurs/spurs_hooks.h"

#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/ppu/ppu_hooks.h"
#include "runtime/spu/spu_neighbour_hooks.h"
#include "runtime/spu/spu_spurs_hooks.h"
#include "runtime/spurs/spurs_event_flag.h"
#include "runtime/spurs/spurs_instance.h"
#include "runtime/spurs/spurs_job_chain.h"
#include "runtime/spurs/spurs_kernel.h"
#include "runtime/spurs/spurs_signal.h"
#include "runtime/spurs/spurs_task.h"
#include "runtime/spurs/spurs_taskset.h"
#include "runtime/vm/vm_coherence.h"

void spurs_install_hooks()
{
    g_lv2_hooks.complete_pending_jobs = ps3_spu_job_complete_pending;
    g_ppu_hooks.spurs_kernel_postinit = vesk_spurs_kernel_spawn_postinit;
    g_spu_neighbour_hooks.spurs_port_queue = spurs_port_queue;
    // The taskset system call's wait blocks from here on.
    g_spu_neighbour_hooks.taskset_line_committed = spu_taskset_line_committed;
    g_spu_neighbour_hooks.taskset_consume_wake = spu_taskset_consume_wake;
    g_spu_neighbour_hooks.taskset_parked_add = spu_taskset_parked_add;
    g_spu_neighbour_hooks.taskset_wait_signal = spu_taskset_wait_signal;
    g_spu_neighbour_hooks.taskset_parked_del = spu_taskset_parked_del;
    g_spu_neighbour_hooks.ef_bits_take = spu_ef_bits_take;
    g_spu_neighbour_hooks.ef_set_from_spu = spurs_ef_set_from_spu;
    // The task runtime's reports: starts, starts that did not happen, exits.
    g_spu_neighbour_hooks.task_mark = spu_taskset_mark;
    g_spu_neighbour_hooks.task_not_started = spu_taskset_unmark;
    g_spu_neighbour_hooks.task_exited = spu_taskset_task_exited;
    g_spu_spurs_hooks.real_taskset_ea = spurs_taskset_last;
    // Set once, before any SPU thread runs: the hook itself finds the
    // instances and flag waiters a commit concerns.
    g_spu_line_commit_hook = spurs_commit_hook;
}
