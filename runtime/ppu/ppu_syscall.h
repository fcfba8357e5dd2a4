#pragma once
// The system-call front end: every `sc` of translated code calls lv2_syscall
// (declared in ppu_recomp.h) on the calling guest thread, number in the low 32
// bits of r11 (decoded once, lv2_syscall_number, and passed along), arguments
// in r3..r10, result in r3. It serves the mapped-memory helpers 330 and 337,
// the user-memory query 352 and the console write 403/988 itself, runs the GCM
// guest-handler pump before the sleeps 141 and 142, and hands every other
// number to the kernel table (lv2_dispatch_syscall). A number nobody serves is
// logged and answers 0.
//
// Diagnostic switches, read once: PPU_GUARD_EA, TTY_NO_DEDUPE, TTY_BT,
// VESK_TTYWATCH, PS3_SCTRACE, PS3_SCTRACE_TID, PS3_SCENTER, PS3_SCBLOCK_PROF,
// PS3_SCBLOCK_FROM.

#include "runtime/ppu/ppu_recomp.h"

#include <atomic>
#include <cstdint>

// Writes one "[sc]" line for a kernel call when PS3_SCTRACE asks for it ("fail":
// only calls whose r3 afterwards is 0x80000000 or more as an unsigned 64-bit
// value); a3 is r3 as it was before the call.
void sc_trace(uint32_t num, ppu_context* ctx, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6);

// Memory-object sizes of the IDs 0x1000..0x10FF, recorded by the allocation
// handlers that hand those IDs out; 337 maps that many bytes.
inline constexpr uint32_t PS3_MMAPPER_ID_BASE = 0x1000;
inline constexpr uint32_t PS3_MMAPPER_IDS = 256;
// The size recorded for `id`; 0 outside 0x1000..0x10FF or never recorded.
uint32_t ps3_mmapper_block_size(uint32_t id);
// Records the size of a memory object handed out as `id` (ignored outside the range).
void ps3_mmapper_block_size_record(uint32_t id, uint32_t size);

// The kernel call each guest thread 0..63 has in flight, for the hang report:
// number + 1 (0 = none), the low 32 bits of r3 and r4 at entry, and the
// millisecond clock at entry. Written only by the thread itself.
inline constexpr uint32_t PPU_SC_INFLIGHT = 64;
extern std::atomic<uint32_t> g_sc_inflight_num[PPU_SC_INFLIGHT];
extern std::atomic<uint32_t> g_sc_inflight_a3[PPU_SC_INFLIGHT];
extern std::atomic<uint32_t> g_sc_inflight_a4[PPU_SC_INFLIGHT];
extern std::atomic<uint64_t> g_sc_inflight_t0[PPU_SC_INFLIGHT];

// Tests: forget the switches, the console repeat state, the message counters,
// the block profile, the caller map and the recorded memory-object sizes, and
// arm the PPU_GUARD_EA step again. Reset the cached reader of ps3_env.h first
// when the environment changed.
void ppu_syscall_reset_for_tests();
