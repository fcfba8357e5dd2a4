#pragma once
// Test probe of the lockstep scheduler: who holds the token, how often it was
// handed on, and how many threads wait for it.

#include <cstdint>

struct spu_context;

struct spu_lockstep_view {
    spu_context* holder;
    uint64_t passes;
    uint32_t waiting;
    int32_t ring_count;
};
spu_lockstep_view spu_lockstep_view_for_tests();
