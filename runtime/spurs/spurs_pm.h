#pragma once
// The policy-module runner: runs a workload's policy module as translated SPU
// code on the calling worker thread, in a context kept per (instance, wid, SPU).

#include <cstdint>

struct spu_context;

// 0 when the module returned through the kernel's exit entry, -2 when the run
// ended otherwise, -1 when no run took place (a bad argument, no directory left,
// the instance's contexts being released, no memory).
int32_t spu_run_policy_module(void (*entry)(spu_context*), int32_t image_id, const uint8_t* bytes, uint32_t size,
                              uint64_t data, uint32_t wid, uint32_t spurs, uint32_t spu);
