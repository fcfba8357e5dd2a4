/*
 * Defines the process-wide storage for recent indirect-call targets and names the function that
 * zeroes it as the reset of its own state unit.
 */
#include "runtime/ppu/diag/ppu_icall_rings.h"
#include "runtime/host/host_state.h"

std::atomic<uint32_t> g_bctrl_ring[PPU_BCTRL_RINGS][PPU_BCTRL_RING_LEN];
std::atomic<uint32_t> g_bctrl_pos[PPU_BCTRL_RINGS];
std::atomic<uint32_t> g_bc_last[PPU_BC_SLOTS];
std::atomic<uint32_t> g_bc_cnt[PPU_BC_SLOTS];

void ppu_icall_rings_reset_for_tests()
{
    for (auto& ring : g_bctrl_ring)
        for (auto& e : ring)
            e.store(0, std::memory_order_relaxed);
    // Positions go back to 0 with the entries, so the next target lands in entry 0.
    for (auto& p : g_bctrl_pos)
        p.store(0, std::memory_order_relaxed);
    for (uint32_t i = 0; i < PPU_BC_SLOTS; ++i) {
        g_bc_last[i].store(0, std::memory_order_relaxed);
        g_bc_cnt[i].store(0, std::memory_order_relaxed);
    }
}

HOST_STATE_UNIT(ppu_icall_rings, host_floor::ppu, ppu_icall_rings_reset_for_tests);
