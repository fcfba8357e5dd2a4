#pragma once
// PPU-core services used by the guest-memory code whose real versions come with
// the load-reserve / store-conditional emulation and the function registry.

#include <atomic>
#include <cstdint>

// Breaks PPU reservations on the word of a host store (runtime store sequence).
void ppu_resv_break_store(uint32_t ea);
// Breaks other PPU threads' reservations on ea's 128-byte line.
void ppu_resv_break_line(uint32_t ea);

struct ppu_host_guest_pair {
    uintptr_t host;
    uint32_t guest;
};
// Copies up to `cap` (host function, guest address) pairs of the registry hash;
// returns how many the registry holds.
uint32_t ppu_registry_snapshot(ppu_host_guest_pair* out, uint32_t cap);

// How often the reservation stand-ins were called (tests).
struct ppu_pending_counters {
    std::atomic<uint32_t> resv_break_store;
    std::atomic<uint32_t> resv_break_line;
};
extern ppu_pending_counters g_ppu_pending_calls;
