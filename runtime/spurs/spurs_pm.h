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

// One run of the built-in taskset policy module on a scratch context: its SPU
// status, or 0xFFFFFFFF when it cannot run (the image is empty in this build).
// With an out buffer, up to 0x3D900 bytes of local store from 0x2700 are
// copied to it.
uint32_t spurs_run_taskset_policy_probe(uint32_t taskset, uint32_t task, uint32_t spurs, uint64_t data, uint32_t wid,
                                        uint8_t* out, uint32_t out_len);

// The translated entry of the taskset policy module.
void tsp_spu_func_00000A00(spu_context* ctx);
