#pragma once
// SPURS event flags: 16-bit flag objects of 128 bytes in guest memory, shared
// by PPU threads and the SPU tasks of one taskset. Tasks wait through the wait
// slots inside the object (the task side fills them); PPU threads wait on a
// host sync slot bound to the flag's address, woken by every set made here, by
// the line-commit hook after an SPU commits a lock-line store to the flag's
// line, and otherwise by a 2 ms poll of the guest word.
//
// Lock order: a flag's critical section, then the lock line (held only for the
// few stores of a change); the tasks are signalled after the lock line is
// released, inside the critical section. The binding of sync slots takes the
// table lock alone.

#include "runtime/spurs/spurs_instance.h"

#include <cstdint>

// Guest layout (big-endian).
inline constexpr uint32_t SPURS_EF_SIZE = 128;
inline constexpr uint32_t SPURS_EF_EVENTS = 0x00;
inline constexpr uint32_t SPURS_EF_SATISFIED = 0x02;   // bit 0x8000 >> i: slot i met, not yet taken
inline constexpr uint32_t SPURS_EF_USED = 0x08;        // bit 0x8000 >> i: slot i waits
inline constexpr uint32_t SPURS_EF_MODES = 0x0A;       // bit set: AND, clear: OR
inline constexpr uint32_t SPURS_EF_DIRECTION = 0x0E;
inline constexpr uint32_t SPURS_EF_CLEAR_MODE = 0x0F;  // 0: the bits that satisfy a waiter are cleared
inline constexpr uint32_t SPURS_EF_PATTERN = 0x10;     // 16 x u16
inline constexpr uint32_t SPURS_EF_RESULT = 0x30;      // 16 x u16
inline constexpr uint32_t SPURS_EF_TASK_ID = 0x50;     // 16 bytes
inline constexpr uint32_t SPURS_EF_TASKSET = 0x70;     // u64, low 32 bits used

inline constexpr uint32_t SPURS_EF_SYNC_SLOTS = 64;

inline constexpr uint32_t SPURS_EF_ENOSLOT_INIT = 0x80410904;
inline constexpr uint32_t SPURS_EF_EBUSY = 0x8041090A;    // TryWait: not satisfied
inline constexpr uint32_t SPURS_EF_ENOSLOT = 0x8041090F;  // no slot for an automatic binding

SPURS_HANDLER(cellSpursEventFlagInitialize);
SPURS_HANDLER(_cellSpursEventFlagInitialize);
SPURS_HANDLER(cellSpursEventFlagSet);
SPURS_HANDLER(cellSpursEventFlagWait);
SPURS_HANDLER(cellSpursEventFlagTryWait);
SPURS_HANDLER(cellSpursEventFlagClear);
SPURS_HANDLER(cellSpursEventFlagGetDirection);
SPURS_HANDLER(cellSpursEventFlagAttachLv2EventQueue);
SPURS_HANDLER(cellSpursEventFlagDetachLv2EventQueue);
SPURS_HANDLER(_cellSpursSendSignal);

// The SPU-side set (the taskset system call): made under the lock line even
// when no sync slot is free, since only the PPU wake needs one.
void spurs_ef_set_from_spu(uint32_t flag, uint32_t bits);
// The set itself; the caller holds the flag's critical section (when it has one).
void spurs_ef_set_locked(uint32_t flag, uint32_t bits);

// PPU threads inside cellSpursEventFlagWait now.
int32_t spurs_ef_ppu_waiters();
// Tests: the sync slots bound to `flag`, and the timed-out 2 ms waits so far.
uint32_t spurs_ef_slots_bound_for_tests(uint32_t flag);
uint64_t spurs_ef_timed_out_waits_for_tests();
