#pragma once
// The system-call front end: every `sc` of translated code calls lv2_syscall
// (declared in ppu_recomp.h) on the calling guest thread, number in the low 32
// bits of r11 (decoded once, lv2_syscall_number, and passed along), arguments
// in r3..r10, result in r3. It serves the user-memory query 352 and the
// console write 403/988 itself, runs the kernel's mapped-memory calls 330 and
// 337 apart from the dispatch, runs the GCM guest-handler pump before the
// sleeps 141 and 142, and hands every other number to the kernel table
// (lv2_dispatch_syscall). A number nobody serves is logged and answers 0.
//
// Diagnostic switches, read once: TTY_NO_DEDUPE, TTY_BT, VESK_TTYWATCH. The
// front end raises the system-call
// observation points (ppu_observe.h), where the block profile, the caller and
// trace lines, the milestones, the frame trace and the write guard of the
// diagnostics (runtime/ppu/diag/) attach.
//
// ppu_syscall.cpp holds the dispatch; beside it is the console write
// (ppu_console_write.h).

#include "runtime/ppu/ppu_kernel_abi.h"
#include "runtime/ppu/ppu_recomp.h"

#include <atomic>
#include <cstdint>

// The kernel's mapped-memory calls that the front end runs itself, apart from
// the kernel dispatch (no in-flight record, trace or block profile): 330
// reserves an address range, 337 maps a memory object into one. Installed by
// the kernel at start-up when it registers its memory calls; a number whose
// call is not installed goes to the table like any other.
struct ppu_syscall_mapper_calls {
    lv2_syscall_fn allocate_address;   // 330
    lv2_syscall_fn search_and_map;     // 337
};
void ppu_syscall_set_mapper_calls(const ppu_syscall_mapper_calls& calls);

// The kernel call each guest thread 0..63 has in flight, for the hang report:
// number + 1 (0 = none), the low 32 bits of r3 and r4 at entry, and the
// millisecond clock at entry. Written only by the thread itself.
inline constexpr uint32_t PPU_SC_INFLIGHT = 64;
extern std::atomic<uint32_t> g_sc_inflight_num[PPU_SC_INFLIGHT];
extern std::atomic<uint32_t> g_sc_inflight_a3[PPU_SC_INFLIGHT];
extern std::atomic<uint32_t> g_sc_inflight_a4[PPU_SC_INFLIGHT];
extern std::atomic<uint64_t> g_sc_inflight_t0[PPU_SC_INFLIGHT];

