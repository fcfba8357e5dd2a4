#pragma once
// What the guest-memory floor asks of the floors above it at run time: the raw
// SPU register windows, the GCM reference word, the SPU side of a store into a
// marked line, and the break of PPU reservations. The floor that serves a hook
// installs it at start-up; a hook that is not installed answers as a system in
// which that floor has nothing to do (no raw SPU, no fence to publish, no SPU
// reservation, no PPU reservation).

#include <cstdint>

struct vm_upper_hooks {
    // A read of a raw SPU problem-state register (ea inside a window's register
    // part): its value. A register the floor does not serve reads memory, as
    // the accessor would, through vm_read32_unserved(ea, ret), ret being what
    // the hook was handed (the accessor's return address). The accessor jumps
    // to the hook, so a title polling a register costs one call.
    uint32_t (*raw_spu_read)(uint32_t ea, uintptr_t ret);
    // A store into a raw SPU register window, after it was stored to guest memory.
    void (*raw_spu_store)(uint32_t ea, uint32_t value, int width);
    // Publishes the next completed fence into the GCM reference word before a
    // guest read of it.
    void (*gcm_ref_poll)();
    // With the lock line held after a store into a marked line: breaks the SPU
    // reservations on the line and runs its watches; the number of SPU holders.
    int (*spu_line_written)(uint32_t ea);
    // Breaks PPU reservations: on the word of ea, on a word overlapping
    // [ea, ea + len), and inside ea's 128-byte line (but the calling thread's).
    void (*resv_break_store)(uint32_t ea);
    void (*resv_break_store_range)(uint32_t ea, uint32_t len);
    void (*resv_break_line)(uint32_t ea);
};
extern vm_upper_hooks g_vm_hooks;

// The memory step of a 32-bit read for a raw SPU register the hook does not
// serve: the switches, the forced read and the read watch, then guest memory.
uint32_t vm_read32_unserved(uint32_t ea, uintptr_t ret);
