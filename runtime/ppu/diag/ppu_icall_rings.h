#pragma once
// The rings and breadcrumbs of recent indirect-call targets: written by the
// indirect-call path's per-call records, read by the ring and breadcrumb dumps
// of the hang reports. Process-wide, not locked: a dump racing a call may show
// a target from either moment.

#include <atomic>
#include <cstdint>

inline constexpr uint32_t PPU_BCTRL_RINGS = 16;        // one per (tid & 0xF)
inline constexpr uint32_t PPU_BCTRL_RING_LEN = 512;    // targets per ring
inline constexpr uint32_t PPU_BC_SLOTS = 64;           // breadcrumbs, one per (tid & 0x3F)

// An entry is written at position & 0x1FF before the position is incremented.
extern std::atomic<uint32_t> g_bctrl_ring[PPU_BCTRL_RINGS][PPU_BCTRL_RING_LEN];
extern std::atomic<uint32_t> g_bctrl_pos[PPU_BCTRL_RINGS];
extern std::atomic<uint32_t> g_bc_last[PPU_BC_SLOTS];
extern std::atomic<uint32_t> g_bc_cnt[PPU_BC_SLOTS];

// Tests: every ring and breadcrumb empty.
void ppu_icall_rings_reset_for_tests();
