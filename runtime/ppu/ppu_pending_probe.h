#pragma once
// Test probe of the PPU core's stand-ins (pending.cpp): what the guard page and
// the sampler were asked.

#include <atomic>
#include <cstdint>

struct ppu_loader_pending_calls {
    std::atomic<uint32_t> guard_page;          // calls of ppu_guard_page
    std::atomic<uint32_t> guard_page_ea;       // its last address
    std::atomic<uint32_t> sampler_start;       // calls of ps3_sampler_start
};
extern ppu_loader_pending_calls g_ppu_loader_pending_calls;
