#pragma once
// Test probe of the graphics runtime's stand-ins (pending.cpp): what they were
// asked.

#include <atomic>
#include <cstdint>

// Calls of the stand-in of the FIFO dumps, with the last offset it was given.
struct gcm_pending_calls {
    std::atomic<uint32_t> dumps, last_dump_get;
};
extern gcm_pending_calls g_gcm_pending;
