#pragma once
// sys_ppu_thread_once: runs a guest initialiser once per control word.

#include <cstdint>

// r3 control word, r4 initialiser descriptor: 0, or 0x80010002 for a null
// control. The caller that sets the word runs the initialiser outside the slot
// lock; a caller on another thread that arrives meanwhile waits until it has
// returned; the initialiser's own thread calling again on the same control
// returns at once.
uint64_t sys_ppu_thread_once(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                             uint64_t r9, uint64_t r10);
