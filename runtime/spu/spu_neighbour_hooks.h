#pragma once
// What the SPU floor asks of its SPURS neighbour at run time. The SPURS side
// installs the hooks at start-up (src/boot_hooks.cpp); while they are null the
// SPU floor answers as a system without tasksets.

#include <cstdint>

struct spu_neighbour_hooks {
    // After a lock-line store was committed, lock line released: wakes the
    // tasks parked on the line.
    void (*taskset_line_committed)(uint32_t line);
};
extern spu_neighbour_hooks g_spu_neighbour_hooks;
