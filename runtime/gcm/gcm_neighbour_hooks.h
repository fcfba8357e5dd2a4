#pragma once
// What the graphics runtime asks of the other firmware libraries, installed at
// start-up (the libraries share one floor and do not include one another).

#include <cstdint>

struct gcm_neighbour_hooks {
    // SPURS: tasks of the current parking round that are busy, with the first
    // such taskset and task (the report hold).
    uint32_t (*spu_taskset_round_busy)(uint32_t* first_taskset, uint32_t* task);
    // The title patches: the vblank period in milliseconds that the frame-rate
    // patch wants (11.11 at 90 Hz), 0 when it does not pace.
    double (*fps_vblank_ms)();
    // SPURS: writes the job-chain registry as "[WATCHDOG]" lines (the flip
    // watchdog's dumps).
    void (*spurs_wd_dump)();
};
extern gcm_neighbour_hooks g_gcm_neighbour_hooks;
