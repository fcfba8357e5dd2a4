#pragma once
// Test probe of the renderer's stand-ins (pending.cpp): how often each was called.

#include <atomic>
#include <cstdint>

struct d3d12_pending_calls {
    std::atomic<uint32_t> inits;
    std::atomic<uint32_t> pumps;
};
extern d3d12_pending_calls g_d3d12_pending;
