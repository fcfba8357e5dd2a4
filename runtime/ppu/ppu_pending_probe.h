#pragma once
// Test probe of the PPU core's stand-ins (pending.cpp): what the guard page was
// asked.

#include <atomic>
#include <cstdint>

struct ppu_loader_pending_calls {
    std::atomic<uint32_t> guard_page;          // calls of ppu_guard_page
    std::atomic<uint32_t> guard_page_ea;       // its last address
};
extern ppu_loader_pending_calls g_ppu_loader_pending_calls;
