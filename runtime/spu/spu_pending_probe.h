#pragma once
// Test probe of the raw SPU entry points the guest-memory accessors and image
// imports call (counters in pending.cpp): what they were asked.

#include <atomic>
#include <cstdint>

struct spu_pending_counters {
    std::atomic<uint32_t> raw_load;
    std::atomic<uint32_t> raw_store;
};
extern spu_pending_counters g_spu_pending_calls;

// Calls of spu_raw_note_image.
extern std::atomic<uint32_t> g_spu_pending_image_notes;
