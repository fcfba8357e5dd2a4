#pragma once
// What the SPU runtime asks of SPURS, the library one floor above it, installed
// at start-up (SPU code never includes a SPURS header). An empty slot answers
// as a runtime in which the title has created no taskset.

#include <cstdint>

struct spu_spurs_hooks {
    // The taskset of the task being started, 0 when no taskset was ever
    // created (the taskset policy's work-around then plants a stand-in address).
    uint32_t (*real_taskset_ea)();
    // One run of the taskset policy module on a scratch context for a
    // diagnosis of another title's task (its SPU status, 0xFFFFFFFF when it
    // cannot run; `out` receives up to `out_len` local-store bytes from 0x2700).
    uint32_t (*taskset_policy_probe)(uint32_t taskset, uint32_t task, uint32_t spurs, uint64_t data, uint32_t wid,
                                     uint8_t* out, uint32_t out_len);
};
extern spu_spurs_hooks g_spu_spurs_hooks;

// The hook's answer, 0 while SPURS has installed none.
inline uint32_t spu_spurs_real_taskset_ea()
{
    return g_spu_spurs_hooks.real_taskset_ea ? g_spu_spurs_hooks.real_taskset_ea() : 0;
}
