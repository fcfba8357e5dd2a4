#pragma once
// What the SPU floor asks of SPURS, one floor above it, at run time. SPURS
// installs the hooks at start-up (spurs_install_hooks); while they are null the
// SPU floor answers as a system without tasksets, bound SPURS ports or jobs.

#include <cstdint>

struct spu_neighbour_hooks {
    // After a lock-line store was committed, lock line released: wakes the
    // tasks parked on the line.
    void (*taskset_line_committed)(uint32_t line);
    // The event queue bound to a SPURS SPU port (0: none).
    uint32_t (*spurs_port_queue)(uint32_t port);
};
extern spu_neighbour_hooks g_spu_neighbour_hooks;
