#pragma once
// The SPU execution driver: runs one spu_context on the calling host thread,
// hop by hop, with the drains that follow translated calls, interrupt delivery,
// the depth guard and the unwinding ends of a run (halt, restart, the return
// from an interrupt to the frame that took it).

#include "runtime/host/host_switch.h"
#include "runtime/spu/spu_recomp.h"

#include <cstdint>

// How a run ended (`spu_context::last_end`). The driver's result is 1 for the
// halting ends (a halt jump), 0 for the others; the context tells them apart.
enum spu_run_end : uint32_t {
    SPU_END_RETURN = 0,      // no hop left (a return at depth 0 with nothing more, a stop)
    SPU_END_HALT = 1,        // a halt
    SPU_END_STOP = 2,        // a stop instruction
    SPU_END_UNRESOLVED = 3,  // a branch to an address nothing serves (status 4)
    SPU_END_DEPTH = 4,       // the depth guard halted the SPU
    SPU_END_REFUSED = 5,     // the run was refused (null entry or context)
};

// Unwinding ends of a run, thrown through translated code.
struct spu_halt_unwind {
    spu_context* ctx;
};
struct spu_restart_unwind {
    spu_context* ctx;
};
// The interrupt taking frame of a drain, recorded while the handler runs.
struct spu_irq_frame {
    spu_irq_frame* prev;
    int32_t call_depth;
    int32_t image_id;
};
struct spu_irq_unwind {
    spu_irq_frame* frame;
};

// Runs `entry` (a translated function or spu_indirect_branch, pc already set)
// and every hop it leaves; 1 when the run ended by a halt, 0 otherwise. A
// driver entered again for a context it is running already keeps the outer
// run's depth, hops, interrupt frame and interpreter stop address and gives
// them back when it returns.
uint32_t spu_run_with_halt(spu_fn entry, spu_context* ctx);

// Restarts the dispatch at pc with depth 0 at the innermost driver of the
// thread (abandoning every nested host frame); without a driver marks the
// context halted.
void spu_restart_dispatch(spu_context* ctx);
spu_fn spu_take_interrupt(spu_context* ctx, spu_fn hop);
int spu_irq_regs_maybe_restore(spu_context* ctx);
void spu_irq_regs_forget(spu_context* ctx);
uint32_t spu_sn_defer_ticks();
void spu_direct_init();
int spu_tailret_enabled();
void spu_drain_hop(spu_context* ctx, spu_fn hop);
void spu_task_launch_check(spu_context* ctx, spu_fn hop);
void spu_task_launch_slow(spu_context* ctx);
void spu_jmp_no_unwind(spu_irq_frame* frame);
// 1 while a driver runs on the calling thread.
int spu_driver_armed();

// The last 32 hop addresses of the calling thread, oldest first; the count
// written (at most `max`).
uint32_t spu_recent_pcs(uint32_t* out, uint32_t max);
// The last 8 addresses the calling thread's driver dispatched, oldest first.
uint32_t spu_driver_recent_dispatch(uint32_t* out, uint32_t max);

// The host stack a run keeps free below the deepest translated call: the depth
// guard halts the SPU before less is left.
inline constexpr uint64_t SPU_STACK_RESERVE = 160 * 1024;

// The flow recording of a policy-module run (the context recorded, null when
// none, and its addresses).
void spu_flow_record_begin(spu_context* ctx);
uint32_t spu_flow_record_end(uint32_t* out, uint32_t max);
// The context being flow-recorded, null when none.
spu_context* spu_flow_record_context();
// SPURS_PM_FLOW, also read by the policy-module runner.
const host_switch& spu_switch_spurs_pm_flow();

// SPU_IRQTRACE, read by the driver and the dispatcher's interrupt return.
const host_switch& spu_switch_spu_irqtrace();
