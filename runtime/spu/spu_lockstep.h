#pragma once
// The SPU lockstep scheduler (SPU_LOCKSTEP): the SPU contexts that run under
// the execution driver share one token, only its holder executes, and the
// holder passes it on after a quantum of hops or when it is about to block, so
// the SPU threads take turns in a fixed ring order. Off, every call returns at
// once and the driver pays one load per hop.

#include <atomic>

class host_switch;
struct spu_context;

// -1 until decided, then 1 (on) or 0: a view of the scheduler's own word,
// read by the driver's hop bookkeeping without the scheduler's lock.
extern const std::atomic<int>& g_kq_lockstep_on;
// Decides once; 1 when lockstep is on.
int kq_lockstep_enabled();
// A driver run joins the ring and waits for the token; a nested run of the same
// context keeps the outer run's place and token.
void kq_lockstep_register(spu_context* ctx);
// The outermost run's end leaves the ring and hands the token on.
void kq_lockstep_unregister(spu_context* ctx);
// One hop (and every GETLLAR, every count of a channel that is not ready): at
// the quantum the token is offered to the next runnable context.
void kq_lockstep_tick(spu_context* ctx);
// A context about to block gives the token up and is not runnable; after the
// wait it is runnable again and waits for the token.
void kq_lockstep_block_begin(spu_context* ctx);
void kq_lockstep_block_end(spu_context* ctx);

// SPU_LOCKSTEP, which the driver also reads (lockstep keeps the trampoline road).
const host_switch& spu_lockstep_switch_lockstep();
