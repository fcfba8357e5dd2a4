#pragma once
// The SPU lockstep scheduler: contexts that run in turn, one hop each.

#include <atomic>

struct spu_context;

extern std::atomic<int> g_kq_lockstep_on;
void kq_lockstep_register(spu_context* ctx);
void kq_lockstep_unregister(spu_context* ctx);
void kq_lockstep_tick(spu_context* ctx);
// A context about to block in a channel wait gives the lockstep token up, and
// takes it back when the wait ends.
void kq_lockstep_block_begin(spu_context* ctx);
void kq_lockstep_block_end(spu_context* ctx);
