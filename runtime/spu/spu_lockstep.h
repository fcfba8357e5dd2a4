#pragma once
// The SPU lockstep scheduler: contexts that run in turn, one hop each.

#include <atomic>

struct spu_context;

extern std::atomic<int> g_kq_lockstep_on;
void kq_lockstep_register(spu_context* ctx);
void kq_lockstep_unregister(spu_context* ctx);
void kq_lockstep_tick(spu_context* ctx);
