#pragma once
// Test probe of the write guard: how often it was asked to arm.

#include <atomic>
#include <cstdint>

struct ppu_guard_probe {
    std::atomic<uint32_t> requests;   // calls of ppu_guard_page, armed or not
};
extern ppu_guard_probe g_ppu_guard_probe;
