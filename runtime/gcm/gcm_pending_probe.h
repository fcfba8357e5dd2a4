#pragma once
// Test probe of the graphics runtime's stand-ins (pending.cpp): what they were
// asked.

#include <atomic>
#include <cstdint>

// Calls of the stand-ins of the 2D engine and the FIFO dumps, with the last
// argument each was given.
struct gcm_pending_calls {
    std::atomic<uint32_t> methods_2d, last_2d_method, last_2d_data;  // method: subchannel << 16 | method
    std::atomic<uint32_t> dumps, last_dump_get;
};
extern gcm_pending_calls g_gcm_pending;
